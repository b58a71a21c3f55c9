#include "image_decoder_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn::decoder {

namespace {

// Rows are written in batches of about this many bytes.
constexpr size_t kBatchBytes = size_t{1} << 20;

struct Unload {
  void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, Unload>;

bool write_all(int fd, const BYTE* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Bottom row first, as FreeImage keeps them: rows [first, first + count) of dib.
bool write_rows(int fd, FIBITMAP* dib, unsigned first, unsigned count, unsigned pitch) {
  return write_all(fd, FreeImage_GetScanLine(dib, static_cast<int>(first)), size_t{pitch} * count,
                   uint64_t{pitch} * first);
}

bool is_bgra_or_bgr(FIBITMAP* dib, unsigned bpp) {
  return FreeImage_GetImageType(dib) == FIT_BITMAP && FreeImage_GetBPP(dib) == bpp;
}

}  // namespace

std::string WritePixels(FIBITMAP* decoded, bool force32, Output* out) {
  Dib dib(decoded);
  const unsigned width = FreeImage_GetWidth(decoded), height = FreeImage_GetHeight(decoded);
  const bool keep = is_bgra_or_bgr(decoded, 32) || (is_bgra_or_bgr(decoded, 24) && !force32);
  out->bpp = keep ? FreeImage_GetBPP(decoded) : 32;
  out->pitch = keep ? FreeImage_GetPitch(decoded) : 4 * width;
  out->memfd = ::memfd_create("vorn-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (out->memfd < 0) return std::string("the decoder cannot hold the pixels (") + std::strerror(errno) + ")";
  const uint64_t bytes = uint64_t{out->pitch} * height;
  bool written = ::ftruncate(out->memfd, static_cast<off_t>(bytes)) == 0;
  std::string why;

  if (written && keep) {
    // FreeImage keeps the rows one after another: one write takes them all.
    written = write_rows(out->memfd, decoded, 0, height, out->pitch);
  } else if (written && is_bgra_or_bgr(decoded, 24)) {
    const unsigned batch = std::max<unsigned>(1, static_cast<unsigned>(kBatchBytes / out->pitch));
    std::vector<BYTE> rows(size_t{out->pitch} * std::min(batch, height));
    for (unsigned y = 0; written && y < height; y += batch) {
      const unsigned n = std::min(batch, height - y);
      for (unsigned i = 0; i < n; ++i)
        FreeImage_ConvertLine24To32(rows.data() + size_t{i} * out->pitch, FreeImage_GetScanLine(decoded, static_cast<int>(y + i)),
                                    static_cast<int>(width));
      written = write_all(out->memfd, rows.data(), size_t{out->pitch} * n, uint64_t{out->pitch} * y);
    }
  } else if (written) {
    // Other depths and sample types go through FreeImage's own conversion, a strip of rows at a
    // time, so a deep picture near the size limit never has a whole 32-bit copy beside it.
    const unsigned strip = std::max<unsigned>(1, static_cast<unsigned>(kBatchBytes / out->pitch));
    for (unsigned y = 0; written && why.empty() && y < height; y += strip) {
      const unsigned n = std::min(strip, height - y);
      // FreeImage_Copy counts rows from the top; y counts them from the bottom.
      Dib part(FreeImage_Copy(decoded, 0, static_cast<int>(height - y - n), static_cast<int>(width),
                              static_cast<int>(height - y)));
      Dib converted(part ? FreeImage_ConvertTo32Bits(part.get()) : nullptr);
      // ConvertTo32Bits hands some sample types back unchanged in kind; only 8-bit BGRA is usable.
      if (!converted || !is_bgra_or_bgr(converted.get(), 32) || FreeImage_GetHeight(converted.get()) != n ||
          FreeImage_GetPitch(converted.get()) != out->pitch) {
        why = "its samples cannot be shown as 8-bit BGRA";
        break;
      }
      written = write_all(out->memfd, FreeImage_GetBits(converted.get()), size_t{out->pitch} * n, uint64_t{out->pitch} * y);
    }
  }
  if (why.empty() && !written) why = std::string("the decoder cannot hold the pixels (") + std::strerror(errno) + ")";
  if (why.empty() && ::fcntl(out->memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    why = std::string("the decoder cannot seal the pixels (") + std::strerror(errno) + ")";
  if (!why.empty()) {
    ::close(out->memfd);
    out->memfd = -1;
  }
  return why;
}

}  // namespace vorn::decoder
