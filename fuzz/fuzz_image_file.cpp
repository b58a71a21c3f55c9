// Image files through the one FreeImage holder every module loads with. The file is named
// .tga: a name's type counts only when the content passes that type's check, and TGA, having
// no signature, is the one type whose check the name alone can reach.

#include "common/fi_bitmap.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::WriteScratch("image.tga", fuzz::Bytes(data, size));
  if (file.empty()) return 0;
  FiBitmap bitmap;
  if (bitmap.load(file.c_str(), true) != 0) return 0;
  // Everything the callers read of a held picture: the rows, bottom first.
  unsigned sum = 0;
  const unsigned char* bits = bitmap.bits();
  for (unsigned y = 0; y < bitmap.height(); ++y) {
    const unsigned char* row = bits + static_cast<size_t>(y) * bitmap.pitch();
    sum += row[0] + row[bitmap.line() - 1];
  }
  return sum == 0xFFFFFFFFu ? -1 : 0;  // keeps the reads; never -1 for a real row sum this short
}
