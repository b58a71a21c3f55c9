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
    {FIF_SGI, read_sgi},   {FIF_PNG, read_png},     {FIF_BMP, read_bmp},   {FIF_ICO, read_ico},
    {FIF_PBM, read_pnm},   {FIF_PBMRAW, read_pnm},  {FIF_PGM, read_pnm},   {FIF_PGMRAW, read_pnm},
    {FIF_PPM, read_pnm},   {FIF_PPMRAW, read_pnm},  {FIF_PCX, read_pcx},   {FIF_RAS, read_ras},
    {FIF_PSD, read_psd},   {FIF_TIFF, read_tiff},     {FIF_TARGA, read_tga}, {FIF_XPM, read_xpm},
};

// The least bytes of a picture of FreeImage's header-only size, for the types no reader above
// weighs (a type a reader weighs has its floor there alone): the densest of every coding
// FreeImage reads for the type, of the samples such a file stores at the least (never of the
// depth FreeImage converts them to). A file must hold a 1/64 share of it, as the readers ask.
// The types not here have no floor known: OpenEXR (its DWA codings code a flat picture in almost
// nothing), camera RAW (dozens of codings, some of them of no floor), WebP (lossless prefix codes
// of a single symbol cost no bit a pixel), JPEG XR, PCD (fixed sizes) and the rest.
struct Backstop {
  FREE_IMAGE_FORMAT type;
  uint64_t (*least)(uint64_t width, uint64_t height);
  const char* coding;
};
constexpr Backstop kBackstops[] = {
    // A grey PFM: a float a pixel, stored as it is.
    {FIF_PFM, [](uint64_t w, uint64_t h) { return w * h * 4; }, "floats stored as they are"},
    // Dr. Halo: 8-bit indices, runs of 127 bytes in 2.
    {FIF_CUT, [](uint64_t w, uint64_t h) { return w * h / 127 * 2; }, "runs of 127 bytes in 2"},
    // Radiance: 4 bytes a pixel, each channel in runs of 127 bytes in 2.
    {FIF_HDR, [](uint64_t w, uint64_t h) { return w * h * 4 / 127 * 2; }, "runs of 127 bytes in 2"},
    // XPM: text of a character a pixel at least.
    {FIF_XPM, [](uint64_t w, uint64_t h) { return w * h; }, "a character a pixel"},
};

}  // namespace

std::string size_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string image_size_problem(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return "it has no pixels";
  if (width > kMaxImageSide || height > kMaxImageSide)
    return "a side above " + std::to_string(kMaxImageSide) + " pixels is refused";
  // Both sides are at most 2^15 here, so nothing below wraps.
  const uint64_t bytes = width * height * 4;
  if (bytes > kMaxImageBytes)
    return "it would take " + mib(bytes) + ", more than the " + mib(kMaxImageBytes) + " allowed for one picture";
  return {};
}

std::string decode_memory_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel, uint64_t memory_bytes,
                                  uint64_t held_bytes) {
  uint64_t bits = 0;
  if (__builtin_mul_overflow(width, height, &bits) || __builtin_mul_overflow(bits, uint64_t{bits_per_pixel}, &bits))
    bits = ~uint64_t{0};
  uint64_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  if (__builtin_add_overflow(bytes, held_bytes, &bytes)) bytes = ~uint64_t{0};
  if (bytes > memory_bytes)
    return "decoding it would take " + mib(bytes) + ", more than the decoder's " + mib(memory_bytes);
  return {};
}

std::string decode_limits_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel, uint64_t memory_bytes,
                                  uint64_t held_bytes) {
  const std::string why = image_size_problem(width, height);
  return why.empty() ? decode_memory_problem(width, height, bits_per_pixel, memory_bytes, held_bytes) : why;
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

std::string header_only_floor_problem(FREE_IMAGE_FORMAT type, uint64_t width, uint64_t height, uint64_t file_size) {
  if (!within_limits(width, height)) return {};
  for (const Backstop& b : kBackstops) {
    if (b.type != type) continue;
    const uint64_t least = b.least(width, height);
    if (least / kCutShare >= kCutShare && file_size < least / kCutShare)
      return data_floor_text(width, height, file_size, least, b.coding, kCutShare, "the whole file");
  }
  return {};
}

Measured measure_image(FREE_IMAGE_FORMAT type, const FileBytes& file) {
  for (const TypeReader& reader : kReaders)
    if (reader.type == type) return reader.read(file);
  return {};
}

}  // namespace vorn
