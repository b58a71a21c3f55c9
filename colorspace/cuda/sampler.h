// A 2-D texture of four unsigned 8-bit channels, sampled in kernel bodies the way
// CUDA's texture unit does: clamp addressing, point or linear filtering, linear
// weights kept as 8-bit fractions. Written once for both back ends, so a resize
// gives the same bytes on the GPU and on the CPU executor.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel.h"

namespace vorn::cs {

struct Tex4 {
  const uint8_t* base;
  uint32_t pitch;   // bytes per row
  int32_t width;    // texels
  int32_t height;
};

struct Texel4 {
  float v[4];
};

VORN_HD int32_t ClampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Channel values 0..255; x and y are clamped to the texture.
template <class Ctx>
VORN_HD Texel4 FetchPoint(const Ctx& c, const Tex4& t, int32_t x, int32_t y) {
  x = ClampIndex(x, t.width);
  y = ClampIndex(y, t.height);
  const uint32_t w = c.ld(reinterpret_cast<const uint32_t*>(t.base + static_cast<uint64_t>(y) * t.pitch +
                                                            static_cast<uint64_t>(x) * 4u));
  Texel4 r;
  for (int k = 0; k < 4; ++k) r.v[k] = static_cast<float>((w >> (8 * k)) & 0xffu);
  return r;
}

// Linear filtering at unnormalised texel coordinates (texel centres at i + 0.5).
template <class Ctx>
VORN_HD Texel4 FetchLinear(const Ctx& c, const Tex4& t, float x, float y) {
  const float xb = x - 0.5f;
  const float yb = y - 0.5f;
  const float fx = floorf(xb);
  const float fy = floorf(yb);
  // The texture unit keeps the weights with 8 fractional bits.
  const float a = floorf((xb - fx) * 256.0f + 0.5f) * (1.0f / 256.0f);
  const float b = floorf((yb - fy) * 256.0f + 0.5f) * (1.0f / 256.0f);
  const int32_t i = static_cast<int32_t>(fx);
  const int32_t j = static_cast<int32_t>(fy);
  const Texel4 t00 = FetchPoint(c, t, i, j);
  const Texel4 t10 = FetchPoint(c, t, i + 1, j);
  const Texel4 t01 = FetchPoint(c, t, i, j + 1);
  const Texel4 t11 = FetchPoint(c, t, i + 1, j + 1);
  Texel4 r;
  for (int k = 0; k < 4; ++k)
    r.v[k] = (1.0f - a) * (1.0f - b) * t00.v[k] + a * (1.0f - b) * t10.v[k] + (1.0f - a) * b * t01.v[k] +
             a * b * t11.v[k];
  return r;
}

// Rounds a filtered value to the nearest byte.
VORN_HD uint32_t ToByte(float v) {
  v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
  return static_cast<uint32_t>(v + 0.5f);
}

VORN_HD uint32_t Pack4(const Texel4& t) {
  return ToByte(t.v[0]) | (ToByte(t.v[1]) << 8) | (ToByte(t.v[2]) << 16) | (ToByte(t.v[3]) << 24);
}

}  // namespace vorn::cs
