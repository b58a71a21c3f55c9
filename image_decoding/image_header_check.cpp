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
    {FIF_PSD, read_psd},   {FIF_TIFF, read_tiff},
};

// The least bytes a picture of FreeImage's header-only size can take in a file of its type, at
// the greatest expansion of any coding FreeImage reads for that type. It stands behind the
// readers above (whose own floors are closer) and alone for the types they do not read.
struct Backstop {
  FREE_IMAGE_FORMAT type;
  uint64_t (*least)(uint64_t width, uint64_t height, uint64_t raw_bytes);
  const char* coding;
};
constexpr Backstop kBackstops[] = {
    // Stored rows, or runs of 255 pixels in 2 bytes with an end of row.
    {FIF_BMP, [](uint64_t, uint64_t h, uint64_t raw) { return std::min(raw / 64, 2 * h); }, "BMP's densest coding"},
    // A bitmap, or a PNG at deflate's densest.
    {FIF_ICO, [](uint64_t, uint64_t, uint64_t raw) { return raw / 1032; }, "deflate at 1032:1"},
    {FIF_PNG, [](uint64_t, uint64_t, uint64_t raw) { return raw / 1032; }, "deflate at 1032:1"},
    // Every PBM, PGM and PPM is typed as the first of them by its content: a share of a raw
    // bitmap's bits, the least of their forms.
    {FIF_PBM, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 8 / 64; }, "stored, 1/64 of it at least"},
    {FIF_PGM, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 8 / 64; }, "stored, 1/64 of it at least"},
    {FIF_PPM, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 8 / 64; }, "stored, 1/64 of it at least"},
    {FIF_PBMRAW, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 8 / 64; }, "stored, 1/64 of it at least"},
    {FIF_PGMRAW, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 8 / 64; }, "stored, 1/64 of it at least"},
    {FIF_PPMRAW, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 8 / 64; }, "stored, 1/64 of it at least"},
    {FIF_PFM, [](uint64_t, uint64_t, uint64_t raw) { return raw / 64; }, "stored, 1/64 of it at least"},
    // Stored (PCX, whose runs give 63 bytes in 2), runs of 256 in 3 (Sun raster), 128 pixels in a count and a pixel (TGA),
    // 127 bytes in 2 (CUT, and each channel of Radiance's RGBE, 4 bytes a pixel to FreeImage's 12).
    {FIF_PCX, [](uint64_t, uint64_t, uint64_t raw) { return raw / 64; }, "stored, 1/64 of it at least"},
    {FIF_RAS, [](uint64_t, uint64_t, uint64_t raw) { return raw / 86; }, "runs of 256 bytes in 3"},
    {FIF_TARGA, [](uint64_t, uint64_t, uint64_t raw) { return raw / 128; }, "runs of 128 pixels"},
    {FIF_CUT, [](uint64_t, uint64_t, uint64_t raw) { return raw / 64; }, "runs of 127 bytes in 2"},
    {FIF_HDR, [](uint64_t, uint64_t, uint64_t raw) { return raw / 3 / 64; }, "runs of 127 bytes in 2"},
    // Stored, PackBits or deflated channels.
    {FIF_PSD, [](uint64_t, uint64_t, uint64_t raw) { return raw / 1032; }, "deflate at 1032:1"},
    // A bit a row of fax coding; Zstandard's blocks of one repeated byte.
    {FIF_TIFF, [](uint64_t, uint64_t h, uint64_t raw) { return std::min((h + 7) / 8, raw / 32768); },
     "a bit a row of fax coding, or 32768:1"},
    // Half floats deflated, with room for PIZ's and DWA's runs.
    {FIF_EXR, [](uint64_t, uint64_t, uint64_t raw) { return raw / 2 / 4096; }, "runs of half floats at 4096:1"},
    // A camera's lossless JPEG or lossy DNG: a bit an 8 x 8 block.
    {FIF_RAW, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 64 / 8; }, "a bit an 8 x 8 block"},
    // A bit for every four 16 x 16 macroblocks.
    {FIF_JXR, [](uint64_t w, uint64_t h, uint64_t) { return w * h / 1024 / 8; }, "a bit for four macroblocks"},
    // WebP: lossless prefix codes of a single symbol cost no bit a pixel, so no floor below its
    // header holds; PCD: fixed sizes; XPM: text of a character a pixel at least.
    {FIF_XPM, [](uint64_t w, uint64_t h, uint64_t) { return w * h; }, "a character a pixel"},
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

std::string header_only_floor_problem(FREE_IMAGE_FORMAT type, uint64_t width, uint64_t height,
                                      unsigned bits_per_pixel, uint64_t file_size) {
  if (!image_size_problem(width, height, bits_per_pixel).empty()) return {};
  for (const Backstop& b : kBackstops) {
    if (b.type != type) continue;
    const uint64_t least = b.least(width, height, (width * bits_per_pixel + 7) / 8 * height);
    if (file_size < least) return too_short_for(width, height, file_size, least, b.coding).problem;
  }
  return {};
}

Measured measure_image(FREE_IMAGE_FORMAT type, const FileBytes& file) {
  for (const TypeReader& reader : kReaders)
    if (reader.type == type) return reader.read(file);
  return {};
}

}  // namespace vorn
