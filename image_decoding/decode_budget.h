// The processor time one decode may use, backed by what the file holds: a small base, plus a share
// for each pixel of its picture and for each byte of the file, by coding. A few bytes so get little
// time whatever picture they promise, and a valid file is never refused because the machine is
// busy: the limit is the decoder's processor time, not the clock on the wall.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::decoder {

// The codings whose decodes cost differently, each a row of one table. `unknown` is a file not
// yet examined: its budget is our readers' walk over its bytes.
enum class Coding : uint32_t {
  unknown = 0,
  stored,            // stored samples, runs, and the simple types (BMP, TGA, PNM, PCX, PSD...)
  jpeg,              // sequential, Huffman-coded
  jpeg_progressive,  // progressive, or of several scans, Huffman-coded
  jpeg_arithmetic,   // arithmetic-coded, sequential or progressive
  jpeg2000,
  png,               // deflate: PNG, an MNG's PNG, a JNG's alpha layer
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
// known) and, for JPEG 2000, of `tiles` its codestream holds. A width or height of 0 is a picture
// not yet measured: it gets the largest the size limits let through. Before the file is examined
// (`unknown`) its work is our readers' walk over its bytes, and the budget that alone. A file's
// bytes count only as far as its coding can use them for its picture: bytes past that (padding, a
// hole, a stream of markers) give no time. A picture with a PNG alpha layer (a JNG's) gets the PNG
// row's share for that layer's pixels too.
DecodeBudget BudgetFor(Coding coding, const std::string& type_name, uint64_t file_bytes, uint64_t width,
                       uint64_t height, unsigned components, uint64_t tiles = 0, bool png_alpha = false);

// The refusal of a decode that used more processor time than its budget: "the decoder used more
// than the 9.1 s of processor time a JPEG of 991 KB and 13000 x 13000 pixels is allowed" (the
// budget rounded down, so that the figure named is never the one used).
std::string OverBudgetText(const DecodeBudget& budget);

// The limits on a decode beside its budget, all here.
// The wall clock ends only a decoder whose processor time has not advanced for this long
// (stopped, blocked, or given no processor at all); one that advances, however slowly on a busy
// machine, is ended by its budget alone.
inline constexpr double kStandstillSeconds = 10.0;
// "the decoder used no processor time for 10 s"
std::string StandstillText(double seconds);
// The decoder's own processor-time limit, which backs the caller's watch of the budget (a caller
// that died leaves no one else to end a looping decoder): twice the budget and 2 s more, far
// enough past it that the caller, which reads the decoder's time every quarter second, speaks
// first.
inline double OwnCpuLimitSeconds(double budget_seconds) { return 2 * budget_seconds + 2; }

}  // namespace vorn::decoder
