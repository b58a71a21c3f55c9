#include "image_decoder_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bgr_to_bgra.h"

namespace vorn::decoder {

namespace {

// Rows are written in batches of about this many bytes.
constexpr size_t kBatchBytes = size_t{1} << 20;

struct Unload {
  void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, Unload>;

bool is_bgra_or_bgr(FIBITMAP* dib, unsigned bpp) {
  return FreeImage_GetImageType(dib) == FIT_BITMAP && FreeImage_GetBPP(dib) == bpp;
}

// FreeImage converts 16-bit RGB to 8 bits by its high byte but has no such road for 16-bit
// grey; the same rule, so a 16-bit grey picture looks as its RGB twin would.
Dib grey16_to_bgra(FIBITMAP* grey) {
  const unsigned width = FreeImage_GetWidth(grey), height = FreeImage_GetHeight(grey);
  Dib out(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32));
  if (!out) return out;
  for (unsigned y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(grey, static_cast<int>(y)));
    BYTE* px = FreeImage_GetScanLine(out.get(), static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x, px += 4) {
      const auto v = static_cast<BYTE>(in[x] >> 8);
      px[FI_RGBA_BLUE] = px[FI_RGBA_GREEN] = px[FI_RGBA_RED] = v;
      px[FI_RGBA_ALPHA] = 255;
    }
  }
  return out;
}

Dib to_bgra(FIBITMAP* part) {
  if (FreeImage_GetImageType(part) == FIT_UINT16) return grey16_to_bgra(part);
  return Dib(FreeImage_ConvertTo32Bits(part));
}

// Where the rows go: a mapping of a recycled memfd, or a new memfd written with pwrite.
class PixelFile {
 public:
  PixelFile(int recycled, uint64_t bytes, uint64_t memory_bytes) : bytes_(bytes) {
    struct stat st {};
    if (recycled >= 0 && bytes <= memory_bytes / 8 && ::fstat(recycled, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) >= bytes && static_cast<uint64_t>(st.st_size) <= 2 * bytes) {
      void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, recycled, 0);
      if (m != MAP_FAILED) {
        fd_ = recycled;
        mapped_ = static_cast<BYTE*>(m);
        return;
      }
    }
    if (recycled >= 0) ::close(recycled);
    fd_ = ::memfd_create("vorn-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PixelFile() {
    if (mapped_ != nullptr) ::munmap(mapped_, bytes_);
    if (fd_ >= 0) ::close(fd_);
  }
  PixelFile(const PixelFile&) = delete;
  PixelFile& operator=(const PixelFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The rows' own memory when mapped; null when they are written with put.
  BYTE* mapped() const { return mapped_; }
  bool put(const BYTE* data, size_t size, uint64_t offset) {
    if (mapped_ != nullptr) {
      std::memcpy(mapped_ + offset, data, size);
      return true;
    }
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }
  // Sealed against shrinking, so the holder's mapping cannot lose its pages; handed over.
  int seal_and_release() {
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) return -1;
    return std::exchange(fd_, -1);
  }

 private:
  uint64_t bytes_;
  int fd_ = -1;
  BYTE* mapped_ = nullptr;
};

}  // namespace

std::string WritePixels(FIBITMAP* decoded, bool force32, int recycled, uint64_t memory_bytes, Output* out) {
  Dib dib(decoded);
  const unsigned width = FreeImage_GetWidth(decoded), height = FreeImage_GetHeight(decoded);
  const bool keep = is_bgra_or_bgr(decoded, 32) || (is_bgra_or_bgr(decoded, 24) && !force32);
  out->bpp = keep ? FreeImage_GetBPP(decoded) : 32;
  out->pitch = keep ? FreeImage_GetPitch(decoded) : 4 * width;
  PixelFile file(recycled, uint64_t{out->pitch} * height, memory_bytes);
  if (!file.ok()) return std::string("the decoder cannot hold the pixels (") + std::strerror(errno) + ")";
  bool written = true;

  if (keep) {
    // FreeImage keeps the rows one after another: one write takes them all.
    written = file.put(FreeImage_GetBits(decoded), size_t{out->pitch} * height, 0);
  } else if (is_bgra_or_bgr(decoded, 24)) {
    const unsigned batch = std::max<unsigned>(1, static_cast<unsigned>(kBatchBytes / out->pitch));
    std::vector<BYTE> rows(file.mapped() != nullptr ? 0 : size_t{out->pitch} * std::min(batch, height));
    for (unsigned y = 0; written && y < height; y += batch) {
      const unsigned n = std::min(batch, height - y);
      BYTE* target = file.mapped() != nullptr ? file.mapped() + uint64_t{out->pitch} * y : rows.data();
      for (unsigned i = 0; i < n; ++i)
        BgrToBgra(target + size_t{i} * out->pitch, FreeImage_GetScanLine(decoded, static_cast<int>(y + i)), width);
      if (file.mapped() == nullptr) written = file.put(rows.data(), size_t{out->pitch} * n, uint64_t{out->pitch} * y);
    }
  } else {
    // Other depths and sample types go through FreeImage's own conversion, a strip of rows at a
    // time, so a deep picture near the size limit never has a whole 32-bit copy beside it.
    const unsigned strip = std::max<unsigned>(1, static_cast<unsigned>(kBatchBytes / out->pitch));
    for (unsigned y = 0; written && y < height; y += strip) {
      const unsigned n = std::min(strip, height - y);
      // FreeImage_Copy counts rows from the top; y counts them from the bottom.
      Dib part(FreeImage_Copy(decoded, 0, static_cast<int>(height - y - n), static_cast<int>(width),
                              static_cast<int>(height - y)));
      Dib converted(part ? to_bgra(part.get()) : nullptr);
      // ConvertTo32Bits hands some sample types back unchanged in kind; only 8-bit BGRA is usable.
      if (!converted || !is_bgra_or_bgr(converted.get(), 32) || FreeImage_GetHeight(converted.get()) != n ||
          FreeImage_GetPitch(converted.get()) != out->pitch)
        return kNotShownText;
      written = file.put(FreeImage_GetBits(converted.get()), size_t{out->pitch} * n, uint64_t{out->pitch} * y);
    }
  }
  if (!written) return std::string("the decoder cannot hold the pixels (") + std::strerror(errno) + ")";
  out->memfd = file.seal_and_release();
  if (out->memfd < 0) return std::string("the decoder cannot seal the pixels (") + std::strerror(errno) + ")";
  return {};
}

}  // namespace vorn::decoder
