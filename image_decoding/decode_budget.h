// The processor time one decode may use, backed by what the file holds: a small base, plus a share
// for each pixel of its picture and for each byte of the file, by coding. A few bytes so get little
// time whatever picture they promise, and a valid file is never refused because the machine is
// busy: the limit is the decoder's processor time, not the clock on the wall.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::decoder {

// The codings whose decodes cost differently, each a row of one table. `unknown` is a file not
// yet examined: it gets the most any row gives.
enum class Coding : uint32_t {
  unknown = 0,
  stored,            // stored samples, runs, and the simple types (BMP, TGA, PNM, PCX, PSD...)
  jpeg,              // sequential, Huffman-coded
  jpeg_progressive,  // progressive, or of several scans, Huffman-coded
  jpeg_arithmetic,   // arithmetic-coded, sequential or progressive
  jpeg2000,
  png,               // deflate, and MNG/JNG
  gif,               // LZW
  tiff,              // any of TIFF's codings
  other,             // WebP, OpenEXR, camera RAW, JPEG XR, Radiance and what no row names
  count_
};

// The type of FreeImage's numbering as a coding; JPEG's own variants come from its reader.
Coding CodingOfType(int free_image_type);

struct DecodeBudget {
  double seconds = 0;
  // What the budget was given for, as a refusal names it: "a JPEG of 12 KB and 16384 x 16384
  // pixels".
  std::string allowed;
};

// The budget of a decode of a file of `file_bytes` bytes in the given coding, of the type named
// (FreeImage's name; empty before the type is known), of `components` samples a pixel (0: not
// known). A width or height of 0 is a picture not yet measured: it gets the largest the size limits
// let through, or, before the file is examined (`unknown`), none, for reading its headers costs
// its bytes alone.
DecodeBudget BudgetFor(Coding coding, const std::string& type_name, uint64_t file_bytes, uint64_t width,
                       uint64_t height, unsigned components);

// The refusal of a decode that used `used` seconds of processor time past its budget.
std::string OverBudgetText(double used, const DecodeBudget& budget);

// The wall clock's backstop, for a decoder that makes no progress (stopped, blocked): far enough
// beyond the budget that a machine loaded to four times its cores never reaches it with a file
// that keeps within a third of its budget.
inline double WallSecondsFor(double base_seconds, double budget_seconds) { return base_seconds + 4 * budget_seconds; }

}  // namespace vorn::decoder
