// GIF: the first picture and LZW data enough for it.
#include "image_reader_support.h"

namespace vorn::reading {
// GIF: the first picture, wherever it lies behind colour tables and extension blocks. FreeImage
// decodes it at its own size: the logical screen, which may be far larger, frames only an
// animation's playback.
Measured read_gif(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[13];
  if (!c.read(h, sizeof h)) return refuse("the file is shorter than the 13-byte header");
  if (std::memcmp(h, "GIF8", 4) != 0) return refuse("it does not begin with GIF8");
  if ((h[10] & 0x80u) != 0) c.skip(3u << ((h[10] & 7u) + 1));  // global colour table
  int b = c.byte();
  while (b == 0x21) {  // an extension: its label, then sub-blocks up to an empty one
    c.byte();
    for (int length = c.byte(); length > 0; length = c.byte()) c.skip(static_cast<unsigned>(length));
    b = c.byte();
  }
  unsigned char d[9];  // left, top, width, height, flags
  if (b != 0x2C || !c.read(d, sizeof d)) return refuse("no picture follows its header");
  const uint64_t width = le16(d + 4), height = le16(d + 6);
  const Measured m = sized(width, height, 32);
  if (!within_limits(width, height)) return m;
  // Its LZW data, in sub-blocks up to an empty one, must hold a byte a pixel at LZW's densest.
  if ((d[8] & 0x80u) != 0) c.skip(3u << ((d[8] & 7u) + 1));  // local colour table
  const int min_code_bits = c.byte();
  // LZW codes have 12 bits at most. FreeImage's decoder takes codes a bit wider than this size
  // and looks the next free one up in its table of 4096 strings, past it from 12 bits on.
  if (min_code_bits >= 12)
    return refuse("its picture's LZW data gives a minimum code size of " + std::to_string(min_code_bits) +
                  " bits; only up to 11 can be decoded");
  uint64_t holds = 0;
  for (int length = c.byte(); length > 0; length = c.byte()) {
    holds += std::min<uint64_t>(static_cast<unsigned>(length), bytes_after(file, c.pos()));
    c.skip(static_cast<unsigned>(length));
  }
  // The code size the file gives (2 bits at least in the format; a decoder may take 1).
  const Floor floor = lzw_floor(width * height, static_cast<unsigned>(std::max(min_code_bits, 1)));
  return unless_refused(floor_problem(width, height, holds, floor), m);
}

}  // namespace vorn::reading
