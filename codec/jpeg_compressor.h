// The CPU half of the JPEG encoder: markers and baseline Huffman coding of
// quantised 8x8 blocks into a caller's buffer. One configuration: JFIF, Y Cb Cr
// 4:2:0, 8-bit, the standard tables at quality 75, one interleaved scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::codec {

enum class JpegColorSpace { unknown, ycbcr };

// The k-th coefficient in zig-zag order is natural (row-major) index kZigZag[k].
extern const uint8_t kZigZag[64];
// The quantisation tables of quality 50, natural order.
extern const uint8_t kStdLuminanceQuant[64];
extern const uint8_t kStdChrominanceQuant[64];

struct JpegComponent {
  int id = 0;
  int h_samp = 0;
  int v_samp = 0;
  int quant_table = 0;
  int dc_table = 0;
  int ac_table = 0;
  int mcu_width = 0;   // in blocks
  int mcu_height = 0;
  int mcu_blocks = 0;
};

struct JpegQuantTable {
  uint16_t value[64] = {};  // natural order
  bool sent = false;
};

struct JpegHuffTable {
  uint8_t bits[17] = {};  // bits[n]: number of codes of length n
  uint8_t values[256] = {};
  bool sent = false;
};

// Code word and length of every symbol; length 0 where a symbol has no code.
struct DerivedHuffTable {
  uint32_t code[256];
  uint8_t size[256];
};

// MCUs coded apart from the file as plain bits, without stuffed bytes, from given DC
// predictions: bands of one picture coded at the same time, then joined in order.
struct JpegSegment {
  std::vector<uint8_t> bytes;  // whole 64-bit words of coded bits, first bit on top
  size_t used = 0;             // bytes of `bytes` written
  uint64_t buffer = 0;         // its low 64 - free bits follow the written bytes
  int free = 64;
  int last_dc[4] = {};

  // Empty, to code from these DC predictions.
  void Reset(const int (&dc)[4]);
};

struct JpegCompressor {
  static constexpr int kMaxComponents = 3;
  static constexpr int kBlocksInMcu = 6;

  // Output.
  uint8_t* out_start = nullptr;
  uint32_t out_capacity = 0;
  uint8_t* cursor = nullptr;
  bool overflow = false;  // a byte did not fit: the file is incomplete

  // Image.
  uint32_t image_width = 0;
  uint32_t image_height = 0;
  int input_components = 3;
  JpegColorSpace in_color_space = JpegColorSpace::ycbcr;

  // Frame.
  int data_precision = 8;
  int num_components = 0;
  JpegColorSpace jpeg_color_space = JpegColorSpace::unknown;
  JpegComponent component[kMaxComponents];
  JpegQuantTable quant[4];
  int16_t scaled_quant[4][64] = {};  // quant x 8, for the quantiser
  JpegHuffTable dc_huff[4];
  JpegHuffTable ac_huff[4];

  // JFIF.
  bool write_jfif = false;
  uint8_t jfif_major = 1;
  uint8_t jfif_minor = 1;
  uint8_t density_unit = 0;
  uint16_t x_density = 1;
  uint16_t y_density = 1;

  // Settings.
  bool force_baseline = true;
  int restart_interval = 0;
  bool progressive = false;
  bool arith_code = false;
  bool optimize_coding = false;

  // Scan.
  int comps_in_scan = 0;
  const JpegComponent* scan_component[kMaxComponents] = {};
  int Ss = 0, Se = 63, Ah = 0, Al = 0;

  // MCU geometry.
  uint32_t mcus_per_row = 0;
  uint32_t mcu_rows = 0;
  int blocks_in_mcu = 0;
  int mcu_membership[kBlocksInMcu] = {};

  // Entropy state.
  uint64_t put_buffer = 0;  // the last put_bits coded bits (at most 63), right-aligned
  int put_bits = 0;
  int last_dc[4] = {};
  int last_restart_written = 0;
  std::unique_ptr<DerivedHuffTable> dc_derived[4];
  std::unique_ptr<DerivedHuffTable> ac_derived[4];

  void SetDefaults();
  void SetQuality(int quality, bool baseline);
  void StdHuffTables();
  void SetColorSpace(JpegColorSpace space);
  void ComputeGeometry();
  void ResetEntropy();
  void SetOutput(uint8_t* buffer, uint32_t capacity);
  void StartHuffPass();
  void WriteFileHeader();
  void WriteFrameHeader();
  void WriteScanHeader();
  // Six blocks of 64 coefficients in natural order: four luma, Cb, Cr.
  void EncodeMcu(const int16_t* const blocks[kBlocksInMcu]);
  // The same coding into a segment, from and to its DC predictions; reads the tables
  // only, so segments may be coded on several threads at once.
  void EncodeMcu(JpegSegment& segment, const int16_t* const blocks[kBlocksInMcu]) const;
  // The DC predictions after an MCU, as coding it would leave them.
  void AdvanceDc(int (&dc)[4], const int16_t* const blocks[kBlocksInMcu]) const;
  // Appends a segment's bits, stuffed, as if its MCUs had been coded here.
  void AppendSegment(const JpegSegment& segment);
  void FinishPass();
  void WriteFileTrailer();

  size_t BytesWritten() const { return static_cast<size_t>(cursor - out_start); }

  // Building blocks, public for the tests.
  void EmitBits(uint32_t code, int size);
  void EncodeBlock(const int16_t* block, int& last_dc_value, const DerivedHuffTable& dc, const DerivedHuffTable& ac);

 private:
  template <bool kRoomChecked>
  struct BitWriter;
  struct SegmentWriter;
  template <class Writer>
  static void CodeBlock(Writer& out, const int16_t* block, int& last_dc_value, const DerivedHuffTable& dc,
                        const DerivedHuffTable& ac);

  void PutByte(uint8_t b) {
    if (cursor < out_start + out_capacity)
      *cursor++ = b;
    else
      overflow = true;
  }
  void PutMarker(uint8_t code) {
    PutByte(0xFF);
    PutByte(code);
  }
  void Put16(unsigned v) {
    PutByte(static_cast<uint8_t>(v >> 8));
    PutByte(static_cast<uint8_t>(v));
  }
  void WriteDqt(int index);
  void WriteDht(int index, bool ac);
};

// Fills `out` from a table's counts and symbols (code words in canonical order).
void DeriveHuffTable(const JpegHuffTable& table, DerivedHuffTable* out);

}  // namespace vorn::codec
