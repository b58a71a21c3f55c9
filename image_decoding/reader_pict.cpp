// PICT: the opcodes up to the first picture.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// PICT: FreeImage walks the opcodes after the 512-byte header and the frame to the first
// picture opcode and allocates that picture's bounds (or decodes an embedded JPEG). The walk
// below is the same, over the bytes the file really has; a file that would send FreeImage's
// walk backwards or past the end is refused, since FreeImage's may then never end.
enum : int { kSpecial = -2, kWordLength = -1 };
struct OpcodeLengths {
  unsigned first, last;
  int length;
};
constexpr OpcodeLengths kPictOpcodes[] = {
    {0x00, 0x00, 0},  {0x01, 0x01, kSpecial}, {0x02, 0x02, 8},  {0x03, 0x03, 2},  {0x04, 0x04, 1},
    {0x05, 0x05, 2},  {0x06, 0x07, 4},  {0x08, 0x08, 2},  {0x09, 0x0a, 8},  {0x0b, 0x0c, 4},
    {0x0d, 0x0d, 2},  {0x0e, 0x0f, 4},  {0x10, 0x10, 8},  {0x11, 0x11, 1},  {0x12, 0x14, kSpecial},
    {0x15, 0x16, 2},  {0x17, 0x19, 0},  {0x1a, 0x1b, 6},  {0x1c, 0x1c, 0},  {0x1d, 0x1d, 6},
    {0x1e, 0x1e, 0},  {0x1f, 0x1f, 6},  {0x20, 0x20, 8},  {0x21, 0x21, 4},  {0x22, 0x22, 6},
    {0x23, 0x23, 2},  {0x24, 0x27, kWordLength}, {0x28, 0x2b, 0}, {0x2c, 0x2f, kWordLength},
    {0x30, 0x37, 8},  {0x38, 0x3f, 0},  {0x40, 0x47, 8},  {0x48, 0x4f, 0},  {0x50, 0x57, 8},
    {0x58, 0x5f, 0},  {0x60, 0x67, 12}, {0x68, 0x6f, 4},  {0x70, 0x77, kSpecial}, {0x78, 0x8f, 0},
    {0x90, 0x91, kSpecial}, {0x92, 0x97, kWordLength}, {0x98, 0x9a, kSpecial}, {0x9b, 0x9f, kWordLength},
    {0xa0, 0xa0, 2},  {0xa1, 0xa1, kSpecial},
};

int pict_opcode_length(unsigned opcode) {
  for (const OpcodeLengths& row : kPictOpcodes)
    if (opcode >= row.first && opcode <= row.last) return row.length;
  return kSpecial;
}

class PictWalk {
 public:
  explicit PictWalk(const FileBytes& file) : file_(file), c_(file, 512) {}

  Measured run() {
    unsigned char head[10];  // picture size, frame
    if (!c_.read(head, sizeof head)) return refuse("the file ends before its frame");
    Measured m = sized(side(be16(head + 4), be16(head + 8)), side(be16(head + 2), be16(head + 6)), 32);
    int b = c_.byte();
    while (b == 0) b = c_.byte();
    if (b != 0x11) return refuse("its version opcode is missing");
    const int version = c_.byte();
    if (version == 2 && c_.byte() != 0xFF) return refuse("its version 2 opcode is not followed by 0xFF");
    for (;;) {
      const uint64_t start = c_.pos();
      if (start >= file_.size) return refuse("the file ends before its picture");
      unsigned opcode = 0;
      if (version == 1 || start % 2 != 0) opcode = r8();
      if (version == 2) opcode = r16();
      std::string why;
      if (picture_opcode(opcode, &m, &why)) return jpeg_below_floor_.below_floor ? jpeg_below_floor_
                                                    : why.empty()                   ? m
                                                                                    : refuse(why);
      if (!why.empty()) return refuse(why);
      if (c_.pos() == start) return refuse("its opcodes stop at byte " + std::to_string(start));
    }
  }

 private:
  // Zero at the end of the file, as FreeImage's reads give.
  unsigned r8() { return static_cast<unsigned>(std::max(0, c_.byte())); }
  unsigned r16() {
    const unsigned hi = r8();
    return hi << 8 | r8();
  }
  uint32_t r32() {
    const uint32_t hi = r16();
    return hi << 16 | r16();
  }
  // FreeImage takes a side as the difference of two 16-bit fields; either sign may be used.
  static uint64_t side(unsigned from, unsigned to) {
    const int d = static_cast<int>(to) - static_cast<int>(from);
    return std::max<uint64_t>(static_cast<uint64_t>(std::abs(d)), static_cast<uint64_t>(d) & 0xFFFFu);
  }
  struct Rect {
    unsigned top, left, bottom, right;
  };
  Rect rect() { return Rect{r16(), r16(), r16(), r16()}; }
  bool move(int64_t n, std::string* why) {
    if (n < 0) {
      *why = "an opcode at byte " + std::to_string(c_.pos()) + " moves backwards";
      return false;
    }
    c_.skip(static_cast<uint64_t>(n));
    return true;
  }
  // The pattern and pixel rows an opcode skips (FreeImage's SkipBits).
  bool skip_rows(const Rect& bounds, unsigned row_bytes, unsigned pixel_size, std::string* why) {
    const int height = static_cast<int>(bounds.bottom) - static_cast<int>(bounds.top);
    const int width = static_cast<int>(bounds.right) - static_cast<int>(bounds.left);
    if (pixel_size <= 8) row_bytes &= 0x7fffu;
    unsigned pixel_width = static_cast<uint16_t>(width);
    if (pixel_size == 16) pixel_width = static_cast<uint16_t>(pixel_width * 2);
    if (row_bytes == 0) row_bytes = pixel_width;
    if (row_bytes < 8) return move(int64_t{row_bytes} * height, why);
    for (int y = 0; y < height && c_.pos() < file_.size; ++y) c_.skip(row_bytes > 250 ? r16() : r8());
    return true;
  }

  // True when the walk ends here: with the picture's size in m, or why not.
  bool picture_opcode(unsigned opcode, Measured* m, std::string* why) {
    if (opcode == 0xFF || opcode == 0xFFFF) {
      *why = "it holds only vector data";
      return true;
    }
    if (opcode < 0xa2) {
      switch (opcode) {
        case 0x01: {
          const unsigned length = r16();
          move(length == 0x0a ? 8 : int64_t{length} - 2, why);
          return false;
        }
        case 0x12: case 0x13: case 0x14: {
          const unsigned pattern = r16();
          if (pattern == 2) {
            c_.skip(13);
            return false;
          }
          if (pattern != 1) {
            *why = "pattern type " + std::to_string(pattern) + " is unknown";
            return true;
          }
          c_.skip(8);
          const unsigned row_bytes = r16();
          const Rect bounds = rect();
          unsigned char pixmap[36];
          std::memset(pixmap, 0, sizeof pixmap);
          for (unsigned char& p : pixmap) p = static_cast<unsigned char>(r8());
          c_.skip(4);
          const unsigned flags = r16(), colours = (r16() + 1) & 0xFFFFu;
          for (unsigned i = 0; i < colours; ++i) {
            const unsigned index = (flags & 0x8000u) != 0 ? i : r16();
            if ((flags & 0x8000u) != 0) c_.skip(2);
            if (index >= colours || index >= 256) {
              *why = "a colour table entry names colour " + std::to_string(index);
              return true;
            }
            c_.skip(6);
          }
          skip_rows(bounds, row_bytes, be16(pixmap + 18), why);
          return false;
        }
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
          c_.skip((r16() - 2) & 0xFFFFu);
          return false;
        case 0x90: case 0x91: case 0x98: case 0x99: {
          r16();  // row bytes; a pixmap and a bitmap both give their bounds next
          const Rect b = rect();
          grow(m, DescribedSize{side(b.left, b.right), side(b.top, b.bottom), 32});
          return true;
        }
        case 0x9a: {
          c_.skip(6);
          const Rect b = rect();
          grow(m, DescribedSize{side(b.left, b.right), side(b.top, b.bottom), 32});
          return true;
        }
        case 0xa1:
          c_.skip(2);
          c_.skip(r16());
          return false;
        default: {
          const int length = pict_opcode_length(opcode);
          c_.skip(length == kWordLength ? r16() : static_cast<unsigned>(std::max(0, length)));
          return false;
        }
      }
    }
    if (opcode == 0x8200) {
      embedded_jpeg(m, why);
      return true;
    }
    // The rest carry no picture: how far each moves, in FreeImage's order of tests (its
    // "8100" is decimal).
    if (opcode == 0x0c00) {  // version 2 header
      c_.skip(24);
    } else if (opcode >= 0xa2 && opcode <= 0xaf) {
      c_.skip(r16());
    } else if ((opcode >= 0xb0 && opcode <= 0xcf) || (opcode >= 0x8000 && opcode <= 0x80ff)) {
    } else if ((opcode >= 0xd0 && opcode <= 0xfe) || opcode >= 8100) {
      move(static_cast<int32_t>(r32()), why);
    } else if (opcode >= 0x100 && opcode <= 0x7fff) {
      c_.skip((opcode >> 7) & 255u);
    } else {
      *why = "opcode " + std::to_string(opcode) + " is unknown";
      return true;
    }
    return false;
  }

  // QuickTime data: FreeImage looks for the JPEG start within the opcode's length, two bytes
  // at a time, and never gives up when the file ends first.
  void embedded_jpeg(Measured* m, std::string* why) {
    const uint64_t length = r32();
    for (uint64_t i = 0; i < length; ++i) {
      const uint64_t at = c_.pos();
      unsigned char two[2];
      if (!c_.read(two, 2)) break;
      if (two[0] == 0xFF && two[1] == 0xD8) {
        Cursor j(file_, at);
        const Measured jpeg = jpeg_inside(j);
        if (jpeg.below_floor) jpeg_below_floor_ = jpeg;  // its pixel data, refused as they are
        if (!jpeg.problem.empty()) {
          *why = "its JPEG data: " + jpeg.problem;
          return;
        }
        grow(m, jpeg.size);
        return;
      }
      c_.seek(at + 1);
    }
    *why = "its QuickTime data holds no JPEG stream";
  }

  const FileBytes& file_;
  Cursor c_;
  Measured jpeg_below_floor_;
};

}  // namespace

Measured read_pict(const FileBytes& file) { return PictWalk(file).run(); }

}  // namespace vorn::reading
