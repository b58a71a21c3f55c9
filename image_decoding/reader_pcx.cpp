// PCX: its 128-byte header, and pixel data enough for the picture it promises. The size itself
// is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {

// A run of PCX's coding is a count byte of at most 63 and the byte repeated, a byte below 0xC0
// stands for itself; runs may cross rows. Unpacked rows are stored as they are.
Measured read_pcx(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[128];
  if (!c.read(h, sizeof h) || h[0] != 0x0A) return {};
  const unsigned encoding = h[2], bits = h[3], planes = h[65];
  const unsigned x0 = le16(h + 4), y0 = le16(h + 6), x1 = le16(h + 8), y1 = le16(h + 10);
  if (x1 < x0 || y1 < y0) return {};
  const uint64_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  if (!within_limits(width, height)) return {};
  // FreeImage reads a row of several planes into a buffer of the bytes a plane the header gives
  // and takes each plane's pixels from it at the plane's offset: fewer bytes than the pixels need
  // read past that buffer. A single plane is copied at the shorter of the two.
  const unsigned row_bytes = le16(h + 66);
  const uint64_t needs = (width * bits + 7) / 8;
  if (planes > 1 && row_bytes < needs)
    return refuse("its header gives " + std::to_string(row_bytes) + (row_bytes == 1 ? " byte" : " bytes") +
                  " a plane for rows of " + std::to_string(width) + " pixels of " + std::to_string(bits) +
                  (bits == 1 ? " bit, which need " : " bits, which need ") + std::to_string(needs));
  const uint64_t raw = (width * bits + 7) / 8 * planes * height;
  const Floor floor = encoding == 1 ? byte_run_floor(raw, 63, 2, "runs of 63 bytes in 2") : raw_floor(raw);
  return floor_problem(width, height, bytes_after(file, sizeof h), floor);
}

}  // namespace vorn::reading
