#include "jpeg_compressor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#define VORN_JPEG_INLINE inline __attribute__((always_inline))

namespace vorn::codec {

const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const uint8_t kStdLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

const uint8_t kStdChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

namespace {

// The standard Huffman tables: counts by code length 1..16, then the symbols.
const uint8_t kDcLuminanceBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChrominanceBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const uint8_t kAcLuminanceBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

const uint8_t kAcChrominanceBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

void SetHuffTable(JpegHuffTable* t, const uint8_t (&bits)[17], const uint8_t* values, size_t count) {
  std::memcpy(t->bits, bits, sizeof t->bits);
  std::memset(t->values, 0, sizeof t->values);
  std::memcpy(t->values, values, count);
  t->sent = false;
}

int SymbolCount(const JpegHuffTable& t) {
  int n = 0;
  for (int len = 1; len <= 16; ++len) n += t.bits[len];
  return std::min(n, 256);
}

// Number of bits of |v|: 0 for 0.
int Category(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return a ? 32 - __builtin_clz(a) : 0;
}

// Baseline Huffman tables have no codes beyond these categories.
constexpr int kMaxDcDiff = 2047;
constexpr int kMaxAc = 1023;

// The DC difference a block is coded with, and by which the prediction moves: clamped so
// that every difference has a code.
inline int DcDiff(int dc, int last_dc) { return std::clamp(dc - last_dc, -kMaxDcDiff, kMaxDcDiff); }

}  // namespace

void DeriveHuffTable(const JpegHuffTable& t, DerivedHuffTable* out) {
  std::memset(out, 0, sizeof *out);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.bits[len] && k < 256; ++i, ++k) {
      out->code[t.values[k]] = code++;
      out->size[t.values[k]] = static_cast<uint8_t>(len);
    }
    code <<= 1;
  }
}

void JpegCompressor::SetQuality(int quality, bool baseline) {
  quality = std::clamp(quality, 1, 100);
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  const uint8_t* std_tables[2] = {kStdLuminanceQuant, kStdChrominanceQuant};
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 64; ++i) {
      long v = (static_cast<long>(std_tables[t][i]) * scale + 50) / 100;
      v = std::clamp(v, 1L, baseline ? 255L : 32767L);
      quant[t].value[i] = static_cast<uint16_t>(v);
    }
    quant[t].sent = false;
  }
}

void JpegCompressor::StdHuffTables() {
  SetHuffTable(&dc_huff[0], kDcLuminanceBits, kDcValues, sizeof kDcValues);
  SetHuffTable(&ac_huff[0], kAcLuminanceBits, kAcLuminanceValues, sizeof kAcLuminanceValues);
  SetHuffTable(&dc_huff[1], kDcChrominanceBits, kDcValues, sizeof kDcValues);
  SetHuffTable(&ac_huff[1], kAcChrominanceBits, kAcChrominanceValues, sizeof kAcChrominanceValues);
}

void JpegCompressor::SetColorSpace(JpegColorSpace space) {
  jpeg_color_space = space;
  write_jfif = true;
  num_components = 3;
  const JpegComponent layout[3] = {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  std::copy(std::begin(layout), std::end(layout), component);
}

void JpegCompressor::SetDefaults() {
  data_precision = 8;
  force_baseline = true;
  SetQuality(75, true);
  StdHuffTables();
  optimize_coding = false;
  progressive = false;
  arith_code = false;
  restart_interval = 0;
  jfif_major = 1;
  jfif_minor = 1;
  density_unit = 0;
  x_density = y_density = 1;
  SetColorSpace(JpegColorSpace::ycbcr);
  for (auto& t : scaled_quant) std::fill(std::begin(t), std::end(t), int16_t{0});
  for (int c = 0; c < num_components; ++c) {
    const int q = component[c].quant_table;
    for (int i = 0; i < 64; ++i) scaled_quant[q][i] = static_cast<int16_t>(quant[q].value[i] * 8);
  }
}

void JpegCompressor::ComputeGeometry() {
  comps_in_scan = num_components;
  for (int c = 0; c < num_components; ++c) {
    JpegComponent& k = component[c];
    k.mcu_width = k.h_samp;
    k.mcu_height = k.v_samp;
    k.mcu_blocks = k.h_samp * k.v_samp;
    scan_component[c] = &k;
  }
  Ss = 0;
  Se = 63;
  Ah = Al = 0;
  mcus_per_row = (image_width + 15) / 16;
  mcu_rows = (image_height + 15) / 16;
  blocks_in_mcu = 0;
  for (int c = 0; c < num_components; ++c)
    for (int b = 0; b < component[c].mcu_blocks && blocks_in_mcu < kBlocksInMcu; ++b) mcu_membership[blocks_in_mcu++] = c;
}

void JpegCompressor::ResetEntropy() {
  put_buffer = 0;
  put_bits = 0;
  std::fill(std::begin(last_dc), std::end(last_dc), 0);
  last_restart_written = 0;
}

void JpegCompressor::SetOutput(uint8_t* buffer, uint32_t capacity) {
  out_start = cursor = buffer;
  out_capacity = buffer ? capacity : 0;
  overflow = false;
}

void JpegCompressor::StartHuffPass() {
  for (int c = 0; c < comps_in_scan; ++c) {
    const JpegComponent& k = *scan_component[c];
    if (!dc_derived[k.dc_table]) dc_derived[k.dc_table] = std::make_unique<DerivedHuffTable>();
    if (!ac_derived[k.ac_table]) ac_derived[k.ac_table] = std::make_unique<DerivedHuffTable>();
    DeriveHuffTable(dc_huff[k.dc_table], dc_derived[k.dc_table].get());
    DeriveHuffTable(ac_huff[k.ac_table], ac_derived[k.ac_table].get());
  }
  std::fill(std::begin(last_dc), std::end(last_dc), 0);
  put_buffer = 0;
  put_bits = 0;
}

void JpegCompressor::WriteFileHeader() {
  PutMarker(0xD8);  // SOI
  if (!write_jfif) return;
  PutMarker(0xE0);  // APP0
  Put16(16);
  for (uint8_t b : {'J', 'F', 'I', 'F', '\0'}) PutByte(b);
  PutByte(jfif_major);
  PutByte(jfif_minor);
  PutByte(density_unit);
  Put16(x_density);
  Put16(y_density);
  PutByte(0);  // no thumbnail
  PutByte(0);
}

void JpegCompressor::WriteDqt(int index) {
  JpegQuantTable& t = quant[index];
  if (t.sent) return;
  PutMarker(0xDB);
  Put16(67);
  PutByte(static_cast<uint8_t>(index));  // 8-bit values
  for (int k = 0; k < 64; ++k) PutByte(static_cast<uint8_t>(t.value[kZigZag[k]]));
  t.sent = true;
}

void JpegCompressor::WriteFrameHeader() {
  for (int c = 0; c < num_components; ++c) WriteDqt(component[c].quant_table);
  PutMarker(0xC0);  // SOF0: 8-bit baseline Huffman
  Put16(static_cast<unsigned>(8 + 3 * num_components));
  PutByte(static_cast<uint8_t>(data_precision));
  Put16(image_height);
  Put16(image_width);
  PutByte(static_cast<uint8_t>(num_components));
  for (int c = 0; c < num_components; ++c) {
    PutByte(static_cast<uint8_t>(component[c].id));
    PutByte(static_cast<uint8_t>(component[c].h_samp * 16 + component[c].v_samp));
    PutByte(static_cast<uint8_t>(component[c].quant_table));
  }
}

void JpegCompressor::WriteDht(int index, bool ac) {
  JpegHuffTable& t = ac ? ac_huff[index] : dc_huff[index];
  if (t.sent) return;
  const int count = SymbolCount(t);
  PutMarker(0xC4);
  Put16(static_cast<unsigned>(19 + count));
  PutByte(static_cast<uint8_t>(ac ? 16 + index : index));
  for (int len = 1; len <= 16; ++len) PutByte(t.bits[len]);
  for (int i = 0; i < count; ++i) PutByte(t.values[i]);
  t.sent = true;
}

void JpegCompressor::WriteScanHeader() {
  for (int c = 0; c < comps_in_scan; ++c) {
    WriteDht(scan_component[c]->dc_table, false);
    WriteDht(scan_component[c]->ac_table, true);
  }
  if (restart_interval != last_restart_written) {  // DRI
    PutMarker(0xDD);
    Put16(4);
    Put16(static_cast<unsigned>(restart_interval));
    last_restart_written = restart_interval;
  }
  PutMarker(0xDA);  // SOS
  Put16(static_cast<unsigned>(6 + 2 * comps_in_scan));
  PutByte(static_cast<uint8_t>(comps_in_scan));
  for (int c = 0; c < comps_in_scan; ++c) {
    PutByte(static_cast<uint8_t>(scan_component[c]->id));
    PutByte(static_cast<uint8_t>(scan_component[c]->dc_table * 16 + scan_component[c]->ac_table));
  }
  PutByte(static_cast<uint8_t>(Ss));
  PutByte(static_cast<uint8_t>(Se));
  PutByte(static_cast<uint8_t>(Ah * 16 + Al));
}

namespace {

// Zig-zag position of each natural (row-major) index.
const std::array<uint8_t, 64> kZigZagIndex = [] {
  std::array<uint8_t, 64> index{};
  for (int k = 0; k < 64; ++k) index[kZigZag[k]] = static_cast<uint8_t>(k);
  return index;
}();

// Bit n set where coefficient n (natural order) is not zero.
VORN_JPEG_INLINE uint64_t NonZeroMask(const int16_t* block) {
#if defined(__SSE2__)
  uint64_t zero = 0;
  const __m128i nil = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
    const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, nil), _mm_cmpeq_epi16(b, nil));
    zero |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(eq))} << (16 * i);
  }
  return ~zero;
#else
  uint64_t mask = 0;
  for (int n = 0; n < 64; ++n) mask |= uint64_t{block[n] != 0} << n;
  return mask;
#endif
}

// A word holds a 0xFF byte, which the file must follow with a stuffed 0.
bool HasFfByte(uint64_t w) {
  return ((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) != 0;
}

// The bits that code v in its category of nbits: v itself, or v - 1 for a negative v.
uint32_t ValueBits(int v, int nbits) {
  return static_cast<uint32_t>(v + (v >> 31)) & ((1u << nbits) - 1);
}

// Category and value bits of every value a symbol can carry, -2047..2047: the value
// bits above the low 4 bits that hold the category.
struct ValueCodes {
  uint16_t entry[2 * kMaxDcDiff + 1];
  uint16_t operator[](int v) const { return entry[v + kMaxDcDiff]; }
};
const ValueCodes kValueCodes = [] {
  ValueCodes t{};
  for (int v = -kMaxDcDiff; v <= kMaxDcDiff; ++v) {
    const int nbits = Category(v);
    t.entry[v + kMaxDcDiff] = static_cast<uint16_t>(ValueBits(v, nbits) << 4 | static_cast<uint32_t>(nbits));
  }
  return t;
}();

// Every symbol with its value bits is at most 16 + 11 bits: 64 of them, the bits
// still buffered and a stuffed 0 after every byte stay below this.
constexpr size_t kBlockWorstBytes = 2 * (64 * 27 + 64) / 8 + 16;

// A 64-bit buffer of coded bits, right-aligned, that hands whole 64-bit words to the
// writer built on it (its Flush) as they fill.
template <class Writer>
struct WordPacker {
  uint64_t buffer;  // its low 64 - free bits are coded bits not yet handed out
  int free;         // 1..64

  // `code` has no bits above `size`, which is at most 32.
  VORN_JPEG_INLINE void Put(uint32_t code, int size) {
    if (size < free) {
      buffer = (buffer << size) | code;
      free -= size;
      return;
    }
    // free <= size here, so neither shift reaches 64; the bits above the rest stay in
    // the buffer but lie outside its coded bits.
    const int rest = size - free;
    static_cast<Writer*>(this)->Flush((buffer << free) | (code >> rest));
    buffer = code;
    free = 64 - rest;
  }
};

}  // namespace

// The coded bits gather in a 64-bit buffer (right-aligned) and leave 64 at a time;
// up to 63 stay buffered between calls, written by the next ones or by the end of
// the pass. kRoomChecked: the output may fill, so every byte is checked; otherwise
// the caller has made sure the worst case of what it codes fits. The writer keeps
// its own cursor: stores through the output cannot then alias the compressor's.
template <bool kRoomChecked>
struct JpegCompressor::BitWriter : WordPacker<BitWriter<kRoomChecked>> {
  JpegCompressor& c;
  uint8_t* cursor;
  using WordPacker<BitWriter>::buffer;
  using WordPacker<BitWriter>::free;

  explicit BitWriter(JpegCompressor& compressor)
      : WordPacker<BitWriter>{compressor.put_buffer, 64 - compressor.put_bits}, c(compressor), cursor(compressor.cursor) {}
  ~BitWriter() {
    c.cursor = cursor;
    c.put_buffer = free == 64 ? 0 : buffer & (~uint64_t{0} >> free);
    c.put_bits = 64 - free;
  }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  void Store(uint8_t b) {
    if (!kRoomChecked || cursor < c.out_start + c.out_capacity)
      *cursor++ = b;
    else
      c.overflow = true;
  }
  void Byte(uint8_t b) {
    Store(b);
    if (b == 0xFF) Store(0);
  }
  void Flush(uint64_t w) {
    if (!kRoomChecked && !HasFfByte(w)) {
      const uint64_t be = __builtin_bswap64(w);
      std::memcpy(cursor, &be, 8);
      cursor += 8;
      return;
    }
    for (int k = 56; k >= 0; k -= 8) Byte(static_cast<uint8_t>(w >> k));
  }
  // Whole bytes out, fewer than 8 bits left.
  void Drain() {
    int bits = 64 - free;
    while (bits >= 8) {
      bits -= 8;
      Byte(static_cast<uint8_t>(buffer >> bits));
    }
    free = 64 - bits;
  }
};

void JpegCompressor::EmitBits(uint32_t code, int size) {
  if (size == 0) return;
  BitWriter<true> out(*this);
  out.Put(size < 32 ? code & ((1u << size) - 1) : code, size);
  out.Drain();
}

// Writes a segment's bits plainly, 64 at a time; the caller has made room for the
// worst case of what it codes.
struct JpegCompressor::SegmentWriter : WordPacker<SegmentWriter> {
  JpegSegment& s;
  uint8_t* cursor;

  explicit SegmentWriter(JpegSegment& segment)
      : WordPacker<SegmentWriter>{segment.buffer, segment.free}, s(segment), cursor(segment.bytes.data() + segment.used) {}
  ~SegmentWriter() {
    s.used = static_cast<size_t>(cursor - s.bytes.data());
    s.buffer = buffer;
    s.free = free;
  }
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  void Flush(uint64_t w) {
    const uint64_t be = __builtin_bswap64(w);
    std::memcpy(cursor, &be, 8);
    cursor += 8;
  }
};

void JpegSegment::Reset(const int (&dc)[4]) {
  used = 0;
  buffer = 0;
  free = 64;
  std::copy(std::begin(dc), std::end(dc), last_dc);
}

template <class Writer>
VORN_JPEG_INLINE void JpegCompressor::CodeBlock(Writer& out, const int16_t* block, int& last_dc_value,
                                                const DerivedHuffTable& dc, const DerivedHuffTable& ac) {
  // Out-of-range coefficients are clamped so that every symbol has a code.
  const int diff = DcDiff(block[0], last_dc_value);
  uint32_t value = kValueCodes[diff];
  uint32_t nbits = value & 15;
  out.Put((dc.code[nbits] << nbits) | value >> 4, dc.size[nbits] + static_cast<int>(nbits));
  last_dc_value += diff;

  // The non-zero AC coefficients in zig-zag order as bits, so that zero runs cost
  // nothing; only the non-zero ones are looked up, here where no coded bit waits on them.
  uint16_t zz[64];
  uint64_t nonzero = 0;
  for (uint64_t natural = NonZeroMask(block) & ~uint64_t{1}; natural; natural &= natural - 1) {
    const int n = __builtin_ctzll(natural);
    const int k = kZigZagIndex[n];
    zz[k] = kValueCodes[std::clamp<int>(block[n], -kMaxAc, kMaxAc)];
    nonzero |= uint64_t{1} << k;
  }
  int last = 0;
  while (nonzero) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    for (; run > 15; run -= 16) out.Put(ac.code[0xF0], ac.size[0xF0]);
    value = zz[k];
    nbits = value & 15;
    const uint32_t symbol = static_cast<uint32_t>(run << 4) + nbits;
    out.Put((ac.code[symbol] << nbits) | value >> 4, ac.size[symbol] + static_cast<int>(nbits));
  }
  if (last != 63) out.Put(ac.code[0x00], ac.size[0x00]);  // EOB
}

void JpegCompressor::EncodeBlock(const int16_t* block, int& last_dc_value, const DerivedHuffTable& dc,
                                 const DerivedHuffTable& ac) {
  if (!overflow && static_cast<size_t>(out_start + out_capacity - cursor) >= kBlockWorstBytes) {
    BitWriter<false> out(*this);
    CodeBlock(out, block, last_dc_value, dc, ac);
  } else {
    BitWriter<true> out(*this);
    CodeBlock(out, block, last_dc_value, dc, ac);
  }
}

void JpegCompressor::EncodeMcu(const int16_t* const blocks[kBlocksInMcu]) {
  if (overflow || static_cast<size_t>(out_start + out_capacity - cursor) < kBlocksInMcu * kBlockWorstBytes) {
    for (int b = 0; b < blocks_in_mcu; ++b) {
      const JpegComponent& k = component[mcu_membership[b]];
      EncodeBlock(blocks[b], last_dc[mcu_membership[b]], *dc_derived[k.dc_table], *ac_derived[k.ac_table]);
    }
    return;
  }
  BitWriter<false> out(*this);
  for (int b = 0; b < blocks_in_mcu; ++b) {
    const JpegComponent& k = component[mcu_membership[b]];
    CodeBlock(out, blocks[b], last_dc[mcu_membership[b]], *dc_derived[k.dc_table], *ac_derived[k.ac_table]);
  }
}

void JpegCompressor::EncodeMcu(JpegSegment& segment, const int16_t* const blocks[kBlocksInMcu]) const {
  // Plain bits never take more room than the worst case of stuffed ones.
  constexpr size_t kMcuWorstBytes = kBlocksInMcu * kBlockWorstBytes;
  if (segment.bytes.size() - segment.used < kMcuWorstBytes)
    segment.bytes.resize(std::max(2 * segment.bytes.size(), segment.used + 4 * kMcuWorstBytes));
  SegmentWriter out(segment);
  for (int b = 0; b < blocks_in_mcu; ++b) {
    const JpegComponent& k = component[mcu_membership[b]];
    CodeBlock(out, blocks[b], segment.last_dc[mcu_membership[b]], *dc_derived[k.dc_table], *ac_derived[k.ac_table]);
  }
}

void JpegCompressor::AdvanceDc(int (&dc)[4], const int16_t* const blocks[kBlocksInMcu]) const {
  for (int b = 0; b < blocks_in_mcu; ++b) {
    int& last = dc[mcu_membership[b]];
    last += DcDiff(blocks[b][0], last);
  }
}

namespace {

template <class Writer>
void PutSegment(Writer& out, const JpegSegment& s) {
  for (size_t i = 0; i < s.used; i += 4) {
    uint32_t be;
    std::memcpy(&be, s.bytes.data() + i, 4);
    out.Put(__builtin_bswap32(be), 32);
  }
  const int bits = 64 - s.free;
  const uint64_t rest = bits == 0 ? 0 : s.buffer & (~uint64_t{0} >> (64 - bits));
  if (bits > 32) out.Put(static_cast<uint32_t>(rest >> 32), bits - 32);
  if (bits > 0) out.Put(static_cast<uint32_t>(rest), std::min(bits, 32));
}

}  // namespace

void JpegCompressor::AppendSegment(const JpegSegment& segment) {
  // Every plain byte may become two, with what is buffered besides.
  if (!overflow && static_cast<size_t>(out_start + out_capacity - cursor) >= 2 * (segment.used + 8) + 16) {
    BitWriter<false> out(*this);
    PutSegment(out, segment);
  } else {
    BitWriter<true> out(*this);
    PutSegment(out, segment);
  }
}

void JpegCompressor::FinishPass() {
  {
    // Fill the last byte with 1-bits; what does not make a whole byte is dropped.
    BitWriter<true> out(*this);
    out.Put(0x7F, 7);
    out.Drain();
  }
  put_buffer = 0;
  put_bits = 0;
}

void JpegCompressor::WriteFileTrailer() { PutMarker(0xD9); }

}  // namespace vorn::codec
