// The decoder's pixels, written into a sealed memfd in the form the holder keeps: 8-bit BGRA at
// 32 bits per pixel (or BGR at 24, when asked to keep it), bottom row first.
#pragma once

#include <FreeImage.h>

#include <string>

namespace vorn::decoder {

struct Output {
  int memfd = -1;  // sealed against shrinking and growing; the caller closes it
  unsigned bpp = 0;
  unsigned pitch = 0;
};

// Writes the decoded dib (which it unloads) without a second whole-picture copy: 24-bit rows
// are widened a batch at a time, other depths converted a strip at a time. Empty on success,
// else why not (the memfd is then closed).
std::string WritePixels(FIBITMAP* dib, bool force32, Output* out);

}  // namespace vorn::decoder
