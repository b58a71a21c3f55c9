// Test support: pictures in host and device memory, and JPEG files decoded
// by FreeImage.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cs_image.h"

namespace vorn::codec::test {

// A picture in memory the record does not own (memory kind 0, like a host frame).
struct HostPicture {
  std::vector<uint8_t> bytes;
  vornImage image{};
};

// rgb24 (bytes B, G, R) of w x h; pixel(x, row, rgb) fills row `row` as stored.
using PixelFn = std::function<void(uint32_t x, uint32_t row, uint8_t* bgr)>;
HostPicture MakeHostRgb24(uint32_t w, uint32_t h, const PixelFn& pixel, uint32_t pitch = 0);
// Any layout of bytes: plane 0 only, `pitch` bytes a row.
HostPicture MakeHostPlane(uint32_t format, uint32_t w, uint32_t h, uint32_t pitch, uint32_t rows,
                          const std::function<uint8_t(uint32_t x, uint32_t row)>& byte);

// A device image of the format holding the host picture's planes.
bool UploadToDevice(const vornImage& host, CsImage* device);

// Decoded 24-bit picture, rows top-down, bytes B, G, R.
struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;
  const uint8_t* at(int x, int row) const { return &bgr[(static_cast<size_t>(row) * width + x) * 3]; }
};
bool DecodeJpeg(const std::vector<uint8_t>& file, DecodedJpeg* out);

}  // namespace vorn::codec::test
