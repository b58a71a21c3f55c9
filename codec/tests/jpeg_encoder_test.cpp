// The JPEG encoder: files that decode to the picture, their segments, the road
// of each input kind, and errors that lose nothing.
#include "jpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "common/pixel_format.h"
#include "jpeg_reader.h"

namespace vorn::codec {

// Reaches the encoder's output_buffer from an interface pointer so a test can shrink it and then
// restore it; the static_cast holds only for encoders created as CJpeg, as the fixture's are.
class CJpegProbe {
 public:
  static std::vector<uint8_t>& Output(IVornVideoEncoder* encoder) {
    return static_cast<CJpeg*>(encoder)->output_buffer;
  }
};

namespace test {
namespace {

// What the encode callback saw: calls counts the deliveries, while picture_type and file keep only
// the most recent one, since each call overwrites them.
struct Received {
  int calls = 0;
  int picture_type = 0;
  std::vector<uint8_t> file;
};

// Matches the on_encoded signature; user is the Received that Configure passed as user_data, and
// the bytes are copied into file so tests can compare them after the call returns.
void OnEncoded(void* user, const unsigned char* data, int size, int picture_type) {
  auto* r = static_cast<Received*>(user);
  ++r->calls;
  r->picture_type = picture_type;
  r->file.assign(data, data + size);
}

// Each test gets a fresh CJpeg; SetUp requires Init to succeed before any test body runs, and
// TearDown checks that Release still succeeds after a test's refused calls.
class JpegEncoder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(enc_->Init(), 0); }
  void TearDown() override { EXPECT_EQ(enc_->Release(), 0); }

  // Configures rgb24 input of the given size with the callback wired to received_, and returns the
  // encoder's own result so tests can expect refusals as well as success.
  int Configure(uint32_t w, uint32_t h) {
    VideoEncoderParams p{};
    p.input_width = w;
    p.input_height = h;
    p.input_format = pixel_format_rgb24;
    p.on_encoded = &OnEncoded;
    p.user_data = &received_;
    return enc_->Configure(&p);
  }
  // Encodes into a 1 MiB buffer, passing its capacity in len and shrinking the vector to the
  // length the encoder writes back; a zero or negative len leaves an empty file instead of
  // wrapping to a huge size_t.
  std::vector<uint8_t> EncodeToFile(const vornImage& picture) {
    std::vector<uint8_t> file(1 << 20);
    int len = static_cast<int>(file.size());
    EXPECT_EQ(enc_->Encode(&picture, file.data(), &len), 0);
    file.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return file;
  }

  // Held through the interface so every call is made the way a caller of IVornVideoEncoder would
  // make it.
  IVornVideoEncoder* enc_ = new CJpeg;
  Received received_;
};

// A smooth picture with a different slope in every channel, so that a flip or a
// channel swap shows.
void Smooth(uint32_t w, uint32_t h, uint32_t x, uint32_t row, uint8_t* bgr) {
  // Blue rises with x, green with the row, and red falls with both; for a 16-wide picture x = 15
  // gives 40 + 2250 / 16 = 180, and red at the far corner of 16x16 is 200 - 3000 / 32 = 107, so
  // every channel stays inside 0..255 and the casts never wrap.
  bgr[0] = static_cast<uint8_t>(40 + 150 * x / w);
  bgr[1] = static_cast<uint8_t>(60 + 120 * row / h);
  bgr[2] = static_cast<uint8_t>(200 - 100 * (x + row) / (w + h));
}

// Lists the marker byte of each parsed segment in file order, SOI first and EOI last when the scan
// ends with it; a parse failure fails the calling test with the reader's message.
std::vector<uint8_t> Markers(const std::vector<uint8_t>& file) {
  JpegFile f;
  std::string error;
  EXPECT_TRUE(ParseJpeg(file, &f, &error)) << error;
  std::vector<uint8_t> m;
  for (const Segment& s : f.segments) m.push_back(s.marker);
  return m;
}

// 16x16 is exactly one MCU of four luma and two chroma blocks, so the whole scan must decode as a
// single MCU.
TEST_F(JpegEncoder, OneMcuPictureMakesACompleteFile) {
  ASSERT_EQ(Configure(16, 16), 0);
  const HostPicture host = MakeHostRgb24(16, 16, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(16, 16, x, r, p); });
  CsImage device;
  ASSERT_TRUE(UploadToDevice(host.image, &device));
  const std::vector<uint8_t> file = EncodeToFile(*device.get());
  // SOI, APP0, two DQT, SOF0, four DHT, SOS and EOI, in that order and nothing else.
  EXPECT_EQ(Markers(file), (std::vector<uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
  const std::vector<uint8_t> sof = {0xFF, 0xC0, 0, 17, 8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  // The frame header written out for a 16x16 three-component picture must appear verbatim
  // somewhere in the file.
  EXPECT_NE(std::search(file.begin(), file.end(), sof.begin(), sof.end()), file.end());
  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(file, &f, &error));
  std::vector<Block> blocks;
  // DecodeMcus also fails when bytes are left after the MCU or the last byte is not padded with
  // 1-bits, so this checks that the scan ends exactly where one MCU does.
  EXPECT_TRUE(DecodeMcus(f, 1, &blocks, &error)) << error;
  EXPECT_EQ(received_.calls, 1);
  EXPECT_EQ(received_.picture_type, 1);
  EXPECT_EQ(received_.file, file) << "the callback gets the same file as dst";
}

// One picture size and input road; device selects an uploaded copy over the host picture itself.
struct DecodeCase {
  const char* name;
  uint32_t w, h;
  bool device;
  uint32_t pitch;  // host rows; 0 = packed
};

// Mixes the fixture into the parameterised test, so each case gets its own encoder, Init and
// Release.
class JpegDecodes : public JpegEncoder, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(JpegDecodes, ToThePictureWithinTolerance) {
  const DecodeCase& k = GetParam();
  ASSERT_EQ(Configure(k.w, k.h), 0);
  const HostPicture host =
      MakeHostRgb24(k.w, k.h, [&](uint32_t x, uint32_t r, uint8_t* p) { Smooth(k.w, k.h, x, r, p); }, k.pitch);
  CsImage device;
  if (k.device) {
    ASSERT_TRUE(UploadToDevice(host.image, &device));
  }
  const std::vector<uint8_t> file = EncodeToFile(k.device ? *device.get() : host.image);

  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(file, &f, &error)) << error;
  std::vector<Block> blocks;
  // MCUs of 16x16 are counted with partial ones whole: 33x17 gives 3 * 2 = 6, and 1921x1081 gives
  // 121 * 68 = 8228.
  const int mcus = static_cast<int>(((k.w + 15) / 16) * ((k.h + 15) / 16));
  EXPECT_TRUE(DecodeMcus(f, mcus, &blocks, &error)) << error;

  DecodedJpeg out;
  ASSERT_TRUE(DecodeJpeg(file, &out));
  ASSERT_EQ(out.width, static_cast<int>(k.w));
  ASSERT_EQ(out.height, static_cast<int>(k.h));
  double sum = 0;
  int worst = 0;

  for (uint32_t r = 0; r < k.h; ++r) {
    // Host pictures are stored bottom-up: the file's first row is their last.
    const uint32_t stored = k.device ? r : k.h - 1 - r;
    for (uint32_t x = 0; x < k.w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Host bytes are indexed with line_size, so the padded case with a 64-byte pitch skips the
        // 16 bytes that follow each 48-byte row.
        const int d = std::abs(out.at(static_cast<int>(x), static_cast<int>(r))[c] -
                               host.bytes[size_t{stored} * host.image.line_size[0] + 3 * x + c]);
        sum += d;
        worst = std::max(worst, d);
      }
  }
  // The conversion truncates to integers, which darkens blue and red by about
  // 3 levels; quality 75 adds its own error.
  EXPECT_LT(sum / (3.0 * k.w * k.h), 4.5) << k.name;
  EXPECT_LE(worst, 20) << k.name << ": the edges of the last MCUs must not ring";
}

// The cases mix MCU-aligned and ragged sizes, a padded host pitch, and both roads at each of the
// larger sizes, so both the edge MCUs and both input paths are covered.
INSTANTIATE_TEST_SUITE_P(Pictures, JpegDecodes,
                         ::testing::Values(DecodeCase{"host 100x100", 100, 100, false, 0},
                                           DecodeCase{"device 100x100", 100, 100, true, 0},
                                           DecodeCase{"host 16x16 with padded rows", 16, 16, false, 64},
                                           DecodeCase{"host odd 33x17", 33, 17, false, 0},
                                           DecodeCase{"device 200x72", 200, 72, true, 0},
                                           DecodeCase{"host 640x480", 640, 480, false, 0},
                                           DecodeCase{"device 640x480", 640, 480, true, 0},
                                           DecodeCase{"host 1920x1080", 1920, 1080, false, 0},
                                           DecodeCase{"device 1920x1080", 1920, 1080, true, 0},
                                           DecodeCase{"host 1921x1081", 1921, 1081, false, 0},
                                           DecodeCase{"device 1921x1081", 1921, 1081, true, 0}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "host
                           // odd 33x17" becomes host_odd_33x17.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Device yuv420 and yuv420short pictures: luma ramp, neutral chroma.
TEST_F(JpegEncoder, DevicePlanarPicturesDecodeToTheirLuma) {
  // 48x32 is three by two MCUs, with 24x16 chroma planes.
  const uint32_t w = 48, h = 32;
  ASSERT_EQ(Configure(w, h), 0);
  for (uint32_t format : {uint32_t{pixel_format_yuv420}, uint32_t{pixel_format_yuv420short}}) {
    CsImage host;
    ASSERT_TRUE(host.Allocate(memory_kind_host, static_cast<int>(format), w, h));
    const vornImage& img = *host.get();
    // Bytes per sample: the short form stores each sample in two bytes, and the memcpy below
    // writes that many bytes of v.
    const int bytes = format == pixel_format_yuv420 ? 1 : 2;
    for (int plane = 0; plane < 3; ++plane)
      for (uint32_t r = 0; r < (plane ? h / 2 : h); ++r)
        for (uint32_t x = 0; x < (plane ? w / 2 : w); ++x) {
          // Luma rises by 4 per column from 30, reaching 30 + 4 * 47 = 218, while both chroma
          // planes hold 128, so each decoded RGB channel should equal the luma.
          const uint16_t v = static_cast<uint16_t>(plane ? 128 : 30 + 4 * x);
          std::memcpy(img.data[plane] + size_t{r} * img.line_size[plane] + size_t{x} * bytes, &v, bytes);
        }
    CsImage device;
    ASSERT_TRUE(UploadToDevice(img, &device));
    DecodedJpeg out;
    ASSERT_TRUE(DecodeJpeg(EncodeToFile(*device.get()), &out));
    // Every seventh column of row 5 is checked in all three channels against its luma, within 4
    // levels.
    for (uint32_t x = 0; x < w; x += 7)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(static_cast<int>(x), 5)[c], 30 + 4 * x, 4) << format << " x " << x;
  }
}

// Encoding one picture twice must give the same bytes, so no state left by one encode changes the
// next.
TEST_F(JpegEncoder, RepeatedPicturesGiveIdenticalFilesAndNeedNoOutputs) {
  ASSERT_EQ(Configure(40, 24), 0);
  const HostPicture host = MakeHostRgb24(40, 24, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(40, 24, x, r, p); });
  const std::vector<uint8_t> first = EncodeToFile(host.image);
  EXPECT_EQ(EncodeToFile(host.image), first);
  VideoEncoderParams p{};
  p.input_width = 40;
  p.input_height = 24;
  ASSERT_EQ(enc_->Configure(&p), 0);  // no callback
  // With no destination and no length, the encode still succeeds.
  EXPECT_EQ(enc_->Encode(&host.image, nullptr, nullptr), 0);
  int len = 0;
  // A length without a destination receives the size the file would have, the same as the earlier
  // file's.
  EXPECT_EQ(enc_->Encode(&host.image, nullptr, &len), 0);
  EXPECT_EQ(len, static_cast<int>(first.size()));
}

// Reconfiguring must replace the 16x16 size, so a 300x130 picture, larger in both sides and not a
// multiple of 16, encodes and decodes at its full size.
TEST_F(JpegEncoder, ConfigureAgainChangesTheSize) {
  ASSERT_EQ(Configure(16, 16), 0);
  ASSERT_EQ(Configure(300, 130), 0);
  const HostPicture host =
      MakeHostRgb24(300, 130, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(300, 130, x, r, p); });
  DecodedJpeg out;
  ASSERT_TRUE(DecodeJpeg(EncodeToFile(host.image), &out));
  EXPECT_EQ(out.width, 300);
  EXPECT_EQ(out.height, 130);
}

TEST_F(JpegEncoder, BadInputIsRefusedAndLosesNothing) {
  const HostPicture good = MakeHostRgb24(32, 32, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(32, 32, x, r, p); });
  // Each refusal returns -1; the callback count checked further down shows that none of them
  // delivered anything.
  EXPECT_EQ(enc_->Encode(&good.image, nullptr, nullptr), -1) << "before Configure";
  EXPECT_EQ(enc_->Configure(nullptr), -1);
  EXPECT_EQ(Configure(0, 16), -1);
  // 70000 is past 65535, the largest side a JPEG frame header can hold.
  EXPECT_EQ(Configure(70000, 16), -1) << "JPEG sides are 16-bit";
  ASSERT_EQ(Configure(32, 32), 0);

  // 48x32 is wider than the 32x32 configured; its content does not matter, so the filler leaves
  // the pixels as MakeHostRgb24 made them.
  const HostPicture big = MakeHostRgb24(48, 32, [](uint32_t, uint32_t, uint8_t*) {});
  HostPicture not_rgb = good;
  // The copy's image is pointed at the copy's own bytes, so changing its format or pitch leaves
  // good untouched.
  not_rgb.image.data[0] = not_rgb.bytes.data();
  not_rgb.image.pixel_format = pixel_format_bgra32;
  HostPicture short_rows = good;
  short_rows.image.data[0] = short_rows.bytes.data();
  // 40 bytes per row is less than the 96 that 32 rgb24 pixels need.
  short_rows.image.line_size[0] = 40;
  CsImage bgra;
  ASSERT_TRUE(bgra.Allocate(memory_kind_device, pixel_format_bgra32, 32, 32));
  struct Case {
    const char* what;
    const vornImage* picture;
  };
  const Case cases[] = {{"null", nullptr},
                        {"larger than configured", &big.image},
                        {"host picture not rgb24", &not_rgb.image},
                        {"host pitch below its width", &short_rows.image},
                        {"device bgra32", bgra.get()}};
  for (const Case& k : cases) EXPECT_EQ(enc_->Encode(k.picture, nullptr, nullptr), -1) << k.what;
  std::vector<uint8_t> dst(1 << 16);
  EXPECT_EQ(enc_->Encode(&good.image, dst.data(), nullptr), -1) << "dst without its size";
  int len = 10;
  // Ten bytes cannot hold a file; the refusal writes the needed size back into len.
  EXPECT_EQ(enc_->Encode(&good.image, dst.data(), &len), -1) << "dst too small";
  EXPECT_GT(len, 10) << "dst_len says what is needed";
  EXPECT_EQ(received_.calls, 0);

  const std::vector<uint8_t> file = EncodeToFile(good.image);
  // The size reported on refusal is exactly the size of the file a later encode writes, and only
  // that encode reaches the callback.
  EXPECT_EQ(static_cast<int>(file.size()), len);
  EXPECT_EQ(received_.calls, 1);
  DecodedJpeg out;
  EXPECT_TRUE(DecodeJpeg(file, &out));
}

// A file that outgrows the encoder's output buffer fails the encode: nothing reaches
// the caller's buffer or the callback, and the next encode that fits is whole.
TEST_F(JpegEncoder, AFileLargerThanTheOutputBufferFails) {
  ASSERT_EQ(Configure(64, 64), 0);
  // Noise codes to far more than the 600 bytes left to it.
  const HostPicture noise = MakeHostRgb24(64, 64, [](uint32_t x, uint32_t r, uint8_t* p) {
    // Multiplies a mix of coordinate and channel and keeps the top byte, so neighbouring samples
    // share no slope and the blocks keep many large coefficients.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((x * 7919u + r * 104729u + c * 15485863u) * 2654435761u >> 24);
  });
  // A reference, so resizing it below changes the encoder's own buffer.
  std::vector<uint8_t>& output = CJpegProbe::Output(enc_);
  // Kept so the buffer can be restored for the encode that must succeed.
  const size_t full = output.size();
  output.resize(600);
  // Filled with 0xEE so that any byte the failed encode wrote would show.
  std::vector<uint8_t> dst(1 << 16, 0xEE);
  int len = static_cast<int>(dst.size());
  // The encoder reports the overflow on stderr; capturing it both checks the message and keeps it
  // out of the test log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(enc_->Encode(&noise.image, dst.data(), &len), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("does not fit the output buffer"), std::string::npos) << err;
  EXPECT_EQ(len, static_cast<int>(dst.size())) << "dst_len untouched";
  EXPECT_EQ(dst, std::vector<uint8_t>(1 << 16, 0xEE));
  EXPECT_EQ(received_.calls, 0);

  // With the buffer back at full size, the same picture encodes whole and is delivered once.
  output.resize(full);
  DecodedJpeg out;
  ASSERT_TRUE(DecodeJpeg(EncodeToFile(noise.image), &out));
  EXPECT_EQ(out.width, 64);
  EXPECT_EQ(received_.calls, 1);
}

// The four DHT segments carry the typical tables of the JPEG standard (its Annex K),
// written out here byte for byte from the standard rather than from the coder.
TEST_F(JpegEncoder, HuffmanTablesAreTheStandardsTypicalTables) {
  // One DHT payload as the standard lays it out: the class and id byte, sixteen code counts, then
  // the symbols in code order.
  struct Table {
    uint8_t class_and_id;
    std::vector<uint8_t> bits;  // counts of codes of 1 to 16 bits
    std::vector<uint8_t> values;
  };
  // Both DC tables code the categories 0 through 11.
  std::vector<uint8_t> dc_values(12);
  for (int i = 0; i < 12; ++i) dc_values[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  const Table tables[] = {
      {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, dc_values},
      {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, dc_values},
      {0x10,
       {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
       {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
        0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
        0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
        0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
        0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
        0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
        0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
        0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
        0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
      {0x11,
       {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
       {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
        0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
        0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
        0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
        0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
        0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
        0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
        0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
        0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
  };
  ASSERT_EQ(Configure(16, 16), 0);
  const HostPicture host = MakeHostRgb24(16, 16, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(16, 16, x, r, p); });
  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(EncodeToFile(host.image), &f, &error)) << error;
  std::map<uint8_t, std::vector<uint8_t>> written;
  for (const Segment& s : f.segments)
    if (s.marker == 0xC4 && !s.payload.empty()) written[s.payload[0]] = s.payload;
  ASSERT_EQ(written.size(), 4u);
  for (const Table& t : tables) {
    size_t count = 0;
    for (uint8_t b : t.bits) count += b;
    // Guards the tables as typed: the sixteen counts must add up to the number of symbols listed.
    ASSERT_EQ(count, t.values.size()) << "table " << int{t.class_and_id} << " as typed here";
    // Rebuilds the payload the encoder should write: class and id, then the counts, then the
    // symbols.
    std::vector<uint8_t> expected = {t.class_and_id};
    expected.insert(expected.end(), t.bits.begin(), t.bits.end());
    expected.insert(expected.end(), t.values.begin(), t.values.end());
    EXPECT_EQ(written[t.class_and_id], expected) << "table " << int{t.class_and_id};
  }
}

}  // namespace
}  // namespace test
}  // namespace vorn::codec
