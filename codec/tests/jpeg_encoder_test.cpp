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

namespace vorn::codec::test {
namespace {

struct Received {
  int calls = 0;
  int picture_type = 0;
  std::vector<uint8_t> file;
};

void OnEncoded(void* user, const unsigned char* data, int size, int picture_type) {
  auto* r = static_cast<Received*>(user);
  ++r->calls;
  r->picture_type = picture_type;
  r->file.assign(data, data + size);
}

class JpegEncoder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(enc_->Init(), 0); }
  void TearDown() override { EXPECT_EQ(enc_->Release(), 0); }

  int Configure(uint32_t w, uint32_t h) {
    VideoEncoderParams p{};
    p.input_width = w;
    p.input_height = h;
    p.input_format = pixel_format_rgb24;
    p.on_encoded = &OnEncoded;
    p.user_data = &received_;
    return enc_->Configure(&p);
  }
  std::vector<uint8_t> EncodeToFile(const vornImage& picture) {
    std::vector<uint8_t> file(1 << 20);
    int len = static_cast<int>(file.size());
    EXPECT_EQ(enc_->Encode(&picture, file.data(), &len), 0);
    file.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return file;
  }

  IVornVideoEncoder* enc_ = new CJpeg;
  Received received_;
};

// A smooth picture with a different slope in every channel, so that a flip or a
// channel swap shows.
void Smooth(uint32_t w, uint32_t h, uint32_t x, uint32_t row, uint8_t* bgr) {
  bgr[0] = static_cast<uint8_t>(40 + 150 * x / w);
  bgr[1] = static_cast<uint8_t>(60 + 120 * row / h);
  bgr[2] = static_cast<uint8_t>(200 - 100 * (x + row) / (w + h));
}

std::vector<uint8_t> Markers(const std::vector<uint8_t>& file) {
  JpegFile f;
  std::string error;
  EXPECT_TRUE(ParseJpeg(file, &f, &error)) << error;
  std::vector<uint8_t> m;
  for (const Segment& s : f.segments) m.push_back(s.marker);
  return m;
}

TEST_F(JpegEncoder, OneMcuPictureMakesACompleteFile) {
  ASSERT_EQ(Configure(16, 16), 0);
  const HostPicture host = MakeHostRgb24(16, 16, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(16, 16, x, r, p); });
  CsImage device;
  ASSERT_TRUE(UploadToDevice(host.image, &device));
  const std::vector<uint8_t> file = EncodeToFile(*device.get());
  EXPECT_EQ(Markers(file), (std::vector<uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
  const std::vector<uint8_t> sof = {0xFF, 0xC0, 0, 17, 8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_NE(std::search(file.begin(), file.end(), sof.begin(), sof.end()), file.end());
  JpegFile f;
  std::string error;
  ASSERT_TRUE(ParseJpeg(file, &f, &error));
  std::vector<Block> blocks;
  EXPECT_TRUE(DecodeMcus(f, 1, &blocks, &error)) << error;
  EXPECT_EQ(received_.calls, 1);
  EXPECT_EQ(received_.picture_type, 1);
  EXPECT_EQ(received_.file, file) << "the callback gets the same file as dst";
}

struct DecodeCase {
  const char* name;
  uint32_t w, h;
  bool device;
  uint32_t pitch;  // host rows; 0 = packed
};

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

INSTANTIATE_TEST_SUITE_P(Pictures, JpegDecodes,
                         ::testing::Values(DecodeCase{"host 100x100", 100, 100, false, 0},
                                           DecodeCase{"device 100x100", 100, 100, true, 0},
                                           DecodeCase{"host 16x16 with padded rows", 16, 16, false, 64},
                                           DecodeCase{"host odd 33x17", 33, 17, false, 0},
                                           DecodeCase{"device 200x72", 200, 72, true, 0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Device yuv420 and yuv420short pictures: luma ramp, neutral chroma.
TEST_F(JpegEncoder, DevicePlanarPicturesDecodeToTheirLuma) {
  const uint32_t w = 48, h = 32;
  ASSERT_EQ(Configure(w, h), 0);
  for (uint32_t format : {uint32_t{pixel_format_yuv420}, uint32_t{pixel_format_yuv420short}}) {
    CsImage host;
    ASSERT_TRUE(host.Allocate(memory_kind_host, static_cast<int>(format), w, h));
    const vornImage& img = *host.get();
    const int bytes = format == pixel_format_yuv420 ? 1 : 2;
    for (int plane = 0; plane < 3; ++plane)
      for (uint32_t r = 0; r < (plane ? h / 2 : h); ++r)
        for (uint32_t x = 0; x < (plane ? w / 2 : w); ++x) {
          const uint16_t v = static_cast<uint16_t>(plane ? 128 : 30 + 4 * x);
          std::memcpy(img.data[plane] + size_t{r} * img.line_size[plane] + size_t{x} * bytes, &v, bytes);
        }
    CsImage device;
    ASSERT_TRUE(UploadToDevice(img, &device));
    DecodedJpeg out;
    ASSERT_TRUE(DecodeJpeg(EncodeToFile(*device.get()), &out));
    for (uint32_t x = 0; x < w; x += 7)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(static_cast<int>(x), 5)[c], 30 + 4 * x, 4) << format << " x " << x;
  }
}

TEST_F(JpegEncoder, RepeatedPicturesGiveIdenticalFilesAndNeedNoOutputs) {
  ASSERT_EQ(Configure(40, 24), 0);
  const HostPicture host = MakeHostRgb24(40, 24, [](uint32_t x, uint32_t r, uint8_t* p) { Smooth(40, 24, x, r, p); });
  const std::vector<uint8_t> first = EncodeToFile(host.image);
  EXPECT_EQ(EncodeToFile(host.image), first);
  VideoEncoderParams p{};
  p.input_width = 40;
  p.input_height = 24;
  ASSERT_EQ(enc_->Configure(&p), 0);  // no callback
  EXPECT_EQ(enc_->Encode(&host.image, nullptr, nullptr), 0);
  int len = 0;
  EXPECT_EQ(enc_->Encode(&host.image, nullptr, &len), 0);
  EXPECT_EQ(len, static_cast<int>(first.size()));
}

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
  EXPECT_EQ(enc_->Encode(&good.image, nullptr, nullptr), -1) << "before Configure";
  EXPECT_EQ(enc_->Configure(nullptr), -1);
  EXPECT_EQ(Configure(0, 16), -1);
  EXPECT_EQ(Configure(70000, 16), -1) << "JPEG sides are 16-bit";
  ASSERT_EQ(Configure(32, 32), 0);

  const HostPicture big = MakeHostRgb24(48, 32, [](uint32_t, uint32_t, uint8_t*) {});
  HostPicture not_rgb = good;
  not_rgb.image.data[0] = not_rgb.bytes.data();
  not_rgb.image.pixel_format = pixel_format_bgra32;
  HostPicture short_rows = good;
  short_rows.image.data[0] = short_rows.bytes.data();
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
  EXPECT_EQ(enc_->Encode(&good.image, dst.data(), &len), -1) << "dst too small";
  EXPECT_GT(len, 10) << "dst_len says what is needed";
  EXPECT_EQ(received_.calls, 0);

  const std::vector<uint8_t> file = EncodeToFile(good.image);
  EXPECT_EQ(static_cast<int>(file.size()), len);
  EXPECT_EQ(received_.calls, 1);
  DecodedJpeg out;
  EXPECT_TRUE(DecodeJpeg(file, &out));
}

}  // namespace
}  // namespace vorn::codec::test
