// Image files through the checks made before any decode: the type found by content, the TGA
// header check and every type's own size reader, over the whole input (a GIF's first picture may
// lie far past the first 64 KiB); and, where a reader completes a file for FreeImage's reader or
// leaves segments of it out, the file as the decoder serves it to FreeImage, read to its end. FreeImage's decoders
// are not run here.

#include <FreeImage.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "image_decoding/image_decoder_protocol.h"
#include "image_decoding/image_examine.h"
#include "image_decoding/image_header_check.h"

namespace {

// The input as an open file, presented as the measure says, read through FreeImage's I/O calls in
// pieces of every size up to a few KiB: it must read as its first data_end bytes less the ranges
// left out, then the tail, then the completion's zeros (compared as they come: they can be many
// times the input).
void ReadPresented(const uint8_t* data, size_t size, const vorn::Measured& m) {
  const uint64_t end = m.completion ? m.completion->data_end : size;
  if (end > size) __builtin_trap();  // a completion never reaches past the file
  std::vector<unsigned char> expected;
  uint64_t at = 0;
  for (const auto& [from, to] : m.left_out) {
    if (from < at || to < from || to > size) __builtin_trap();  // in order, within the file
    if (from >= end) break;
    expected.insert(expected.end(), data + at, data + from);
    at = to;
  }
  if (at < end) expected.insert(expected.end(), data + at, data + end);
  if (m.completion) expected.insert(expected.end(), m.completion->tail.begin(), m.completion->tail.end());
  const int fd = ::memfd_create("fuzz-image-file", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    vorn::ImageInput input(fd);
    if (input.ok()) {
      vorn::present_measured(input, size, m);
      FreeImageIO* io = input.io();
      const fi_handle handle = input.rewound();
      const uint64_t total = expected.size() + (m.completion ? m.completion->zeros : 0);
      const auto byte_at = [&](uint64_t pos) { return pos < expected.size() ? expected[pos] : 0; };
      std::vector<unsigned char> piece(4099);
      uint64_t pos = 0;
      for (unsigned n = 1;; n = n * 7 % 4099 + 1) {
        const unsigned read = io->read_proc(piece.data(), 1, n, handle);
        for (unsigned i = 0; i < read; ++i, ++pos)
          if (pos >= total || piece[i] != byte_at(pos)) __builtin_trap();
        if (read < n) break;
      }
      if (pos != total || io->tell_proc(handle) != static_cast<long>(total)) __builtin_trap();
      // Back to its middle, as a reader that seeks does.
      const uint64_t middle = total / 2;
      unsigned char byte = 0;
      if (io->seek_proc(handle, static_cast<long>(middle), SEEK_SET) != 0 ||
          io->read_proc(&byte, 1, 1, handle) != (total == 0 ? 0u : 1u) || (total != 0 && byte != byte_at(middle)))
        __builtin_trap();
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The type by content, as a load finds it.
  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  const FREE_IMAGE_FORMAT found = FreeImage_GetFileTypeFromMemory(memory, 0);
  FreeImage_CloseMemory(memory);

  size_t said = vorn::tga_header_problem(data, size, size).size();
  const vorn::FileBytes file = vorn::memory_bytes(data, size);
  for (int type = 0; type < FreeImage_GetFIFCount(); ++type) {
    const vorn::Measured m = vorn::measure_image(static_cast<FREE_IMAGE_FORMAT>(type), file);
    if (m.known && !m.problem.empty()) __builtin_trap();       // a size or a refusal, never both
    if (m.completion && !m.problem.empty()) __builtin_trap();  // nothing of a refused file is completed
    if (m.known)
      said += vorn::decode_limits_problem(m.size.width, m.size.height, m.size.bits_per_pixel,
                                          vorn::decoder::kDefaultMemoryBytes)
                  .size();
    if (m.completion || !m.left_out.empty()) ReadPresented(data, size, m);
    said += m.problem.size();
  }
  return said == 0 && found == FIF_UNKNOWN && size > (size_t{1} << 40) ? -1 : 0;  // keeps the results
}
