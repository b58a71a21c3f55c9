// Where the planes of a vornImage lie, and their allocation, release and size.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "common/host_block.h"
#include "common/pixel_format.h"
#include "image_layout.h"
#include "refusal.h"
#include "vorn_colorspace.h"

namespace vorn::cs {

// True only for the formats VornImage_Malloc gives planes. Any other format yields a record with
// sizes, null planes and a reported size of 0.
bool AllocatedFormat(uint32_t format) {
  switch (format) {
    case pixel_format_gray8:
    case pixel_format_yuv444:
    case pixel_format_yuv422:
    case pixel_format_yuv420:
    case pixel_format_yuyv:
    case pixel_format_uyvy:
    case pixel_format_yv12:
    case pixel_format_nv12:
    case pixel_format_rgb24:
    case pixel_format_rgba32:
    case pixel_format_bgr24:
    case pixel_format_bgra32:
    case pixel_format_yuv420short:
    case pixel_format_yuv422short:
      return true;
    default:
      return false;
  }
}

ImageLayout LayoutOf(uint32_t format, uint64_t w, uint64_t h, bool allocated) {
  ImageLayout out;
  // nv12 and yv12 both take nv12's geometry here, so yv12 is also sized as one plane.
  if (format == pixel_format_nv12 || format == pixel_format_yv12) {
    // The kernels address the chroma at row h of the one plane; a row must hold
    // (w + 1) / 2 chroma pairs, which an odd luma width cannot.
    const PlaneGeometry luma = pixel_format_plane(pixel_format_nv12, 0, w, h);
    const PlaneGeometry chroma = pixel_format_plane(pixel_format_nv12, 1, w, h);
    out.count = 1;
    out.plane[0] = PlaneSpec{chroma.row_bytes, allocated ? 2 * h : luma.rows + chroma.rows};
    return out;
  }
  const PixelFormatDesc* d = pixel_format_desc(format);
  // An unknown format returns count 0, so callers allocate nothing and count nothing.
  if (!d) return out;
  out.count = d->plane_count;
  for (int i = 0; i < d->plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(format, i, w, h);
    out.plane[i] = PlaneSpec{g.row_bytes, g.rows};
  }
  return out;
}

bool HostBlockOf(uint32_t format, uint64_t W, uint64_t h, HostBlock* block) {
  *block = HostBlock{};
  HostBlockLayout l;
  if (!host_block_layout(format, W, h, SemiplanarBlock::one_plane, &l)) return false;
  for (int i = 0; i < l.count; ++i) block->offset[i] = l.plane[i].offset;
  block->size = l.size;
  return true;
}

}  // namespace vorn::cs

using namespace vorn::cs;

namespace {

constexpr uint32_t kDeviceWidthAlign = 64;  // kernels work on whole 64-pixel rows

void Clear(vornImage* img) { std::memset(img, 0, sizeof *img); }

// Gives each plane its own pitched device allocation. On failure, the planes already stored stay
// in the record for the caller to free.
int AllocateDevice(vornImage* img, const ImageLayout& l) {
  for (int i = 0; i < l.count; ++i) {
    if (l.plane[i].row_bytes > UINT32_MAX) return -1;  // no pitch could be stored
    size_t pitch = 0;
    void* p = DeviceMallocPitch(l.plane[i].row_bytes, l.plane[i].rows, &pitch);
    if (!p) return -1;
    img->data[i] = static_cast<uint8_t*>(p);
    // The pointer is stored before the pitch check so that VornImage_Free still releases it when
    // the pitch does not fit in 32 bits.
    if (pitch > UINT32_MAX) return -1;
    img->line_size[i] = static_cast<uint32_t>(pitch);
  }
  return 0;
}

// All planes share one malloc or pinned block, at the offsets host_block_layout gives for width W.
// Each line size is the plane's row bytes from the layout.
int AllocateHost(vornImage* img, const ImageLayout& l, uint32_t W, uint32_t h) {
  HostBlock block;
  if (!HostBlockOf(img->pixel_format, W, h, &block)) return -1;
  for (int i = 0; i < l.count; ++i)
    if (l.plane[i].row_bytes > UINT32_MAX) return -1;
  // size_t may be narrower than the 64-bit block size.
  if (block.size > SIZE_MAX) return -1;
  auto* base = static_cast<uint8_t*>(img->memory_kind == memory_kind_pinned ? PinnedAlloc(block.size)
                                                                             : std::malloc(block.size));
  if (!base) return -1;
  for (int i = 0; i < l.count; ++i) {
    img->data[i] = base + block.offset[i];
    img->line_size[i] = static_cast<uint32_t>(l.plane[i].row_bytes);
  }
  return 0;
}

}  // namespace

extern "C" {

int VornImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height) {
  if (!img) return Refuse(__func__, "no image record");
  // Cleared first, so every early return leaves null planes and zeroed fields.
  Clear(img);
  const auto kind = static_cast<uint32_t>(memory_kind);
  if (width < 0 || height < 0) return Refuse(__func__, "negative size");
  if (kind < memory_kind_device || kind > memory_kind_pinned) return Refuse(__func__, "unknown memory kind");
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  img->width = img->width_max = w;
  img->height = img->height_max = h;
  img->memory_kind = kind;
  img->pixel_format = static_cast<uint32_t>(pixel_format);
  // Device rows are padded to a multiple of 64: a width of 100 gives width_max (100 + 63) & ~63 =
  // 128, and the layout is built on 128.
  if (kind == memory_kind_device) img->width_max = (w + kDeviceWidthAlign - 1) & ~(kDeviceWidthAlign - 1);
  const uint32_t W = img->width_max;

  const bool short_format =
      img->pixel_format == pixel_format_yuv420short || img->pixel_format == pixel_format_yuv422short;
  // Unknown formats, zero sizes and pinned short formats all stop here and report success.
  if (!AllocatedFormat(img->pixel_format) || w == 0 || h == 0 || (kind == memory_kind_pinned && short_format))
    return 0;  // a record with sizes and no planes

  // With allocated set to true, nv12 and yv12 reserve 2h rows.
  const ImageLayout l = LayoutOf(img->pixel_format, W, h, true);
  const int rc = kind == memory_kind_device ? AllocateDevice(img, l) : AllocateHost(img, l, W, h);
  if (rc < 0) {
    // Frees whatever planes were set. The rest are still null from Clear, and the record is
    // cleared again.
    VornImage_Free(img);
    return Refuse(__func__, "the planes could not be allocated");
  }
  return 0;
}

int VornImage_Free(vornImage* img) {
  if (!img) return Refuse(__func__, "no image record");
  switch (img->memory_kind) {
    case memory_kind_device:
      // Device images pass all three data entries to DeviceFree, set or not. Host and pinned
      // planes share one block, released through data[0].
      for (uint8_t* p : img->data) DeviceFree(p);
      break;
    case memory_kind_host:
      std::free(img->data[0]);
      break;
    case memory_kind_pinned:
      PinnedFree(img->data[0]);
      break;
    default:
      break;  // not ours to free
  }
  // The record is zeroed for every memory kind, including kinds that are not freed.
  Clear(img);
  return 0;
}

int VornImage_GetSize(const vornImage* img) {
  if (!img) return Refuse(__func__, "no image record");
  if (!AllocatedFormat(img->pixel_format)) return 0;
  // Counts the pixel bytes of width x height, not the padded width or the pitch. For nv12 and yv12
  // it counts only the h + chroma rows that hold pixels.
  const ImageLayout l = LayoutOf(img->pixel_format, img->width, img->height, false);
  uint64_t total = 0;
  for (int i = 0; i < l.count; ++i) {
    uint64_t bytes = 0;
    // An overflow in a plane's product or in the running sum is refused, and so is a total above
    // INT_MAX.
    if (__builtin_mul_overflow(l.plane[i].row_bytes, l.plane[i].rows, &bytes) ||
        __builtin_add_overflow(total, bytes, &total))
      return Refuse(__func__, "the size does not fit in an int");
  }
  return total > INT_MAX ? Refuse(__func__, "the size does not fit in an int") : static_cast<int>(total);
}

}  // extern "C"
