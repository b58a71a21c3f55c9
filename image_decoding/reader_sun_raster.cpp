// Sun raster: its 32-byte header, and pixel data enough for the picture it promises. The size
// itself is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

constexpr unsigned kEscape = 0x80;

// Where FreeImage 3.18 starts on the pixels: it reads no colour map of type 0 whatever its
// length, and of an RGB one (type 1) the whole entries alone.
uint64_t ras_data_at(uint32_t map_type, uint32_t map_bytes) {
  return 32 + (map_type == 1 ? map_bytes / 3 * 3 : map_type == 2 ? uint64_t{map_bytes} : 0);
}

// The bytes FreeImage reads a row, its fill byte included: an odd width gets one at every depth
// it decodes, 32 bits too. 0 for a depth it does not decode.
uint64_t ras_row_bytes(uint64_t width, uint64_t depth) {
  const uint64_t line = depth == 1 ? (width + 7) / 8 : depth == 8 || depth == 24 || depth == 32 ? width * depth / 8 : 0;
  return line == 0 ? 0 : line + (depth == 1 ? line : width) % 2;
}

// Runs of black for the `bytes` the data lacks: runs of 256 zeros, the rest in one run, or a
// zero of its own (0x80 0 is a single 0x80).
auto black_runs(uint64_t bytes) {
  return [bytes](auto put) {
    for (uint64_t left = bytes; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, 256);
      if (n > 1) {
        put(kEscape);
        put(static_cast<unsigned char>(n - 1));
      }
      put(0);
      left -= n;
    }
  };
}

// Byte-encoded data as FreeImage reads it, a code at a time until the picture has its `needs`
// bytes, runs crossing rows: 0x80 n b gives n + 1 copies of b, 0x80 0 a single 0x80, any other
// byte itself. Once the file ends it goes on with the last byte it read, a call of our reader a
// byte, so a file that ends short of its picture is completed after its last whole code.
std::optional<Measured::Completion> byte_encoded_cut(const FileBytes& file, uint64_t data_at, uint64_t needs) {
  Cursor c(file, data_at);
  uint64_t got = 0, code_at = data_at;
  while (got < needs) {
    code_at = c.pos();
    const int b = c.byte();
    if (b < 0) break;
    if (static_cast<unsigned>(b) != kEscape) {
      ++got;
      continue;
    }
    const int n = c.byte();
    if (n < 0 || (n > 0 && c.byte() < 0)) break;
    got += static_cast<unsigned>(n) + 1;
  }
  // A file that ends before its data passed its floor with none, so its picture is small and
  // reads past its end cost little; the rest of its colour map (up to 4 GiB) is not made up.
  if (got >= needs || code_at > file.size) return std::nullopt;
  return completed_with_black(code_at, 0, black_runs(needs - got));
}

// Stored rows as FreeImage reads them, a row and its fill byte at a time: one that ends short of
// its picture is handed over whole, and zeros after it. FreeImage reads 24- and 32-bit rows
// through a buffer it does not clear, so past the data's end they would repeat the last row read
// (or show whatever the buffer held before).
std::optional<Measured::Completion> stored_cut(const FileBytes& file, uint64_t data_at, uint64_t needs) {
  const uint64_t have = bytes_after(file, data_at);
  // A file that ends in its colour map has no data to complete (as above).
  if (have >= needs || data_at > file.size) return std::nullopt;
  Measured::Completion done{file.size, {}};
  done.zeros = needs - have;
  return done;
}

}  // namespace

// Rows of 16-bit multiples, stored as they are or byte-encoded: 0x80, a count and a byte give at
// most 256 bytes in 3, and any byte but 0x80 stands for itself (a 1 x 1 picture's row of 2 bytes
// takes 2). A file cut short is decoded up to its last whole code or stored byte, black after it.
Measured read_ras(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[32];
  if (!c.read(h, sizeof h) || be32(h) != 0x59A66A95u) return {};
  const uint64_t width = be32(h + 4), height = be32(h + 8), depth = be32(h + 12);
  const uint32_t type = be32(h + 20), map_type = be32(h + 24), map_bytes = be32(h + 28);
  if (depth > 32 || !within_limits(width, height)) return {};
  // FreeImage writes an RGB colour map into the bitmap's palette, which a 24-bit one has not.
  if (depth == 24 && map_type == 1 && map_bytes >= 3)
    return refuse("its colour map of " + std::to_string(map_bytes) +
                  " bytes is for a 24-bit picture, which has no palette to take it");
  const uint64_t raw = (width * depth + 15) / 16 * 2 * height, data_at = ras_data_at(map_type, map_bytes);
  const Floor floor = type == 2 ? byte_run_floor(raw, 256, 3, "runs of 256 bytes in 3") : raw_floor(raw);
  Measured m = floor_problem(width, height, bytes_after(file, data_at), floor);
  // FreeImage reads every type but byte-encoded as stored rows.
  if (m.problem.empty()) {
    const uint64_t needs = ras_row_bytes(width, depth) * height;
    m.completion = type == 2 ? byte_encoded_cut(file, data_at, needs) : stored_cut(file, data_at, needs);
  }
  return m;
}

}  // namespace vorn::reading
