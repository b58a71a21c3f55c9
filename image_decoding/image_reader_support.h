// What the image readers share: byte order, a forward cursor over a file's bytes, and the
// results they give. Only the readers include this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_header_check.h"

namespace vorn::reading {

inline unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8u); }
inline unsigned be16(const unsigned char* p) { return (p[0] << 8u) | p[1]; }
inline uint64_t le32(const unsigned char* p) { return uint64_t{le16(p)} | (uint64_t{le16(p + 2)} << 16); }
inline uint32_t be32(const unsigned char* p) { return (uint32_t{be16(p)} << 16) | be16(p + 2); }

inline std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Forward reading of a FileBytes through a small window, so that byte-wise scans cost little.
// Every read past the end fails and leaves the position at most at the end.
class Cursor {
 public:
  explicit Cursor(const FileBytes& file, uint64_t at = 0) : file_(file), pos_(at) {}

  uint64_t pos() const { return pos_; }
  // Bytes from the position to the end of the file.
  uint64_t left() const { return file_.size - std::min(pos_, file_.size); }
  void seek(uint64_t at) { pos_ = at; }
  bool skip(uint64_t n) {
    pos_ = n > file_.size - std::min(pos_, file_.size) ? file_.size + 1 : pos_ + n;
    return pos_ <= file_.size;
  }
  bool read(void* out, size_t n) {
    // Nothing to copy, and out may be an empty vector's null data().
    if (n == 0) return pos_ <= file_.size;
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

inline Measured refuse(std::string why) {
  Measured m;
  m.problem = std::move(why);
  return m;
}
inline Measured sized(uint64_t width, uint64_t height, unsigned bits_per_pixel) {
  Measured m;
  m.known = true;
  m.size = DescribedSize{width, height, std::max(32u, bits_per_pixel)};
  return m;
}
// The larger of two sizes a decoder may allocate, side by side and in depth.
inline void grow(Measured* m, const DescribedSize& s) {
  if (!m->known) {
    *m = sized(s.width, s.height, s.bits_per_pixel);
    return;
  }
  m->size.width = std::max(m->size.width, s.width);
  m->size.height = std::max(m->size.height, s.height);
  m->size.bits_per_pixel = std::max(m->size.bits_per_pixel, s.bits_per_pixel);
}

// The least bytes a picture's pixel data can take: `bytes` at the densest its coding allows, of the
// samples the file itself stores (its own depth, channels, palette and subsampling, never what a
// decoder converts them to). `coding` names that coding in a refusal. A file must hold bytes /
// share of them: the readers ask a 1/64 share (kCutShare), so that a file cut short still loads
// as FreeImage loads it, while a few bytes that promise a large picture do not. A coding of no
// known floor (a code that skips pixels, or an entropy coder that codes a flat picture in almost
// nothing) has none: bytes is 0.
struct Floor {
  uint64_t bytes = 0;
  std::string coding;
  uint64_t share = 1;
};
inline constexpr uint64_t kCutShare = 64;
inline Floor floor_of(uint64_t bytes, std::string coding) { return {bytes, std::move(coding), kCutShare}; }
inline Floor no_floor() { return {}; }

// The one wording of a refusal for too few bytes of pixel data, whatever the type: `held` (what
// the bytes were counted in) holds `holds` bytes, less than the `share` of the `needs` bytes its
// coding (named by `coding`) needs at least for a width x height picture. It says neither that
// the file is cut short nor that its header is wrong: a complete file may be just that.
inline std::string data_floor_text(uint64_t width, uint64_t height, uint64_t holds, uint64_t needs,
                                   const std::string& coding, uint64_t share = 1,
                                   const std::string& held = "its pixel data") {
  return held + " of " + std::to_string(holds) + (holds == 1 ? " byte" : " bytes") + " is less than " +
         (share > 1 ? "1/" + std::to_string(share) + " of what" : "what") + " its coding needs for a " +
         std::to_string(width) + " x " + std::to_string(height) + " picture, at least " + std::to_string(needs) +
         " bytes (" + coding + ")";
}

// The refusal of a file whose bytes cannot hold the picture it promises: `holds` bytes where its
// width x height pixels need at least `needs` even at the densest coding its type allows.
inline Measured too_short_for(uint64_t width, uint64_t height, uint64_t holds, uint64_t needs,
                              const std::string& coding) {
  Measured m = refuse(data_floor_text(width, height, holds, needs, coding));
  m.below_floor = true;
  return m;
}

// Data stored as it is.
inline Floor raw_floor(uint64_t raw_bytes) { return floor_of(raw_bytes, "stored as it is"); }
// PackBits and ByteRun1 rows: two bytes give a run of at most 128, and no run crosses a row.
inline Floor packbits_floor(uint64_t rows, uint64_t row_bytes) {
  return floor_of(rows * ((row_bytes + 127) / 128) * 2, "PackBits runs of 128 bytes in 2");
}
// Byte runs that may cross rows: `run` bytes at most for `code` bytes (a count and a byte, or an
// escape, a count and a byte), and bytes below a full run as literals of a byte each where those
// cost less.
inline Floor byte_run_floor(uint64_t raw_bytes, uint64_t run, uint64_t code, const std::string& coding) {
  return floor_of(raw_bytes / run * code + std::min(raw_bytes % run, code), coding);
}
// Deflate (zlib): one code of a length of 258 and a distance, at best two bits, gives 258 bytes.
inline Floor deflate_floor(uint64_t raw_bytes) { return floor_of(raw_bytes / 1032, "deflate at 1032:1"); }
// LZW of variable-width codes from min_code_bits + 1 bits up to 12: the k-th code after a clear
// gives at most k bytes (each new entry is one byte longer than the longest before it), codes widen
// as the table grows, and once its 4096 entries are full every 12-bit code gives at most the
// longest of them.
inline Floor lzw_floor(uint64_t out_bytes, unsigned min_code_bits) {
  min_code_bits = std::clamp(min_code_bits, 1u, 11u);
  uint64_t bits = 0, entries = (uint64_t{1} << min_code_bits) + 2, longest = 1;
  unsigned width = min_code_bits + 1;
  for (uint64_t k = 1; out_bytes > 0; ++k) {
    if (entries >= 4096) {
      bits += (out_bytes + longest - 1) / longest * 12;
      break;
    }
    bits += width;
    out_bytes -= std::min(out_bytes, k);
    longest = k;
    if (k >= 2 && ++entries == (uint64_t{1} << width) && width < 12) ++width;
  }
  return floor_of((bits + 7) / 8, "LZW codes from " + std::to_string(min_code_bits + 1) + " bits");
}

// The refusal of a picture whose data holds less than its floor's share; empty when it holds
// enough, or when its coding has no floor. A share below 64 bytes is not asked: the picture is
// small enough to cost a decoder nothing, and a file of it cut short may end before its pixel
// data begins (in its colour map, say), as FreeImage still loads it.
inline Measured floor_problem(uint64_t width, uint64_t height, uint64_t holds, const Floor& floor) {
  const uint64_t share = std::max<uint64_t>(floor.share, 1), needs = floor.bytes / share;
  if (floor.bytes == 0 || holds >= needs || (share > 1 && needs < kCutShare)) return {};
  Measured m = refuse(data_floor_text(width, height, holds, floor.bytes, floor.coding, floor.share));
  m.below_floor = true;
  return m;
}
// A reader's measure, unless its floor refused the file.
inline Measured unless_refused(const Measured& refusal, const Measured& m) {
  return refusal.problem.empty() ? m : refusal;
}
// Whether a picture's floor is worth computing: a size the limits refuse is refused for that.
inline bool within_limits(uint64_t width, uint64_t height) { return image_size_problem(width, height).empty(); }
// The bytes of a file from `from` on, as a file of their own (a picture held inside another).
inline FileBytes tail_of(const FileBytes& file, uint64_t from) {
  from = std::min(from, file.size);
  return FileBytes{file.size - from, [file, from](uint64_t offset, void* out, size_t n) -> size_t {
                     return file.read_at(from + offset, out, n);
                   }};
}
// The bytes from `at` to the end of the file, none when at lies beyond it.
inline uint64_t bytes_after(const FileBytes& file, uint64_t at) { return file.size - std::min(file.size, at); }

// Run-length data cut short, as the decoder hands it to FreeImage, whose readers go on with stale
// bytes once the data ends: the file up to data_end (after its last whole run), `filler` zeros up
// to where its data begins (a file cut before it), then runs of black that end exactly at the
// picture's last byte, which `runs` hands to its callback a byte at a time.
template <typename Runs>
uint64_t black_runs_bytes(Runs runs) {
  uint64_t bytes = 0;
  runs([&](unsigned char) { ++bytes; });
  return bytes;
}
template <typename Runs>
Measured::Completion completed_with_black(uint64_t data_end, uint64_t filler, Runs runs) {
  Measured::Completion done{data_end, std::vector<unsigned char>(filler, 0)};
  done.tail.reserve(filler + black_runs_bytes(runs));
  runs([&](unsigned char b) { done.tail.push_back(b); });
  return done;
}

constexpr uint32_t tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// The readers, one a family of types; each reads only what the file holds, a bounded number of
// times. A type without a reader is measured by FreeImage's header-only read.
Measured jpeg_at(Cursor& c);  // a JPEG stream from the cursor on, a file of its own
Measured jpeg_inside(Cursor& c);  // one inside another file
Measured read_jpeg(const FileBytes& file);
Measured read_gif(const FileBytes& file);
Measured read_j2k(const FileBytes& file);
Measured read_jp2(const FileBytes& file);
Measured read_mng(const FileBytes& file);
Measured read_jng(const FileBytes& file);
Measured read_iff(const FileBytes& file);
Measured read_pict(const FileBytes& file);
Measured read_wbmp(const FileBytes& file);
Measured read_xbm(const FileBytes& file);
Measured read_xpm(const FileBytes& file);  // refusals alone: its size is FreeImage's
Measured read_koala(const FileBytes& file);
Measured read_dds(const FileBytes& file);
Measured read_sgi(const FileBytes& file);
Measured read_png(const FileBytes& file);
Measured read_bmp(const FileBytes& file);
Measured read_ico(const FileBytes& file);
Measured read_pnm(const FileBytes& file);
Measured read_pcx(const FileBytes& file);
Measured read_ras(const FileBytes& file);
Measured read_psd(const FileBytes& file);
Measured read_tiff(const FileBytes& file);
Measured read_tga(const FileBytes& file);  // its header checked by tga_header_problem first

}  // namespace vorn::reading
