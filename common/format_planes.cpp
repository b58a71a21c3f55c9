#include "format_planes.h"

#include <algorithm>
#include <limits>

#include "pixel_format.h"

namespace {

constexpr uint32_t last_code = pixel_format_yuv422short;

constexpr uint32_t clamp32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

// The plug-ins' own policy over the table: a plane is measured by its average bytes
// per image pixel, rounding down once at the end (pitch bytes x w / pixels of a group,
// rows h / hd, size bytes x n / (pixels x hd)), so an odd chroma row loses its last
// half sample. Their callers and the buffers they fill were written against these
// figures, which differ from pixel_format_plane only where the subsampling does not
// divide the size.
constexpr FormatPlaneLayout layout_of(uint32_t code, uint32_t w, uint32_t h) {
  FormatPlaneLayout out;
  if (code < 1 || code > last_code) return out;
  const PixelFormatDesc& d = pixel_format_table[code];
  const uint64_t n = uint64_t{w} * h;
  out.planes = d.plane_count;
  for (int i = 0; i < d.plane_count; ++i) {
    const PlaneDesc& p = d.planes[i];
    out.pitches[i] = uint64_t{p.group_bytes} * w / p.group_pixels;
    out.widths[i] = static_cast<uint32_t>(out.pitches[i] / p.element_bytes);
    out.rows[i] = h / p.height_div;
    out.sizes[i] = uint64_t{p.group_bytes} * n / (uint64_t{p.group_pixels} * p.height_div);
  }
  return out;
}

// The figures the callers were written against.
static_assert(layout_of(pixel_format_yuv420, 640, 480).sizes[1] == 76800);
static_assert(layout_of(pixel_format_nv12, 640, 480).sizes[1] == 153600);
static_assert(layout_of(pixel_format_yuv420int, 5, 4).pitches[1] == 10);
static_assert(layout_of(pixel_format_yuv422short, 5, 4).pitches[2] == 5);
static_assert(layout_of(pixel_format_packed128a, 3, 2).pitches[0] * 2 == layout_of(pixel_format_packed128a, 3, 2).sizes[0]);

uint32_t scratch_fill(uint32_t* out, const FormatPlaneLayout& l, auto entry) {
  uint32_t scratch[3] = {};
  uint32_t* dst = out ? out : scratch;
  for (int i = 0; i < l.planes; ++i) dst[i] = clamp32(entry(i));
  return clamp32(uint64_t{dst[0]} + dst[1] + dst[2]);
}

}  // namespace

FormatPlaneLayout format_plane_layout(uint32_t pixel_format, uint32_t width, uint32_t height) {
  return layout_of(pixel_format, width, height);
}

uint32_t format_image_size(uint32_t* sizes, uint32_t pixel_format, uint32_t width, uint32_t height) {
  const FormatPlaneLayout l = layout_of(pixel_format, width, height);
  return scratch_fill(sizes, l, [&](int i) { return l.sizes[i]; });
}

int format_plane_widths(uint32_t* widths, uint32_t pixel_format, uint32_t width) {
  const FormatPlaneLayout l = layout_of(pixel_format, width, 0);
  scratch_fill(widths, l, [&](int i) { return uint64_t{l.widths[i]}; });
  return 0;
}

int format_plane_heights(uint32_t* heights, uint32_t pixel_format, uint32_t width, uint32_t height) {
  const FormatPlaneLayout l = layout_of(pixel_format, width, height);
  scratch_fill(heights, l, [&](int i) { return uint64_t{l.rows[i]}; });
  return 0;
}

int format_plane_pitches(uint32_t* pitches, uint32_t pixel_format, uint32_t width) {
  const FormatPlaneLayout l = layout_of(pixel_format, width, 0);
  scratch_fill(pitches, l, [&](int i) { return l.pitches[i]; });
  return 0;
}
