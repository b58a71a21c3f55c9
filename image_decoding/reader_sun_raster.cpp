// Sun raster: its 32-byte header, and pixel data enough for the picture it promises. The size
// itself is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {

// Rows of 16-bit multiples, stored as they are or byte-encoded: 0x80, a count and a byte give at
// most 256 bytes in 3, and any byte but 0x80 stands for itself (a 1 x 1 picture's row of 2 bytes
// takes 2).
Measured read_ras(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[32];
  if (!c.read(h, sizeof h) || be32(h) != 0x59A66A95u) return {};
  const uint64_t width = be32(h + 4), height = be32(h + 8), depth = be32(h + 12);
  const uint32_t type = be32(h + 20), map_bytes = be32(h + 28);
  if (depth > 32 || !within_limits(width, height)) return {};
  const uint64_t raw = (width * depth + 15) / 16 * 2 * height;
  const Floor floor = type == 2 ? byte_run_floor(raw, 256, 3, "runs of 256 bytes in 3") : raw_floor(raw);
  return floor_problem(width, height, bytes_after(file, sizeof h + uint64_t{map_bytes}), floor);
}

}  // namespace vorn::reading
