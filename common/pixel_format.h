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

// Which built-in render pipeline of the viewer draws a code.
enum class PipelineKind : uint8_t { none, rgb, gray8, yuv_packed, nv12, yuv_planar };

// One plane: its width and row count are the image's divided (rounding down)
// by the divisors; an element is one pixel of a packed plane or one sample.
struct PlaneDesc {
  uint8_t width_div;
  uint8_t height_div;
  uint8_t element_bytes;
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

// How a drawn plane becomes a texture: `channels` components a texel (1 to 4: red
// to RGBA), one texel for every `pixels_per_texel` pixels of an image row, a last
// partial group kept when `round_up` is set. Rows are the plane's rows.
struct PlaneTexture {
  uint8_t channels;
  uint8_t pixels_per_texel;
  uint8_t round_up;
};

struct PixelFormatDesc {
  uint32_t code;
  const char* constant_name;  // "pixel_format_gray8"
  const char* name;           // "gray8"
  const char* registry_name;  // the name a built-in pipeline pairs with the code, or null
  PipelineKind pipeline;
  uint8_t plane_count;
  PlaneDesc planes[3];
  float scale_color;  // 64.0 for the _10LE family: 10 bits kept in the low bits of a word
  ComponentOrder order;
  PlaneTexture textures[3];  // for the drawn codes; zeros elsewhere
};

namespace pixel_format_detail {
constexpr PlaneDesc P(uint8_t wd, uint8_t hd, uint8_t bytes) { return PlaneDesc{wd, hd, bytes}; }
constexpr PlaneDesc X{0, 0, 0};
constexpr PlaneTexture T(uint8_t channels, uint8_t pixels_per_texel, uint8_t round_up = 0) {
  return PlaneTexture{channels, pixels_per_texel, round_up};
}
constexpr PlaneTexture TX{0, 0, 0};
using K = PipelineKind;
using O = ComponentOrder;
}  // namespace pixel_format_detail

// Indexed by code.
inline constexpr PixelFormatDesc pixel_format_table[pixel_format_count] = {
// `tex` names one of the TEX_ shapes below: the textures of the three planes.
#define PF_DRAWN(code, nm, kind, n, p0, p1, p2, scale, ord, tex)                                              \
  PixelFormatDesc{code, "pixel_format_" #nm, #nm, #nm, pixel_format_detail::K::kind, n, {p0, p1, p2}, scale, \
                  pixel_format_detail::O::ord, {tex}}
#define PF_PLAIN(code, nm, n, p0, p1, p2)                                                                     \
  PixelFormatDesc{code, "pixel_format_" #nm, #nm, nullptr, pixel_format_detail::K::none, n, {p0, p1, p2}, 1.0f, \
                  pixel_format_detail::O::none, {pixel_format_detail::TX, pixel_format_detail::TX, pixel_format_detail::TX}}
  // clang-format off
  PF_PLAIN( 0, unknown,          0, pixel_format_detail::X, pixel_format_detail::X, pixel_format_detail::X),
#define PFP pixel_format_detail::P
#define PFX pixel_format_detail::X
#define PFT pixel_format_detail::T
#define PTX pixel_format_detail::TX
// Texture shapes by family.
#define TEX_RGB PFT(3, 1), PTX, PTX
#define TEX_RGBA PFT(4, 1), PTX, PTX
#define TEX_GRAY PFT(1, 1), PTX, PTX
#define TEX_PAIR PFT(4, 2), PTX, PTX
#define TEX_NV12 PFT(1, 1), PFT(2, 2, 1), PTX
#define TEX_444 PFT(1, 1), PFT(1, 1), PFT(1, 1)
#define TEX_42X PFT(1, 1), PFT(1, 2), PFT(1, 2)
#define TEX_411 PFT(1, 1), PFT(1, 4), PFT(1, 4)
  PF_DRAWN( 1, gray8,        gray8,      1, PFP(1,1,1), PFX, PFX, 1.0f, gray, TEX_GRAY),
  PF_DRAWN( 2, yuva,         yuv_packed, 1, PFP(1,1,4), PFX, PFX, 1.0f, yuva, TEX_RGBA),
  PF_DRAWN( 3, yuv,          yuv_packed, 1, PFP(1,1,3), PFX, PFX, 1.0f, yuv, TEX_RGB),
  PF_DRAWN( 4, yuv444,       yuv_planar, 3, PFP(1,1,1), PFP(1,1,1), PFP(1,1,1), 1.0f, planar, TEX_444),
  PF_DRAWN( 5, yuv422,       yuv_planar, 3, PFP(1,1,1), PFP(2,1,1), PFP(2,1,1), 1.0f, planar, TEX_42X),
  PF_DRAWN( 6, yuv420,       yuv_planar, 3, PFP(1,1,1), PFP(2,2,1), PFP(2,2,1), 1.0f, planar, TEX_42X),
  PF_DRAWN( 7, yuv411,       yuv_planar, 3, PFP(1,1,1), PFP(4,1,1), PFP(4,1,1), 1.0f, planar, TEX_411),
  PF_DRAWN( 8, yuyv,         yuv_packed, 1, PFP(1,1,2), PFX, PFX, 1.0f, yuyv, TEX_PAIR),
  PF_DRAWN( 9, uyvy,         yuv_packed, 1, PFP(1,1,2), PFX, PFX, 1.0f, uyvy, TEX_PAIR),
  PF_PLAIN(10, yv12,                     3, PFP(1,1,1), PFP(2,2,1), PFP(2,2,1)),
  PF_DRAWN(11, nv12,         nv12,       2, PFP(1,1,1), PFP(1,2,1), PFX, 1.0f, semiplanar, TEX_NV12),
  PF_DRAWN(12, rgb24,        rgb,        1, PFP(1,1,3), PFX, PFX, 1.0f, rgb, TEX_RGB),
  PF_DRAWN(13, rgba32,       rgb,        1, PFP(1,1,4), PFX, PFX, 1.0f, rgb, TEX_RGBA),
  PF_DRAWN(14, bgr24,        rgb,        1, PFP(1,1,3), PFX, PFX, 1.0f, bgr, TEX_RGB),
  PF_DRAWN(15, bgra32,       rgb,        1, PFP(1,1,4), PFX, PFX, 1.0f, bgr, TEX_RGBA),
  PF_PLAIN(16, packed128a,               1, PFP(1,1,16), PFX, PFX),
  PF_PLAIN(17, packed128b,               1, PFP(1,1,16), PFX, PFX),
  PF_PLAIN(18, yuv420int,                3, PFP(1,1,4), PFP(2,2,4), PFP(2,2,4)),
  PF_PLAIN(19, yuv422int,                3, PFP(1,1,4), PFP(2,1,4), PFP(2,1,4)),
  PF_PLAIN(20, packed64a,                1, PFP(1,1,8), PFX, PFX),
  PF_PLAIN(21, packed64b,                1, PFP(1,1,8), PFX, PFX),
  PF_PLAIN(22, yuv420short,              3, PFP(1,1,2), PFP(2,2,2), PFP(2,2,2)),
  PF_PLAIN(23, yuv422short,              3, PFP(1,1,2), PFP(2,1,2), PFP(2,1,2)),
  PF_DRAWN(24, gray8_10,     gray8,      1, PFP(1,1,2), PFX, PFX, 1.0f, gray, TEX_GRAY),
  PF_DRAWN(25, yuv_10,       yuv_packed, 1, PFP(1,1,6), PFX, PFX, 1.0f, yuv, TEX_RGB),
  PF_DRAWN(26, yuyv_10,      yuv_packed, 1, PFP(1,1,4), PFX, PFX, 1.0f, yuyv, TEX_PAIR),
  PF_DRAWN(27, uyvy_10,      yuv_packed, 1, PFP(1,1,4), PFX, PFX, 1.0f, uyvy, TEX_PAIR),
  PF_PLAIN(28, semiplanar_10,            2, PFP(1,1,2), PFP(1,2,2), PFX),
  PF_DRAWN(29, nv12_10,      nv12,       2, PFP(1,1,2), PFP(1,2,2), PFX, 1.0f, semiplanar, TEX_NV12),
  PF_DRAWN(30, rgb24_10,     rgb,        1, PFP(1,1,6), PFX, PFX, 1.0f, rgb, TEX_RGB),
  PF_DRAWN(31, rgba32_10,    rgb,        1, PFP(1,1,8), PFX, PFX, 1.0f, rgb, TEX_RGBA),
  PF_DRAWN(32, bgr24_10,     rgb,        1, PFP(1,1,6), PFX, PFX, 1.0f, bgr, TEX_RGB),
  PF_DRAWN(33, bgra32_10,    rgb,        1, PFP(1,1,8), PFX, PFX, 1.0f, bgr, TEX_RGBA),
  PF_DRAWN(34, yuva_10,      yuv_packed, 1, PFP(1,1,8), PFX, PFX, 1.0f, yuva, TEX_RGBA),
  PF_DRAWN(35, yuv444_10,    yuv_planar, 3, PFP(1,1,2), PFP(1,1,2), PFP(1,1,2), 1.0f, planar, TEX_444),
  PF_DRAWN(36, yuv422_10,    yuv_planar, 3, PFP(1,1,2), PFP(2,1,2), PFP(2,1,2), 1.0f, planar, TEX_42X),
  PF_DRAWN(37, yuv420_10,    yuv_planar, 3, PFP(1,1,2), PFP(2,2,2), PFP(2,2,2), 1.0f, planar, TEX_42X),
  PF_DRAWN(38, yuv411_10,    yuv_planar, 3, PFP(1,1,2), PFP(4,1,2), PFP(4,1,2), 1.0f, planar, TEX_411),
  PF_DRAWN(39, gray8_10LE,   gray8,      1, PFP(1,1,2), PFX, PFX, 64.0f, gray, TEX_GRAY),
  PF_DRAWN(40, yuv_10LE,     yuv_packed, 1, PFP(1,1,6), PFX, PFX, 64.0f, yuv, TEX_RGB),
  PF_DRAWN(41, yuyv_10LE,    yuv_packed, 1, PFP(1,1,4), PFX, PFX, 64.0f, yuyv, TEX_PAIR),
  PF_DRAWN(42, uyvy_10LE,    yuv_packed, 1, PFP(1,1,4), PFX, PFX, 64.0f, uyvy, TEX_PAIR),
  PF_PLAIN(43, semiplanar_10LE,          2, PFP(1,1,2), PFP(1,2,2), PFX),
  PF_DRAWN(44, nv12_10LE,    nv12,       2, PFP(1,1,2), PFP(1,2,2), PFX, 64.0f, semiplanar, TEX_NV12),
  PF_DRAWN(45, rgb24_10LE,   rgb,        1, PFP(1,1,6), PFX, PFX, 64.0f, rgb, TEX_RGB),
  PF_DRAWN(46, bgr24_10LE,   rgb,        1, PFP(1,1,6), PFX, PFX, 64.0f, bgr, TEX_RGB),
  PF_DRAWN(47, rgba32_10LE,  rgb,        1, PFP(1,1,8), PFX, PFX, 64.0f, rgb, TEX_RGBA),
  PF_DRAWN(48, bgra32_10LE,  rgb,        1, PFP(1,1,8), PFX, PFX, 64.0f, bgr, TEX_RGBA),
  PF_DRAWN(49, yuva_10LE,    yuv_packed, 1, PFP(1,1,8), PFX, PFX, 64.0f, yuva, TEX_RGBA),
  PF_DRAWN(50, yuv444_10LE,  yuv_planar, 3, PFP(1,1,2), PFP(1,1,2), PFP(1,1,2), 64.0f, planar, TEX_444),
  PF_DRAWN(51, yuv422_10LE,  yuv_planar, 3, PFP(1,1,2), PFP(2,1,2), PFP(2,1,2), 64.0f, planar, TEX_42X),
  PF_DRAWN(52, yuv420_10LE,  yuv_planar, 3, PFP(1,1,2), PFP(2,2,2), PFP(2,2,2), 64.0f, planar, TEX_42X),
  PF_DRAWN(53, yuv411_10LE,  yuv_planar, 3, PFP(1,1,2), PFP(4,1,2), PFP(4,1,2), 64.0f, planar, TEX_411),
  PF_PLAIN(54, packed32a,                1, PFP(1,1,4), PFX, PFX),
  PF_PLAIN(55, packed32b,                1, PFP(1,1,4), PFX, PFX),
#undef TEX_RGB
#undef TEX_RGBA
#undef TEX_GRAY
#undef TEX_PAIR
#undef TEX_NV12
#undef TEX_444
#undef TEX_42X
#undef TEX_411
#undef PFT
#undef PTX
#undef PFP
#undef PFX
  // clang-format on
#undef PF_DRAWN
#undef PF_PLAIN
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

// Plane geometry of a code for an image of w x h; zeros for planes it lacks.
struct PlaneGeometry {
  uint32_t width;       // elements per row
  uint32_t rows;
  uint64_t row_bytes;   // natural pitch (past 32 bits for the widest rows)
};
constexpr PlaneGeometry pixel_format_plane(uint32_t code, int plane, uint32_t w, uint32_t h) {
  const PixelFormatDesc* d = pixel_format_desc(code);
  if (!d || plane < 0 || plane >= d->plane_count) return PlaneGeometry{0, 0, 0};
  const PlaneDesc& p = d->planes[plane];
  const uint32_t pw = w / p.width_div;
  return PlaneGeometry{pw, h / p.height_div, uint64_t{pw} * p.element_bytes};
}

// Bytes of one component of a drawn code: 2 for the 10-bit codes, else 1.
constexpr uint8_t pixel_format_component_bytes(uint32_t code) { return pixel_format_is_10bit(code) ? 2 : 1; }

// The texture a pipeline makes from one plane of a drawn code for an image of w x h;
// all zeros for a plane the code does not draw.
struct PlaneTextureGeometry {
  uint32_t texels;  // texels a row
  uint32_t rows;
  uint8_t channels;
  uint8_t component_bytes;
  uint64_t row_bytes;  // bytes of plane data one texture row is made from
};
constexpr PlaneTextureGeometry pixel_format_texture(uint32_t code, int plane, uint32_t w, uint32_t h) {
  const PixelFormatDesc* d = pixel_format_desc(code);
  if (!d || plane < 0 || plane >= d->plane_count || d->textures[plane].channels == 0)
    return PlaneTextureGeometry{0, 0, 0, 0, 0};
  const PlaneTexture& t = d->textures[plane];
  const uint32_t texels = w / t.pixels_per_texel + ((t.round_up && w % t.pixels_per_texel) ? 1u : 0u);
  const uint8_t cb = pixel_format_component_bytes(code);
  return PlaneTextureGeometry{texels, h / d->planes[plane].height_div, t.channels, cb,
                              uint64_t{texels} * t.channels * cb};
}

// The viewer's plane tables: write one entry per plane of the code into out[0..];
// the other entries keep what the caller put there. Always 0.
int plane_widths(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height);
int plane_heights(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height);
