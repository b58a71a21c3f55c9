// PBM, PGM and PPM, in text and raw forms: pixel data enough for the picture the header
// promises. The size itself is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// A header number as FreeImage reads it: whitespace and '#' comments before its digits.
bool pnm_number(Cursor& c, uint64_t* value) {
  int b = c.byte();
  for (;;) {
    if (b == '#') {
      while (b >= 0 && b != '\n' && b != '\r') b = c.byte();
    } else if (b == ' ' || (b >= '\t' && b <= '\r')) {
      b = c.byte();
    } else {
      break;
    }
  }
  if (b < '0' || b > '9') return false;
  *value = 0;
  for (; b >= '0' && b <= '9'; b = c.byte()) {
    *value = *value * 10 + static_cast<unsigned>(b - '0');
    if (*value > 0xFFFFFFFFu) return false;
  }
  return true;  // the byte after the digits, a single whitespace, is read too
}

}  // namespace

Measured read_pnm(const FileBytes& file) {
  Cursor c(file);
  unsigned char magic[2];
  if (!c.read(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return {};
  const unsigned kind = magic[1] - '0';  // 1 bitmap, 2 grey, 3 colour; 4-6 the same, raw
  uint64_t width = 0, height = 0, max_value = 1;
  if (!pnm_number(c, &width) || !pnm_number(c, &height)) return {};
  if (kind != 1 && kind != 4 && !pnm_number(c, &max_value)) return {};
  const uint64_t samples_per_pixel = kind % 3 == 0 ? 3 : 1, bytes_per_sample = max_value > 255 ? 2 : 1;
  if (!within_limits(width, height)) return {};
  const uint64_t holds = bytes_after(file, c.pos());
  const uint64_t samples = width * height * samples_per_pixel;
  // Text: every sample is a number of at least one digit, apart from the next (FreeImage reads
  // a bitmap's digits as numbers too, and fails at the end of the file before the last of them):
  // all of them are asked for, as FreeImage does.
  if (kind <= 3) return floor_problem(width, height, holds, {2 * samples - 1, "a digit and a space a sample"});
  if (kind == 4) return floor_problem(width, height, holds, raw_floor((width + 7) / 8 * height));
  return floor_problem(width, height, holds, raw_floor(samples * bytes_per_sample));
}

}  // namespace vorn::reading
