#include "image_header_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace vorn {
namespace {

unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8u); }
unsigned be16(const unsigned char* p) { return (p[0] << 8u) | p[1]; }
uint64_t le32(const unsigned char* p) { return uint64_t{le16(p)} | (uint64_t{le16(p + 2)} << 16); }
uint32_t be32(const unsigned char* p) { return (uint32_t{be16(p)} << 16) | be16(p + 2); }

std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Forward reading of a FileBytes through a small window, so that byte-wise scans cost little.
// Every read past the end fails and leaves the position at most at the end.
class Cursor {
 public:
  explicit Cursor(const FileBytes& file, uint64_t at = 0) : file_(file), pos_(at) {}

  uint64_t pos() const { return pos_; }
  void seek(uint64_t at) { pos_ = at; }
  bool skip(uint64_t n) {
    pos_ = n > file_.size - std::min(pos_, file_.size) ? file_.size + 1 : pos_ + n;
    return pos_ <= file_.size;
  }
  bool read(void* out, size_t n) {
    auto* to = static_cast<unsigned char*>(out);
    if (!in_window(n) && n <= sizeof window_) fill();
    if (in_window(n)) {
      std::memcpy(to, window_ + (pos_ - window_at_), n);
      pos_ += n;
      return true;
    }
    if (n <= sizeof window_ || file_.read_at(pos_, to, n) != n) return false;
    pos_ += n;
    return true;
  }
  int byte() {
    unsigned char b = 0;
    return read(&b, 1) ? b : -1;
  }
  bool u16(unsigned* v) {
    unsigned char b[2];
    if (!read(b, 2)) return false;
    *v = be16(b);
    return true;
  }
  bool u32(uint32_t* v) {
    unsigned char b[4];
    if (!read(b, 4)) return false;
    *v = be32(b);
    return true;
  }

 private:
  bool in_window(size_t n) const {
    return pos_ >= window_at_ && pos_ - window_at_ <= window_size_ && window_size_ - (pos_ - window_at_) >= n;
  }
  void fill() {
    window_at_ = pos_;
    window_size_ = pos_ < file_.size ? file_.read_at(pos_, window_, sizeof window_) : 0;
  }

  const FileBytes& file_;
  uint64_t pos_;
  unsigned char window_[4096];
  uint64_t window_at_ = 0;
  size_t window_size_ = 0;
};

Measured refuse(std::string why) {
  Measured m;
  m.problem = std::move(why);
  return m;
}
Measured sized(uint64_t width, uint64_t height, unsigned bits_per_pixel) {
  Measured m;
  m.known = true;
  m.size = DescribedSize{width, height, std::max(32u, bits_per_pixel)};
  return m;
}
// The larger of two sizes a decoder may allocate, side by side and in depth.
void grow(Measured* m, const DescribedSize& s) {
  if (!m->known) {
    *m = sized(s.width, s.height, s.bits_per_pixel);
    return;
  }
  m->size.width = std::max(m->size.width, s.width);
  m->size.height = std::max(m->size.height, s.height);
  m->size.bits_per_pixel = std::max(m->size.bits_per_pixel, s.bits_per_pixel);
}

constexpr uint32_t tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// JPEG: markers and segment lengths up to the first frame header, skipping stray bytes between
// segments as the decoder does. A progressive decode keeps every coefficient (16 bits a
// sample) while it writes the picture (8 bits a sample); the others hold the picture alone.
bool is_frame_marker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool is_progressive(int m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }

Measured jpeg_at(Cursor& c) {
  unsigned char soi[2];
  if (!c.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return refuse("it does not begin with a start-of-image marker");
  const std::string ends = "the file ends before its frame header";
  for (;;) {
    int m = c.byte();
    while (m >= 0 && m != 0xFF) m = c.byte();  // stray bytes
    while (m == 0xFF) m = c.byte();             // fill bytes
    if (m < 0) return refuse(ends);
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no segment follows
    if (m == 0xD8) return refuse("a second start-of-image marker comes before its frame header");
    if (m == 0xD9) return refuse("its end-of-image marker comes before any frame header");
    if (m == 0xDA) return refuse("a scan comes before its frame header");
    unsigned length = 0;
    if (!c.u16(&length)) return refuse(ends);
    if (length < 2) return refuse("a segment gives a length of " + std::to_string(length));
    if (is_frame_marker(m)) {
      unsigned char f[6];  // precision, height, width, components
      if (length < 8 || !c.read(f, sizeof f)) return refuse("its frame header is cut short");
      const unsigned height = be16(f + 1), width = be16(f + 3), components = f[5];
      // A height of 0 is set later by a DNL marker, which the decoder refuses anyway.
      if (width == 0 || height == 0 || components == 0)
        return refuse("its frame header gives " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels of " + std::to_string(components) + " components");
      return sized(width, height, (is_progressive(m) ? 24u : 8u) * components);
    }
    if (!c.skip(length - 2)) return refuse(ends);
  }
}

Measured read_jpeg(const FileBytes& file) {
  Cursor c(file);
  return jpeg_at(c);
}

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

Measured read_dds(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[20];
  if (!c.read(h, sizeof h) || std::memcmp(h, "DDS ", 4) != 0) return {};
  return sized(le32(h + 16), le32(h + 12), 32);
}

Measured read_sgi(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[12];
  if (!c.read(h, sizeof h) || be16(h) != 474) return {};
  const unsigned channels = std::max(1u, be16(h + 10)), bytes_per_channel = std::max(1u, unsigned{h[3]});
  return sized(be16(h + 6), be16(h + 8), 8 * channels * bytes_per_channel);
}

// Bits a JPEG 2000 sample of the given precision costs: the decoder's 32-bit integer, and the
// 8- or 16-bit sample FreeImage makes of it while that is still held.
unsigned j2k_sample_bits(unsigned precision) { return 32 + (precision > 8 ? 16 : 8); }

// JPEG 2000 codestream: SOC, then SIZ with each component's precision.
Measured j2k_at(Cursor& c) {
  unsigned char h[42];  // SOC, SIZ marker, Lsiz, Rsiz, Xsiz .. YTOsiz, Csiz
  if (!c.read(h, sizeof h)) return refuse("the file ends inside its SIZ segment");
  if (be16(h) != 0xFF4F || be16(h + 2) != 0xFF51) return refuse("its codestream does not begin with SOC and SIZ");
  const uint64_t x = be32(h + 8), y = be32(h + 12), x0 = be32(h + 16), y0 = be32(h + 20);
  const unsigned components = be16(h + 40);
  if (x0 >= x || y0 >= y || components == 0)
    return refuse("its SIZ segment describes no pixels (" + std::to_string(x) + " x " + std::to_string(y) +
                  " from " + std::to_string(x0) + ", " + std::to_string(y0) + ", " + std::to_string(components) +
                  " components)");
  unsigned bits = 0;
  for (unsigned i = 0; i < components; ++i) {
    unsigned char component[3];  // precision and sign, sampling
    if (!c.read(component, sizeof component)) return refuse("the file ends inside its SIZ segment");
    bits += j2k_sample_bits((component[0] & 0x7Fu) + 1);
  }
  return sized(x - x0, y - y0, bits);
}

Measured read_j2k(const FileBytes& file) {
  Cursor c(file);
  return j2k_at(c);
}

// One box of a JP2 file: [content, end) within the limit, or false when it cannot be.
struct Box {
  uint32_t type = 0;
  uint64_t content = 0, end = 0;
};
bool read_box(Cursor& c, uint64_t at, uint64_t limit, Box* box) {
  c.seek(at);
  uint32_t length = 0;
  if (!c.u32(&length) || !c.u32(&box->type)) return false;
  uint64_t size = length;
  box->content = at + 8;
  if (length == 1) {  // a 64-bit length follows
    uint32_t hi = 0, lo = 0;
    if (!c.u32(&hi) || !c.u32(&lo)) return false;
    size = (uint64_t{hi} << 32) | lo;
    box->content = at + 16;
  } else if (length == 0) {  // up to the end
    size = limit - at;
  }
  if (size < box->content - at || size > limit - at) return false;
  box->end = at + size;
  return true;
}

// JP2: the header box's ihdr and the codestream's SIZ, the larger of the two.
Measured read_jp2(const FileBytes& file) {
  Cursor c(file);
  Measured m;
  Box box;
  for (uint64_t at = 0; at < file.size; at = box.end) {
    if (!read_box(c, at, file.size, &box)) return refuse("a box runs past the end of the file");
    if (box.type == tag("jp2h")) {
      Box child;
      for (uint64_t in = box.content; in < box.end; in = child.end) {
        if (!read_box(c, in, box.end, &child)) return refuse("a box runs past the end of its header box");
        unsigned char h[11];  // height, width, components, bits a component
        if (child.type != tag("ihdr")) continue;
        if (child.end - child.content < sizeof h || !c.read(h, sizeof h)) return refuse("its ihdr box is cut short");
        const unsigned precision = h[10] == 0xFF ? 16 : (h[10] & 0x7Fu) + 1;  // 0xFF: per component
        grow(&m, DescribedSize{be32(h + 4), be32(h), std::max(1u, be16(h + 8)) * j2k_sample_bits(precision)});
      }
    } else if (box.type == tag("jp2c")) {
      c.seek(box.content);
      const Measured code = j2k_at(c);
      if (!code.known) return code;
      grow(&m, code.size);
      return m;
    }
  }
  return refuse("it holds no codestream box");
}

// The JPEG stream a JNG keeps in its JDAT chunks, read as one: the chunks from first up to IEND,
// walked forward again from the start only when a read goes back.
FileBytes jdat_stream(const FileBytes& file, uint64_t first) {
  struct Walk {
    uint64_t next = 0;     // the chunk after the current one
    uint64_t logical = 0;  // where the current JDAT's data lies in the stream
    uint64_t data = 0;     // and in the file
    uint64_t length = 0;
    bool ended = false;
  };
  auto walk = std::make_shared<Walk>();
  walk->next = first;
  FileBytes stream;
  stream.size = file.size;
  stream.read_at = [file, first, walk](uint64_t offset, void* out, size_t n) -> size_t {
    size_t got = 0;
    while (got < n) {
      const uint64_t at = offset + got;
      if (at < walk->logical) *walk = Walk{first, 0, 0, 0, false};
      while (!walk->ended && at >= walk->logical + walk->length) {
        unsigned char h[8];
        walk->logical += walk->length;
        walk->length = 0;
        if (file.read_at(walk->next, h, sizeof h) != sizeof h || be32(h + 4) == tag("IEND")) {
          walk->ended = true;
          break;
        }
        const uint64_t data = walk->next + 8, length = be32(h);
        walk->next = data + length + 4;
        if (be32(h + 4) == tag("JDAT")) {
          walk->data = data;
          walk->length = length;
        }
      }
      if (walk->ended) break;
      const uint64_t in = at - walk->logical;
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n - got, walk->length - in));
      const size_t r = file.read_at(walk->data + in, static_cast<unsigned char*>(out) + got, k);
      got += r;
      if (r < k) break;
    }
    return got;
  };
  return stream;
}

// PNG depth of an IHDR: channels of its colour type times the bits of a sample.
unsigned png_bits(unsigned bit_depth, unsigned colour_type) {
  static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  return (colour_type < 7 ? std::max(1u, kChannels[colour_type]) : 4u) * bit_depth;
}

// MNG and JNG: chunks up to the first picture. FreeImage decodes the first embedded PNG (its
// IHDR) or the JPEG of the first JNG (its JDAT chunks, whose own frame header counts too).
Measured read_png_family(const FileBytes& file, const char (&signature)[9]) {
  Cursor c(file);
  unsigned char sig[8];
  if (!c.read(sig, sizeof sig) || std::memcmp(sig, signature, sizeof sig) != 0) return refuse("its signature is wrong");
  Measured m;
  for (uint64_t at = sizeof sig;;) {
    c.seek(at);
    uint32_t length = 0, type = 0;
    if (!c.u32(&length) || !c.u32(&type)) return m;
    if (type == tag("MEND") || type == tag("IEND")) return m;
    unsigned char h[16];
    if (type == tag("MHDR") && length == 28 && c.read(h, 8)) {
      grow(&m, DescribedSize{be32(h), be32(h + 4), 32});
    } else if (type == tag("IHDR")) {
      if (length != 13 || !c.read(h, 13)) return refuse("its IHDR chunk is not 13 bytes long");
      grow(&m, DescribedSize{be32(h), be32(h + 4), png_bits(h[8], h[9])});
      return m;
    } else if (type == tag("JHDR")) {
      if (length != 16 || !c.read(h, 16)) return refuse("its JHDR chunk is not 16 bytes long");
      grow(&m, DescribedSize{be32(h), be32(h + 4), 32});
      const FileBytes stream = jdat_stream(file, at + 12 + length);
      Cursor j(stream);
      const Measured jpeg = jpeg_at(j);
      if (!jpeg.problem.empty()) return refuse("its JDAT data: " + jpeg.problem);
      grow(&m, jpeg.size);
      return m;
    }
    at += uint64_t{12} + length;
  }
}

Measured read_mng(const FileBytes& file) { return read_png_family(file, "\x8aMNG\r\n\x1a\n"); }
Measured read_jng(const FileBytes& file) { return read_png_family(file, "\x8bJNG\r\n\x1a\n"); }

// The packed rows of a PBM body must all be there: FreeImage's reader spins for ever on a
// run-length code it rereads at the end of the file.
std::string pbm_rows_problem(Cursor& c, uint64_t width, uint64_t height, unsigned planes) {
  const uint64_t bits = planes > 8 ? 24 : 8;
  const uint64_t line = ((width * bits + 7) / 8 + 1) & ~uint64_t{1};
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t written = 0; written < line;) {
      const int code = c.byte();
      bool ok = code >= 0;
      if (ok && code < 128) {
        const uint64_t n = std::min<uint64_t>(code + 1, line - written);
        ok = c.skip(n);
        written += n;
      } else if (ok && code > 128) {
        ok = c.byte() >= 0;
        written += std::min<uint64_t>(257 - code, line - written);
      }
      if (!ok) return "its BODY data ends in row " + std::to_string(y + 1) + " of " + std::to_string(height);
    }
  }
  return {};
}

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
      if (packed && compression == 1 && image_size_problem(m.size.width, m.size.height, 32).empty()) {
        std::string why = pbm_rows_problem(c, width, height, planes);
        if (!why.empty()) return refuse(std::move(why));
      }
      return m;
    }
    at += uint64_t{8} + length + (length & 1u);
  }
}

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
      if (picture_opcode(opcode, &m, &why)) return why.empty() ? m : refuse(why);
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
        const Measured jpeg = jpeg_at(j);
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
};

Measured read_pict(const FileBytes& file) { return PictWalk(file).run(); }

// WBMP, which has no signature: type 0, its header fields and all the rows it promises.
bool multibyte(Cursor& c, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < 5; ++i) {
    const int b = c.byte();
    if (b < 0) return false;
    *value = *value << 7 | (static_cast<unsigned>(b) & 0x7Fu);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

Measured read_wbmp(const FileBytes& file) {
  Cursor c(file);
  const std::string cut = "its header is cut short";
  uint64_t type = 0, width = 0, height = 0;
  if (!multibyte(c, &type)) return refuse(cut);
  if (type != 0) return refuse("image type " + std::to_string(type) + " is unknown");
  const int fixed = c.byte();
  if (fixed < 0) return refuse(cut);
  for (int more = fixed & 0x80; more != 0;) {
    const int ext = c.byte();
    if (ext < 0) return refuse(cut);
    more = ext & 0x80;
    uint64_t ignored = 0;
    if ((ext & 0x60) == 0x00 && !multibyte(c, &ignored)) return refuse(cut);
    if ((ext & 0x60) == 0x60) c.skip(((static_cast<unsigned>(ext) & 0x70u) >> 4) + (static_cast<unsigned>(ext) & 0x0Fu));
  }
  if (!multibyte(c, &width) || !multibyte(c, &height)) return refuse(cut);
  if (width > 0xFFFF || height > 0xFFFF) return refuse("a side above 65535 pixels: " + size_text(width, height));
  const uint64_t need = (width + 7) / 8 * height, have = file.size - std::min(file.size, c.pos());
  if (have < need)
    return refuse("its " + size_text(width, height) + " need " + std::to_string(need) + " bytes of rows, the file has " +
                  std::to_string(have));
  return sized(width, height, 32);
}

// XBM, read line by line as FreeImage does: #defines of *_width and *_height before the array
// declaration, then the hex values. At the end of the file FreeImage's reader rereads a stale
// byte for ever, so every value the size needs must be there, each ended by another byte.
bool skip_spaces(const char*& p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  return *p != '\0';
}
bool literal(const char*& p, const char* word) {
  const size_t n = std::strlen(word);
  if (std::strncmp(p, word, n) != 0) return false;
  p += n;
  return true;
}
// "#define NAME VALUE": the name's part after its last '_' and the value.
bool xbm_define(const char* p, std::string* suffix, int64_t* value) {
  if (!literal(p, "#define") || !skip_spaces(p)) return false;
  const char* name = p;
  while (*p != '\0' && !(*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  const std::string token(name, p);
  if (!skip_spaces(p)) return false;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t{1} << 40);
  *value = negative ? -v : v;
  const size_t underscore = token.rfind('_');
  *suffix = underscore == std::string::npos ? token : token.substr(underscore + 1);
  return true;
}
// 10 for "static short NAME", 11 for "static char NAME" and "static unsigned char NAME", else 0.
int xbm_declaration(const char* p) {
  if (!literal(p, "static")) return 0;
  skip_spaces(p);
  int version = 0;
  if (literal(p, "short")) {
    version = 10;
  } else if (literal(p, "char")) {
    version = 11;
  } else if (literal(p, "unsigned")) {
    skip_spaces(p);
    if (!literal(p, "char")) return 0;
    version = 11;
  }
  return version != 0 && skip_spaces(p) ? version : 0;
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How many values the data holds, up to need; -1 when a value is not one FreeImage takes
// (its reader stops there with an error).
int64_t xbm_values(Cursor& c, int version, int64_t need) {
  if (version == 10) {  // "0x" and four digits a short, two bytes each
    for (int64_t bytes = 0; bytes < need; bytes += 2) {
      int b = c.byte();
      while (b >= 0 && b != 'x') b = c.byte();
      unsigned char d[4];
      if (b < 0 || !c.read(d, 4)) return bytes;
      for (unsigned char x : d)
        if (hex_digit(x) < 0) return -1;
    }
    return need;
  }
  for (int64_t bytes = 0; bytes < need; ++bytes) {
    int b = c.byte();
    while (b >= 0 && hex_digit(b) < 0) b = c.byte();
    if (b < 0) return bytes;
    int value = hex_digit(b);
    for (;;) {
      b = c.byte();
      if (b < 0) return bytes;
      if (hex_digit(b) >= 0) {
        value = value << 4 | hex_digit(b);
        if (value >= 256) return -1;
      } else if (b == 'x' || b == 'X') {
        if (value != 0) return -1;
      } else {
        break;
      }
    }
  }
  return need;
}

Measured read_xbm(const FileBytes& file) {
  Cursor c(file);
  int64_t width = -1, height = -1;
  int version = 0;
  std::string line;
  while (version == 0) {
    line.clear();
    for (int b = 0; line.size() < 511 && b != '\n';) {
      b = c.byte();
      if (b < 0) break;
      line += static_cast<char>(b);
    }
    if (line.empty()) return refuse("it holds no array declaration");
    if (std::strlen(line.c_str()) == 511) return refuse("a line is longer than 510 characters");
    std::string suffix;
    int64_t value = 0;
    if (xbm_define(line.c_str(), &suffix, &value)) {
      if (suffix == "width") width = value;
      if (suffix == "height") height = value;
      continue;
    }
    version = xbm_declaration(line.c_str());
  }
  if (width < 0 || height < 0)
    return refuse("its width and height are not both defined (" + std::to_string(width) + " x " +
                  std::to_string(height) + ")");
  // A size refused anyway needs no count of its data.
  if (!image_size_problem(width, height, 32).empty()) return sized(width, height, 32);
  const int64_t padding = version == 10 && width % 16 >= 1 && width % 16 <= 8 ? 1 : 0;
  const int64_t need = ((width + 7) / 8 + padding) * height;
  const int64_t values = xbm_values(c, version, need);
  if (values < 0) return refuse("its data holds a value that is not a byte in hex");
  if (values < need)
    return refuse("its data holds " + std::to_string(values) + " of the " + std::to_string(need) +
                  " values its " + size_text(width, height) + " need");
  return sized(width, height, 32);
}

// Koala pictures are always 320 x 200.
Measured read_koala(const FileBytes&) { return sized(320, 200, 32); }

struct TypeReader {
  FREE_IMAGE_FORMAT type;
  Measured (*read)(const FileBytes&);
};
constexpr TypeReader kReaders[] = {
    {FIF_JPEG, read_jpeg}, {FIF_GIF, read_gif},     {FIF_J2K, read_j2k},   {FIF_JP2, read_jp2},
    {FIF_MNG, read_mng},   {FIF_JNG, read_jng},     {FIF_IFF, read_iff},   {FIF_PICT, read_pict},
    {FIF_WBMP, read_wbmp}, {FIF_XBM, read_xbm},     {FIF_KOALA, read_koala}, {FIF_DDS, read_dds},
    {FIF_SGI, read_sgi},
};

}  // namespace

std::string size_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string image_size_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel) {
  if (width == 0 || height == 0) return "it has no pixels";
  if (width > kMaxImageSide || height > kMaxImageSide)
    return "a side above " + std::to_string(kMaxImageSide) + " pixels is refused";
  // Both sides are at most 2^15 here, so nothing below wraps.
  const uint64_t pixels = width * height;
  const uint64_t bytes = pixels * std::max(32u, bits_per_pixel) / 8;
  if (bytes > kMaxImageBytes)
    return "it would take " + mib(bytes) + ", more than the " + mib(kMaxImageBytes) + " allowed for one picture";
  return {};
}

std::string tga_header_problem(const unsigned char* h, size_t head_size, uint64_t file_size) {
  if (head_size < 18 || file_size < 18) return "the file is shorter than the 18-byte header";
  const unsigned id_length = h[0], cmap_type = h[1], image_type = h[2];
  const unsigned cmap_first = le16(h + 3), cmap_length = le16(h + 5), cmap_depth = h[7];
  const unsigned width = le16(h + 12), height = le16(h + 14), depth = h[16];
  const unsigned kind = image_type & 7u;  // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length coded
  if ((image_type & ~11u) != 0 || kind == 0 || kind > 3) return "image type " + std::to_string(image_type) + " is unknown";
  if (cmap_type > 1) return "colour-map type " + std::to_string(cmap_type) + " is unknown";
  if (kind == 1 && cmap_type != 1) return "a colour-mapped image without a colour map";
  uint64_t cmap_bytes = 0;
  if (cmap_type == 1) {
    if (cmap_depth != 15 && cmap_depth != 16 && cmap_depth != 24 && cmap_depth != 32)
      return "colour-map entries of " + std::to_string(cmap_depth) + " bits";
    if (cmap_length == 0 || cmap_first + cmap_length > 65536u) return "the colour map's first entry and length do not fit";
    cmap_bytes = uint64_t{cmap_length} * ((cmap_depth + 7u) / 8u);
  } else if (cmap_first != 0 || cmap_length != 0) {
    return "colour-map fields are set without a colour map";
  }
  const bool depth_ok = kind == 2 ? (depth == 15 || depth == 16 || depth == 24 || depth == 32) : (depth == 8 || depth == 16);
  if (!depth_ok) return std::to_string(depth) + " bits per pixel for image type " + std::to_string(image_type);
  if (width == 0 || height == 0) return "a width or height of 0";
  // The pixel data the header promises must be there: plain pixels in full, run-length coded
  // ones at the densest coding (one packet of a count and a pixel for every 128 pixels).
  const uint64_t pixel_bytes = (depth + 7u) / 8u;
  const uint64_t pixels = uint64_t{width} * height;
  const uint64_t least_data = (image_type & 8u) != 0 ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
  const uint64_t least = 18 + id_length + cmap_bytes + least_data;
  if (file_size < least)
    return "its " + std::to_string(width) + " x " + std::to_string(height) + " pixels need at least " +
           std::to_string(least) + " bytes, the file has " + std::to_string(file_size);
  return {};
}

FileBytes file_bytes_of(int fd) {
  FileBytes file;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) file.size = static_cast<uint64_t>(st.st_size);
  file.read_at = [fd](uint64_t offset, void* out, size_t n) -> size_t {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  return file;
}

FileBytes memory_bytes(const void* data, size_t size) {
  FileBytes file;
  file.size = size;
  file.read_at = [data, size](uint64_t offset, void* out, size_t n) -> size_t {
    if (offset >= size) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
    std::memcpy(out, static_cast<const unsigned char*>(data) + offset, k);
    return k;
  };
  return file;
}

Measured measure_image(FREE_IMAGE_FORMAT type, const FileBytes& file) {
  for (const TypeReader& reader : kReaders)
    if (reader.type == type) return reader.read(file);
  return {};
}

}  // namespace vorn
