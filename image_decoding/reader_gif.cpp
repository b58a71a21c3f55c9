// GIF: the logical screen and the first picture.
#include "image_reader_support.h"

namespace vorn::reading {
// GIF: the logical screen, and the first picture wherever it lies behind colour tables and
// extension blocks. The decoder allocates the larger of the two.
Measured read_gif(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[13];
  if (!c.read(h, sizeof h)) return refuse("the file is shorter than the 13-byte header");
  if (std::memcmp(h, "GIF8", 4) != 0) return refuse("it does not begin with GIF8");
  const DescribedSize screen{le16(h + 6), le16(h + 8), 32};
  if ((h[10] & 0x80u) != 0) c.skip(3u << ((h[10] & 7u) + 1));  // global colour table
  int b = c.byte();
  while (b == 0x21) {  // an extension: its label, then sub-blocks up to an empty one
    c.byte();
    for (int length = c.byte(); length > 0; length = c.byte()) c.skip(static_cast<unsigned>(length));
    b = c.byte();
  }
  unsigned char d[8];  // left, top, width, height (the flags are not needed)
  if (b != 0x2C || !c.read(d, sizeof d)) return refuse("no picture follows its header");
  Measured m = sized(screen.width, screen.height, 32);
  grow(&m, DescribedSize{le16(d + 4), le16(d + 6), 32});
  return m;
}

}  // namespace vorn::reading
