// What a pipeline must draw, worked out on the CPU straight from each format's
// memory layout and the colour equations (full-range luma, chroma centred on
// one half):
//   R = Y + 1.4075 (V - 0.5)
//   G = Y - 0.3455 (U - 0.5) - 0.7169 (V - 0.5)
//   B = Y + 1.779 (U - 0.5)
// Samples are normalised: bytes by 255, 16-bit words by 65535, and the words of
// the codes that keep 10 bits in the low bits (39 to 53) then times 64.
// Odd sizes: a pixel past the last whole chroma sample (or yuyv pair) shares the
// last one; a plane without any sample reads as 0.5 (neutral chroma; a yuyv or
// uyvy image one pixel wide shows mid grey).
#pragma once

#include <cstdint>
#include <vector>

namespace pipeline_reference {

struct rgba8 {
  uint8_t r, g, b, a;
};

struct planes {
  const uint8_t* data[3];
  uint64_t pitch[3];
};

// One RGBA pixel per image pixel, rows top (first row in memory) to bottom.
std::vector<rgba8> expected_rgba(uint32_t code, uint32_t width, uint32_t height, const planes& image);

// The same in floats (0 to 1), before rounding to 8 bits.
std::vector<float> expected_rgba_float(uint32_t code, uint32_t width, uint32_t height, const planes& image);

}  // namespace pipeline_reference
