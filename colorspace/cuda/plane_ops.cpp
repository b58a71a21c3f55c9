// Copy, flip, split and resize of vornImage planes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "backend.h"
#include "common/pixel_format.h"
#include "image_layout.h"
#include "op_support.h"
#include "plane_kernels.h"
#include "refusal.h"
#include "stream_set.h"
#include "vorn_colorspace.h"

using namespace vorn::cs;

namespace {

// Plane i as it holds pixels, and the rows its image reserves for it.
struct PlaneView {
  uint8_t* data = nullptr;
  uint64_t pitch = 0;
  uint64_t row_bytes = 0;
  uint64_t rows = 0;
};

// Yields an empty view (null data) when the layout has no plane i, i is above 3, or the pointer is
// null; callers test data to tell a missing plane. Pitch comes from line_size, row width and row
// count from the layout.
PlaneView View(const vornImage& img, int i) {
  const ImageLayout l = LayoutOf(img.pixel_format, img.width, img.height, false);
  if (i >= l.count || i > 3 || !img.data[i]) return {};
  return PlaneView{img.data[i], img.line_size[i], l.plane[i].row_bytes, l.plane[i].rows};
}

// Bytes moved per row is the smallest of both row widths and both pitches, so no side is overrun:
// source width 1920 and pitch 2048 against destination width and pitch 1280 gives 1280.
uint64_t RowBytes(const PlaneView& a, const PlaneView& b) {
  return std::min({a.row_bytes, b.row_bytes, a.pitch, b.pitch});
}

// The copy direction follows the two memory kinds. Each of up to three planes goes on its own
// stream of the set, and a plane missing on either side is skipped. A plane that fails makes the
// result negative, but the remaining planes are still copied.
int Copy(const char* call, vornImage* dst, const vornImage* src, VornEvent* set, bool driver) {
  if (!dst || !src) return Refuse(call, "no image");
  if (!is_known_memory_kind(dst->memory_kind) || !is_known_memory_kind(src->memory_kind))
    return Refuse(call, "unknown memory kind");
  if (LayoutOf(src->pixel_format, src->width, src->height, false).count == 0)
    return Refuse(call, "the source's pixel format has no planes");
  const bool to_device = IsDeviceImage(*dst), from_device = IsDeviceImage(*src);
  const CopyKind kind = to_device ? (from_device ? CopyKind::device_to_device : CopyKind::host_to_device)
                                  : (from_device ? CopyKind::device_to_host : CopyKind::host_to_host);
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    const PlaneView s = View(*src, i);
    const PlaneView d = View(*dst, i);
    if (!s.data || !d.data) continue;  // a plane missing on either side
    void* stream = SetStream(set, static_cast<unsigned>(i));
    // Copies as many rows as the shorter of the two planes has.
    if (Copy2D(d.data, d.pitch, s.data, s.pitch, RowBytes(s, d), std::min(s.rows, d.rows), kind, stream,
               set != nullptr, driver) < 0)
      rc = Refuse(call, "a plane could not be copied");
  }
  return rc;
}

// The row ranges a flip mirrors: whole planes, and the luma and chroma rows of
// the one-plane nv12 separately.
struct FlipRange {
  PlaneView dst, src;
};

// nv12 keeps luma and chroma in one plane, so they are mirrored as two ranges. Luma is the image
// height in rows, and chroma is the rest of the plane's rows, starting luma * pitch bytes in. If
// the layout gives 1620 rows for a height of 1080, chroma has 540 rows.
int FlipRanges(const vornImage& dst, const vornImage& src, std::vector<FlipRange>* out) {
  if (dst.pixel_format == pixel_format_nv12) {
    PlaneView s = View(src, 0), d = View(dst, 0);
    if (!s.data || !d.data) return -1;
    const uint64_t luma = src.height;
    const uint64_t chroma = s.rows - luma;
    PlaneView sl = s, dl = d, sc = s, dc = d;
    sl.rows = dl.rows = luma;
    sc.data += luma * s.pitch;
    dc.data += luma * d.pitch;
    sc.rows = chroma;
    // The destination's chroma count comes from its own height, which may exceed the source's.
    dc.rows = d.rows - dst.height;
    out->push_back({dl, sl});
    out->push_back({dc, sc});
    return 0;
  }
  // Formats the library does not allocate, and yv12, whose chroma arrangement inside
  // its one plane is not fixed, are left alone.
  if (!AllocatedFormat(dst.pixel_format) || dst.pixel_format == pixel_format_yv12) return 0;
  // A plane missing on both sides is skipped; a plane missing on only one side fails the whole
  // flip.
  for (int i = 0; i < 3; ++i) {
    const PlaneView s = View(src, i), d = View(dst, i);
    if (!s.data && !d.data) continue;
    if (!s.data || !d.data) return -1;
    out->push_back({d, s});
  }
  return 0;
}

// Both rows of a pair are read into scratch before either is written, so the flip also works with
// dst equal to src. With five rows the pairs are (0,4) and (1,3), and row 2 is the middle row. The
// caller skips rows == 0, where rows - 1 would wrap.
void FlipOnHost(const FlipRange& r, uint64_t row_bytes, uint64_t rows) {
  std::vector<uint8_t> scratch(2 * row_bytes);
  for (uint64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::memcpy(scratch.data(), r.src.data + top * r.src.pitch, row_bytes);
    std::memcpy(scratch.data() + row_bytes, r.src.data + bottom * r.src.pitch, row_bytes);
    std::memcpy(r.dst.data + top * r.dst.pitch, scratch.data() + row_bytes, row_bytes);
    std::memcpy(r.dst.data + bottom * r.dst.pitch, scratch.data(), row_bytes);
  }
  if (rows % 2 == 1) {
    const uint64_t mid = rows / 2;
    // memmove, because the source and destination rows may be the same memory.
    std::memmove(r.dst.data + mid * r.dst.pitch, r.src.data + mid * r.src.pitch, row_bytes);
  }
}

// Kernel arguments are 32-bit, so pitches, widths and row counts must fit.
bool FitsKernel(uint64_t v) { return v <= UINT32_MAX; }

// Resize selection: mode 0 by the source's format, the bicubic modes by the
// destination's; both sides must hold four-byte pixels.
bool FourBytePixels(uint32_t format) { return format == pixel_format_rgba32 || format == pixel_format_bgra32; }

// The texture covers source plane 0. The grid covers the destination in 16x8 tiles, and no shared
// memory is asked for.
template <class K>
int LaunchResize(vornImage* dst, const vornImage* src, void* stream) {
  ResizeArgs a{Tex4{src->data[0], src->line_size[0], static_cast<int32_t>(src->width), static_cast<int32_t>(src->height)},
               dst->data[0], dst->line_size[0], dst->width, dst->height};
  return Launch<K>(K::Grid(dst->width, dst->height), Dim3{K::kBlockX, K::kBlockY, 1}, 0, stream, a);
}

}  // namespace

extern "C" {

int VornImage_CopyImageAsync(vornImage* dst, const vornImage* src, VornEvent* set) {
  return Copy(__func__, dst, src, set, false);
}

int VornImage_CopyImage(vornImage* dst, const vornImage* src, VornEvent* set) {
  return Copy(__func__, dst, src, set, false);
}

int VornImage_CopyImageDrv(vornImage* dst, const vornImage* src, VornEvent* set) {
  return Copy(__func__, dst, src, set, true);
}

// The destination may be taller than the source; only the source's rows are mirrored.
int VornImage_Flip(vornImage* dst, vornImage* src, VornEvent* set) {
  if (!dst || !src) return Refuse(__func__, "no image");
  if (!is_known_memory_kind(dst->memory_kind) || !is_known_memory_kind(src->memory_kind))
    return Refuse(__func__, "unknown memory kind");
  if (dst->pixel_format != src->pixel_format) return Refuse(__func__, "the images differ in pixel format");
  if (dst->height < src->height) return Refuse(__func__, "the destination has fewer rows than the source");
  if (IsDeviceImage(*dst) != IsDeviceImage(*src))
    return Refuse(__func__, "one image is in device memory, the other not");
  std::vector<FlipRange> ranges;
  if (FlipRanges(*dst, *src, &ranges) < 0) return Refuse(__func__, "a plane is missing");
  int rc = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const FlipRange& r = ranges[i];
    const uint64_t row_bytes = RowBytes(r.src, r.dst);
    const uint64_t rows = r.src.rows;
    if (rows == 0 || row_bytes == 0) continue;
    // A range whose destination is shorter stops the flip here, so ranges launched before it stay
    // queued.
    if (r.dst.rows < rows) return Refuse(__func__, "the destination has fewer rows than the source");
    // Host images are flipped on the calling thread and are done before it goes on.
    if (!IsDeviceImage(*dst)) {
      FlipOnHost(r, row_bytes, rows);
      continue;
    }
    if (!FitsKernel(r.src.pitch) || !FitsKernel(r.dst.pitch)) return Refuse(__func__, "a pitch is too large");
    // nv12's two ranges share plane 0 and therefore its stream.
    const unsigned plane = dst->pixel_format == pixel_format_nv12 ? 0 : static_cast<unsigned>(i);
    FlipKernel::Args a{r.dst.data, static_cast<uint32_t>(r.dst.pitch), r.src.data, static_cast<uint32_t>(r.src.pitch),
                       static_cast<uint32_t>(row_bytes), static_cast<uint32_t>(rows)};
    // A failed launch sets the result to -1, but the remaining ranges are still launched.
    if (Launch<FlipKernel>(FlipKernel::Grid(a.row_bytes, a.rows), Dim3{FlipKernel::kBlockX, FlipKernel::kBlockY, 1},
                           FlipKernel::kSharedBytes, SetStream(set, plane, false), a) < 0)
      rc = -1;
  }
  // Only device work can need the wait on the default stream.
  return IsDeviceImage(*dst) ? FinishOp(set, rc) : rc;
}

// Even rows go to dst0 and odd rows to dst1: a 5-row plane puts rows 0, 2 and 4 into dst0 and rows
// 1 and 3 into dst1. Hence the (rows + 1) / 2 and rows / 2 checks below. Formats the library does
// not allocate, and yv12, return 0 without any work.
int VornImage_Split(vornImage* dst0, vornImage* dst1, const vornImage* src, VornEvent* set) {
  if (!dst0 || !dst1 || !src) return Refuse(__func__, "no image");
  if (!IsDeviceImage(*dst0) || !IsDeviceImage(*dst1) || !IsDeviceImage(*src))
    return Refuse(__func__, "an image is not in device memory");
  if (!AllocatedFormat(src->pixel_format) || src->pixel_format == pixel_format_yv12) return 0;
  const ImageLayout l = LayoutOf(src->pixel_format, src->width, src->height, false);
  int rc = 0;
  for (int i = 0; i < l.count; ++i) {
    const PlaneView s = View(*src, i);
    if (!s.data) return Refuse(__func__, "the source lacks a plane");
    // The halves must fit the rows and pitch each destination reserves.
    const ImageLayout l0 = LayoutOf(dst0->pixel_format, dst0->width, dst0->height, true);
    const ImageLayout l1 = LayoutOf(dst1->pixel_format, dst1->width, dst1->height, true);
    if (i >= l0.count || i >= l1.count || !dst0->data[i] || !dst1->data[i])
      return Refuse(__func__, "a destination lacks a plane");
    if (l0.plane[i].rows < (s.rows + 1) / 2 || l1.plane[i].rows < s.rows / 2)
      return Refuse(__func__, "a destination has too few rows for its half");
    // Each row copies no more than the source row width, the source pitch and either destination
    // pitch.
    const uint64_t row_bytes = std::min({s.row_bytes, s.pitch, uint64_t{dst0->line_size[i]}, uint64_t{dst1->line_size[i]}});
    // Planes too large for 32-bit arguments, or empty ones, are passed over without a launch and
    // without an error.
    if (!FitsKernel(s.pitch) || !FitsKernel(s.rows) || row_bytes == 0 || s.rows == 0) continue;
    SplitKernel::Args a{dst0->data[i], dst0->line_size[i], dst1->data[i], dst1->line_size[i],
                        s.data, static_cast<uint32_t>(s.pitch), static_cast<uint32_t>(row_bytes),
                        static_cast<uint32_t>(s.rows)};
    void* stream = SetStream(set, static_cast<unsigned>(i));
    if (Launch<SplitKernel>(SplitKernel::Grid(a.row_bytes, a.rows), Dim3{SplitKernel::kBlockX, SplitKernel::kBlockY, 1},
                            0, stream, a) < 0)
      rc = -1;
    // Without a set, this waits after each plane before the next is launched; rc carries earlier
    // failures forward.
    rc = FinishOp(set, rc);
  }
  return rc;
}

// Mode 0 is bilinear, mode 1 bicubic with sixteen fetches, and mode 2 bicubic with four linear
// fetches.
int VornImage_Resize(vornImage* dst, const vornImage* src, int mode, VornEvent* set) {
  if (mode < 0 || mode > 2) return Refuse(__func__, "the mode is not 0, 1 or 2");
  if (!dst || !src) return Refuse(__func__, "no image");
  // Planar images have no resize: their planes differ in size and sample width.
  if (LayoutOf(dst->pixel_format, 1, 1, false).count > 1 || LayoutOf(src->pixel_format, 1, 1, false).count > 1)
    return Refuse(__func__, "planar images are not resized");
  const uint32_t selector = mode == 0 ? src->pixel_format : dst->pixel_format;
  // Mode 0 looks at the source's format and the other modes at the destination's. When that format
  // is not four-byte, the call returns 0 with nothing done; otherwise both sides must be
  // four-byte.
  if (!FourBytePixels(selector)) return 0;  // not a resize this library does
  if (!FourBytePixels(src->pixel_format) || !FourBytePixels(dst->pixel_format))
    return Refuse(__func__, "both images must be rgba32 or bgra32");
  if (!IsDeviceImage(*dst) || !IsDeviceImage(*src) || !dst->data[0] || !src->data[0])
    return Refuse(__func__, "an image is not a device image with planes");
  if (dst->width == 0 || dst->height == 0 || src->width == 0 || src->height == 0)
    return Refuse(__func__, "an image is empty");
  // Tex4 holds the source size as int32.
  if (src->width > INT32_MAX || src->height > INT32_MAX) return Refuse(__func__, "the source is too large");
  // The product is taken in 64 bits so that a large width cannot wrap: width 1920 needs a pitch of
  // at least 7680 bytes.
  if (uint64_t{dst->width} * 4 > dst->line_size[0] || uint64_t{src->width} * 4 > src->line_size[0])
    return Refuse(__func__, "a pitch is shorter than a row");
  // One plane only, so the work goes on the set's first stream.
  void* stream = SetStream(set, 0);
  int rc = 0;
  switch (mode) {
    case 0:
      rc = LaunchResize<BilinearResizeKernel>(dst, src, stream);
      break;
    case 1:
      rc = LaunchResize<BicubicResizeKernel>(dst, src, stream);
      break;
    default:
      rc = LaunchResize<FastBicubicResizeKernel>(dst, src, stream);
      break;
  }
  return FinishOp(set, rc);
}

}  // extern "C"
