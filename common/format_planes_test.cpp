/*
 * Checks the four plane table functions and format_plane_layout for every code from 1 to 23 on a 5
 * x 3 image, where each division by a subsampling factor rounds down. Output arrays are pre-filled
 * with K so the test can see exactly which entries a call writes. Codes outside the range must
 * write nothing, and sizes past 32 bits must saturate.
 */
#include "format_planes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

using u3 = std::array<uint32_t, 3>;
// A pattern unlikely to be any real result, so an entry still holding it was not written.
constexpr uint32_t K = 0xA5A5A5A5u;  // what the caller left in an entry

struct Case {
  uint32_t code;
  // The expected widths, rows, pitches and sizes per plane for one code.
  u3 widths, rows, pitches, sizes;  // K where the code has no such plane
};

// A 5 x 3 image (n = 15): odd in both directions, so every rounding shows.
const Case odd_image[] = {
    {1, {5, K, K}, {3, K, K}, {5, K, K}, {15, K, K}},
    {2, {5, K, K}, {3, K, K}, {20, K, K}, {60, K, K}},
    {3, {5, K, K}, {3, K, K}, {15, K, K}, {45, K, K}},
    {4, {5, 5, 5}, {3, 3, 3}, {5, 5, 5}, {15, 15, 15}},
    {5, {5, 2, 2}, {3, 3, 3}, {5, 2, 2}, {15, 7, 7}},
    {6, {5, 2, 2}, {3, 1, 1}, {5, 2, 2}, {15, 3, 3}},
    {7, {5, 1, 1}, {3, 3, 3}, {5, 1, 1}, {15, 3, 3}},
    {8, {5, K, K}, {3, K, K}, {10, K, K}, {30, K, K}},
    {9, {5, K, K}, {3, K, K}, {10, K, K}, {30, K, K}},
    {10, {5, 2, 2}, {3, 1, 1}, {5, 2, 2}, {15, 3, 3}},
    {11, {5, 5, K}, {3, 1, K}, {5, 5, K}, {15, 7, K}},
    {12, {5, K, K}, {3, K, K}, {15, K, K}, {45, K, K}},
    {13, {5, K, K}, {3, K, K}, {20, K, K}, {60, K, K}},
    {14, {5, K, K}, {3, K, K}, {15, K, K}, {45, K, K}},
    {15, {5, K, K}, {3, K, K}, {20, K, K}, {60, K, K}},
    {16, {5, K, K}, {3, K, K}, {80, K, K}, {240, K, K}},
    {17, {5, K, K}, {3, K, K}, {80, K, K}, {240, K, K}},
    {18, {5, 2, 2}, {3, 1, 1}, {20, 10, 10}, {60, 15, 15}},
    {19, {5, 2, 2}, {3, 3, 3}, {20, 10, 10}, {60, 30, 30}},
    {20, {5, K, K}, {3, K, K}, {40, K, K}, {120, K, K}},
    {21, {5, K, K}, {3, K, K}, {40, K, K}, {120, K, K}},
    {22, {5, 2, 2}, {3, 1, 1}, {10, 5, 5}, {30, 7, 7}},
    {23, {5, 2, 2}, {3, 3, 3}, {10, 5, 5}, {30, 15, 15}},
};

class OddImage : public ::testing::TestWithParam<Case> {};

// The chroma sizes show the rounding: code 5 gives 15 / 2 = 7, and code 6 gives 15 / 4 = 3 with
// rows 3 / 2 = 1.
TEST_P(OddImage, EveryFunctionWritesOnlyThePlanesTheCodeHas) {
  const Case& c = GetParam();
  u3 widths{K, K, K}, rows{K, K, K}, pitches{K, K, K}, sizes{K, K, K};
  EXPECT_EQ(format_plane_widths(widths.data(), c.code, 5), 0);
  EXPECT_EQ(format_plane_heights(rows.data(), c.code, 5, 3), 0);
  EXPECT_EQ(format_plane_pitches(pitches.data(), c.code, 5), 0);
  format_image_size(sizes.data(), c.code, 5, 3);
  EXPECT_EQ(widths, c.widths);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(pitches, c.pitches);
  EXPECT_EQ(sizes, c.sizes);

  // With a null array the result is the whole image.
  uint32_t total = 0;
  // Only the planes the code has count. For code 6 that is 15 + 3 + 3 = 21.
  for (uint32_t s : c.sizes) total += s == K ? 0 : s;
  EXPECT_EQ(format_image_size(nullptr, c.code, 5, 3), total);
  // Rows do not depend on the width passed.
  u3 other{K, K, K};
  // A width of 4000 must give the same rows as a width of 5.
  format_plane_heights(other.data(), c.code, 4000, 3);
  EXPECT_EQ(other, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Codes1To23, OddImage, ::testing::ValuesIn(odd_image),
                         [](const auto& info) { return "code" + std::to_string(info.param.code); });

TEST(FormatImageSize, WholeImages) {
  // For code 6, 307200 + 2 x 76800 = 460800.
  EXPECT_EQ(format_image_size(nullptr, 6, 640, 480), 460800u);
  EXPECT_EQ(format_image_size(nullptr, 11, 640, 480), 460800u);
  EXPECT_EQ(format_image_size(nullptr, 5, 640, 480), 614400u);
  u3 s{};
  format_image_size(s.data(), 6, 5, 5);
  // Chroma sizes come from n = 25: 25 / 4 = 6, not pitch x rows = 2 x 2 = 4.
  EXPECT_EQ(s, (u3{25, 6, 6}));
}

TEST(FormatImageSize, SumsWhatTheCallerLeftInPlanesTheCodeLacks) {
  // Code 1 has one plane, so the caller's 100 and 1000 stay in place and are added to the 16.
  u3 s{0, 100, 1000};
  EXPECT_EQ(format_image_size(s.data(), 1, 4, 4), 16u + 100u + 1000u);
}

TEST(PlaneArithmetic, CodesWithoutALayoutWriteNothing) {
  for (uint32_t code : {0u, 24u, 55u, 0xFFFFFFFFu /* -1 */, 0x80000000u}) {
    u3 small{1, 2, 3};
    // Nothing is written, so the result is the caller's 1 + 2 + 3 = 6. With three K entries, the
    // sum passes 32 bits and saturates.
    EXPECT_EQ(format_image_size(small.data(), code, 64, 64), 6u) << code;
    u3 a{K, K, K};
    EXPECT_EQ(format_image_size(a.data(), code, 64, 64), std::numeric_limits<uint32_t>::max()) << code;
    EXPECT_EQ(format_image_size(nullptr, code, 64, 64), 0u) << code;
    EXPECT_EQ(format_plane_widths(a.data(), code, 64), 0);
    EXPECT_EQ(format_plane_heights(a.data(), code, 64, 64), 0);
    EXPECT_EQ(format_plane_pitches(a.data(), code, 64), 0);
    EXPECT_EQ(a, (u3{K, K, K})) << code;
    EXPECT_EQ(format_plane_layout(code, 64, 64).planes, 0);
  }
}

// Sizes past 4 GiB must not wrap to a small number a caller would allocate.
TEST(PlaneArithmetic, SizesPast32BitsSaturateInsteadOfWrapping) {
  constexpr uint32_t max = std::numeric_limits<uint32_t>::max();
  u3 s{};
  // Code 13 takes 4 bytes a pixel, so 65536 x 65536 x 4 = 2^34 bytes, clamped to UINT32_MAX.
  EXPECT_EQ(format_image_size(s.data(), 13, 65536, 65536), max);  // 4 x 2^32 bytes
  EXPECT_EQ(s[0], max);
  EXPECT_EQ(format_image_size(nullptr, 6, 65536, 65536), max);  // each plane fits, the sum does not
  u3 p{};
  // 0x20000000 pixels x 16 bytes = 2^33, which does not fit 32 bits.
  format_plane_pitches(p.data(), 16, 0x20000000u);  // 16 bytes a pixel
  EXPECT_EQ(p[0], max);
  // The layout keeps the unclamped 64-bit values: 2^34 bytes and a 2^18-byte pitch.
  const FormatPlaneLayout l = format_plane_layout(13, 65536, 65536);
  EXPECT_EQ(l.sizes[0], uint64_t{1} << 34);
  EXPECT_EQ(l.pitches[0], uint64_t{1} << 18);
}

}  // namespace
