// Plain scalar conversions, one pixel at a time, for checking the kernels.
// Images are host buffers with a pitch; a reference writes only what the
// conversion covers and leaves every other byte as the caller put it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::cs::test {

struct Plane {
  std::vector<uint8_t> bytes;
  uint32_t pitch = 0;
  uint32_t rows = 0;
  uint8_t& at(uint32_t x, uint32_t y) { return bytes[size_t{y} * pitch + x]; }
  uint8_t at(uint32_t x, uint32_t y) const { return bytes[size_t{y} * pitch + x]; }
};

struct RefImage {
  uint32_t format = 0, width = 0, height = 0;
  uint32_t width_max = 0;  // the allocated width, which bounds some conversions
  std::vector<Plane> planes;
};

struct RefYuv {
  int y, u, v;
};

// JPEG full-range colour equations in single precision, truncated.
RefYuv RefRgbToYuv(int r, int g, int b);

// Converts src into dst (both of one size); false for a pair the library does not convert.
bool RefConvert(const RefImage& src, RefImage* dst);

}  // namespace vorn::cs::test
