#include "bgr_to_bgra.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using vorn::decoder::BgrToBgra;
using vorn::decoder::BgrToBgraReference;

// Every width up to a few steps of the fastest variant and past them, from rows at every byte
// offset: the same bytes as the plain form, and nothing written past the row. The source is
// exactly as long as its row, so a read past it shows under the address sanitizer.
TEST(BgrToBgra, EqualsThePlainFormAtEveryWidthAndOffsetAndWritesOnlyItsRow) {
  std::mt19937 rng(3);
  for (size_t pixels = 0; pixels <= 70; ++pixels) {
    for (size_t offset = 0; offset < 4; ++offset) {
      SCOPED_TRACE(::testing::Message() << pixels << " pixels at offset " << offset);
      const size_t src_bytes = offset + 3 * pixels;
      std::unique_ptr<uint8_t[]> src(new uint8_t[src_bytes == 0 ? 1 : src_bytes]);
      for (size_t i = 0; i < src_bytes; ++i) src[i] = static_cast<uint8_t>(rng());
      const size_t dst_bytes = 4 * pixels + 8;
      std::vector<uint8_t> fast(dst_bytes, 0xA5), plain(dst_bytes, 0xA5);
      BgrToBgra(fast.data() + offset % 2, src.get() + offset, pixels);
      BgrToBgraReference(plain.data() + offset % 2, src.get() + offset, pixels);
      ASSERT_EQ(fast, plain);
      for (size_t i = 0; i < pixels; ++i) ASSERT_EQ(fast[offset % 2 + 4 * i + 3], 255);
      for (size_t i = offset % 2 + 4 * pixels; i < dst_bytes; ++i) ASSERT_EQ(fast[i], 0xA5) << "byte " << i;
    }
  }
}

// The layout FreeImage gives its 24- and 32-bit pictures, whose own conversion this replaces.
TEST(BgrToBgra, LaysOutPixelsAsFreeImagesConversionDoes) {
  constexpr int kPixels = 37;
  std::vector<uint8_t> src(3 * kPixels + 1), ours(4 * kPixels), theirs(4 * kPixels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 11 + 5);
  BgrToBgra(ours.data(), src.data(), kPixels);
  FreeImage_ConvertLine24To32(theirs.data(), src.data(), kPixels);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
