/*
 * Checks the pixel-format table and the sizes derived from it: the viewer's published plane_widths
 * and plane_heights tables, pixel_format_plane's rounded-up geometry, how each _10 code pairs with
 * its _10LE twin, name lookups and component orders. Output arrays start filled with a sentinel,
 * so any entry a function leaves alone shows up unchanged.
 */
#include "pixel_format.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// All four entries hold 0xAAAAAAAA, far above any plane size these tests produce, so an entry
// still holding it was not written.
std::array<uint32_t, 4> sentinel() { return {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu}; }

TEST(PlaneTables, CodesOutsideTheTableWriteNothing) {
  // Code 0, the first code past the table and a far one must each return 0 and leave both arrays
  // exactly as filled.
  for (uint32_t code : {0u, 56u, 1000u}) {
    auto w = sentinel(), h = sentinel();
    EXPECT_EQ(plane_widths(w.data(), code, 64, 64), 0);
    EXPECT_EQ(plane_heights(h.data(), code, 64, 64), 0);
    EXPECT_EQ(w, sentinel()) << code;
    EXPECT_EQ(h, sentinel()) << code;
  }
  // A null output pointer is also expected to give 0.
  EXPECT_EQ(plane_widths(nullptr, 6, 4, 4), 0);
}

struct PlaneCase {
  uint32_t code, w, h;
  std::array<uint32_t, 4> widths, heights;
};

class PlaneTableCases : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneTableCases, MatchTheLayout) {
  const PlaneCase& c = GetParam();
  auto w = sentinel(), h = sentinel();
  plane_widths(w.data(), c.code, c.w, c.h);
  plane_heights(h.data(), c.code, c.w, c.h);
  EXPECT_EQ(w, c.widths);
  EXPECT_EQ(h, c.heights);
}

// Expected entries past a code's plane count stay at this sentinel. The tables drop partial
// groups: yuv422 at width 5 gives chroma width 5/2 = 2, and yuv420 at height 7 gives chroma height
// 7/2 = 3.
constexpr uint32_t S = 0xAAAAAAAAu;
INSTANTIATE_TEST_SUITE_P(
    Layouts, PlaneTableCases,
    ::testing::Values(PlaneCase{5, 5, 4, {5, 2, 2, S}, {4, 4, 4, S}},
                      PlaneCase{6, 8, 7, {8, 4, 4, S}, {7, 3, 3, S}},
                      PlaneCase{7, 9, 3, {9, 2, 2, S}, {3, 3, 3, S}},
                      PlaneCase{11, 6, 5, {6, 6, S, S}, {5, 2, S, S}},
                      PlaneCase{35, 3, 3, {3, 3, 3, S}, {3, 3, 3, S}},
                      PlaneCase{50, 3, 3, {3, 3, 3, S}, {3, 3, 3, S}},
                      PlaneCase{15, 7, 9, {7, S, S, S}, {9, S, S, S}},
                      PlaneCase{10, 4, 4, {4, 2, 2, S}, {4, 2, 2, S}},
                      PlaneCase{19, 4, 4, {4, 2, 2, S}, {4, 4, 4, S}},
                      PlaneCase{44, 4, 4, {4, 4, S, S}, {4, 2, S, S}}),
    [](const ::testing::TestParamInfo<PlaneCase>& info) {
      // Each case is named by short name and size, such as yuv422_5x4.
      return std::string(pixel_format_name(info.param.code)) + "_" + std::to_string(info.param.w) + "x" +
             std::to_string(info.param.h);
    });

TEST(PixelFormatTable, TenBitTwinsShareLayoutsAndDifferInScale) {
  // _10 codes 24..38 and their _10LE twins 39..53, with 31/32 swapped against 46/47.
  for (uint32_t code = 24; code <= 38; ++code) {
    // The _10 and _10LE runs list the same families 15 codes apart. rgba32 and bgr24 come in the
    // other order among the _10LE codes, so 31 pairs with 47 and 32 pairs with 46.
    uint32_t twin = code + 15;
    if (code == 31) twin = 47;
    if (code == 32) twin = 46;
    const PixelFormatDesc* a = pixel_format_desc(code);
    const PixelFormatDesc* b = pixel_format_desc(twin);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->plane_count, b->plane_count) << code;
    for (int p = 0; p < a->plane_count; ++p) {
      EXPECT_EQ(a->planes[p].element_bytes, b->planes[p].element_bytes) << code;
      EXPECT_EQ(a->planes[p].group_pixels, b->planes[p].group_pixels) << code;
      EXPECT_EQ(a->planes[p].height_div, b->planes[p].height_div) << code;
    }
    EXPECT_FALSE(pixel_format_is_low_bits(code));
    EXPECT_TRUE(pixel_format_is_low_bits(twin)) << twin;
  }
}

TEST(PixelFormatTable, NamesRoundTrip) {
  EXPECT_EQ(pixel_format_from_name("nv12_10LE"), 44u);
  EXPECT_EQ(pixel_format_from_name("bgr24_10LE"), 46u);
  // Code 0 has no description, so its name must not map back to a code.
  EXPECT_FALSE(pixel_format_from_name("unknown").has_value());
  EXPECT_FALSE(pixel_format_from_name("nv21").has_value());
  EXPECT_STREQ(pixel_format_name(999), "unknown");
  EXPECT_STREQ(pixel_format_table[15].constant_name, "pixel_format_bgra32");
}

}  // namespace

namespace {

struct GeometryCase {
  uint32_t code, w, h;
  int plane;
  uint64_t elements, rows, row_bytes;
};

class PlaneGeometryCases : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PlaneGeometryCases, RoundPartialGroupsUp) {
  const GeometryCase& c = GetParam();
  const PlaneGeometry g = pixel_format_plane(c.code, c.plane, c.w, c.h);
  EXPECT_EQ(g.elements, c.elements);
  EXPECT_EQ(g.rows, c.rows);
  EXPECT_EQ(g.row_bytes, c.row_bytes);
}

// Worked case: nv12 plane 1 at 7 x 5 takes whole 2-pixel groups of 2 bytes, so row_bytes = (7 + 1)
// / 2 * 2 = 8, elements = 8 / 1 = 8 and rows = (5 + 1) / 2 = 3. Its _10LE twin has 2-byte samples,
// giving 16 bytes and still 8 elements.
INSTANTIATE_TEST_SUITE_P(
    Geometry, PlaneGeometryCases,
    ::testing::Values(
        // nv12 chroma: whole U, V pairs, so an odd width keeps its last chroma column.
        GeometryCase{11, 7, 5, 1, 8, 3, 8}, GeometryCase{44, 7, 5, 1, 8, 3, 16}, GeometryCase{11, 1, 1, 1, 2, 1, 2},
        GeometryCase{6, 5, 7, 1, 3, 4, 3}, GeometryCase{38, 9, 3, 2, 3, 3, 6}, GeometryCase{23, 7, 5, 2, 4, 5, 8},
        // Packed planes are whole pixels.
        GeometryCase{8, 5, 3, 0, 5, 3, 10}, GeometryCase{30, 2, 2, 0, 2, 2, 12},
        // No plane past the code's, nothing for 0 and 56.
        GeometryCase{15, 7, 1, 1, 0, 0, 0}, GeometryCase{0, 4, 4, 0, 0, 0, 0}, GeometryCase{56, 5, 4, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      return std::string(pixel_format_name(info.param.code)) + "_" + std::to_string(info.param.w) + "x" +
             std::to_string(info.param.h) + "_plane" + std::to_string(info.param.plane);
    });

TEST(PixelFormatTable, NaturalPitchesPastThirtyTwoBits) {
  // 0x80000000 pixels of 8 bytes each make a pitch of 16 GiB, which fits only because the geometry
  // is computed in 64 bits.
  EXPECT_EQ(pixel_format_plane(31, 0, 0x80000000u, 1).row_bytes, 0x80000000ull * 8);
}

// Each family keeps the same component order in its 8-bit, _10 and _10LE codes.
TEST(PixelFormatTable, ComponentOrderOfEveryFamily) {
  // Every drawn code named bgr keeps B first, the 10-bit ones too.
  for (uint32_t code : {14u, 15u, 32u, 33u, 46u, 48u})
    EXPECT_EQ(pixel_format_table[code].order, ComponentOrder::bgr) << code;
  for (uint32_t code : {12u, 13u, 30u, 31u, 45u, 47u}) EXPECT_EQ(pixel_format_table[code].order, ComponentOrder::rgb);
  for (uint32_t code : {2u, 34u, 49u}) EXPECT_EQ(pixel_format_table[code].order, ComponentOrder::yuva);
  for (uint32_t code : {8u, 26u, 41u}) EXPECT_EQ(pixel_format_table[code].order, ComponentOrder::yuyv);
  for (uint32_t code : {9u, 27u, 42u}) EXPECT_EQ(pixel_format_table[code].order, ComponentOrder::uyvy);
}

}  // namespace
