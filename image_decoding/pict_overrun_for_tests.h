// A PICT that FreeImage decodes past its picture's end.
#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

// FreeImage 3.18 unpacks each 64-byte row's 512 bytes of runs, 448 past its bitmap's heap block, and returns it.
inline std::vector<unsigned char> pict_with_long_runs() {
  std::vector<unsigned char> f(512, 0);  // the empty header area
  const auto u16 = [&f](unsigned v) {
    f.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
    f.push_back(static_cast<unsigned char>(v & 0xFF));
  };
  const auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  const auto rect = [&](unsigned bottom, unsigned right) {
    u16(0);
    u16(0);
    u16(bottom);
    u16(right);
  };
  constexpr unsigned kWidth = 64, kHeight = 8;
  u16(0);  // version 1 size
  rect(kHeight, kWidth);  // frame
  u16(0x0011);  // version 2
  u16(0x02FF);
  u16(0x0C00);  // its header: -2, reserved, 72 dpi, the frame again, reserved
  u16(0xFFFE);
  u16(0);
  u32(0x00480000);
  u32(0x00480000);
  rect(kHeight, kWidth);
  u32(0);
  u16(0x0098);  // PackBitsRect of a pixmap of rows of 64 bytes
  u16(0x8000 | kWidth);
  rect(kHeight, kWidth);  // bounds
  u16(0);  // pixmap version
  u16(0);  // pack type: PackBits rows
  u32(0);  // pack size
  u32(0x00480000);
  u32(0x00480000);
  u16(0);  // pixel type: indexed
  u16(8);  // pixel size
  u16(1);  // components
  u16(8);  // component size
  u32(0);  // plane bytes
  u32(0);  // colour table handle
  u32(0);  // reserved
  u32(0);  // colour table: seed, flags, 2 entries (index, red, green, blue)
  u16(0);
  u16(1);
  for (unsigned i = 0; i < 2; ++i) {
    u16(i);
    for (int c = 0; c < 3; ++c) u16(i * 0xFFFF);
  }
  rect(kHeight, kWidth);  // source
  rect(kHeight, kWidth);  // destination
  u16(0);  // transfer mode
  for (unsigned y = 0; y < kHeight; ++y) {
    f.push_back(8);  // the row's bytes: four runs of 128
    for (int run = 0; run < 4; ++run) {
      f.push_back(0x81);
      f.push_back(0x41);
    }
  }
  u16(0x00FF);  // end of picture
  return f;
}

}  // namespace fixture
