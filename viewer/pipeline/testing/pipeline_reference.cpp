/*
 * Works out the colour a pipeline should draw for each pixel, straight from the planes in memory.
 * layout_of maps a code to a family and its chroma subsampling. sampler reads one normalised
 * sample from a plane, row and element index. expected_rgba_float walks every pixel and converts
 * by family. expected_rgba rounds those floats to bytes.
 */
#include "pipeline_reference.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"

namespace pipeline_reference {
namespace {

// Memory layouts: packed RGB orders, packed YUV with one or two luma per group, NV12 with
// interleaved chroma, and three-plane YUV.
enum class family { gray, rgb, rgba, bgr, bgra, yuv, yuva, yuyv, uyvy, nv12, planar };

struct layout {
  family f;
  // A chroma sample covers chroma_dx pixels across and chroma_dy rows down, e.g. 2 and 2 for one
  // sample per 2x2 block.
  int chroma_dx = 1, chroma_dy = 1;  // planar subsampling
};

// Written from the code list: base codes 1..15, their _10 forms 24..38 and _10LE forms 39..53.
layout layout_of(uint32_t code) {
  // An unlisted code falls back to reading plane 0 as gray.
  switch (code) {
    case 1: case 24: case 39: return {family::gray};
    case 12: case 30: case 45: return {family::rgb};
    case 13: case 31: case 47: return {family::rgba};
    case 14: case 32: case 46: return {family::bgr};
    case 15: case 33: case 48: return {family::bgra};
    case 3: case 25: case 40: return {family::yuv};
    case 2: case 34: case 49: return {family::yuva};
    case 8: case 26: case 41: return {family::yuyv};
    case 9: case 27: case 42: return {family::uyvy};
    case 11: case 29: case 44: return {family::nv12};
    case 4: case 35: case 50: return {family::planar, 1, 1};
    case 5: case 36: case 51: return {family::planar, 2, 1};
    case 6: case 37: case 52: return {family::planar, 2, 2};
    case 7: case 38: case 53: return {family::planar, 4, 1};
    default: return {family::gray};
  }
}

struct sampler {
  bool wide;     // 16-bit words
  double scale;  // 64 for the low-bit 10-bit codes
  const planes& p;
  // Index counts elements (bytes or 16-bit words) from the row start. Rows start at pitch[plane]
  // bytes apart.
  double at(int plane, uint64_t row, uint64_t index) const {
    const uint8_t* r = p.data[plane] + row * p.pitch[plane];
    if (!wide) return r[index] / 255.0;
    // Words are little-endian. E.g. 1023 in a 10-bit low-bit code gives 1023 / 65535 * 64, about
    // 0.9991; the byte 128 gives about 0.502.
    const unsigned word = r[2 * index] | (r[2 * index + 1] << 8);
    return word / 65535.0 * scale;
  }
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

void yuv_to_rgb(double y, double u, double v, float* out) {
  // With u = v = 0.5 the chroma terms vanish, so y = 0.5 yields mid grey (0.5, 0.5, 0.5).
  out[0] = static_cast<float>(clamp01(y + 1.4075 * (v - 0.5)));
  out[1] = static_cast<float>(clamp01(y - 0.3455 * (u - 0.5) - 0.7169 * (v - 0.5)));
  out[2] = static_cast<float>(clamp01(y + 1.779 * (u - 0.5)));
  out[3] = 1.0f;
}

}  // namespace

std::vector<float> expected_rgba_float(uint32_t code, uint32_t w, uint32_t h, const planes& image) {
  const layout l = layout_of(code);
  // Codes 24 to 53 store 16-bit words; only 39 to 53 are scaled by 64.
  const sampler s{code >= 24 && code <= 53, (code >= 39 && code <= 53) ? 64.0 : 1.0, image};
  std::vector<float> out(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      float* px = &out[(static_cast<size_t>(y) * w + x) * 4];
      switch (l.f) {
        case family::gray: {
          const float g = static_cast<float>(clamp01(s.at(0, y, x)));
          px[0] = px[1] = px[2] = g;
          px[3] = 1.0f;
          break;
        }
        case family::rgb: case family::bgr: case family::rgba: case family::bgra: {
          const bool alpha = l.f == family::rgba || l.f == family::bgra;
          const bool swapped = l.f == family::bgr || l.f == family::bgra;
          const uint64_t n = alpha ? 4 : 3;
          // Pixel x starts at element x * n, e.g. x = 2 in rgba reads elements 8 to 11.
          const double c0 = s.at(0, y, x * n), c1 = s.at(0, y, x * n + 1), c2 = s.at(0, y, x * n + 2);
          px[0] = static_cast<float>(clamp01(swapped ? c2 : c0));
          px[1] = static_cast<float>(clamp01(c1));
          px[2] = static_cast<float>(clamp01(swapped ? c0 : c2));
          px[3] = alpha ? static_cast<float>(clamp01(s.at(0, y, x * n + 3))) : 1.0f;
          break;
        }
        case family::yuv: case family::yuva: {
          const uint64_t n = l.f == family::yuva ? 4 : 3;
          yuv_to_rgb(s.at(0, y, x * n), s.at(0, y, x * n + 1), s.at(0, y, x * n + 2), px);
          break;
        }
        case family::yuyv: case family::uyvy: {
          // Two pixels share one 4-element group. For w = 5 there are 2 groups, and pixel 4 maps
          // to group 1 as its second pixel.
          const uint32_t pairs = w / 2;
          if (pairs == 0) {
            // An image one pixel wide has no whole group, so it shows neutral mid grey.
            yuv_to_rgb(0.5, 0.5, 0.5, px);
            break;
          }
          uint64_t pair = x / 2;
          bool second = x % 2 == 1;
          if (pair >= pairs) {
            pair = pairs - 1;
            second = true;
          }
          // yuyv orders a group Y0 U Y1 V; uyvy orders it U Y0 V Y1.
          const uint64_t b = pair * 4;
          if (l.f == family::yuyv)
            yuv_to_rgb(s.at(0, y, b + (second ? 2 : 0)), s.at(0, y, b + 1), s.at(0, y, b + 3), px);
          else
            yuv_to_rgb(s.at(0, y, b + (second ? 3 : 1)), s.at(0, y, b), s.at(0, y, b + 2), px);
          break;
        }
        case family::nv12: {
          // Plane 1 holds U,V pairs, so half its elements per row are chroma samples. With no
          // rows, the chroma stays neutral.
          const PlaneGeometry c = pixel_format_plane(code, 1, w, h);
          const uint64_t cw = c.elements / 2, ch = c.rows;
          double u = 0.5, v = 0.5;
          if (ch > 0) {
            // Each chroma sample covers 2x2 pixels; indices past the last sample clamp to it.
            const uint64_t cx = std::min<uint64_t>(x / 2, cw - 1), cy = std::min<uint64_t>(y / 2, ch - 1);
            u = s.at(1, cy, 2 * cx);
            v = s.at(1, cy, 2 * cx + 1);
          }
          yuv_to_rgb(s.at(0, y, x), u, v, px);
          break;
        }
        case family::planar: {
          const PlaneGeometry c = pixel_format_plane(code, 1, w, h);
          const uint64_t cw = c.elements, ch = c.rows;
          double u = 0.5, v = 0.5;
          if (cw > 0 && ch > 0) {
            // E.g. code 6 (2 by 2) at x = 5, y = 3 reads chroma sample (2, 1), clamped to the
            // plane's last column and row.
            const uint64_t cx = std::min<uint64_t>(x / l.chroma_dx, cw - 1), cy = std::min<uint64_t>(y / l.chroma_dy, ch - 1);
            u = s.at(1, cy, cx);
            v = s.at(2, cy, cx);
          }
          yuv_to_rgb(s.at(0, y, x), u, v, px);
          break;
        }
      }
    }
  }
  return out;
}

std::vector<rgba8> expected_rgba(uint32_t code, uint32_t w, uint32_t h, const planes& image) {
  const std::vector<float> f = expected_rgba_float(code, w, h, image);
  std::vector<rgba8> out(static_cast<size_t>(w) * h);
  // Rounds to the nearest byte: 0.5 * 255 = 127.5 becomes 128.
  auto to8 = [](float v) { return static_cast<uint8_t>(std::lround(v * 255.0f)); };
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = rgba8{to8(f[4 * i]), to8(f[4 * i + 1]), to8(f[4 * i + 2]), to8(f[4 * i + 3])};
  return out;
}

}  // namespace pipeline_reference
