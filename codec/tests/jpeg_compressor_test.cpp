// The JPEG compressor core: quality tables, the header segments byte for byte,
// and the Huffman coder checked against an independent decoder.
#include "jpeg_compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "jpeg_reader.h"

namespace vorn::codec::test {
namespace {

// A compressor set up for a picture of w x h with room for `capacity` bytes.
class Compressor : public ::testing::Test {
 protected:
  void Begin(uint32_t w, uint32_t h, size_t capacity = 1 << 16) {
    out_.assign(capacity, 0);
    c_.image_width = w;
    c_.image_height = h;
    c_.SetDefaults();
    c_.ComputeGeometry();
    c_.ResetEntropy();
    c_.SetOutput(out_.data(), static_cast<uint32_t>(out_.size()));
    c_.StartHuffPass();
  }
  void Headers() {
    c_.WriteFileHeader();
    c_.WriteFrameHeader();
    c_.WriteScanHeader();
  }
  std::vector<uint8_t> Written() const { return {out_.begin(), out_.begin() + c_.BytesWritten()}; }
  // Codes `mcus` MCUs of six blocks each from `in`, then ends the scan and the file.
  void CodeMcus(const std::vector<Block>& in, int mcus) {
    for (int m = 0; m < mcus; ++m) {
      const int16_t* six[6];
      for (int b = 0; b < 6; ++b) six[b] = in[6 * m + b].data();
      c_.EncodeMcu(six);
    }
    c_.FinishPass();
    c_.WriteFileTrailer();
  }
  // Codes one luma block against DC prediction 0 and finishes the byte.
  std::vector<uint8_t> CodeLumaBlock(const Block& b) {
    Begin(16, 16);
    int last = 0;
    c_.EncodeBlock(b.data(), last, *c_.dc_derived[0], *c_.ac_derived[0]);
    c_.FinishPass();
    return Written();
  }

  JpegCompressor c_;
  std::vector<uint8_t> out_;
};

TEST_F(Compressor, QualityScalesTheStandardTables) {
  c_.SetQuality(75, true);
  const uint16_t first_row[8] = {8, 6, 5, 8, 12, 20, 26, 31};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c_.quant[0].value[i], first_row[i]) << i;
  struct Case {
    int quality;
    uint16_t luma0, chroma_last;
  };
  for (const Case& k : {Case{1, 255, 255}, Case{50, 16, 99}, Case{100, 1, 1}, Case{0, 255, 255}, Case{200, 1, 1}}) {
    c_.SetQuality(k.quality, true);
    EXPECT_EQ(c_.quant[0].value[0], k.luma0) << k.quality;
    EXPECT_EQ(c_.quant[1].value[63], k.chroma_last) << k.quality;
  }
  c_.SetQuality(1, false);
  EXPECT_EQ(c_.quant[1].value[63], 4950) << "without baseline, values above 255 stay";
}

TEST_F(Compressor, DefaultsScaleTheTablesByEightForTheQuantiser) {
  Begin(16, 16);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(c_.scaled_quant[0][i], c_.quant[0].value[i] * 8);
    EXPECT_EQ(c_.scaled_quant[1][i], c_.quant[1].value[i] * 8);
  }
  EXPECT_EQ(c_.mcus_per_row, 1u);
  EXPECT_EQ(c_.blocks_in_mcu, 6);
}

TEST_F(Compressor, HeadersAreTheJfifBaselineSegments) {
  Begin(100, 37);
  Headers();
  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(Written(), &f, &error)) << error;
  std::vector<uint8_t> markers;
  for (const Segment& s : f.segments) markers.push_back(s.marker);
  EXPECT_EQ(markers, (std::vector<uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(f.segments[1].payload, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  const auto& dqt0 = f.segments[2].payload;
  ASSERT_EQ(dqt0.size(), 65u);
  EXPECT_EQ(std::vector<uint8_t>(dqt0.begin(), dqt0.begin() + 7), (std::vector<uint8_t>{0, 8, 6, 6, 7, 6, 5}));
  EXPECT_EQ(f.segments[3].payload[0], 1);
  EXPECT_EQ(f.segments[4].payload,
            (std::vector<uint8_t>{8, 0, 37, 0, 100, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  const uint8_t dht_ids[4] = {0x00, 0x10, 0x01, 0x11};
  const size_t dht_sizes[4] = {0x1F - 2, 0xB5 - 2, 0x1F - 2, 0xB5 - 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.segments[5 + i].payload[0], dht_ids[i]);
    EXPECT_EQ(f.segments[5 + i].payload.size(), dht_sizes[i]);
  }
  EXPECT_EQ(f.segments[9].payload, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST_F(Compressor, TablesAreWrittenOncePerFile) {
  Begin(16, 16);
  Headers();
  const size_t once = c_.BytesWritten();
  c_.WriteFrameHeader();
  c_.WriteScanHeader();
  // Only SOF0 (19 bytes) and SOS (14 bytes) again: no second DQT or DHT.
  EXPECT_EQ(c_.BytesWritten() - once, 19u + 14u);
}

// Blocks of the kinds that matter: flat, sparse with long zero runs, dense,
// the largest coefficients the baseline tables code, and random.
std::vector<Block> TestBlocks(int count) {
  std::vector<Block> blocks;
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    Block b{};
    switch (i % 6) {
      case 0:
        break;  // all zero
      case 1:
        b[0] = static_cast<int16_t>(i * 3 - 40);
        b[kZigZag[17]] = -5;  // a run of 16 zeros first: one ZRL
        b[kZigZag[63]] = 1;   // nonzero last coefficient: no EOB
        break;
      case 2:
        b[0] = 1023;
        b[1] = -1023;
        b[8] = 1023;
        b[kZigZag[40]] = 512;
        break;
      case 3:
        b[0] = -1024;
        for (int k = 1; k < 64; ++k) b[k] = static_cast<int16_t>(k % 2 ? k : -k);
        break;
      default:
        for (int k = 0; k < 64; ++k)
          if (rng() % 3 == 0) b[k] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
        break;
    }
    blocks.push_back(b);
  }
  return blocks;
}

TEST_F(Compressor, McusDecodeBackToTheirBlocks) {
  const int mcus = 12;  // 4 x 3 MCUs
  Begin(64, 48);
  Headers();
  const std::vector<Block> in = TestBlocks(6 * mcus);
  CodeMcus(in, mcus);
  ASSERT_FALSE(c_.overflow);
  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(Written(), &f, &error)) << error;
  EXPECT_TRUE(f.ends_with_eoi);
  std::vector<Block> out;
  ASSERT_TRUE(DecodeMcus(f, mcus, &out, &error)) << error;
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i]) << "block " << i;
}

// Blocks are coded without a check per byte while the worst case of a block fits, and
// byte by byte near the end of the buffer: both give the same bytes, and a buffer one byte
// short is filled to its last byte and reported.
TEST_F(Compressor, TheEndOfTheBufferChangesNoByte) {
  const int mcus = 12;
  const std::vector<Block> in = TestBlocks(6 * mcus);
  auto code = [&](size_t capacity) {
    Begin(64, 48, capacity);
    Headers();
    CodeMcus(in, mcus);
    return Written();
  };
  const std::vector<uint8_t> roomy = code(1 << 16);
  ASSERT_FALSE(c_.overflow);
  for (size_t capacity : {roomy.size(), roomy.size() - 1, roomy.size() / 2, size_t{700}}) {
    const std::vector<uint8_t> got = code(capacity);
    EXPECT_EQ(c_.overflow, capacity < roomy.size()) << capacity;
    ASSERT_EQ(got.size(), std::min(capacity, roomy.size())) << capacity;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), roomy.begin())) << capacity;
  }
}

// MCUs coded apart as segments, each from the DC predictions the MCUs before it leave,
// and joined in order give the file coding them in one run gives: whatever bit the
// joins fall on, with the stuffed bytes where the joined bits put them, with DC steps
// beyond the baseline range, and near the end of the buffer too.
TEST_F(Compressor, SegmentsJoinedInOrderGiveTheFileOfOneRun) {
  const int mcus = 12;
  std::vector<Block> in = TestBlocks(6 * mcus);
  // DC steps coding clamps, in the last luma block of an MCU and in a Cb block: the
  // predictions the next segments start from are then not these DCs.
  in[6 * 5 + 3][0] = 30000;
  in[6 * 6 + 4][0] = -30000;
  auto six = [&](int m, const int16_t* (&blocks)[6]) {
    for (int b = 0; b < 6; ++b) blocks[b] = in[6 * m + b].data();
  };
  auto whole = [&](size_t capacity) {
    Begin(64, 48, capacity);
    Headers();
    CodeMcus(in, mcus);
    return Written();
  };
  const std::vector<uint8_t> one_run = whole(1 << 16);
  ASSERT_FALSE(c_.overflow);
  const std::vector<std::vector<int>> splits = {{0, 12}, {0, 1, 12}, {0, 5, 6, 7, 12}, {0, 3, 4, 5, 9, 11, 12}};
  for (const std::vector<int>& split : splits) {
    for (size_t capacity : {size_t{1} << 16, one_run.size() - 1}) {
      Begin(64, 48, capacity);
      Headers();
      std::vector<JpegSegment> segments(split.size() - 1);
      int dc[4] = {};
      for (size_t s = 0; s + 1 < split.size(); ++s) {
        segments[s].Reset(dc);
        for (int m = split[s]; m < split[s + 1]; ++m) {
          const int16_t* blocks[6];
          six(m, blocks);
          c_.EncodeMcu(segments[s], blocks);
          c_.AdvanceDc(dc, blocks);
        }
      }
      for (const JpegSegment& segment : segments) c_.AppendSegment(segment);
      c_.FinishPass();
      c_.WriteFileTrailer();
      const std::vector<uint8_t> got = Written();
      SCOPED_TRACE(::testing::Message() << "segments " << segments.size() << ", capacity " << capacity);
      EXPECT_EQ(c_.overflow, capacity < one_run.size());
      ASSERT_EQ(got.size(), std::min(capacity, one_run.size()));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), one_run.begin()));
    }
  }
}

TEST_F(Compressor, CoefficientsBeyondBaselineAreClampedToDecodableCodes) {
  Begin(16, 16);
  Headers();
  Block big{};
  big[0] = 30000;
  big[1] = -30000;
  std::vector<Block> in(6, Block{});
  in[0] = big;
  const int16_t* six[6];
  for (int b = 0; b < 6; ++b) six[b] = in[b].data();
  c_.EncodeMcu(six);
  c_.FinishPass();
  c_.WriteFileTrailer();
  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(Written(), &f, &error)) << error;
  std::vector<Block> out;
  ASSERT_TRUE(DecodeMcus(f, 1, &out, &error)) << error;
  EXPECT_EQ(out[0][0], 2047);
  EXPECT_EQ(out[0][1], -1023);
  EXPECT_EQ(out[1][0], 0) << "the next block's DC follows what the decoder holds";
}

TEST_F(Compressor, BitLevelCases) {
  struct Case {
    const char* what;
    Block block;
    std::vector<uint8_t> bytes;
  };
  Block plus_one{}, minus_one{};
  plus_one[0] = 1;
  minus_one[0] = -1;
  // Luma DC: category 0 = 00, category 1 = 010; luma AC EOB = 1010; fill with 1s.
  const Case cases[] = {
      {"zero block: DC category 0 and EOB", Block{}, {0x2B}},  // 00 1010 11
      {"DC +1", plus_one, {0x5A}},  // 010 1 1010: byte-aligned, the fill bits go nowhere
      {"DC -1", minus_one, {0x4A}},  // 010 0 1010
  };
  for (const Case& k : cases) EXPECT_EQ(CodeLumaBlock(k.block), k.bytes) << k.what;
}

TEST_F(Compressor, CodedFfBytesAreStuffedAndMarkersAreNot) {
  Begin(16, 16);
  c_.EmitBits(0xFF, 8);
  c_.EmitBits(0x3, 2);
  c_.FinishPass();
  c_.WriteFileTrailer();
  EXPECT_EQ(Written(), (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xD9}));
}

TEST_F(Compressor, AFullBufferIsReportedNotOverrun) {
  Begin(16, 16, 40);
  Headers();
  EXPECT_TRUE(c_.overflow);
  EXPECT_EQ(c_.BytesWritten(), 40u);
}

}  // namespace
}  // namespace vorn::codec::test
