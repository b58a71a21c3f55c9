// PSD and PSB: the header, the sections before the image data, and image data enough for the
// picture. The size itself is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {

// The merged picture: every channel's rows one after the other, stored as they are, PackBits
// rows behind a table of their byte counts (2 bytes each, 4 in a PSB), or deflated.
Measured read_psd(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[26];
  if (!c.read(h, sizeof h) || be32(h) != tag("8BPS")) return {};
  const unsigned version = be16(h + 4), channels = be16(h + 12), depth = be16(h + 22);
  const uint64_t height = be32(h + 14), width = be32(h + 18);
  if (version != 1 && version != 2) return {};
  // FreeImage sizes its bitmap as if every depth were one of these and writes each channel's
  // samples at their own width into it: 24 or 64 bits a channel go past its rows.
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32)
    return refuse("its header gives " + std::to_string(depth) + " bits a channel; only 1, 8, 16 or 32 can be decoded");
  if (channels == 0 || !within_limits(width, height)) return {};
  // Colour-mode data, image resources, then layers and masks (an 8-byte length in a PSB).
  for (int section = 0; section < 3; ++section) {
    uint32_t length = 0, high = 0;
    if (section == 2 && version == 2 && (!c.u32(&high) || high != 0)) return {};
    if (!c.u32(&length) || !c.skip(length)) return {};
  }
  unsigned compression = 0;
  if (!c.u16(&compression)) return {};
  const uint64_t rows = channels * height, row_bytes = (width * depth + 7) / 8;
  Floor floor = raw_floor(rows * row_bytes);
  if (compression == 1) {
    floor = packbits_floor(rows, row_bytes);
    floor.bytes += rows * (version == 2 ? 4 : 2);
    floor.coding += ", behind the table of row lengths";
  } else if (compression == 2 || compression == 3) {
    floor = deflate_floor(rows * row_bytes);
  }
  return floor_problem(width, height, bytes_after(file, c.pos()), floor);
}

}  // namespace vorn::reading
