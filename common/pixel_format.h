// The system-wide pixel-format codes and the one table every plane size is derived from.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum pixel_format : uint32_t {
  pixel_format_unknown = 0,
  pixel_format_gray8 = 1,
  pixel_format_yuva = 2,
  pixel_format_yuv = 3,
  pixel_format_yuv444 = 4,
  pixel_format_yuv422 = 5,
  pixel_format_yuv420 = 6,
  pixel_format_yuv411 = 7,
  pixel_format_yuyv = 8,
  pixel_format_uyvy = 9,
  pixel_format_yv12 = 10,
  pixel_format_nv12 = 11,
  pixel_format_rgb24 = 12,
  pixel_format_rgba32 = 13,
  pixel_format_bgr24 = 14,
  pixel_format_bgra32 = 15,
  pixel_format_packed128a = 16,
  pixel_format_packed128b = 17,
  pixel_format_yuv420int = 18,
  pixel_format_yuv422int = 19,
  pixel_format_packed64a = 20,
  pixel_format_packed64b = 21,
  pixel_format_yuv420short = 22,
  pixel_format_yuv422short = 23,
  pixel_format_gray8_10 = 24,
  pixel_format_yuv_10 = 25,
  pixel_format_yuyv_10 = 26,
  pixel_format_uyvy_10 = 27,
  pixel_format_semiplanar_10 = 28,
  pixel_format_nv12_10 = 29,
  pixel_format_rgb24_10 = 30,
  pixel_format_rgba32_10 = 31,
  pixel_format_bgr24_10 = 32,
  pixel_format_bgra32_10 = 33,
  pixel_format_yuva_10 = 34,
  pixel_format_yuv444_10 = 35,
  pixel_format_yuv422_10 = 36,
  pixel_format_yuv420_10 = 37,
  pixel_format_yuv411_10 = 38,
  pixel_format_gray8_10LE = 39,
  pixel_format_yuv_10LE = 40,
  pixel_format_yuyv_10LE = 41,
  pixel_format_uyvy_10LE = 42,
  pixel_format_semiplanar_10LE = 43,
  pixel_format_nv12_10LE = 44,
  pixel_format_rgb24_10LE = 45,
  pixel_format_bgr24_10LE = 46,
  pixel_format_rgba32_10LE = 47,
  pixel_format_bgra32_10LE = 48,
  pixel_format_yuva_10LE = 49,
  pixel_format_yuv444_10LE = 50,
  pixel_format_yuv422_10LE = 51,
  pixel_format_yuv420_10LE = 52,
  pixel_format_yuv411_10LE = 53,
  pixel_format_packed32a = 54,
  pixel_format_packed32b = 55,
};

inline constexpr uint32_t pixel_format_count = 56;  // codes 0 .. 55

// How one plane stores its values. A row is made of groups: each covers
// `group_pixels` image pixels and takes `group_bytes` bytes; an element (one pixel
// of a packed plane or one sample) takes `element_bytes`. A plane row covers
// `height_div` image rows.
struct PlaneDesc {
  uint8_t group_pixels;
  uint8_t group_bytes;
  uint8_t element_bytes;
  uint8_t height_div;
};

// Order of the components of one element as they lie in memory.
enum class ComponentOrder : uint8_t {
  none,
  rgb,         // R, G, B[, A]
  bgr,         // B, G, R[, A]
  gray,        // one sample
  yuv,         // Y, U, V
  yuva,        // Y, U, V, A
  yuyv,        // Y0, U, Y1, V for a pair of pixels
  uyvy,        // U, Y0, V, Y1 for a pair of pixels
  planar,      // Y, U and V each in a plane of its own
  semiplanar,  // a Y plane and a plane of U, V pairs
};

struct PixelFormatDesc {
  uint32_t code;
  const char* constant_name;  // "pixel_format_gray8"
  const char* name;           // "gray8"
  uint8_t plane_count;
  PlaneDesc planes[3];
  ComponentOrder order;
};

namespace pixel_format_detail {
// Whole pixels of `bytes` each.
constexpr PlaneDesc P(uint8_t bytes) { return PlaneDesc{1, bytes, bytes, 1}; }
// Samples of `bytes`, one for every `wd` x `hd` pixels.
constexpr PlaneDesc S(uint8_t bytes, uint8_t wd, uint8_t hd) {
  return PlaneDesc{wd, bytes, bytes, hd};
}
// U, V pairs of `bytes` samples, one pair for every 2 x 2 pixels.
constexpr PlaneDesc UV(uint8_t bytes) { return PlaneDesc{2, uint8_t(2 * bytes), bytes, 2}; }
constexpr PlaneDesc X{0, 0, 0, 0};
using O = ComponentOrder;
}  // namespace pixel_format_detail

// Indexed by code.
inline constexpr PixelFormatDesc pixel_format_table[pixel_format_count] = {
#define PF(code, nm, ord, n, ...) \
  PixelFormatDesc{code, "pixel_format_" #nm, #nm, n, {__VA_ARGS__}, pixel_format_detail::O::ord}
#define PFP pixel_format_detail::P
#define PFS pixel_format_detail::S
#define PUV pixel_format_detail::UV
#define PFX pixel_format_detail::X
#define YUV(b, wd, hd) PFP(b), PFS(b, wd, hd), PFS(b, wd, hd)
  // clang-format off
  PF( 0, unknown,         none,       0, PFX, PFX, PFX),
  PF( 1, gray8,           gray,       1, PFP(1), PFX, PFX),
  PF( 2, yuva,            yuva,       1, PFP(4), PFX, PFX),
  PF( 3, yuv,             yuv,        1, PFP(3), PFX, PFX),
  PF( 4, yuv444,          planar,     3, YUV(1, 1, 1)),
  PF( 5, yuv422,          planar,     3, YUV(1, 2, 1)),
  PF( 6, yuv420,          planar,     3, YUV(1, 2, 2)),
  PF( 7, yuv411,          planar,     3, YUV(1, 4, 1)),
  PF( 8, yuyv,            yuyv,       1, PFP(2), PFX, PFX),
  PF( 9, uyvy,            uyvy,       1, PFP(2), PFX, PFX),
  PF(10, yv12,            planar,     3, YUV(1, 2, 2)),
  PF(11, nv12,            semiplanar, 2, PFP(1), PUV(1), PFX),
  PF(12, rgb24,           rgb,        1, PFP(3), PFX, PFX),
  PF(13, rgba32,          rgb,        1, PFP(4), PFX, PFX),
  PF(14, bgr24,           bgr,        1, PFP(3), PFX, PFX),
  PF(15, bgra32,          bgr,        1, PFP(4), PFX, PFX),
  PF(16, packed128a,      none,       1, PFP(16), PFX, PFX),
  PF(17, packed128b,      none,       1, PFP(16), PFX, PFX),
  PF(18, yuv420int,       planar,     3, YUV(4, 2, 2)),
  PF(19, yuv422int,       planar,     3, YUV(4, 2, 1)),
  PF(20, packed64a,       none,       1, PFP(8), PFX, PFX),
  PF(21, packed64b,       none,       1, PFP(8), PFX, PFX),
  PF(22, yuv420short,     planar,     3, YUV(2, 2, 2)),
  PF(23, yuv422short,     planar,     3, YUV(2, 2, 1)),
  PF(24, gray8_10,        gray,       1, PFP(2), PFX, PFX),
  PF(25, yuv_10,          yuv,        1, PFP(6), PFX, PFX),
  PF(26, yuyv_10,         yuyv,       1, PFP(4), PFX, PFX),
  PF(27, uyvy_10,         uyvy,       1, PFP(4), PFX, PFX),
  PF(28, semiplanar_10,   semiplanar, 2, PFP(2), PUV(2), PFX),
  PF(29, nv12_10,         semiplanar, 2, PFP(2), PUV(2), PFX),
  PF(30, rgb24_10,        rgb,        1, PFP(6), PFX, PFX),
  PF(31, rgba32_10,       rgb,        1, PFP(8), PFX, PFX),
  PF(32, bgr24_10,        bgr,        1, PFP(6), PFX, PFX),
  PF(33, bgra32_10,       bgr,        1, PFP(8), PFX, PFX),
  PF(34, yuva_10,         yuva,       1, PFP(8), PFX, PFX),
  PF(35, yuv444_10,       planar,     3, YUV(2, 1, 1)),
  PF(36, yuv422_10,       planar,     3, YUV(2, 2, 1)),
  PF(37, yuv420_10,       planar,     3, YUV(2, 2, 2)),
  PF(38, yuv411_10,       planar,     3, YUV(2, 4, 1)),
  PF(39, gray8_10LE,      gray,       1, PFP(2), PFX, PFX),
  PF(40, yuv_10LE,        yuv,        1, PFP(6), PFX, PFX),
  PF(41, yuyv_10LE,       yuyv,       1, PFP(4), PFX, PFX),
  PF(42, uyvy_10LE,       uyvy,       1, PFP(4), PFX, PFX),
  PF(43, semiplanar_10LE, semiplanar, 2, PFP(2), PUV(2), PFX),
  PF(44, nv12_10LE,       semiplanar, 2, PFP(2), PUV(2), PFX),
  PF(45, rgb24_10LE,      rgb,        1, PFP(6), PFX, PFX),
  PF(46, bgr24_10LE,      bgr,        1, PFP(6), PFX, PFX),
  PF(47, rgba32_10LE,     rgb,        1, PFP(8), PFX, PFX),
  PF(48, bgra32_10LE,     bgr,        1, PFP(8), PFX, PFX),
  PF(49, yuva_10LE,       yuva,       1, PFP(8), PFX, PFX),
  PF(50, yuv444_10LE,     planar,     3, YUV(2, 1, 1)),
  PF(51, yuv422_10LE,     planar,     3, YUV(2, 2, 1)),
  PF(52, yuv420_10LE,     planar,     3, YUV(2, 2, 2)),
  PF(53, yuv411_10LE,     planar,     3, YUV(2, 4, 1)),
  PF(54, packed32a,       none,       1, PFP(4), PFX, PFX),
  PF(55, packed32b,       none,       1, PFP(4), PFX, PFX),
  // clang-format on
#undef YUV
#undef PFP
#undef PFS
#undef PUV
#undef PFX
#undef PF
};

// The description of a code, or null for 0 and codes past 55.
constexpr const PixelFormatDesc* pixel_format_desc(uint32_t code) {
  return (code >= 1 && code < pixel_format_count) ? &pixel_format_table[code] : nullptr;
}

// Short name ("gray8") of a code; "unknown" for anything outside 1..55.
constexpr const char* pixel_format_name(uint32_t code) {
  const PixelFormatDesc* d = pixel_format_desc(code);
  return d ? d->name : "unknown";
}

// Code of a short name ("nv12_10LE"), if any.
std::optional<uint32_t> pixel_format_from_name(std::string_view name);

// True for the 10-bit codes (one 16-bit little-endian word per component).
constexpr bool pixel_format_is_10bit(uint32_t code) { return code >= 24 && code <= 53; }

// True for the _10LE codes, whose 10 bits lie in the low bits of their word.
constexpr bool pixel_format_is_low_bits(uint32_t code) { return code >= 39 && code <= 53; }

// The geometry of one plane of a code for an image of w x h; zeros for planes it
// lacks. The one rounding rule: a partial group of pixels or of rows takes a whole
// one, so an odd-sized image keeps its last column and row of chroma.
struct PlaneGeometry {
  uint64_t elements;   // elements a row
  uint64_t rows;
  uint64_t row_bytes;  // natural pitch
};
constexpr PlaneGeometry pixel_format_plane(uint32_t code, int plane, uint64_t w, uint64_t h) {
  if (code >= pixel_format_count || plane < 0 || plane >= pixel_format_table[code].plane_count)
    return PlaneGeometry{0, 0, 0};
  const PlaneDesc& p = pixel_format_table[code].planes[plane];
  const uint64_t row_bytes = (w + p.group_pixels - 1) / p.group_pixels * p.group_bytes;
  return PlaneGeometry{row_bytes / p.element_bytes, (h + p.height_div - 1) / p.height_div, row_bytes};
}

// The viewer's plane tables: write one entry per plane of the code into out[0..];
// the other entries keep what the caller put there. Always 0. These published tables
// discard a partial group (w/2 of a 5-pixel row is 2); what the viewer reads, saves
// and allocates is sized by pixel_format_plane.
int plane_widths(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height);
int plane_heights(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height);
