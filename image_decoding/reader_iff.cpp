// IFF/LBM: the bitmap header, a BODY that can hold its rows, and a PBM's packed rows all there.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// The packed rows of a PBM body must all be there: FreeImage's reader spins for ever on a
// run-length code it rereads at the end of the file.
// A PBM row: a byte a pixel (three above 8 planes), to an even length.
uint64_t pbm_line(uint64_t width, unsigned planes) {
  return ((width * (planes > 8 ? 24 : 8) + 7) / 8 + 1) & ~uint64_t{1};
}

// Nor may a run go past its row's end: FreeImage writes all of it into the row, and past the
// bitmap from its first row, the last in memory.
std::string pbm_rows_problem(Cursor& c, uint64_t width, uint64_t height, unsigned planes) {
  const uint64_t line = pbm_line(width, planes);
  const auto row = [&](uint64_t y) { return "row " + std::to_string(y + 1) + " of " + std::to_string(height); };
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t written = 0; written < line;) {
      const int code = c.byte();
      bool ok = code >= 0;
      uint64_t n = 0;
      if (ok && code < 128) {
        n = code + 1u;
        ok = c.skip(n);
      } else if (ok && code > 128) {
        n = 257u - code;
        ok = c.byte() >= 0;
      }
      if (!ok) return "its BODY data ends in " + row(y);
      if (n > line - written)
        return "its BODY data has a run of " + std::to_string(n) + " bytes in " + row(y) + " where " +
               std::to_string(line - written) + " are left of it";
      written += n;
    }
  }
  return {};
}

// The BODY's least bytes: a PBM's rows, an ILBM's a row of 16-bit words a plane; ByteRun1 packs
// each row apart, at most 128 bytes in 2.
Floor body_floor(bool packed, unsigned compression, uint64_t width, uint64_t height, unsigned planes) {
  const uint64_t rows = packed ? height : height * planes;
  const uint64_t row_bytes = packed ? pbm_line(width, planes) : (width + 15) / 16 * 2;
  if (compression == 1) return packbits_floor(rows, row_bytes);
  return compression == 0 ? raw_floor(rows * row_bytes) : no_floor();
}

}  // namespace

// IFF/LBM: the FORM's chunks up to BODY; every BMHD before it allocates a bitmap.
Measured read_iff(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[12];
  if (!c.read(h, sizeof h) || be32(h) != tag("FORM") || (be32(h + 8) != tag("ILBM") && be32(h + 8) != tag("PBM ")))
    return refuse("it is not a FORM of ILBM or PBM");
  const bool packed = be32(h + 8) == tag("PBM ");
  Measured m;
  unsigned width = 0, height = 0, planes = 0, compression = 0;
  for (uint64_t at = sizeof h;;) {
    c.seek(at);
    uint32_t type = 0, length = 0;
    if (!c.u32(&type) || !c.u32(&length)) return refuse("the file ends before its BODY chunk");
    if (type == tag("BMHD")) {
      unsigned char b[20];
      if (!c.read(b, sizeof b)) return refuse("the file ends inside its BMHD chunk");
      width = be16(b);
      height = be16(b + 2);
      planes = b[8] + (b[9] & 1u);
      compression = b[10];
      grow(&m, DescribedSize{width, height, 32});
    } else if (type == tag("BODY")) {
      if (!m.known) return refuse("its BODY chunk comes before any BMHD chunk");
      if (!within_limits(m.size.width, m.size.height)) return m;
      const Measured short_body =
          floor_problem(width, height, std::min<uint64_t>(length, bytes_after(file, c.pos())),
                        body_floor(packed, compression, width, height, planes));
      if (!short_body.problem.empty()) return short_body;
      if (packed && compression == 1) {
        std::string why = pbm_rows_problem(c, width, height, planes);
        if (!why.empty()) return refuse(std::move(why));
      }
      return m;
    }
    at += uint64_t{8} + length + (length & 1u);
  }
}

}  // namespace vorn::reading
