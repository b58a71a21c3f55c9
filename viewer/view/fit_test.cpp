/*
 * Checks how images are placed. A table of fit_quad cases gives expected bounds in view units for
 * each mode, and further tests cover pixel alignment in None, set_view_extent refusing empty
 * sizes, fit_into_quad agreeing with fit_quad on the window quad and following a moved quad,
 * finite output for empty images, what describe_image writes, and the mode labels and zoom table.
 * All tests share the process-wide view extent, so each one sets it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "viewer/view/fit.h"
#include "viewer/view/test_image.h"

namespace vorn {
namespace {

using testing::bounds_of;
using testing::Bounds;

// Half width, in view units, of an 800x600 window: 800 / 600.
constexpr float k43 = 4.0f / 3.0f;

// Window and image sizes in pixels, with the quad's expected bounds in view units.
struct FitCase {
  const char* name;
  vec2 window;
  vec2 image;
  int mode;
  Bounds expected;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitQuadTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitQuadTable, PlacesTheQuad) {
  const FitCase& c = GetParam();
  // fit_quad reads view_half_width and view_half_height, so they must match this window before the
  // call.
  ASSERT_TRUE(set_view_extent(c.window));
  vec4 p[4];
  fit_quad(p, c.mode, c.window, c.image);
  const Bounds b = bounds_of(p);
  EXPECT_NEAR(b.x0, c.expected.x0, 1e-5f);
  EXPECT_NEAR(b.y0, c.expected.y0, 1e-5f);
  EXPECT_NEAR(b.x1, c.expected.x1, 1e-5f);
  EXPECT_NEAR(b.y1, c.expected.y1, 1e-5f);
  // Corner order bottom left, top left, top right, bottom right, on z = -1.
  EXPECT_EQ(p[1].x, p[0].x);
  EXPECT_EQ(p[3].y, p[0].y);
  EXPECT_EQ(p[1].y, p[2].y);
  for (const vec4& v : p) {
    EXPECT_EQ(v.z, -1.0f);
    EXPECT_EQ(v.w, 1.0f);
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
  }
}

// Worked examples. AutoWide: aspect 4/3 > 1 resolves to Horizontal, so w = 2 * 4/3 and h = w /
// (4/3) = 2, giving ±4/3 by ±1. NoneOnePixel: sx = sy = 1/300; x starts at floor(799 / 2) = 399
// pixels, so 399/300 - 400/300 = -1/300; y starts at floor(599 / 2) = 299, so 299/300 - 1 =
// -1/300; both ends come out at 0. ZeroHeightIsAspectOne: aspect 1 stays Auto and falls to the 2x2
// default.
INSTANTIATE_TEST_SUITE_P(
    Modes, FitQuadTable,
    ::testing::Values(
        FitCase{"AutoWide", {800, 600}, {640, 480}, FIT_AUTO, {-k43, -1, k43, 1}},
        FitCase{"AutoTall", {800, 600}, {480, 640}, FIT_AUTO, {-0.75f, -1, 0.75f, 1}},
        FitCase{"AutoSquare", {800, 600}, {100, 100}, FIT_AUTO, {-1, -1, 1, 1}},
        FitCase{"AutoWideInTallWindow", {400, 800}, {640, 480}, FIT_AUTO, {-0.5f, -0.375f, 0.5f, 0.375f}},
        FitCase{"AutoWideInPanorama", {1600, 400}, {640, 480}, FIT_AUTO, {-4, -3, 4, 3}},
        FitCase{"NoneHalfWindow", {800, 600}, {400, 300}, FIT_NONE, {-2.0f / 3, -0.5f, 2.0f / 3, 0.5f}},
        // Odd against even: the quad starts on a whole window pixel, never between two.
        FitCase{"NoneOnePixel", {800, 600}, {1, 1}, FIT_NONE, {-1.0f / 300, -1.0f / 300, 0, 0}},
        FitCase{"NoneOddWidth", {800, 600}, {961, 3}, FIT_NONE, {-481.0f / 300, -2.0f / 300, 480.0f / 300, 1.0f / 300}},
        FitCase{"NoneEvenInOddWindow", {801, 601}, {400, 300}, FIT_NONE,
                {-401.0f / 601, -301.0f / 601, 399.0f / 601, 299.0f / 601}},
        FitCase{"VerticalWide", {800, 600}, {1000, 500}, FIT_VERTICAL, {-2, -1, 2, 1}},
        FitCase{"HorizontalWide", {800, 600}, {1000, 500}, FIT_HORIZONTAL, {-k43, -2.0f / 3, k43, 2.0f / 3}},
        FitCase{"HorizontalTall", {800, 600}, {300, 600}, FIT_HORIZONTAL, {-k43, -2 * k43, k43, 2 * k43}},
        FitCase{"StretchIgnoresAspect", {800, 600}, {17, 900}, FIT_STRETCH, {-k43, -1, k43, 1}},
        FitCase{"UnknownModeIsUnitSquare", {800, 600}, {640, 480}, 999, {-1, -1, 1, 1}},
        FitCase{"EmptyImageIsSquare", {800, 600}, {0, 0}, FIT_AUTO, {-1, -1, 1, 1}},
        FitCase{"ZeroHeightIsAspectOne", {800, 600}, {100, 0}, FIT_AUTO, {-1, -1, 1, 1}},
        FitCase{"ZeroWidthAutoIsFlat", {800, 600}, {0, 100}, FIT_AUTO, {0, -1, 0, 1}},
        FitCase{"ZeroWidthHorizontalIsFlat", {800, 600}, {0, 100}, FIT_HORIZONTAL, {-k43, 0, k43, 0}},
        FitCase{"ZeroSizeNoneIsAPoint", {800, 600}, {0, 0}, FIT_NONE, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// In None every corner lies on a window pixel boundary, so each window pixel samples the middle
// of one image pixel.
TEST(FitQuadNone, CornersFallOnWindowPixelBoundaries) {
  // Odd and even windows against odd and even images, so every parity pairing of the floor in
  // pixel_aligned_start is met.
  for (const vec2 window : {vec2{800, 600}, vec2{801, 601}, vec2{934, 561}}) {
    ASSERT_TRUE(set_view_extent(window));
    for (const vec2 image : {vec2{961, 7}, vec2{960, 8}, vec2{1, 1}, vec2{2001, 1499}, vec2{333, 600}}) {
      vec4 p[4];
      fit_quad(p, FIT_NONE, window, image);
      // View units back to window pixels: the offset from the left edge, over the full width 2 *
      // half width, times the window's pixel width.
      const float px0 = (p[0].x + view_half_width) / (2 * view_half_width) * window.x;
      const float px1 = (p[2].x + view_half_width) / (2 * view_half_width) * window.x;
      const float py0 = (p[0].y + view_half_height) / (2 * view_half_height) * window.y;
      const float py1 = (p[2].y + view_half_height) / (2 * view_half_height) * window.y;
      for (float edge : {px0, px1, py0, py1}) EXPECT_NEAR(edge, std::round(edge), 1e-2f) << image.x << "x" << image.y;
      EXPECT_NEAR(px1 - px0, image.x, 1e-2f);
      EXPECT_NEAR(py1 - py0, image.y, 1e-2f);
      // Still centred to within half a pixel.
      EXPECT_NEAR(px0 + px1, window.x, 1.01f);
    }
  }
}

TEST(FitViewExtent, EmptyWindowKeepsTheLastExtent) {
  ASSERT_TRUE(set_view_extent({800, 600}));
  // Both a fully zero size and one zero side are refused, and the 800x600 extents stay.
  EXPECT_FALSE(set_view_extent({0, 0}));
  EXPECT_FALSE(set_view_extent({800, 0}));
  EXPECT_FLOAT_EQ(view_half_width, k43);
  EXPECT_FLOAT_EQ(view_half_height, 1.0f);
}

// The window quad in view units, as a transition hands it over, shifted by dx.
void window_quad(vec4 q[4], float aspect, float dx) {
  // Corners in fit_quad's order: bottom left, top left, top right, bottom right.
  q[0] = {-aspect + dx, -1, -1, 1};
  q[1] = {-aspect + dx, 1, -1, 1};
  q[2] = {aspect + dx, 1, -1, 1};
  q[3] = {aspect + dx, -1, -1, 1};
}

TEST(FitIntoQuad, WindowQuadAgreesWithFitQuad) {
  const vec2 window{800, 600};
  ASSERT_TRUE(set_view_extent(window));
  struct Case {
    vec2 image;
    int mode;
  };
  for (const Case& c : {Case{{640, 480}, FIT_AUTO}, Case{{480, 640}, FIT_AUTO}, Case{{400, 300}, FIT_NONE},
                        Case{{1000, 500}, FIT_VERTICAL}, Case{{1000, 500}, FIT_HORIZONTAL},
                        Case{{17, 900}, FIT_STRETCH}}) {
    vec4 q[4], direct[4], into[4];
    window_quad(q, k43, 0.0f);
    fit_quad(direct, c.mode, window, c.image);
    // With q equal to the full window, both functions should place the same corners for each mode.
    fit_into_quad(into, c.mode, q, window, c.image);
    for (int i = 0; i < 4; ++i) {
      // Both edge lengths come from fast_sqrt: their ratio is good to about 5 %.
      EXPECT_NEAR(into[i].x, direct[i].x, 0.06f * std::fabs(direct[i].x) + 1e-5f) << c.mode << " corner " << i;
      EXPECT_NEAR(into[i].y, direct[i].y, 0.06f * std::fabs(direct[i].y) + 1e-5f) << c.mode << " corner " << i;
    }
  }
}

TEST(FitIntoQuad, FollowsAMovedQuad) {
  const vec2 window{800, 600};
  ASSERT_TRUE(set_view_extent(window));
  vec4 q[4], at_home[4], moved[4];
  window_quad(q, k43, 0.0f);
  fit_into_quad(at_home, FIT_VERTICAL, q, window, {480, 640});
  // A shift of -2 * k43 moves the quad one window width to the left. A vertical fit offsets the
  // corners only along the quad's x edge, so each corner should move by exactly that shift.
  window_quad(q, k43, -2 * k43);
  fit_into_quad(moved, FIT_VERTICAL, q, window, {480, 640});
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(moved[i].x, at_home[i].x - 2 * k43, 1e-5f);
}

TEST(FitIntoQuad, UnknownModeLeavesPositionsAndSquareAutoFillsHeight) {
  const vec2 window{800, 600};
  ASSERT_TRUE(set_view_extent(window));
  vec4 q[4];
  window_quad(q, k43, 0.0f);
  vec4 out[4];
  for (vec4& v : out) v = {7, 7, 7, 7};
  // 1006 is just past Stretch, so the default branch writes nothing and the 7s stay.
  fit_into_quad(out, 1006, q, window, {640, 480});
  for (const vec4& v : out) EXPECT_EQ(v.x, 7.0f);
  // A square Auto image moves with its quad instead of staying behind.
  fit_into_quad(out, FIT_AUTO, q, window, {300, 300});
  // A square Auto image becomes Vertical here and spans the quad's full height from -1 to 1. Its
  // width of 2 is only checked to 0.12, which allows for the inexact edge lengths.
  EXPECT_NEAR(out[0].y, -1.0f, 1e-5f);
  EXPECT_NEAR(out[1].y, 1.0f, 1e-5f);
  EXPECT_NEAR(out[2].x - out[0].x, 2.0f, 0.12f);
}

TEST(FitIntoQuad, EmptyImagesStayFinite) {
  const vec2 window{800, 600};
  ASSERT_TRUE(set_view_extent(window));
  vec4 q[4];
  window_quad(q, k43, 0.0f);
  // Every mode from None to Stretch with zero width, zero height or both. image_aspect, the
  // Horizontal guard and None's division by the view size must keep every corner finite.
  for (int mode = FIT_NONE; mode <= FIT_STRETCH; ++mode) {
    for (const vec2 image : {vec2{0, 0}, vec2{0, 100}, vec2{100, 0}}) {
      vec4 out[4];
      fit_into_quad(out, mode, q, window, image);
      for (const vec4& v : out) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << mode;
    }
  }
}

TEST(DescribeImage, FreshImageIsAutoWithFlipsAndBits) {
  ASSERT_TRUE(set_view_extent({800, 600}));
  testing::FakeImage img;
  vornImage record{};
  record.width = 640;
  record.height = 480;
  // This value is only checked to come through describe_image unchanged.
  record.pixel_format = 15;
  describe_image(img.slot(), record, RowOrder::bottom_up, true, false, {800, 600}, 7);
  EXPECT_EQ(img.image.pixel_format, 15u);
  EXPECT_TRUE(img.rows_bottom_up);
  EXPECT_EQ(img.dirty, 7u);
  EXPECT_EQ(img.fit_mode, FIT_AUTO);
  EXPECT_TRUE(img.flip_horizontal);
  EXPECT_FALSE(img.flip_vertical);
  // Auto of 640x480 in 800x600 resolves to Horizontal, so the right edge lands at 4/3.
  EXPECT_NEAR(img.positions[2].x, k43, 1e-5f);

  // The same image described again from a top-down source loses the flag.
  describe_image(img.slot(), record, RowOrder::top_down, true, false, {800, 600}, 7);
  EXPECT_FALSE(img.rows_bottom_up);
}

TEST(FitModeLabels, IdsAndZoomFactors) {
  EXPECT_STREQ(fit_mode_label(1001), "None");
  EXPECT_STREQ(fit_mode_label(1005), "Stretch");
  // 1000 and 1006 sit just outside 1001..1005, so both get no label.
  EXPECT_EQ(fit_mode_label(1000), nullptr);
  EXPECT_EQ(fit_mode_label(1006), nullptr);
  // Steps 0 to 24 make 25 factors, index 0 being no zoom.
  EXPECT_EQ(zoom_factors.size(), 25u);
  EXPECT_EQ(zoom_factors[3], 1.7f);
  EXPECT_EQ(zoom_factors[24], 50.0f);
}

}  // namespace
}  // namespace vorn
