#include "image_header_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "image_reader_support.h"

namespace vorn {
namespace {

using namespace reading;

struct TypeReader {
  FREE_IMAGE_FORMAT type;
  Measured (*read)(const FileBytes&);
};
constexpr TypeReader kReaders[] = {
    {FIF_JPEG, read_jpeg}, {FIF_GIF, read_gif},     {FIF_J2K, read_j2k},   {FIF_JP2, read_jp2},
    {FIF_MNG, read_mng},   {FIF_JNG, read_jng},     {FIF_IFF, read_iff},   {FIF_PICT, read_pict},
    {FIF_WBMP, read_wbmp}, {FIF_XBM, read_xbm},     {FIF_KOALA, read_koala}, {FIF_DDS, read_dds},
    {FIF_SGI, read_sgi},
};

}  // namespace

std::string size_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string image_size_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel) {
  if (width == 0 || height == 0) return "it has no pixels";
  if (width > kMaxImageSide || height > kMaxImageSide)
    return "a side above " + std::to_string(kMaxImageSide) + " pixels is refused";
  // Both sides are at most 2^15 here, so nothing below wraps.
  const uint64_t pixels = width * height;
  const uint64_t bytes = pixels * std::max(32u, bits_per_pixel) / 8;
  if (bytes > kMaxImageBytes)
    return "it would take " + mib(bytes) + ", more than the " + mib(kMaxImageBytes) + " allowed for one picture";
  return {};
}

FileBytes file_bytes_of(int fd) {
  FileBytes file;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) file.size = static_cast<uint64_t>(st.st_size);
  file.read_at = [fd](uint64_t offset, void* out, size_t n) -> size_t {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  return file;
}

FileBytes memory_bytes(const void* data, size_t size) {
  FileBytes file;
  file.size = size;
  file.read_at = [data, size](uint64_t offset, void* out, size_t n) -> size_t {
    if (offset >= size) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
    std::memcpy(out, static_cast<const unsigned char*>(data) + offset, k);
    return k;
  };
  return file;
}

Measured measure_image(FREE_IMAGE_FORMAT type, const FileBytes& file) {
  for (const TypeReader& reader : kReaders)
    if (reader.type == type) return reader.read(file);
  return {};
}

}  // namespace vorn
