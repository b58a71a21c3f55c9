// The Direct3D viewer's view geometry without a display.
#include <gtest/gtest.h>

#include <array>

#include "viewer/view/fit.h"
#include "viewer_dx/dx_view.h"

namespace {

using vorn_dx::DxView;

TEST(DxFitRect, PlacesTheQuadForEachModeInAnEightHundredBySixHundredClient) {
  struct row {
    uint32_t image_w, image_h;
    int32_t mode;
    float x0, x1, y0, y1;
  };
  // A 480 x 640 image is narrower than 800 x 600, so auto fits the height: 450 wide with 175 on
  // each side, x 0.21875 to 0.78125. 1000 x 500 fits the width: 400 high with 100 above and below,
  // y 1/6 to 5/6. 800 x 600 matches the ratio and fills the client.
  for (const row& r : {row{480, 640, vorn::FIT_AUTO, 0.21875f, 0.78125f, 0, 1},
                       row{1000, 500, vorn::FIT_AUTO, 0, 1, 1.0f / 6, 5.0f / 6},
                       row{1000, 500, vorn::FIT_NONE, 0, 1, 0, 1},
                       row{1000, 500, vorn::FIT_STRETCH, 0, 1, 0, 1},
                       row{480, 640, vorn::FIT_VERTICAL, 0.21875f, 0.78125f, 0, 1},
                       row{800, 600, vorn::FIT_AUTO, 0, 1, 0, 1},
                       row{0, 0, vorn::FIT_AUTO, 0, 1, 0, 1}}) {  // no image: the client area
    DxView v;
    v.shown_width = r.image_w;
    v.shown_height = r.image_h;
    v.fit(r.mode, 800, 600);
    SCOPED_TRACE(testing::Message() << r.image_w << "x" << r.image_h << " mode " << r.mode);
    const std::array<float, 8> expected = {r.x0, r.y0, r.x0, r.y1, r.x1, r.y0, r.x1, r.y1};
    // The edges are float quotients, hence the tolerance.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(v.fit_rect[i], expected[i], 1e-6f) << i;
  }
}

TEST(DxFitRect, QuadVerticesCarryTextureRowZeroAtTheBottomCorner) {
  DxView v;
  v.shown_width = 480;
  v.shown_height = 640;
  v.fit(vorn::FIT_AUTO, 800, 600);
  // Texture u and v follow the corner, so the y0 corners carry texture row 0.
  const auto q = v.quad();
  // (x0, y0) with texture (0, 0) first, then (x0, y1) with (0, 1), (x1, y0) with (1, 0), (x1, y1) with (1, 1).
  const std::array<float, 24> expected = {0.21875f, 0, 0.5f, 1, 0, 0, 0.21875f, 1, 0.5f, 1, 0, 1,
                                          0.78125f, 0, 0.5f, 1, 1, 0, 0.78125f, 1, 0.5f, 1, 1, 1};
  for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(q[i], expected[i]) << i;
}

// A row vector through a matrix as the shader's default (column-major) packing reads it.
std::array<float, 4> through(const float* stored, std::array<float, 4> v) {
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c) {
    // out[c] is the dot product of v with stored[c x 4] to stored[c x 4 + 3], the order in which
    // constants() wrote P·V.
    for (int r = 0; r < 4; ++r) out[c] += v[r] * stored[c * 4 + r];
  }
  return out;
}

TEST(DxViewConstants, MatrixZeroZoomsAndPansTheUnitSquareIntoClipSpace) {
  struct row {
    float zoom, ox, oy, x, y, cx, cy;
  };
  // Zoom 2 with no pan maps the centre (0.5, 0.5) to the clip origin and corner (0, 0) to (-2,
  // -2). Pan (0.25, -0.5) at zoom 1 moves the centre to 2 x 0.25 + 1 - 1 = 0.5 and 2 x -0.5 + 1 -
  // 1 = -1.
  for (const row& r : {row{2, 0, 0, 0.5f, 0.5f, 0, 0}, row{2, 0, 0, 0, 0, -2, -2}, row{1, 0, 0, 1, 1, 1, 1},
                       row{1, 0.25f, -0.5f, 0.5f, 0.5f, 0.5f, -1}}) {
    DxView v;
    v.zoom_factor = r.zoom;
    v.view_offset[0] = r.ox;
    v.view_offset[1] = r.oy;
    const auto c = v.constants();
    const auto p = through(c.matrices[0], {r.x, r.y, 0.5f, 1});
    EXPECT_FLOAT_EQ(p[0], r.cx);
    EXPECT_FLOAT_EQ(p[1], r.cy);
    EXPECT_FLOAT_EQ(p[3], 1);
  }
  // A default view's matrices[1] and [2] are the unzoomed unit-square-to-clip matrix and the
  // identity.
  const auto c = DxView{}.constants();
  const float unit_square[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(c.matrices[1][i], unit_square[i]);
    EXPECT_EQ(c.matrices[2][i], identity[i]);
  }
}

TEST(DxWheel, StepsAreClampedAndPickTheViewersZoomFactors) {
  struct row {
    int notches;
    int32_t delta;
    int32_t step;
    float factor;
  };
  // Three +120 notches reach step 3, and so does one 360. Twenty-five -120 notches stop at -24 and
  // thirty +120 at 24. Four 60s each truncate to no step.
  for (const row& r : {row{3, 120, 3, 1.7f}, row{25, -120, -24, 1.0f / 50}, row{1, 360, 3, 1.7f},
                       row{4, 60, 0, 1.0f},  // part notches truncate toward zero each message
                       row{30, 120, 24, 50.0f}}) {
    DxView v;
    for (int i = 0; i < r.notches; ++i) v.wheel(r.delta);
    EXPECT_EQ(v.zoom_step, r.step);
    EXPECT_FLOAT_EQ(v.zoom_factor, r.factor);
  }
}

TEST(DxSize, GrowingTheClientShiftsThePanAndAZeroSizeIsIgnored) {
  DxView v;
  v.start(800, 600);
  // From 800 to 1000 wide the x offset gains (1000 - 800) / 1000 / 2 = 0.1; the unchanged height
  // adds 0.
  EXPECT_TRUE(v.resize(1000, 600));
  EXPECT_FLOAT_EQ(v.view_offset[0], 0.1f);
  EXPECT_FLOAT_EQ(v.view_offset[1], 0.0f);
  // A minimised window reports 0 x 0: nothing is divided by it.
  EXPECT_FALSE(v.resize(0, 0));
  // A single zero side is refused too, and neither call touches the offset or the size.
  EXPECT_FALSE(v.resize(1000, 0));
  EXPECT_FLOAT_EQ(v.view_offset[0], 0.1f);
  EXPECT_FLOAT_EQ(v.view_size[0], 1000);
  EXPECT_FLOAT_EQ(v.view_size[1], 600);
}

TEST(DxDrag, DraggingAcrossTheWholeWidthMovesOneWindowWidthAndUpIsPositive) {
  DxView v;
  v.start(400, 300);
  // Two moves, (0, 300) to (200, 150) to (400, 0): x gains 200 / 400 twice and y, negated, gains
  // 150 / 300 twice, so both reach 1, and the origin ends at the last point.
  v.drag_start(0, 300);
  v.drag_to(200, 150);
  v.drag_to(400, 0);
  EXPECT_FLOAT_EQ(v.view_offset[0], 1.0f);
  EXPECT_FLOAT_EQ(v.view_offset[1], 1.0f);
  EXPECT_EQ(v.drag_origin[0], 400);
  EXPECT_EQ(v.drag_origin[1], 0);
}

}  // namespace
