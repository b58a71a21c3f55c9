// This back end's older pixel-format numbering, where 17 and 19 are the 16-bit planar
// 4:2:0 and 4:2:2 layouts (22 and 23 elsewhere), mapped onto the system's codes; plane
// sizes come from the shared plane geometry. The allocator and the copies both read it.
#pragma once

#include <array>
#include <cstdint>

#include "pixel_format.h"

namespace ocl {

inline constexpr uint32_t ocl_pixel_format_yuv420short = 17;
inline constexpr uint32_t ocl_pixel_format_yuv422short = 19;

inline constexpr uint32_t ocl_format_count = 20;  // codes 0 .. 19

struct OclFormatDesc {
  uint32_t system_code;  // 0: the back end does not handle the code
  uint8_t plane_count;
};

namespace detail {
// The system code of each older code; 0 where the back end allocates nothing.
inline constexpr uint8_t system_codes[ocl_format_count] = {
    0, pixel_format_gray8, 0, 0, pixel_format_yuv444, pixel_format_yuv422, pixel_format_yuv420, 0,
    pixel_format_yuyv, pixel_format_uyvy, pixel_format_yv12, pixel_format_nv12, pixel_format_rgb24,
    pixel_format_rgba32, pixel_format_bgr24, pixel_format_bgra32, 0, pixel_format_yuv420short, 0,
    pixel_format_yuv422short};

// nv12 and yv12 keep luma and chroma in one plane of twice the height, as the
// images this back end exchanges with its callers always have.
constexpr bool one_plane(uint32_t system_code) {
  return system_code == pixel_format_nv12 || system_code == pixel_format_yv12;
}

constexpr std::array<OclFormatDesc, ocl_format_count> make_table() {
  std::array<OclFormatDesc, ocl_format_count> t{};
  for (uint32_t c = 0; c < ocl_format_count; ++c) {
    const uint32_t s = system_codes[c];
    t[c] = {s, static_cast<uint8_t>(s == 0 ? 0 : one_plane(s) ? 1 : pixel_format_table[s].plane_count)};
  }
  return t;
}
}  // namespace detail

inline constexpr std::array<OclFormatDesc, ocl_format_count> ocl_format_table = detail::make_table();

constexpr const OclFormatDesc* ocl_format_desc(uint32_t code) {
  return (code < ocl_format_count && ocl_format_table[code].plane_count) ? &ocl_format_table[code] : nullptr;
}

// Geometry of one plane; 64-bit so that no size wraps.
struct OclPlaneSize {
  uint64_t row_bytes;
  uint64_t rows;
};

constexpr OclPlaneSize ocl_plane_size(const OclFormatDesc& d, int plane, uint32_t width_max, uint32_t height) {
  if (detail::one_plane(d.system_code))
    return {pixel_format_plane(pixel_format_nv12, 0, width_max, height).row_bytes, 2 * uint64_t{height}};
  const PlaneGeometry g = pixel_format_plane(d.system_code, plane, width_max, height);
  return {g.row_bytes, g.rows};
}

static_assert(ocl_plane_size(*ocl_format_desc(ocl_pixel_format_yuv420short), 1, 100, 50).row_bytes == 100);
static_assert(ocl_plane_size(*ocl_format_desc(pixel_format_nv12), 0, 100, 50).rows == 100);

// Width the allocator uses: device rows are padded to whole 64-pixel tiles.
constexpr uint32_t ocl_width_max(uint32_t width, bool device) { return device ? (width + 63u) & ~63u : width; }

}  // namespace ocl
