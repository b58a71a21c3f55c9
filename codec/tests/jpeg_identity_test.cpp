// The encoder's exact output for photo-like pictures: any change to the conversion, DCT,
// quantisation or Huffman stages that moves a single byte shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec_test_support.h"
#include "common/pixel_format.h"
#include "jpeg_encoder.h"

namespace vorn::codec::test {
namespace {

// Smooth light, sharp edges and grain: large and small coefficients, long zero runs,
// coded 0xFF bytes to stuff.
void PhotoLike(uint32_t w, uint32_t h, uint32_t x, uint32_t row, uint8_t* bgr) {
  uint32_t s = (x * 0x9E3779B1u) ^ (row * 0x85EBCA77u);
  s ^= s >> 15;
  s *= 0x2C1B3C6Du;
  s ^= s >> 12;
  const int grain = static_cast<int>(s % 23) - 11;
  const bool edge = ((x / 37) + (row / 29)) % 3 == 0;
  const int base[3] = {static_cast<int>(30 + 180 * x / w), static_cast<int>(50 + 150 * row / h),
                       static_cast<int>(220 - 160 * (x + row) / (w + h))};
  for (int c = 0; c < 3; ++c) {
    int v = base[c] + grain + (edge ? 70 - 40 * c : 0);
    bgr[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

struct IdentityCase {
  const char* name;
  uint32_t w, h;
  bool device;
  size_t size;
  uint64_t hash;
};

class JpegIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(JpegIdentity, FileIsByteForByteTheRecordedOne) {
  const IdentityCase& k = GetParam();
  IVornVideoEncoder* enc = new CJpeg;
  ASSERT_EQ(enc->Init(), 0);
  VideoEncoderParams p{};
  p.input_width = k.w;
  p.input_height = k.h;
  p.input_format = pixel_format_rgb24;
  ASSERT_EQ(enc->Configure(&p), 0);
  const HostPicture host =
      MakeHostRgb24(k.w, k.h, [&](uint32_t x, uint32_t r, uint8_t* px) { PhotoLike(k.w, k.h, x, r, px); });
  CsImage device;
  if (k.device) {
    ASSERT_TRUE(UploadToDevice(host.image, &device));
  }
  std::vector<uint8_t> file(size_t{4} * k.w * k.h + 4096);
  int len = static_cast<int>(file.size());
  ASSERT_EQ(enc->Encode(k.device ? device.get() : &host.image, file.data(), &len), 0);
  file.resize(static_cast<size_t>(len));
  EXPECT_EQ(enc->Release(), 0);
  EXPECT_EQ(file.size(), k.size) << k.name;
  EXPECT_EQ(Fnv1a(file), k.hash) << k.name << std::hex << ": 0x" << Fnv1a(file);
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegIdentity,
                         ::testing::Values(IdentityCase{"host_odd_333x190", 333, 190, false, 10769, 0x2a0d7ca8be21b090ull},
                                           IdentityCase{"device_256x128", 256, 128, true, 5972, 0xb892acd45fc66113ull},
                                           IdentityCase{"host_640x360", 640, 360, false, 37631, 0x0e7dabf4368640bcull},
                                           IdentityCase{"host_1000x1100", 1000, 1100, false, 172474, 0x088c1753defc3bfdull}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture smaller than the configured size codes as it does alone, though the
// working pictures are larger: the rows and bands past it change nothing.
TEST(JpegIdentitySmaller, APictureBelowTheConfiguredSizeCodesAsItDoesAlone) {
  IVornVideoEncoder* enc = new CJpeg;
  ASSERT_EQ(enc->Init(), 0);
  VideoEncoderParams p{};
  p.input_width = 1000;
  p.input_height = 1100;
  p.input_format = pixel_format_rgb24;
  ASSERT_EQ(enc->Configure(&p), 0);
  const HostPicture host =
      MakeHostRgb24(333, 190, [&](uint32_t x, uint32_t r, uint8_t* px) { PhotoLike(333, 190, x, r, px); });
  std::vector<uint8_t> file(1 << 20);
  int len = static_cast<int>(file.size());
  ASSERT_EQ(enc->Encode(&host.image, file.data(), &len), 0);
  file.resize(static_cast<size_t>(len));
  EXPECT_EQ(enc->Release(), 0);
  EXPECT_EQ(file.size(), 10769u);
  EXPECT_EQ(Fnv1a(file), 0x2a0d7ca8be21b090ull);
}

}  // namespace
}  // namespace vorn::codec::test
