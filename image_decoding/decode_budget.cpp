#include "decode_budget.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image_header_check.h"
#include "platform/process/helper_limits.h"

namespace vorn::decoder {
namespace {

// One row a coding: seconds for any file, and nanoseconds for each pixel of its picture, each
// sample of it (where a coding's work grows with its components) and each byte of the file.
// Calibrated on files of real encoders at their slowest options too (scripts/image-corpus
// --slowest: cjpeg's and jpegtran's 100 scans, code-blocks of 4 x 4, LZMA at preset 9...), decoded
// by the decoder pinned to one core of the machine the project is built for, FreeImage's
// conversion to 32 bits and the copy out included: each used at most a third of its budget, and
// no more than a third beside busy loops on every core. The pixel and sample shares are three
// times what the row's slowest coding costs a pixel of a flat picture (whose bytes give it
// little), the byte share three times what its densest files (noise, losslessly, or two random
// bits a sample) cost beyond that. A pixel's share is 30 ns at least: the conversion to 32 bits
// and the copy into the memfd alone take 5 ns a pixel of a large picture on a quiet machine and
// twice that on a busy one (a flat 16384 x 16384 JPEG: 1.4 s, and 3.1 s beside 12 busy loops on 6
// cores). A file of a few bytes so gets at most three times what the slowest valid file of its
// coding and picture takes, within the size and memory limits: 57 s at 16384 x 16384 (a grey
// arithmetic-coded JPEG, where a flat one of 100 scans takes 17.6 s).
// A row's bytes count up to `usable_bytes_per_sample` for each sample of its picture, the most
// its densest valid files hold (noise at 16 bits, a coder's worst expansion, stuffing), and
// kHeaderBytes for what no picture is made of (headers, palettes, profiles).
// JPEG 2000 has a share for each tile its codestream holds beside them: each costs OpenJPEG a
// tile's setting up whatever its pixels, and holds a tile-part of 14 bytes at least. Tiles its SIZ
// promises and its codestream does not hold give nothing.
struct Row {
  Coding coding;
  double base_seconds, ns_per_pixel, ns_per_sample, ns_per_byte, usable_bytes_per_sample, ns_per_tile;
};
constexpr Row kRows[] = {
    // BMP 16384 x 16384: 4.6 ns a pixel, 1.5 a byte; run-length TGA 5.1 a pixel; binary PPM, SGI
    // and Sun raster of 4000 x 3000, whose readers FreeImage feeds a few bytes at a time: up to
    // 28 ns a byte.
    {Coding::stored, 1.0, 30, 0, 100, 16, 0},
    // Flat 16384 x 16384 RGB: 5.2 ns a pixel; a 12000 x 12000 4:4:4 photograph of 67 MB: 11 ns a
    // pixel, 24 a byte.
    {Coding::jpeg, 1.0, 30, 0, 40, 8, 0},
    // 100 scans (every bit plane from bit 10 of every band of each component), flat: grey 16384 x
    // 16384 37 to 40 ns a pixel (10.7 s), 4:4:4 13000 x 13000 52 to 61 (10.4 s, its DC in 11
    // scans: 12 MB), CMYK 9000 x 9000 from jpegtran 50 to 61; of noise, 40 ns a byte beyond; the
    // photograph, 61 MB: 28 ns a pixel, 65 a byte.
    // Their work grows with the components each scan visits. With the copy out, on a busy machine:
    // grey 16384 x 16384 42 ns a pixel, 4:4:4 13000 x 13000 and CMYK 9000 x 9000 60. A pixel's share
    // and a sample's, three times 33.4 and 8.9 ns and 5% more, give grey 133, 4:4:4 189, CMYK 217.
    {Coding::jpeg_progressive, 1.0, 105, 28, 120, 8, 0},
    // 100 scans, flat: 4:4:4 13000 x 13000 65 to 72 ns a pixel (12.2 s), grey 16384 x 16384 58
    // (15.6 s), CMYK 9000 x 9000 60 to 77; CMYK noise 4000 x 4000, 36 MB: 5.8 to 7.3 s, 172 ns a
    // byte beyond; the photograph, 55 MB: 64 ns a pixel, 168 a byte.
    // With the copy out, on a busy machine: grey 16384 x 16384 66 ns a pixel (17.6 s), 4:4:4 13000 x
    // 13000 and CMYK 9000 x 9000 77. Three times 60.5 and 5.5 ns and 5% more: grey 207, 4:4:4 241,
    // CMYK 258.
    {Coding::jpeg_arithmetic, 1.0, 190, 17, 520, 8, 0},
    // Code-blocks of 4 x 4, flat: grey 6000 x 6000 34 ns a sample (1.2 s), RGB 2048 x 2048 30;
    // lossless in them, 2048 x 2048 of two random bits a sample, 6.9 MB: 1.4 s, 143 ns a byte
    // beyond; noise, 17 MB: 2.7 s, 136 a byte; 16 bits, 31 MB: 4.1 s. Flat 16384 x 16384 grey of
    // code-blocks of 64 x 64: 17 ns a pixel.
    // Tiles of 1 x 1 (255 x 257: 65535 tiles, the most OpenJPEG writes), 2 x 2 and 4 x 4 (as many,
    // at 2 and 3 resolutions), lossless and irreversible, beyond the same picture in one tile: grey
    // 6.6 to 9.6 us a tile, grey and alpha 8.8, RGB 9.3 to 13.7, RGBA 10.3 to 16.3 (4 x 4,
    // irreversible): a tile's setting up, little more a component. Beside busy loops up to 24 us.
    // Three times 16.3 us, rounded up: they use 0.09 to 0.29 of their budget, quiet or busy.
    {Coding::jpeg2000, 1.0, 15, 90, 430, 8, 50000},
    // Interlaced 16-bit RGBA (ImageMagick's PNG64), flat 10000 x 10000: 25 to 29 ns a pixel (2.5 to
    // 2.9 s, the second beside other work); of two random bits a sample: 9 ns a byte beyond; noise
    // 3.2. A JNG's alpha layer beside its JPEG (FreeImage's, 8000 x 8000 flat): 16.7 ns a pixel
    // for both, where the JPEG alone gives 30.
    {Coding::png, 1.0, 95, 0, 30, 4, 0},
    // Flat: 4.7 ns a pixel, interlaced 16384 x 16384 5.7; noise: 13.4 ns a byte beside 18 a pixel.
    {Coding::gif, 1.0, 30, 0, 40, 2, 0},
    // LZMA2 at preset 9 with the horizontal predictor: flat 16384 x 16384 17 to 17.4 ns a pixel (4.5
    // to 4.7 s); of two random bits a sample, 2048 x 2048, 5.7 MB: 59 ns a byte beyond; 16-bit
    // noise, 18 MB: 1 s, 48 ns a byte. Deflate, LZW, PackBits, JPEG in TIFF: 5.8 to 6.9 ns a pixel.
    {Coding::tiff, 1.0, 57, 0, 180, 8, 0},
    // Lossless and lossy WebP: 7.5 and 9.6 ns a pixel, a lossy photograph 32; camera RAW and JPEG XR
    // by their bytes.
    {Coding::other, 1.0, 36, 0, 300, 8, 0},
};
static_assert(sizeof kRows / sizeof kRows[0] == static_cast<size_t>(Coding::count_) - 1,
              "a row for every coding but unknown");

// The largest picture the size limits let through, for a budget given before it is measured.
constexpr uint64_t kLargestPicture = kMaxImageBytes / 4;

// Components assumed where a coding counts samples and the file did not say.
constexpr unsigned kMostComponents = 4;

// A codestream names its tiles in 16 bits: it holds no more, whatever a caller passes on.
constexpr uint64_t kMostTiles = uint64_t{1} << 16;

// Bytes of a file that no picture is made of, counted beside its samples' share.
constexpr double kHeaderBytes = 1 << 20;

// Before a file is examined its work is our readers' walk over its bytes (a JPEG's markers and
// stray bytes, a JPEG 2000's packet headers, FreeImage's header-only reads), up to the most bytes
// any coding can use: at most this much a byte, three times the slowest walk measured (a JPEG of
// stray bytes between its segments, a byte at a time: 2.9 ns; now searched a piece at a time, 0.3).
constexpr double kExamineNsPerByte = 10;

double usable_bytes(const Row& r, double samples) { return r.usable_bytes_per_sample * samples + kHeaderBytes; }

// Every figure is a double: no size fstat gives can wrap it, and a budget past any clock is
// still a number.
double seconds_of(const Row& r, double file_bytes, double pixels, unsigned components, double tiles) {
  const double samples = pixels * (components > 0 ? components : kMostComponents);
  const double bytes = std::min(file_bytes, usable_bytes(r, samples));
  return r.base_seconds +
         (r.ns_per_pixel * pixels + r.ns_per_sample * samples + r.ns_per_byte * bytes + r.ns_per_tile * tiles) * 1e-9;
}

// The row of a coding: every one but unknown has its own.
const Row& row_of(Coding coding) {
  for (const Row& r : kRows)
    if (r.coding == coding) return r;
  return row_of(Coding::other);
}

double examine_seconds(double file_bytes) {
  double most = 0;
  for (const Row& r : kRows) most = std::max(most, usable_bytes(r, static_cast<double>(kLargestPicture) * kMostComponents));
  return kRows[0].base_seconds + kExamineNsPerByte * std::min(file_bytes, most) * 1e-9;
}

// "a JPEG", "an XBM", "a RAW", "a JPEG XR": the name as it is said, a short one letter by letter
// unless it is a word. FreeImage's names join words with a dash.
std::string with_article(std::string name) {
  if (name.empty()) return "a file";
  std::replace(name.begin(), name.end(), '-', ' ');
  const char c = name[0];
  const bool word = name == "RAW";
  const bool vowel = c == 'A' || c == 'E' || c == 'I' || c == 'O' ||
                     (!word && name.size() <= 4 && std::string("FHLMNRSX").find(c) != std::string::npos);
  return (vowel ? "an " : "a ") + name;
}

// The budget as a refusal names it, rounded down so that "more than" it holds: tenths of a
// second, hundredths below one. A figure past any clock is still one.
std::string seconds_text(double seconds) {
  const double scale = seconds < 1 ? 100 : 10;
  char text[32];
  std::snprintf(text, sizeof text, seconds < 1 ? "%.2f" : "%.1f", std::floor(std::min(seconds, 1e12) * scale) / scale);
  return text;
}

// To the nearest unit.
std::string bytes_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const uint64_t kb = (bytes >> 10) + ((bytes >> 9) & 1);
  if (kb < 1024) return std::to_string(kb) + " KB";
  return std::to_string((bytes >> 20) + ((bytes >> 19) & 1)) + " MB";
}

}  // namespace

Coding CodingOfType(int type) {
  switch (static_cast<FREE_IMAGE_FORMAT>(type)) {
    case FIF_JPEG: return Coding::jpeg;
    case FIF_J2K:
    case FIF_JP2: return Coding::jpeg2000;
    case FIF_PNG: return Coding::png;
    // MNG and JNG carry PNG or JPEG pictures, whose coding their reader gives; without one, any
    // JPEG coding.
    case FIF_MNG:
    case FIF_JNG: return Coding::jpeg_arithmetic;
    case FIF_GIF: return Coding::gif;
    case FIF_TIFF:
    case FIF_FAXG3: return Coding::tiff;
    case FIF_BMP: case FIF_ICO: case FIF_TARGA: case FIF_PBM: case FIF_PBMRAW: case FIF_PGM: case FIF_PGMRAW:
    case FIF_PPM: case FIF_PPMRAW: case FIF_PCX: case FIF_RAS: case FIF_PSD: case FIF_SGI: case FIF_DDS:
    case FIF_IFF: case FIF_WBMP: case FIF_XBM: case FIF_XPM: case FIF_KOALA: case FIF_CUT: case FIF_PFM:
    case FIF_PICT:
      return Coding::stored;
    default: return Coding::other;
  }
}

DecodeBudget BudgetFor(Coding coding, const std::string& type_name, uint64_t file_bytes, uint64_t width,
                       uint64_t height, unsigned components, uint64_t tiles, bool png_alpha) {
  const bool measured = width > 0 && height > 0;
  const double bytes = static_cast<double>(file_bytes);
  DecodeBudget b;
  if (coding == Coding::unknown) {
    b.seconds = examine_seconds(bytes);
  } else {
    const double pixels = measured ? static_cast<double>(width) * static_cast<double>(height) : static_cast<double>(kLargestPicture);
    b.seconds = seconds_of(row_of(coding), bytes, pixels, components, static_cast<double>(std::min(tiles, kMostTiles)));
    // One sample a pixel; its bytes are counted once, with the picture's.
    if (png_alpha) b.seconds += (row_of(Coding::png).ns_per_pixel + row_of(Coding::png).ns_per_sample) * pixels * 1e-9;
  }
  b.allowed = with_article(type_name) + " of " + bytes_text(file_bytes) + (measured ? " and " + size_text(width, height) : std::string());
  return b;
}

std::string OverBudgetText(const DecodeBudget& budget) {
  return "the decoder used more than the " + seconds_text(budget.seconds) + " s of processor time " + budget.allowed +
         " is allowed";
}

std::string StandstillText(double seconds) {
  return "the decoder used no processor time for " + platform::SecondsText(seconds) + " s";
}

}  // namespace vorn::decoder
