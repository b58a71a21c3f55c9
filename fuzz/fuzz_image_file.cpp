// Image files through the checks made in the caller's process before any decode: the type
// found by content, the TGA header check and every type's own size reader, over the whole
// input (a GIF's first picture may lie far past the first 64 KiB). FreeImage's decoders are
// not run here.

#include <FreeImage.h>

#include "image_decoding/image_header_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The type by content, as a load finds it.
  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  const FREE_IMAGE_FORMAT found = FreeImage_GetFileTypeFromMemory(memory, 0);
  FreeImage_CloseMemory(memory);

  size_t said = vorn::tga_header_problem(data, size, size).size();
  const vorn::FileBytes file = vorn::memory_bytes(data, size);
  for (int type = 0; type < FreeImage_GetFIFCount(); ++type) {
    const vorn::Measured m = vorn::measure_image(static_cast<FREE_IMAGE_FORMAT>(type), file);
    if (m.known && !m.problem.empty()) __builtin_trap();  // a size or a refusal, never both
    if (m.known) said += vorn::image_size_problem(m.size.width, m.size.height, m.size.bits_per_pixel).size();
    said += m.problem.size();
  }
  return said == 0 && found == FIF_UNKNOWN && size > (size_t{1} << 40) ? -1 : 0;  // keeps the results
}
