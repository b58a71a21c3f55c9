// TIFF: the first directory (the picture FreeImage loads), and strips or tiles that hold enough
// for it at its coding's densest. The size itself is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// A classic TIFF read in its own byte order.
class Tiff {
 public:
  explicit Tiff(bool little) : little_(little) {}
  unsigned u16(const unsigned char* p) const { return little_ ? le16(p) : be16(p); }
  uint64_t u32(const unsigned char* p) const { return little_ ? le32(p) : be32(p); }

 private:
  bool little_;
};

// A field of a directory entry: its type, count and the 4 bytes that hold its values or where
// they lie.
struct Field {
  unsigned type = 0;
  uint64_t count = 0;
  unsigned char value[4] = {};
  bool present() const { return count > 0; }
  unsigned size() const { return type == 3 ? 2 : type == 4 ? 4 : 0; }  // SHORT or LONG
};

// The values of a SHORT or LONG array one after the other, read through a cursor of their own.
class Values {
 public:
  Values(const FileBytes& file, const Tiff& t, const Field& f) : t_(t), f_(f), c_(file, t.u32(f.value)) {}
  bool next(uint64_t* v) {
    unsigned char b[4];
    const unsigned n = f_.size();
    if (n == 0 || i_ >= f_.count) return false;
    if (f_.count * n <= 4) {
      std::memcpy(b, f_.value + i_ * n, n);
    } else if (!c_.read(b, n)) {
      return false;
    }
    ++i_;
    *v = n == 2 ? t_.u16(b) : t_.u32(b);
    return true;
  }

 private:
  const Tiff& t_;
  const Field& f_;
  Cursor c_;
  uint64_t i_ = 0;
};

// The first value of a field, in its entry or where the entry says; 0 when there is none.
uint64_t first_value(const FileBytes& file, const Tiff& t, const Field& f) {
  unsigned char b[4] = {};
  const unsigned n = f.size();
  if (n == 0 || f.count == 0) return 0;
  if (f.count * n <= 4) {
    std::memcpy(b, f.value, n);
  } else if (file.read_at(t.u32(f.value), b, n) != n) {
    return 0;
  }
  return n == 2 ? t.u16(b) : t.u32(b);
}

// Whether the JPEG stream of a strip or tile at `at` is arithmetic-coded: its frame header (SOF9
// to SOF15 but DHT's and JPG's codes), found behind the segments before it.
bool arithmetic_jpeg_at(const FileBytes& file, uint64_t at) {
  Cursor c(file, at);
  if (c.byte() != 0xFF || c.byte() != 0xD8) return false;
  for (int segments = 0; segments < 64; ++segments) {
    int marker = c.byte();
    while (marker == 0xFF) marker = c.byte();
    unsigned length = 0;
    if (marker < 0 || !c.u16(&length) || length < 2) return false;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker >= 0xC9;
    if (marker == 0xDA || !c.skip(length - 2) || c.byte() != 0xFF) return false;
    c.seek(c.pos() - 1);
  }
  return false;
}

// The least bytes of the picture's data by its compression tag, of the samples the file stores.
// The fax codings: an all-white row costs a byte in CCITT modified Huffman (its rows start on a
// byte) and a bit in T.4 and T.6 (the same changes as the row above). JPEG: a bit for every 8 x 8
// block of one component at least (a DC difference of 0), unless arithmetic-coded. PackBits: runs
// of 128 bytes in 2, which libtiff lets cross rows in a strip. Zstandard: a block of one repeated
// byte gives at most 128 KiB in 4 bytes; LZMA's range coder gives less for each of its bytes.
// Every other coding has no floor known here (JBIG, LERC, WebP, JPEG XL, SGI's LogLuv, old-style
// JPEG, and any a reader of ours does not know): a flat page of them takes a few hundred bytes.
Floor tiff_floor(unsigned compression, bool arithmetic, uint64_t width, uint64_t height, uint64_t raw) {
  switch (compression) {
    case 1: return raw_floor(raw);
    case 2: return floor_of(height, "a byte a row of modified Huffman");
    case 3:
    case 4: return floor_of((height + 7) / 8, "a bit a row of fax coding");
    case 5: return lzw_floor(raw, 8);
    case 7:
      if (arithmetic) return no_floor();
      return floor_of(((width + 7) / 8 * ((height + 7) / 8) + 7) / 8, "a bit an 8 x 8 block of JPEG");
    case 8:
    case 32909:
    case 32946: return deflate_floor(raw);
    case 32773: return byte_run_floor(raw, 128, 2, "PackBits runs of 128 bytes in 2");
    case 34925:
    case 50000: return floor_of(raw / 32768, "Zstandard's blocks of a repeated byte, 128 KiB in 4 bytes");
    default: return no_floor();
  }
}

// Why FreeImage's reader would write past the bitmap it makes for the samples the first directory
// gives, or hand on one its conversion reads past; empty when it would not. Its generic reader
// copies rows of the file's samples into a bitmap it made for another kind of pixel.
std::string tiff_samples_problem(uint64_t bits, uint64_t samples, uint64_t photometric, uint64_t planar,
                                 uint64_t format) {
  const std::string its = "its " + std::to_string(samples) + " samples of " + std::to_string(bits) + " bits a pixel";
  if (samples < 2) return {};
  if (photometric == 3 && (bits < 8 || format == 2 || format == 3))
    return its + " are of a palette picture; only an index, or unsigned 8-bit indices and alpha, can be decoded";
  if (bits < 8 && bits * samples >= 32) return its + " are too many below 8 bits to be decoded";
  if (photometric == 2 && samples == 2 && bits == 8 && planar != 2)
    return its + " are of an RGB picture, which needs 3 at least";
  if (format == 3 && planar == 2) return its + " are floats in planes of their own, which cannot be decoded";
  if (format == 3 && bits == 16 && photometric != 2)
    return its + " are 16-bit floats of no RGB picture, which cannot be decoded";
  return {};
}

// Bits a pixel of the bitmap FreeImage makes for the samples: its pixel type by SampleFormat, or
// by the samples alone when the tag is absent; a standard bitmap of them all else, none past 32
// bits. 0 when it makes none.
uint64_t freeimage_pixel_bits(uint64_t bits, uint64_t samples, uint64_t format, bool format_given) {
  const uint64_t depth = bits * samples;
  if (!format_given) {
    if (samples == 1 && (depth == 16 || depth == 32)) return depth;
    if (samples == 3 && depth == 48) return 48;
    if (samples >= 4 && bits == 16) return 64;  // 16-bit RGBA, whatever the count
  } else if (format == 1) {
    if ((depth == 16 && samples != 2) || (depth == 32 && samples != 4) || (depth == 48 && samples == 3) ||
        (depth == 64 && samples == 4))
      return depth;
  } else if (format == 2) {
    if ((depth == 16 && samples != 3) || depth == 32) return depth;
  } else if (format == 3) {
    if (depth == 32 || depth == 96) return depth;
    if (depth == 48 && samples == 3 && bits == 16) return 96;
    if (depth == 64) return samples == 2 ? 32 : 64;  // two floats make one
    if (depth >= 128) return 128;
  } else if (format == 6 && depth == 128) {
    return 128;
  }
  if (depth == 16 && samples == 2 && bits == 8) return 8;  // indices and alpha keep the indices
  return depth <= 32 ? depth : 0;
}

// Why FreeImage's tile reader would write past the bitmap it makes: it copies each tile's rows at
// their place in the file's row, as many bytes as the bitmap's row holds, so a row wider than the
// bitmap's runs past the top one. Pictures it reads by libtiff's RGBA interface (YCbCr, the Labs,
// LogLuv), or as indices and alpha, take other roads, and planes of their own are refused.
std::string tiff_tiles_problem(uint64_t bits, uint64_t samples, uint64_t photometric, uint64_t planar, uint64_t format,
                               bool format_given) {
  if (planar == 2 || photometric == 6 || (photometric >= 8 && photometric <= 10) || photometric == 32844 ||
      photometric == 32845 || ((photometric <= 1 || photometric == 3) && samples > 1 && bits == 8))
    return {};
  const uint64_t made = freeimage_pixel_bits(bits, samples, format, format_given);
  if (made == 0 || made >= bits * samples) return {};
  return "its " + std::to_string(samples) + " samples of " + std::to_string(bits) +
         " bits a pixel are in tiles, whose rows a bitmap of " + std::to_string(made) + " bits a pixel cannot hold";
}

}  // namespace

Measured read_tiff(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[8];
  if (!c.read(h, sizeof h) || (std::memcmp(h, "II*\0", 4) != 0 && std::memcmp(h, "MM\0*", 4) != 0)) return {};
  const Tiff t(h[0] == 'I');
  c.seek(t.u32(h + 4));
  unsigned char n[2];
  if (!c.read(n, 2)) return {};
  uint64_t width = 0, height = 0, bits = 1, samples = 1, compression = 1, planar = 1, photometric = 0, format = 1;
  bool tiled = false, format_given = false;
  unsigned sub_x = 2, sub_y = 2;  // YCbCr subsampling, 2 x 2 unless the file says
  Field offsets, counts;
  for (unsigned i = 0, entries = t.u16(n); i < entries; ++i) {
    unsigned char e[12];
    if (!c.read(e, sizeof e)) return {};
    Field f;
    f.type = t.u16(e + 2);
    f.count = t.u32(e + 4);
    std::memcpy(f.value, e + 8, 4);
    const unsigned id = t.u16(e);
    const uint64_t first =
        (id >= 256 && id <= 259) || id == 262 || id == 277 || id == 284 || id == 339 ? first_value(file, t, f) : 0;
    switch (id) {
      case 256: width = first; break;
      case 257: height = first; break;
      case 258: bits = first; break;
      case 259: compression = first; break;
      case 277: samples = first; break;
      case 262: photometric = first; break;
      case 284: planar = first; break;
      case 339:
        format = first;
        format_given = f.present();
        break;
      case 322:
      case 323: tiled = tiled || f.present(); break;
      case 530:
        if (f.type == 3 && f.count == 2) {
          sub_x = t.u16(f.value);
          sub_y = t.u16(f.value + 2);
        }
        break;
      case 273:
      case 324: offsets = f; break;
      case 279:
      case 325: counts = f; break;
      default: break;
    }
  }
  const std::string samples_problem = tiff_samples_problem(bits, samples, photometric, planar, format);
  if (!samples_problem.empty()) return refuse(samples_problem);
  if (tiled) {
    const std::string tiles_problem = tiff_tiles_problem(bits, samples, photometric, planar, format, format_given);
    if (!tiles_problem.empty()) return refuse(tiles_problem);
  }
  if (bits == 0 || bits > 64 || samples == 0 || samples > 64 ||
      !within_limits(width, height))
    return {};
  // The samples the file stores: rows of each sample apart when planar, YCbCr as its subsampled
  // blocks of luma and two chroma samples (a JPEG coding subsamples within its own stream).
  const bool separate = planar == 2 && samples > 1;
  uint64_t raw = separate ? (width * bits + 7) / 8 * height * samples : (width * bits * samples + 7) / 8 * height;
  if (photometric == 6 && samples == 3 && !separate && compression != 6 && compression != 7 && sub_x >= 1 &&
      sub_x <= 4 && sub_y >= 1 && sub_y <= 4) {
    const uint64_t block_bits = (uint64_t{sub_x} * sub_y + 2) * bits;
    raw = ((width + sub_x - 1) / sub_x * block_bits + 7) / 8 * ((height + sub_y - 1) / sub_y);
  }
  // Bytes the strips or tiles really hold: each counted within the file, all no more than it.
  // libtiff mends a single strip whose byte count is 0, or too small for its stored rows, by
  // taking the file's bytes after it: so are they counted here.
  uint64_t holds = 0, first_offset = 0;
  if (!offsets.present() || !counts.present()) {
    holds = file.size;
  } else {
    Values at(file, t, offsets), count(file, t, counts);
    bool first = true;
    for (uint64_t o = 0, k = 0; holds < file.size && at.next(&o) && count.next(&k); first = false) {
      if (first) first_offset = o;
      holds += std::min(k, bytes_after(file, o));
    }
    const bool one_strip = offsets.count == 1 && counts.count == 1;
    if (one_strip && (holds == 0 || (compression == 1 && holds < raw))) holds = bytes_after(file, first_offset);
    holds = std::min(holds, file.size);
  }
  const bool arithmetic = compression == 7 && offsets.present() && arithmetic_jpeg_at(file, first_offset);
  return floor_problem(width, height, holds, tiff_floor(static_cast<unsigned>(compression), arithmetic, width, height, raw));
}

}  // namespace vorn::reading
