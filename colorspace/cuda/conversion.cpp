// Format conversion: the table of accepted pairs, one launcher per conversion,
// the one-shot conversions on device images and the converter objects that
// stage host images through device images of their own.
#include <algorithm>
#include <new>

#include "common/pixel_format.h"
#include "conversion_kernels.h"
#include "op_support.h"
#include "refusal.h"
#include "vorn_colorspace.h"

using namespace vorn::cs;

namespace {

// Destination bytes a conversion writes: `rows` rows of `row_bytes` bytes of
// plane `plane` from row `first_row`.
struct Region {
  int plane;
  uint32_t first_row;
  uint32_t rows;
  uint64_t row_bytes;
};

struct Coverage {
  Region region[3];
  int count = 0;
  void Add(int plane, uint32_t first_row, uint32_t rows, uint64_t row_bytes) {
    if (rows != 0 && row_bytes != 0) region[count++] = Region{plane, first_row, rows, row_bytes};
  }
};

// A launcher checks that both images hold what its kernel touches, launches it
// and reports what it wrote. Source and destination have one size (checked by
// the caller). Source first, as the table has always had it.
using ConversionLauncher = int (*)(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered);

uint32_t Even(uint32_t v) { return v + (v & 1u); }

// Rows of the pair formats: whole row pairs inside both the image and the rows
// the destination reserves.
uint32_t PairRows(const vornImage& src, const vornImage& dst) { return std::min(src.height, dst.height_max) & ~1u; }

SourceOrder OrderOf(uint32_t format) {
  switch (format) {
    case pixel_format_yuva:
      return SourceOrder::yuv;
    case pixel_format_rgba32:
      return SourceOrder::rgb;
    default:
      return SourceOrder::bgr;  // bgra32, and rgb24, which this library stores B, G, R
  }
}

uint32_t PixelBytes(uint32_t format) {
  const PixelFormatDesc* d = pixel_format_desc(format);
  return d ? d->planes[0].element_bytes : 0u;
}

// ---- launchers ----

int LaunchRgb24ToRgb32(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = Rgb24ToRgb32Kernel;
  const uint32_t w = src->width, h = src->height;
  if (!Holds(*src, 0, uint64_t{w} * 3, h) || !Holds(*dst, 0, uint64_t{w} * 4, h)) return -1;
  covered->Add(0, 0, h, uint64_t{w} * 4);
  const K::Args a{dst->data[0], dst->line_size[0], src->data[0], src->line_size[0], w, h};
  return LaunchOn<K>(Dim3{CeilDiv(w, K::kTileW), CeilDiv(h, K::kTileH), 1}, Dim3{K::kBlockX, K::kBlockY, 1}, 0, set,
                     0, a);
}

int LaunchRgb32ToRgb24(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = Rgb32ToRgb24Kernel;
  const uint32_t w = src->width, h = src->height;
  if (!Holds(*src, 0, uint64_t{w} * 4, h) || !Holds(*dst, 0, uint64_t{w} * 3, h)) return -1;
  covered->Add(0, 0, h, uint64_t{w} * 3);
  const K::Args a{dst->data[0], dst->line_size[0], src->data[0], src->line_size[0], w, h};
  return LaunchOn<K>(Dim3{CeilDiv(w, K::kTileW), CeilDiv(h, K::kTileH), 1}, Dim3{K::kBlockX, K::kBlockY, 1}, 0, set,
                     0, a);
}

// Whole 64 x 16 tiles of the image.
template <class Sample>
int LaunchRgb24ToYuv420(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = Rgb24ToYuv420Kernel<Sample>;
  const uint32_t cw = src->width & ~(K::kCoverW - 1), ch = src->height & ~(K::kCoverH - 1);
  PlaneGeometry g[3];
  for (int i = 0; i < 3; ++i) g[i] = pixel_format_plane(dst->pixel_format, i, cw, ch);
  if (!Holds(*src, 0, uint64_t{cw} * 3, ch) || !Holds(*dst, 0, g[0].row_bytes, g[0].rows) ||
      !Holds(*dst, 1, g[1].row_bytes, g[1].rows) || !Holds(*dst, 2, g[2].row_bytes, g[2].rows))
    return -1;
  for (int i = 0; i < 3; ++i) covered->Add(i, 0, static_cast<uint32_t>(g[i].rows), g[i].row_bytes);
  typename K::Args a{};
  for (int i = 0; i < 3; ++i) {
    a.dst[i] = reinterpret_cast<Sample*>(dst->data[i]);
    a.dst_pitch[i] = dst->line_size[i];
  }
  a.src = src->data[0];
  a.src_pitch = src->line_size[0];
  a.cover_w = cw;
  return LaunchOn<K>(Dim3{CeilDiv(cw, K::kTileW), ch / K::kTileH, 1}, Dim3{K::kBlockX, K::kBlockY, 1},
                     K::kSharedBytes, set, 0, a);
}

// Rows of the chroma of a cw x ch region of nv12, whose bytes a row are cw.
uint32_t Nv12ChromaRows(uint32_t cw, uint32_t ch) {
  return static_cast<uint32_t>(pixel_format_plane(pixel_format_nv12, 1, cw, ch).rows);
}

// nv12 keeps its chroma rows after the `height` luma rows of its one plane.
void AddNv12(Coverage* covered, uint32_t height, uint32_t cw, uint32_t ch) {
  covered->Add(0, 0, ch, cw);
  covered->Add(0, height, Nv12ChromaRows(cw, ch), cw);
}

// Every pixel pair of the row pairs (the last one of an odd width repeats the
// last pixel), across the destination's allocated tiles.
int LaunchRgb32ToNv12(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = Rgb32ToNv12Kernel;
  const uint32_t w = src->width, h = src->height;
  const uint32_t cw = std::min(dst->width_max & ~63u, Even(w)), ch = PairRows(*src, *dst);
  if (!Holds(*src, 0, uint64_t{std::min(cw, w)} * 4, ch) || !Holds(*dst, 0, cw, uint64_t{h} + Nv12ChromaRows(cw, ch)))
    return -1;
  AddNv12(covered, h, cw, ch);
  const K::Args a{dst->data[0], dst->line_size[0], src->data[0], src->line_size[0],
                  w,            h,                  cw,          OrderOf(src->pixel_format)};
  return LaunchOn<K>(Dim3{CeilDiv(cw, K::kTileW), ch / 2, 1}, Dim3{K::kBlockX, K::kBlockY, 1}, K::kSharedBytes, set,
                     0, a);
}

// Whole source pairs inside the destination's allocated 128-pixel tiles.
int LaunchYuyvToNv12(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = YuyvToNv12Kernel;
  const uint32_t h = src->height;
  const uint32_t cw = std::min(dst->width_max & ~(K::kTileW - 1), src->width & ~1u), ch = PairRows(*src, *dst);
  if (!Holds(*src, 0, uint64_t{cw} * 2, ch) || !Holds(*dst, 0, cw, uint64_t{h} + Nv12ChromaRows(cw, ch))) return -1;
  AddNv12(covered, h, cw, ch);
  const K::Args a{dst->data[0], dst->line_size[0], src->data[0], src->line_size[0], h, cw};
  return LaunchOn<K>(Dim3{CeilDiv(cw, K::kTileW), ch / 2, 1}, Dim3{K::kBlockX, K::kBlockY, 1}, K::kSharedBytes, set,
                     0, a);
}

// Whole pixel pairs of the image, across the destination's allocated tiles.
int LaunchRgbToYuyv(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = Rgb32ToYuyvKernel;
  const uint32_t w = src->width;
  const uint32_t cw = std::min(dst->width_max & ~63u, w & ~1u), ch = PairRows(*src, *dst);
  const uint32_t pixel_bytes = PixelBytes(src->pixel_format);
  if (!Holds(*src, 0, uint64_t{cw} * pixel_bytes, ch) || !Holds(*dst, 0, uint64_t{cw} * 2, ch))
    return -1;
  covered->Add(0, 0, ch, uint64_t{cw} * 2);
  const K::Args a{dst->data[0], dst->line_size[0], src->data[0], src->line_size[0], w, cw, pixel_bytes,
                  OrderOf(src->pixel_format), dst->pixel_format == pixel_format_uyvy};
  return LaunchOn<K>(Dim3{CeilDiv(cw, K::kBlockX), ch / 2, 1}, Dim3{K::kBlockX, K::kBlockY, 1}, K::kSharedBytes, set,
                     0, a);
}

// Planes 0, 1, 2 widened one by one over whole 64 x 8 sample tiles; the chroma
// grids are (w >> 7) wide and (h >> 4) or (h >> 3) high.
template <bool k422>
int LaunchByteToShort(const vornImage* src, vornImage* dst, VornEvent* set, Coverage* covered) {
  using K = ByteToShortKernel;
  const uint32_t w = dst->width, h = dst->height;
  const Dim3 grids[3] = {{w >> 6, h >> 3, 1}, {w >> 7, k422 ? h >> 3 : h >> 4, 1}, {w >> 7, k422 ? h >> 3 : h >> 4, 1}};
  for (int i = 0; i < 3; ++i)
    if (!Holds(*src, i, uint64_t{grids[i].x} * 64, uint64_t{grids[i].y} * 8) ||
        !Holds(*dst, i, uint64_t{grids[i].x} * 128, uint64_t{grids[i].y} * 8))
      return -1;
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    if (grids[i].x == 0 || grids[i].y == 0) continue;
    covered->Add(i, 0, grids[i].y * 8, uint64_t{grids[i].x} * 128);
    const K::Args a{reinterpret_cast<uint16_t*>(dst->data[i]), dst->line_size[i], src->data[i], src->line_size[i]};
    if (LaunchOn<K>(grids[i], Dim3{K::kBlockX, K::kBlockY, 1}, 0, set, k422 ? static_cast<unsigned>(i) : 0u, a) < 0)
      rc = -1;
  }
  return rc;
}

// ---- the tables ----

struct LauncherSlot {
  ConversionLauncher launch;  // null: selected by no pair and not built
  bool stream_per_plane;      // plane i on stream i of a set, else all on stream 0
};

// Slots 2, 3 and 9 (rgb24 to yuv420 and yuv420short by the older kernels, rgb24
// to yuv422) are reached by no pair.
constexpr LauncherSlot ConversionLauncherTable[14] = {
    {LaunchRgb24ToRgb32, false},
    {LaunchRgb32ToRgb24, false},
    {nullptr, false},
    {nullptr, false},
    {LaunchRgb32ToNv12, false},
    {LaunchRgb32ToNv12, false},
    {LaunchYuyvToNv12, false},
    {LaunchRgb24ToYuv420<uint8_t>, false},
    {LaunchRgb24ToYuv420<uint16_t>, false},
    {nullptr, false},
    {LaunchByteToShort<false>, false},
    {LaunchByteToShort<true>, true},
    {LaunchRgbToYuyv, false},
    {LaunchRgbToYuyv, false},
};

struct ConversionPair {
  uint32_t src, dst;
  int slot;
};

constexpr ConversionPair kAcceptedPairs[] = {
    {pixel_format_yuva, pixel_format_nv12, 5},          {pixel_format_yuv422, pixel_format_yuv422short, 11},
    {pixel_format_yuv420, pixel_format_yuv420short, 10}, {pixel_format_yuyv, pixel_format_nv12, 6},
    {pixel_format_rgb24, pixel_format_yuv420, 7},        {pixel_format_rgb24, pixel_format_yuyv, 12},
    {pixel_format_rgb24, pixel_format_uyvy, 13},         {pixel_format_rgb24, pixel_format_rgba32, 0},
    {pixel_format_rgb24, pixel_format_yuv420short, 8},   {pixel_format_rgba32, pixel_format_yuyv, 12},
    {pixel_format_bgra32, pixel_format_yuyv, 12},        {pixel_format_rgba32, pixel_format_uyvy, 13},
    {pixel_format_bgra32, pixel_format_uyvy, 13},        {pixel_format_rgba32, pixel_format_nv12, 4},
    {pixel_format_bgra32, pixel_format_nv12, 4},         {pixel_format_rgba32, pixel_format_rgb24, 1},
    {pixel_format_bgra32, pixel_format_rgb24, 1},
};

// The launcher slot of a pair, or -1.
int SelectConversion(uint32_t src_format, uint32_t dst_format) {
  for (const ConversionPair& p : kAcceptedPairs)
    if (p.src == src_format && p.dst == dst_format && ConversionLauncherTable[p.slot].launch) return p.slot;
  return -1;
}

unsigned StreamOf(int slot, int plane) {
  return ConversionLauncherTable[slot].stream_per_plane ? static_cast<unsigned>(plane) : 0u;
}

// One-shot conversion of two device images of one size.
int ConvertDevice(const char* call, vornImage* dst, const vornImage* src, VornEvent* set) {
  if (!dst || !src) return Refuse(call, "no image");
  const int slot = SelectConversion(src->pixel_format, dst->pixel_format);
  if (slot < 0) return Refuse(call, "no conversion between these pixel formats");
  if (!IsDeviceImage(*src) || !IsDeviceImage(*dst)) return Refuse(call, "an image is not in device memory");
  if (src->width != dst->width || src->height != dst->height) return Refuse(call, "the images differ in size");
  Coverage covered;
  const int rc = ConversionLauncherTable[slot].launch(src, dst, set, &covered);
  return rc < 0 ? Refuse(call, "a plane lacks the rows or pitch the conversion needs, or the launch failed") : rc;
}

}  // namespace

// The object behind a converter handle; callers treat it as opaque.
struct ColorConverter {
  int width = 0;
  int height = 0;
  vornImage staging_src{};
  vornImage staging_dst{};
  int src_format = 0;
  int dst_format = 0;
  const char* error_text = "";  // what the last conversion failed on, "" after a success
  int launcher = -1;

  int Fail(const char* text) {
    error_text = text;
    return Refuse("VornCS_Convert", text);
  }
};

namespace {

// Copies `rows` rows of plane `plane` from row `first_row`, on the stream that
// plane's kernel uses, so that staging copies and kernels stay in order.
int CopyRows(vornImage& dst, const vornImage& src, int plane, uint32_t first_row, uint32_t rows, uint64_t row_bytes,
             VornEvent* set, unsigned stream_index) {
  const CopyKind kind = IsDeviceImage(dst) ? (IsDeviceImage(src) ? CopyKind::device_to_device : CopyKind::host_to_device)
                                           : (IsDeviceImage(src) ? CopyKind::device_to_host : CopyKind::host_to_host);
  if (!dst.data[plane] || !src.data[plane]) return -1;
  void* stream = SetStream(set, stream_index);
  return Copy2D(dst.data[plane] + uint64_t{first_row} * dst.line_size[plane], dst.line_size[plane],
                src.data[plane] + uint64_t{first_row} * src.line_size[plane], src.line_size[plane], row_bytes, rows,
                kind, stream, set != nullptr, false);
}

// The host source into the converter's device image, plane by plane.
int StageSource(ColorConverter& cs, const vornImage& src, VornEvent* set) {
  const ImageLayout l = LayoutOf(src.pixel_format, src.width, src.height, false);
  for (int i = 0; i < l.count; ++i)
    if (CopyRows(cs.staging_src, src, i, 0, static_cast<uint32_t>(l.plane[i].rows), l.plane[i].row_bytes, set,
                 StreamOf(cs.launcher, i)) < 0)
      return -1;
  return 0;
}

}  // namespace

extern "C" {

int VornCS_ConvertImg(vornImage* dst, const vornImage* src) {
  const int rc = ConvertDevice(__func__, dst, src, nullptr);
  return FinishOp(nullptr, rc);
}

int VornCS_ConvertImgAsync(vornImage* dst, const vornImage* src, VornEvent* set) {
  return ConvertDevice(__func__, dst, src, set);
}

ColorConverter* VornCS_Create(int src_format, int dst_format, int width, int height) {
  const int slot = SelectConversion(static_cast<uint32_t>(src_format), static_cast<uint32_t>(dst_format));
  if (slot < 0 || width <= 0 || height <= 0) {
    Refuse(__func__, slot < 0 ? "no conversion between these pixel formats" : "the size is not positive");
    return nullptr;
  }
  auto* cs = new (std::nothrow) ColorConverter;
  if (!cs) return nullptr;
  cs->width = width;
  cs->height = height;
  cs->src_format = src_format;
  cs->dst_format = dst_format;
  cs->launcher = slot;
  // Formats the library cannot allocate (yuva) leave a staging image without planes.
  if (VornImage_Malloc(&cs->staging_src, memory_kind_device, src_format, width, height) < 0 ||
      VornImage_Malloc(&cs->staging_dst, memory_kind_device, dst_format, width, height) < 0 ||
      !cs->staging_src.data[0] || !cs->staging_dst.data[0]) {
    VornCS_Destroy(cs);
    Refuse(__func__, "the staging images could not be allocated");
    return nullptr;
  }
  return cs;
}

int VornCS_ConvertAsync(ColorConverter* cs, vornImage* dst, const vornImage* src, VornEvent* set) {
  if (!cs) return Refuse(__func__, "no converter");
  if (!dst || !src) return cs->Fail("no image");
  if (static_cast<int>(src->pixel_format) != cs->src_format || static_cast<int>(dst->pixel_format) != cs->dst_format)
    return cs->Fail("image format differs from the converter's");
  if (static_cast<int>(src->width) != cs->width || static_cast<int>(src->height) != cs->height ||
      dst->width != src->width || dst->height != src->height)
    return cs->Fail("image size differs from the converter's");
  // Every kind other than device memory is host memory, owned or not.
  const vornImage* from = src;
  if (!IsDeviceImage(*src)) {
    if (StageSource(*cs, *src, set) < 0) return cs->Fail("copy of the source to the device failed");
    from = &cs->staging_src;
  }
  vornImage* to = IsDeviceImage(*dst) ? dst : &cs->staging_dst;
  Coverage covered;
  int rc = ConversionLauncherTable[cs->launcher].launch(from, to, set, &covered);
  rc = FinishOp(set, rc);
  if (rc < 0) return cs->Fail("conversion failed");
  if (to != dst) {
    // Only what the kernel wrote: the rest of the caller's image stays as it was.
    for (int i = 0; i < covered.count; ++i) {
      const Region& r = covered.region[i];
      if (CopyRows(*dst, *to, r.plane, r.first_row, r.rows, r.row_bytes, set, StreamOf(cs->launcher, r.plane)) < 0)
        return cs->Fail("copy of the result from the device failed");
    }
  }
  cs->error_text = "";
  return 0;
}

int VornCS_Convert(ColorConverter* cs, vornImage* dst, const vornImage* src) {
  return VornCS_ConvertAsync(cs, dst, src, nullptr);
}

int VornCS_Destroy(ColorConverter* cs) {
  if (!cs) return 0;
  VornImage_Free(&cs->staging_src);
  VornImage_Free(&cs->staging_dst);
  delete cs;
  return 0;
}

const char* VornCS_GetErrorString(ColorConverter* cs) { return cs ? cs->error_text : "null ptr"; }

}  // extern "C"
