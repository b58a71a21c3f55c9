// Plane geometry in this back end's older pixel-format numbering, where 17 and
// 19 are the 16-bit planar 4:2:0 and 4:2:2 layouts (22 and 23 elsewhere) and
// nv12 and yv12 keep luma and chroma in one plane of twice the height. The
// allocator and the copies both read this one table.
#pragma once

#include <cstdint>

namespace ocl {

inline constexpr uint32_t ocl_pixel_format_yuv420short = 17;
inline constexpr uint32_t ocl_pixel_format_yuv422short = 19;

// Row bytes are (W * width_mul) >> width_shift; rows are (h * height_mul) >> height_shift.
struct OclPlaneRule {
  uint8_t width_mul;
  uint8_t width_shift;
  uint8_t height_mul;
  uint8_t height_shift;
};

struct OclFormatDesc {
  uint8_t plane_count;  // 0: the back end does not handle the code
  OclPlaneRule planes[3];
};

inline constexpr uint32_t ocl_format_count = 20;  // codes 0 .. 19

namespace detail {
constexpr OclPlaneRule R(uint8_t wm, uint8_t ws, uint8_t hm, uint8_t hs) { return {wm, ws, hm, hs}; }
constexpr OclPlaneRule X{0, 0, 0, 0};
constexpr OclFormatDesc one(OclPlaneRule p) { return {1, {p, X, X}}; }
constexpr OclFormatDesc three(OclPlaneRule p0, OclPlaneRule p12) { return {3, {p0, p12, p12}}; }
constexpr OclFormatDesc none{0, {X, X, X}};
}  // namespace detail

inline constexpr OclFormatDesc ocl_format_table[ocl_format_count] = {
    detail::none,                                          // 0
    detail::one(detail::R(1, 0, 1, 0)),                    // 1 gray8
    detail::none,                                          // 2
    detail::none,                                          // 3
    detail::three(detail::R(1, 0, 1, 0), detail::R(1, 0, 1, 0)),  // 4 yuv444
    detail::three(detail::R(1, 0, 1, 0), detail::R(1, 1, 1, 0)),  // 5 yuv422
    detail::three(detail::R(1, 0, 1, 0), detail::R(1, 1, 1, 1)),  // 6 yuv420
    detail::none,                                          // 7
    detail::one(detail::R(2, 0, 1, 0)),                    // 8 yuyv
    detail::one(detail::R(2, 0, 1, 0)),                    // 9 uyvy
    detail::one(detail::R(1, 0, 2, 0)),                    // 10 yv12, one plane
    detail::one(detail::R(1, 0, 2, 0)),                    // 11 nv12, one plane
    detail::one(detail::R(3, 0, 1, 0)),                    // 12 rgb24
    detail::one(detail::R(4, 0, 1, 0)),                    // 13 rgba32
    detail::one(detail::R(3, 0, 1, 0)),                    // 14 bgr24
    detail::one(detail::R(4, 0, 1, 0)),                    // 15 bgra32
    detail::none,                                          // 16
    detail::three(detail::R(2, 0, 1, 0), detail::R(1, 0, 1, 1)),  // 17 16-bit 4:2:0
    detail::none,                                          // 18
    detail::three(detail::R(2, 0, 1, 0), detail::R(1, 0, 1, 0)),  // 19 16-bit 4:2:2
};

constexpr const OclFormatDesc* ocl_format_desc(uint32_t code) {
  return (code < ocl_format_count && ocl_format_table[code].plane_count) ? &ocl_format_table[code] : nullptr;
}

// Geometry of one plane; 64-bit so that no size wraps.
struct OclPlaneSize {
  uint64_t row_bytes;
  uint64_t rows;
};

constexpr OclPlaneSize ocl_plane_size(const OclFormatDesc& d, int plane, uint32_t width_max, uint32_t height) {
  const OclPlaneRule& r = d.planes[plane];
  return {(uint64_t{width_max} * r.width_mul) >> r.width_shift, (uint64_t{height} * r.height_mul) >> r.height_shift};
}

// Width the allocator uses: device rows are padded to whole 64-pixel tiles.
constexpr uint32_t ocl_width_max(uint32_t width, bool device) { return device ? (width + 63u) & ~63u : width; }

}  // namespace ocl
