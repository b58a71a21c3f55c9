/*
 * Reads a baseline JPEG back without any of the encoder's code: ParseJpeg splits the bytes into
 * segments up to SOS, takes the stuffed scan that follows, and notes whether EOI closes it.
 * DecodeMcus rebuilds the Huffman tables from the DHT payloads, then walks the scan with a
 * BitReader that undoes byte stuffing. It decodes each MCU as four luma and two chroma blocks,
 * placed in natural order through ZigZagOrder. It succeeds only when the requested MCUs use up the
 * scan exactly and the final byte is padded with 1-bits.
 */
#include "jpeg_reader.h"

namespace vorn::codec::test {
namespace {

// Zig-zag walk built from the diagonals, independently of the encoder's table.
std::array<int, 64> ZigZagOrder() {
  // Walks the 15 anti-diagonals and keeps the cells that fall inside the 8x8 block, so the first
  // six entries come out as 0, 1, 8, 16, 9, 2.
  std::array<int, 64> order{};
  int k = 0;
  for (int s = 0; s < 15; ++s) {
    for (int i = 0; i <= s; ++i) {
      const int row = s % 2 == 0 ? s - i : i;  // even diagonals run upwards
      const int col = s - row;
      if (row < 8 && col < 8) order[k++] = row * 8 + col;
    }
  }
  return order;
}

struct Huffman {
  // code length -> (code -> symbol)
  std::map<int, std::map<uint32_t, uint8_t>> codes;
};

class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& data) : data_(data) {}
  // Returns the next bit, most significant first; a 0xFF byte must be followed by a stuffed 0x00,
  // which is skipped, and running past the end of the data returns false.
  bool Bit(int* b) {
    if (bits_ == 0) {
      if (pos_ >= data_.size()) return false;
      byte_ = data_[pos_++];
      if (byte_ == 0xFF) {
        if (pos_ >= data_.size() || data_[pos_] != 0) return false;  // unstuffed 0xFF
        ++pos_;
      }
      bits_ = 8;
    }
    *b = (byte_ >> --bits_) & 1;
    return true;
  }
  bool Bits(int n, int* v) {
    int x = 0;
    for (int i = 0; i < n; ++i) {
      int b = 0;
      if (!Bit(&b)) return false;
      x = (x << 1) | b;
    }
    *v = x;
    return true;
  }
  // Extends the code one bit at a time and looks it up among the codes of that length; canonical
  // codes are prefix-free, so the first hit is the symbol, and no hit within 16 bits fails.
  bool Symbol(const Huffman& h, int* symbol) {
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
      int b = 0;
      if (!Bit(&b)) return false;
      code = (code << 1) | static_cast<uint32_t>(b);
      auto table = h.codes.find(len);
      if (table == h.codes.end()) continue;
      auto hit = table->second.find(code);
      if (hit != table->second.end()) {
        *symbol = hit->second;
        return true;
      }
    }
    return false;
  }
  // The bits left in the current byte, which the coder fills with 1s.
  int pending_bits() const { return bits_; }
  // The unread low bits of the current byte; with 3 bits left the mask is 0b111.
  int pending_value() const { return byte_ & ((1 << bits_) - 1); }
  size_t position() const { return pos_; }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
  uint8_t byte_ = 0;
  int bits_ = 0;
};

// Turns a category n and its n raw bits into a signed value: with n = 3, bits 5 give 5, and bits 2
// give 2 - 8 + 1 = -5.
int Extend(int v, int n) { return n == 0 ? 0 : (v < (1 << (n - 1)) ? v - (1 << n) + 1 : v); }

}  // namespace

bool ParseJpeg(const std::vector<uint8_t>& f, JpegFile* out, std::string* error) {
  *out = JpegFile{};
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) {
    *error = "no SOI";
    return false;
  }
  out->segments.push_back({0xD8, {}});
  size_t i = 2;
  while (i + 4 <= f.size()) {
    if (f[i] != 0xFF) {
      *error = "segment does not start with 0xFF at " + std::to_string(i);
      return false;
    }
    const uint8_t marker = f[i + 1];
    // Each length counts its own two bytes, so the payload runs from i + 4 to i + 2 + len, and the
    // next marker sits at i + 2 + len.
    const size_t len = (size_t{f[i + 2]} << 8) | f[i + 3];
    if (len < 2 || i + 2 + len > f.size()) {
      *error = "bad segment length";
      return false;
    }
    out->segments.push_back({marker, std::vector<uint8_t>(f.begin() + i + 4, f.begin() + i + 2 + len)});
    i += 2 + len;
    if (marker != 0xDA) continue;
    // Entropy-coded data runs to the first marker that is not a stuffed 0xFF.
    size_t end = i;
    while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0x00)) ++end;
    out->scan.assign(f.begin() + i, f.begin() + end);
    // EOI counts only when its marker is the file's last two bytes.
    out->ends_with_eoi = end + 2 == f.size() && f[end + 1] == 0xD9;
    if (out->ends_with_eoi) out->segments.push_back({0xD9, {}});
    return true;
  }
  *error = "no SOS";
  return false;
}

bool DecodeMcus(const JpegFile& file, int mcus, std::vector<Block>* blocks, std::string* error) {
  Huffman dc[4], ac[4];
  for (const Segment& s : file.segments) {
    if (s.marker != 0xC4) continue;
    size_t p = 0;
    while (p + 17 <= s.payload.size()) {
      const int cls = s.payload[p] >> 4, id = s.payload[p] & 15;
      Huffman& h = cls ? ac[id & 3] : dc[id & 3];
      h.codes.clear();
      size_t sym = p + 17;
      uint32_t code = 0;
      // Canonical codes: each symbol takes the next code, and the code doubles between lengths, so
      // a single code of length 2 is 00 and length 3 then starts at 010.
      for (int len = 1; len <= 16; ++len) {
        for (int n = 0; n < s.payload[p + len]; ++n) {
          if (sym >= s.payload.size()) {
            *error = "short DHT";
            return false;
          }
          h.codes[len][code++] = s.payload[sym++];
        }
        code <<= 1;
      }
      p = sym;
    }
  }
  const std::array<int, 64> zz = ZigZagOrder();
  const int component_of_block[6] = {0, 0, 0, 0, 1, 2};
  // DC values are differences from the previous block of the same component, with one predictor
  // per component across the whole scan.
  int pred[3] = {0, 0, 0};
  BitReader r(file.scan);
  for (int m = 0; m < mcus; ++m) {
    for (int b = 0; b < 6; ++b) {
      const int c = component_of_block[b];
      const Huffman& hd = dc[c ? 1 : 0];
      const Huffman& ha = ac[c ? 1 : 0];
      Block blk{};
      int cat = 0, v = 0;
      if (!r.Symbol(hd, &cat) || !r.Bits(cat, &v)) {
        *error = "bad DC code in MCU " + std::to_string(m);
        return false;
      }
      pred[c] += Extend(v, cat);
      blk[0] = static_cast<int16_t>(pred[c]);
      for (int k = 1; k < 64;) {
        int rs = 0;
        if (!r.Symbol(ha, &rs)) {
          *error = "bad AC code in MCU " + std::to_string(m);
          return false;
        }
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
          // A zero size with run 15 skips sixteen zeros; any other zero size ends the block.
          if (run == 15) {
            k += 16;
            continue;
          }
          break;  // EOB
        }
        k += run;
        if (k > 63 || !r.Bits(size, &v)) {
          *error = "AC run past the block";
          return false;
        }
        blk[zz[k++]] = static_cast<int16_t>(Extend(v, size));
      }
      blocks->push_back(blk);
    }
  }
  // These two checks make the call fail when mcus is smaller than the number of MCUs the scan
  // holds.
  if (r.pending_bits() > 0 && r.pending_value() != (1 << r.pending_bits()) - 1) {
    *error = "the last byte is not filled with 1-bits";
    return false;
  }
  if (r.position() != file.scan.size()) {
    *error = "coded data left after the last MCU";
    return false;
  }
  return true;
}

}  // namespace vorn::codec::test
