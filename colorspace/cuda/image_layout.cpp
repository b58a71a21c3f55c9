/*
 * Works out the per-plane row bytes and row counts of the image formats the library allocates, and
 * where each plane sits inside one host block. LayoutOf gives nv12 and yv12 a single plane whose
 * rows are as wide as nv12's chroma rows. It takes every other format's planes from
 * pixel_format_plane. HostBlockOf forwards to host_block_layout with the one-plane semiplanar
 * choice, then copies out the offsets and the total size.
 */
#include "image_layout.h"

#include "common/host_block.h"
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
    // The kernels address the chroma at row h of the one plane; a row must hold
    // (w + 1) / 2 chroma pairs, which an odd luma width cannot.
    const PlaneGeometry luma = pixel_format_plane(pixel_format_nv12, 0, w, h);
    const PlaneGeometry chroma = pixel_format_plane(pixel_format_nv12, 1, w, h);
    out.count = 1;
    // With `allocated`, a 480-row image reserves 960 rows; otherwise the count is luma rows plus
    // chroma rows, the rows that actually hold pixels.
    out.plane[0] = PlaneSpec{chroma.row_bytes, allocated ? 2 * h : luma.rows + chroma.rows};
    return out;
  }
  const PixelFormatDesc* d = pixel_format_desc(format);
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
