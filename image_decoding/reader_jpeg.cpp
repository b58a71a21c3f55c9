// JPEG: the frame header and every scan after it, found by one walk over the markers.
#include <vector>

#include "image_reader_support.h"

namespace vorn::reading {
namespace {

bool is_frame_marker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool is_progressive(int m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }
bool is_restart(int m) { return m >= 0xD0 && m <= 0xD7; }

// The work a file may ask of the decoder, in visits of its blocks. A progressive decode visits
// every block of the components of each scan, even of a scan that holds no data, and in a scan
// that refines AC coefficients it also checks each coefficient of the scan's band in every block,
// at about an eighth of a visit each (measured: 32 such scans over 16384 x 16384 held a decode for
// 12 s, 32 empty ones for 1 s). libjpeg's own scripts ask for 15 to 22 visits of each block (10
// scans of a colour picture, 6 of a grey one), a sequential file for 1; 8000 empty scans over
// 16384 x 16384 asked for 8000 and held a decode for 90 s. 64 keeps the largest picture allowed
// within a few seconds more than its decode.
constexpr uint64_t kMaxVisits = 64;
// libjpeg's scripts give at most 60 scans (10 components); each scan costs the decoder a set-up.
constexpr uint64_t kMaxScans = 1000;

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

struct Component {
  unsigned id = 0, h = 1, v = 1;  // sampling factors
  uint64_t blocks = 0;            // 8 x 8 blocks of its own samples, as a scan of it alone codes them
};

struct Frame {
  int marker = 0;
  unsigned width = 0, height = 0;
  std::vector<Component> components;
  uint64_t mcus = 0;         // MCUs of an interleaved scan
  uint64_t pass_blocks = 0;  // blocks an interleaved scan of every component codes
  bool multiple_scans = false;
  unsigned bits_per_pixel() const {
    // A progressive decode, or one of several scans, keeps every coefficient (16 bits a sample)
    // while it writes the picture (8 bits a sample); a single scan decodes into the picture alone.
    return (multiple_scans ? 24u : 8u) * static_cast<unsigned>(components.size());
  }
};

// The next marker: stray bytes between segments are skipped, as the decoder does, and fill bytes.
int next_marker(Cursor& c) {
  int m = c.byte();
  while (m >= 0 && m != 0xFF) m = c.byte();
  while (m == 0xFF) m = c.byte();
  return m;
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
  if (length < 8 + 3 * count) return refuse("its frame header is cut short");
  unsigned hmax = 1, vmax = 1;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char fields[3];  // id, sampling factors, quantisation table
    if (!c.read(fields, sizeof fields)) return refuse("its frame header is cut short");
    Component k;
    k.id = fields[0];
    k.h = fields[1] >> 4;
    k.v = fields[1] & 15u;
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4)
      return refuse("its frame header gives component " + std::to_string(k.id) + " sampling factors of " +
                    std::to_string(k.h) + " x " + std::to_string(k.v));
    hmax = std::max(hmax, k.h);
    vmax = std::max(vmax, k.v);
    f->components.push_back(k);
  }
  if (!c.skip(length - 8 - 3 * count)) return refuse("its frame header is cut short");
  // As the decoder counts them: a component's samples cover the picture at its share of the
  // largest sampling factors; an MCU covers 8 x 8 samples of those.
  f->mcus = ceil_div(f->width, 8 * hmax) * ceil_div(f->height, 8 * vmax);
  for (Component& k : f->components) {
    k.blocks = ceil_div(ceil_div(uint64_t{f->width} * k.h, hmax), 8) * ceil_div(ceil_div(uint64_t{f->height} * k.v, vmax), 8);
    f->pass_blocks += f->mcus * k.h * k.v;
  }
  f->multiple_scans = is_progressive(marker);
  return {};
}

struct Scans {
  uint64_t count = 0;
  uint64_t eighths = 0;  // eighths of block visits over all scans, counted up to just past the bound
  uint64_t coded_bytes = 0;  // entropy-coded bytes of the scans that must code each block they cover
};

// A scan header after its marker and length, then its entropy-coded data. Returns the marker
// after the data (-1: the file ends), or sets *why.
int read_scan(Cursor& c, unsigned length, Frame* f, Scans* scans, std::string* why) {
  const int count = c.byte();
  if (count < 0) return -1;
  if (count < 1 || count > 4 || length != 6u + 2u * static_cast<unsigned>(count)) {
    *why = "a scan header gives " + std::to_string(count) + " components in " + std::to_string(length) + " bytes";
    return -1;
  }
  const Component* in_scan[4] = {};
  for (int i = 0; i < count; ++i) {
    unsigned char fields[2];  // component id, tables
    if (!c.read(fields, sizeof fields)) return -1;
    const Component* k = nullptr;
    for (const Component& any : f->components)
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
  // A scan of one component codes its own blocks; an interleaved scan whole MCUs, padding too.
  uint64_t blocks = 0;
  for (int i = 0; i < count; ++i) blocks += count == 1 ? in_scan[i]->blocks : f->mcus * in_scan[i]->h * in_scan[i]->v;
  const unsigned ss = std::min(spectral[0], uint8_t{63}), se = std::min(spectral[1], uint8_t{63});
  const bool refines_ac = is_progressive(f->marker) && ss > 0 && (spectral[2] >> 4) != 0;
  const uint64_t per_block = 8 + (refines_ac && se >= ss ? se - ss + 1 : 0);
  scans->eighths = std::min(scans->eighths + blocks * per_block, 8 * (kMaxVisits + 1) * f->pass_blocks);

  uint64_t bytes = 0;
  const int next = entropy_coded_data(c, &bytes);
  // Every block of a sequential scan, and of a progressive scan of DC coefficients, takes at
  // least one bit; a progressive scan of AC coefficients may code thousands in a few.
  if (!is_progressive(f->marker) || spectral[0] == 0) scans->coded_bytes += bytes;
  return next;
}

// What the file holds against what its picture asks: the work of its scans, then the data.
Measured judge(const Frame& f, const Scans& scans) {
  const Measured size = sized(f.width, f.height, f.bits_per_pixel());
  // A picture too large is refused for its size, whatever its scans hold.
  if (!image_size_problem(f.width, f.height, f.bits_per_pixel()).empty()) return size;
  if (scans.eighths > 8 * kMaxVisits * f.pass_blocks)
    return refuse("its " + std::to_string(scans.count) + " scans ask the decoder to visit the " +
                  std::to_string(f.pass_blocks) + " blocks of its picture more than " + std::to_string(kMaxVisits) +
                  " times");
  if (scans.count > kMaxScans)
    return refuse("its " + std::to_string(scans.count) + " scans are more than the " + std::to_string(kMaxScans) +
                  " a picture is allowed");
  // All scans together, not each component's own: a file cut short before the scans of its
  // last components still decodes as far as it goes.
  uint64_t blocks = 0;
  for (const Component& k : f.components) blocks += k.blocks;
  if (scans.coded_bytes * 8 < blocks)
    return too_short_for(f.width, f.height, scans.coded_bytes, ceil_div(blocks, 8),
                         "a bit for each of the " + std::to_string(blocks) + " blocks of 8 x 8 samples of its components, in " +
                             (is_progressive(f.marker) ? "the scans of their DC coefficients" : "its scans"));
  return size;
}

}  // namespace

Measured jpeg_at(Cursor& c) {
  unsigned char soi[2];
  if (!c.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return refuse("it does not begin with a start-of-image marker");
  const std::string ends = "the file ends before its frame header";
  Frame f;
  Scans scans;
  bool framed = false;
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
      break;
    }
    if (m == 0xD8) {
      if (!framed) return refuse("a second start-of-image marker comes before its frame header");
      continue;
    }
    if (m == 0xDA) return refuse("a scan comes before its frame header");
    unsigned length = 0;
    if (!c.u16(&length)) break;
    if (length < 2) return refuse("a segment gives a length of " + std::to_string(length));
    if (is_frame_marker(m) && !framed) {
      const Measured frame = read_frame(c, m, length, &f);
      if (!frame.problem.empty()) return frame;
      // Too large to decode at all: no need to look further.
      if (!image_size_problem(f.width, f.height, f.bits_per_pixel()).empty()) break;
      framed = true;
      continue;
    }
    if (!c.skip(length - 2)) break;
  }
  if (f.components.empty()) return refuse(ends);
  return judge(f, scans);
}

Measured read_jpeg(const FileBytes& file) {
  Cursor c(file);
  return jpeg_at(c);
}

}  // namespace vorn::reading
