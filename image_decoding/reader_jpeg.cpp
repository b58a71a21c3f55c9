// JPEG: the frame header and every scan after it, found by one walk over the markers.
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "image_reader_support.h"

namespace vorn::reading {
namespace {

bool is_frame_marker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool is_progressive(int m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }
bool is_lossless(int m) { return m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF; }
// SOF9 to SOF15: the arithmetic coder, which codes a block of one repeated value in far less than
// a bit (a flat 16384 x 16384 picture takes a few hundred bytes), so that its data has no floor.
bool is_arithmetic(int m) { return m >= 0xC9 && m <= 0xCF && m != 0xCC; }
bool is_restart(int m) { return m >= 0xD0 && m <= 0xD7; }
bool is_app(int m) { return m >= 0xE0 && m <= 0xEF; }

// An APP0 of JFIF or an APP14 of Adobe, which libjpeg reads for the colour space (at the least
// lengths it reads them at); the cursor is left where it was.
enum class Kept { none, jfif, adobe };
Kept kept_for_colours(Cursor& c, int marker, unsigned length) {
  const uint64_t at = c.pos();
  unsigned char id[5] = {};
  const bool read = c.read(id, sizeof id);
  c.seek(at);
  if (!read) return Kept::none;
  if (marker == 0xE0 && length >= 16 && std::memcmp(id, "JFIF\0", 5) == 0) return Kept::jfif;
  if (marker == 0xEE && length >= 14 && std::memcmp(id, "Adobe", 5) == 0) return Kept::adobe;
  return Kept::none;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t round_up(uint64_t a, uint64_t b) { return ceil_div(a, b) * b; }

// The work of a file is bounded by what the standard (ITU T.81) allows, not by a count: a
// sequential JPEG codes each component in one scan; a progressive one sends each bit of each
// coefficient of each component once (G.1.1.1: a component's first DC scan comes before its AC
// scans; the first scan of a band, Ah = 0, sends its coefficients down to bit Al; each later scan
// refines them by one bit, from Ah, the Al before it, to Ah - 1). T.81 allows Al from 0 to 13 in
// every progressive frame, whatever its samples' precision (Table B.3; libjpeg's encoder writes
// at most 10 for 8-bit samples, its decoder reads up to 13), so a coefficient takes at most 14
// scans and a progressive component is visited at most 64 x 14 = 896 times (libjpeg's own
// scripts have 6 to 10 scans). The 8000 empty scans that held a decode for 90 s sent the same
// bits again and again, which libjpeg only warns of; what the visits T.81 allows cost is the
// decoder's processor time to bound.
constexpr unsigned kTopBit = 13;

struct Component {
  unsigned id = 0, h = 1, v = 1;  // sampling factors
  uint64_t blocks = 0;            // 8 x 8 blocks of its own samples, as a scan of it alone codes them
  uint64_t held_blocks = 0;       // the blocks libjpeg keeps of it when it holds every coefficient
  bool coded = false;             // sequential: a scan has coded it
  // Progressive: the bit each coefficient has been sent down to (its Al), -1 before any scan.
  std::array<int8_t, 64> sent_to{};
};

struct Frame {
  int marker = 0;
  unsigned width = 0, height = 0;
  std::vector<Component> components;
  uint64_t mcus = 0;  // MCUs of an interleaved scan
  bool multiple_scans = false;
  // What the decode holds at its peak, per pixel: the picture FreeImage makes (8 bits a
  // component, 32 for CMYK at most) and, when libjpeg keeps every coefficient (a progressive
  // file, or one of several scans), 16 bits for each coefficient of each component at its own
  // sampling, in whole MCUs as libjpeg allocates them.
  unsigned bits_per_pixel() const {
    const uint64_t pixels = uint64_t{width} * height;
    uint64_t bytes = pixels * std::min<uint64_t>(components.size(), 4);
    if (multiple_scans)
      for (const Component& k : components) bytes += k.held_blocks * 64 * 2;
    return static_cast<unsigned>(ceil_div(bytes * 8, pixels));
  }
};

// The next marker: stray bytes between segments are skipped, as the decoder does, and fill bytes.
// Stray bytes are searched a large piece at a time: a file can hold gigabytes of them.
int next_marker(Cursor& c) {
  std::vector<unsigned char> piece;
  for (int m = c.byte(); m >= 0; m = c.byte()) {
    if (m == 0xFF) {
      while (m == 0xFF) m = c.byte();
      return m;
    }
    if (piece.empty()) piece.resize(size_t{1} << 16);
    const uint64_t at = c.pos();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), c.left()));
    if (n == 0 || !c.read(piece.data(), n)) continue;
    const void* ff = std::memchr(piece.data(), 0xFF, n);
    if (ff != nullptr) c.seek(at + static_cast<uint64_t>(static_cast<const unsigned char*>(ff) - piece.data()));
  }
  return -1;
}

// The entropy-coded data of a scan from the cursor on: adds its bytes to *bytes (a stuffed
// 0xFF 0x00 is one byte of data, restart markers none) and returns the marker that ends it, or
// -1 when the file ends first. Read in pieces that grow from small, so that a file of many short
// scans is not read again a window at a time.
int entropy_coded_data(Cursor& c, uint64_t* bytes) {
  unsigned char piece[4096];
  size_t want = 64;
  bool after_ff = false;
  for (;; want = std::min(sizeof piece, want * 2)) {
    const uint64_t at = c.pos();
    size_t n = want;
    if (!c.read(piece, n)) {  // the file's last bytes
      for (n = 0; n < want; ++n) {
        const int b = c.byte();
        if (b < 0) break;
        piece[n] = static_cast<unsigned char>(b);
      }
      if (n == 0) return -1;
    }
    for (size_t i = 0; i < n;) {
      if (!after_ff) {
        const void* ff = std::memchr(piece + i, 0xFF, n - i);
        const size_t end = ff == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char*>(ff) - piece);
        *bytes += end - i;
        i = end + 1;
        after_ff = ff != nullptr;
        continue;
      }
      const unsigned char b = piece[i++];
      if (b == 0xFF) continue;  // fill before a marker
      after_ff = false;
      if (b == 0x00) {
        ++*bytes;
      } else if (!is_restart(b)) {
        c.seek(at + i);
        return b;
      }
    }
  }
}

// The frame header after its marker and length: size and components, the blocks each codes.
Measured read_frame(Cursor& c, int marker, unsigned length, Frame* f) {
  unsigned char h[6];  // precision, height, width, components
  if (length < 8 || !c.read(h, sizeof h)) return refuse("its frame header is cut short");
  f->marker = marker;
  f->height = be16(h + 1);
  f->width = be16(h + 3);
  const unsigned count = h[5];
  // A height of 0 is set later by a DNL marker, which the decoder refuses anyway.
  if (f->width == 0 || f->height == 0 || count == 0)
    return refuse("its frame header gives " + std::to_string(f->width) + " x " + std::to_string(f->height) +
                  " pixels of " + std::to_string(count) + " components");
  // FreeImage makes its bitmap 8 bits a component deep (CMYK it converts to RGB) and has libjpeg
  // write its rows into it: 5 to 10 components get an 8-bit bitmap, past which libjpeg writes; 2
  // a 16-bit one that is read as RGB 555. Such a file is valid, only not one that can be shown.
  if (count != 1 && count != 3 && count != 4) {
    const std::string why = count == 2   ? ", which FreeImage would read as RGB of 5 bits a colour"
                            : count <= 10 ? ", of which FreeImage's bitmap would hold one"
                                          : ", more than libjpeg decodes";
    Measured m = refuse("it is a JPEG of " + std::to_string(count) + " colour components" + why +
                        ": only JPEGs of 1, 3 or 4 can be shown");
    m.unshowable = true;
    return m;
  }
  if (length < 8 + 3 * count) return refuse("its frame header is cut short");
  unsigned hmax = 1, vmax = 1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char fields[3];  // id, sampling factors, quantisation table
    if (!c.read(fields, sizeof fields)) return refuse("its frame header is cut short");
    Component k;
    k.id = fields[0];
    k.h = fields[1] >> 4;
    k.v = fields[1] & 15u;
    k.sent_to.fill(-1);
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4)
      return refuse("its frame header gives component " + std::to_string(k.id) + " sampling factors of " +
                    std::to_string(k.h) + " x " + std::to_string(k.v));
    hmax = std::max(hmax, k.h);
    vmax = std::max(vmax, k.v);
    f->components.push_back(k);
  }
  if (!c.skip(length - 8 - 3 * count)) return refuse("its frame header is cut short");
  // As the decoder counts them: a component's samples cover the picture at its share of the
  // largest sampling factors; an MCU covers 8 x 8 samples of those. Held, a component's blocks
  // are rounded up to whole MCUs of it.
  f->mcus = ceil_div(f->width, 8 * hmax) * ceil_div(f->height, 8 * vmax);
  for (Component& k : f->components) {
    const uint64_t across = ceil_div(ceil_div(uint64_t{f->width} * k.h, hmax), 8);
    const uint64_t down = ceil_div(ceil_div(uint64_t{f->height} * k.v, vmax), 8);
    k.blocks = across * down;
    k.held_blocks = round_up(across, k.h) * round_up(down, k.v);
  }
  f->multiple_scans = is_progressive(marker);
  return {};
}

struct Scans {
  uint64_t count = 0;
  uint64_t coded_bytes = 0;  // entropy-coded bytes of the scans that must code each block they cover
};

// Why a progressive scan of the components given, of coefficients ss to se at successive
// approximation ah, al, is not one T.81 allows after the scans before it; empty when it is. Marks
// what it sends.
std::string progression_problem(Component* const* in_scan, int count, unsigned ss, unsigned se, unsigned ah,
                                unsigned al, uint64_t scan) {
  const std::string its_scan = "its scan " + std::to_string(scan);
  if (ss == 0 && se != 0)
    return its_scan + " codes the DC coefficient with AC coefficients up to " + std::to_string(se) +
           ": a progressive scan codes one or the other";
  if (ss > 0 && (se < ss || se > 63))
    return its_scan + " codes coefficients " + std::to_string(ss) + " to " + std::to_string(se);
  if (ss > 0 && count != 1)
    return its_scan + " codes AC coefficients of " + std::to_string(count) +
           " components: a progressive scan codes those of one";
  if (al > kTopBit)
    return its_scan + " codes down to bit " + std::to_string(al) + ", past bit " + std::to_string(kTopBit) +
           ", the highest T.81 allows";
  if (ah != 0 && al + 1 != ah)
    return its_scan + " refines coefficients from bit " + std::to_string(ah) + " to bit " + std::to_string(al) +
           ": a refinement adds one bit";
  for (int i = 0; i < count; ++i) {
    const Component& k = *in_scan[i];
    const std::string component = " of component " + std::to_string(k.id);
    if (ss > 0 && k.sent_to[0] < 0) return its_scan + " codes AC coefficients" + component + " before its DC scan";
    for (unsigned z = ss; z <= se; ++z) {
      const int sent = k.sent_to[z];
      if (ah == 0 ? sent < 0 : sent == static_cast<int>(ah)) continue;
      const std::string which = (z == 0 ? " the DC coefficient" : " coefficient " + std::to_string(z)) + component;
      if (ah == 0)
        return its_scan + " is a first scan of" + which + ", which earlier scans sent down to bit " +
               std::to_string(sent) + ": a bit sent twice";
      if (sent < 0) return its_scan + " refines" + which + ", which no earlier scan began";
      return its_scan + " refines" + which + " from bit " + std::to_string(ah) + ", where earlier scans left it at bit " +
             std::to_string(sent) + (sent <= static_cast<int>(al) ? ": a bit sent twice" : "");
    }
  }
  for (int i = 0; i < count; ++i)
    for (unsigned z = ss; z <= se; ++z) in_scan[i]->sent_to[z] = static_cast<int8_t>(al);
  return {};
}

// A scan header after its marker and length, then its entropy-coded data. Returns the marker
// after the data (-1: the file ends), or sets *why.
int read_scan(Cursor& c, unsigned length, Frame* f, Scans* scans, std::string* why) {
  const int count = c.byte();
  if (count < 0) return -1;
  if (count < 1 || count > 4 || length != 6u + 2u * static_cast<unsigned>(count)) {
    *why = "a scan header gives " + std::to_string(count) + " components in " + std::to_string(length) + " bytes";
    return -1;
  }
  Component* in_scan[4] = {};
  for (int i = 0; i < count; ++i) {
    unsigned char fields[2];  // component id, tables
    if (!c.read(fields, sizeof fields)) return -1;
    Component* k = nullptr;
    for (Component& any : f->components)
      if (any.id == fields[0]) k = &any;
    if (k == nullptr || std::find(in_scan, in_scan + i, k) != in_scan + i) {
      *why = "a scan names component " + std::to_string(fields[0]) + " twice, or one its frame does not have";
      return -1;
    }
    in_scan[i] = k;
  }
  unsigned char spectral[3];  // Ss, Se, Ah and Al
  if (!c.read(spectral, sizeof spectral)) return -1;

  if (scans->count == 0 && static_cast<size_t>(count) < f->components.size()) f->multiple_scans = true;
  ++scans->count;
  const bool progressive = is_progressive(f->marker);
  if (progressive) {
    *why = progression_problem(in_scan, count, spectral[0], spectral[1], spectral[2] >> 4, spectral[2] & 15u,
                               scans->count);
    if (!why->empty()) return -1;
  } else {
    for (int i = 0; i < count; ++i) {
      if (in_scan[i]->coded) {
        *why = "its scan " + std::to_string(scans->count) + " codes component " + std::to_string(in_scan[i]->id) +
               " again: a " + (is_lossless(f->marker) ? "lossless" : "sequential") +
               " JPEG codes each component in one scan";
        return -1;
      }
      in_scan[i]->coded = true;
    }
  }

  uint64_t bytes = 0;
  const int next = entropy_coded_data(c, &bytes);
  // Every block of a sequential scan, and of a progressive scan of DC coefficients, takes at
  // least one bit of Huffman code; a progressive scan of AC coefficients may code thousands in a
  // few.
  if (!progressive || spectral[0] == 0) scans->coded_bytes += bytes;
  return next;
}

// What the file holds against what its picture asks. Only a whole file, one that reaches its
// end-of-image marker, is held to the floor of its coding: libjpeg decodes a file cut short as far
// as it goes and fills in the rest, as FreeImage shows it, and arithmetic coding has no floor.
Measured judge(const Frame& f, const Scans& scans, bool whole) {
  Measured size = sized(f.width, f.height, f.bits_per_pixel());
  size.coding = is_arithmetic(f.marker) ? decoder::Coding::jpeg_arithmetic
                : f.multiple_scans      ? decoder::Coding::jpeg_progressive
                                        : decoder::Coding::jpeg;
  size.components = static_cast<unsigned>(f.components.size());
  // A picture too large is refused for its size, whatever its scans hold.
  if (!within_limits(f.width, f.height) || is_arithmetic(f.marker) || !whole) return size;
  // Every block of every component, in all scans together. Its whole share is asked, not
  // kCutShare's: only a whole file is held to it, and a bit a block is no guess at a coding's
  // densest but the least there is (every block such a scan codes takes a Huffman code, a bit at
  // least, or a refinement's bit).
  uint64_t blocks = 0;
  for (const Component& k : f.components) blocks += k.blocks;
  const Floor huffman{ceil_div(blocks, 8), "a bit for each of the " + std::to_string(blocks) +
                                               " blocks of 8 x 8 samples of its components, in " +
                                               (is_progressive(f.marker) ? "the scans of their DC coefficients" : "its scans")};
  return unless_refused(floor_problem(f.width, f.height, scans.coded_bytes, huffman), size);
}

}  // namespace

Measured jpeg_at(Cursor& c) {
  unsigned char soi[2];
  if (!c.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return refuse("it does not begin with a start-of-image marker");
  const std::string ends = "the file ends before its frame header";
  Frame f;
  Scans scans;
  bool framed = false, whole = false;
  // APPn and COM segments, which no pixel is made of but for the JFIF and Adobe ones before the
  // first scan (libjpeg takes the colour space from the last of each); those two are kept.
  std::vector<std::pair<uint64_t, uint64_t>> unneeded;
  size_t last_jfif = SIZE_MAX, last_adobe = SIZE_MAX;
  // One walk to the end-of-image marker, or to the file's end: a file cut short is decoded as
  // far as it goes. What follows a second frame header is counted too.
  for (int m = next_marker(c);; m = next_marker(c)) {
    while (m == 0xDA && framed) {
      unsigned length = 0;
      std::string why;
      m = c.u16(&length) ? read_scan(c, length, &f, &scans, &why) : -1;
      if (!why.empty()) return refuse(why);
    }
    if (m < 0) break;
    if (m == 0x00 || m == 0x01 || is_restart(m)) continue;  // no segment follows
    if (m == 0xD9) {
      if (!framed) return refuse("its end-of-image marker comes before any frame header");
      whole = true;
      break;
    }
    if (m == 0xD8) {
      if (!framed) return refuse("a second start-of-image marker comes before its frame header");
      continue;
    }
    if (m == 0xDA) return refuse("a scan comes before its frame header");
    const uint64_t segment = c.pos() - 2;
    unsigned length = 0;
    if (!c.u16(&length)) break;
    if (length < 2) return refuse("a segment gives a length of " + std::to_string(length));
    if (is_app(m) || m == 0xFE) {
      const Kept kept = scans.count == 0 ? kept_for_colours(c, m, length) : Kept::none;
      if (!c.skip(length - 2)) break;
      if (kept != Kept::none) (kept == Kept::jfif ? last_jfif : last_adobe) = unneeded.size();
      unneeded.emplace_back(segment, c.pos());
      continue;
    }
    if (is_frame_marker(m) && !framed) {
      const Measured frame = read_frame(c, m, length, &f);
      if (!frame.problem.empty()) return frame;
      // Too large to decode at all: no need to look further.
      if (!within_limits(f.width, f.height)) break;
      framed = true;
      continue;
    }
    if (!c.skip(length - 2)) break;
  }
  if (f.components.empty()) return refuse(ends);
  Measured m = judge(f, scans, whole);
  for (size_t i = unneeded.size(); i-- > 0;)
    if (i == last_jfif || i == last_adobe) unneeded.erase(unneeded.begin() + static_cast<std::ptrdiff_t>(i));
  m.left_out = std::move(unneeded);
  return m;
}

Measured read_jpeg(const FileBytes& file) {
  Cursor c(file);
  return jpeg_at(c);
}

// A JPEG inside another file: its segments are handed to FreeImage as they are.
Measured jpeg_inside(Cursor& c) {
  Measured m = jpeg_at(c);
  m.left_out.clear();
  return m;
}

}  // namespace vorn::reading
