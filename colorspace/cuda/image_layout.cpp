#include "image_layout.h"

#include <algorithm>

#include "common/pixel_format.h"

namespace vorn::cs {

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
  if (format == pixel_format_nv12 || format == pixel_format_yv12) {
    // A chroma row holds (w + 1) / 2 pairs, which an odd luma width cannot.
    out.count = 1;
    out.plane[0] = PlaneSpec{(w + 1) / 2 * 2, allocated ? 2 * h : h + (h + 1) / 2};
    return out;
  }
  const PixelFormatDesc* d = pixel_format_desc(format);
  if (!d) return out;
  out.count = d->plane_count;
  for (int i = 0; i < d->plane_count; ++i) {
    const PlaneDesc& p = d->planes[i];
    out.plane[i] = PlaneSpec{(w + p.width_div - 1) / p.width_div * p.element_bytes, (h + p.height_div - 1) / p.height_div};
  }
  return out;
}

bool HostBlockOf(uint32_t format, uint64_t W, uint64_t h, HostBlock* block) {
  // Sizes come from 31-bit widths and heights, so 64-bit sums of a few
  // products stay exact; the caller bounds them.
  const ImageLayout l = LayoutOf(format, W, h, true);
  *block = HostBlock{};
  uint64_t end = 0;
  for (int i = 0; i < l.count; ++i) {
    uint64_t size = 0;
    if (__builtin_mul_overflow(l.plane[i].row_bytes, l.plane[i].rows, &size)) return false;
    uint64_t offset = end;
    // The 4:2:0 layouts leave a gap before V, which other components expect.
    if (i == 2 && format == pixel_format_yuv420) offset = W * h + (((W + 1) * (h + 1)) >> 2);
    if (i == 2 && format == pixel_format_yuv420short) offset = 2 * W * h + (((W + 1) * (h + 1)) >> 1);
    block->offset[i] = offset;
    end = offset + size;
  }
  uint64_t minimum = 0;
  if (format == pixel_format_yuv420) minimum = 2 * W * h;
  if (format == pixel_format_yuv420short) minimum = 4 * W * h;
  block->size = std::max(end, minimum);
  return true;
}

}  // namespace vorn::cs
