// The decoder's pixels, written into a sealed memfd in the form the holder keeps: 8-bit BGRA at
// 32 bits per pixel (or BGR at 24, when asked to keep it), bottom row first.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>

namespace vorn::decoder {

// Why a picture is not shown whose samples FreeImage does not convert to 8-bit BGRA (floats).
inline constexpr const char* kNotShownText = "its samples cannot be shown as 8-bit BGRA";

struct Output {
  int memfd = -1;  // sealed against shrinking; the caller closes it
  unsigned bpp = 0;
  unsigned pitch = 0;
};

// Writes the decoded dib (which it unloads) without a second whole-picture copy: 24-bit rows
// are widened a batch at a time, other depths converted a strip at a time. recycled, when not
// -1, is a memfd the holder is done with: a picture that fits in it (and is not far smaller) is
// written straight into a mapping of its pages, which are already allocated, when that mapping
// stays small beside memory_bytes. Otherwise a new memfd is written with pwrite, so the output
// does not count against the address-space limit. Empty on success, else why not. The recycled
// memfd is closed unless it became out->memfd.
std::string WritePixels(FIBITMAP* dib, bool force32, int recycled, uint64_t memory_bytes, Output* out);

}  // namespace vorn::decoder
