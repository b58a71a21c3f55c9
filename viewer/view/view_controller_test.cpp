/*
 * Drives a ViewController for an 800 x 600 window with a fake 400 x 300 image and a paint sink
 * that records each requested code. It checks resize pans, fit-mode normalisation, wheel zoom
 * steps, picking, dragging, activation and reset. pixel turns view units back into client pixels,
 * so picks can be aimed at known points of the quad. to_device applies a window MVP, so the camera
 * test can check where view points land on screen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "viewer/math/matrix4.h"
#include "viewer/view/test_image.h"
#include "viewer/view/view_controller.h"
#include "viewer/view/paint_plan.h"

namespace vorn {
namespace {

using testing::bounds_of;
using testing::FakeImage;

// Records every post_paint code in order; the handlers' repaint requests show up as 0.
struct RecordingPaint : IPaintSink {
  void post_paint(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

// The left-button flag as on_mouse_move reads it.
constexpr uint32_t kLeft = 0x0001;

class ViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { view.init({800, 600}); }

  RecordingPaint paint;
  ViewController view{paint};
  FakeImage image{400, 300};
  // An empty slot stands for no current image.
  ImageSlot none;
};

TEST_F(ViewControllerTest, ResizeMovesThePanByHalfTheRelativeChange) {
  struct Case {
    std::vector<vec2> sizes;
    vec2 offset;
  };
  // 800 to 1000 wide: (200 / 1000) / 2 = 0.1. Two resizes add their own halves, 100 / 900 and 100
  // / 1000. Halving the height gives (-300 / 300) / 2 = -0.5.
  for (const Case& c : {Case{{{1000, 600}}, {0.1f, 0.0f}},
                        Case{{{900, 600}, {1000, 600}}, {(100.0f / 900 + 100.0f / 1000) / 2, 0.0f}},
                        Case{{{800, 600}}, {0.0f, 0.0f}},
                        Case{{{800, 300}}, {0.0f, -0.5f}}}) {
    view.init({800, 600});
    for (const vec2& s : c.sizes) ASSERT_TRUE(view.on_size(int(s.x), int(s.y), none));
    EXPECT_NEAR(view.view_offset().x, c.offset.x, 1e-6f);
    EXPECT_NEAR(view.view_offset().y, c.offset.y, 1e-6f);
  }
  // The extent follows the last size: a half width of 800 / 300 for an 800 x 300 window.
  EXPECT_FLOAT_EQ(view_half_width, 800.0f / 300.0f);
  EXPECT_FLOAT_EQ(view.view_size().y, 300.0f);
}

TEST_F(ViewControllerTest, MinimisedWindowChangesNothing) {
  ASSERT_TRUE(view.on_size(1000, 600, image.slot()));
  const vec2 offset = view.view_offset();
  const FakeImage before = image;
  paint.codes.clear();
  // A zero width, a zero height or both count as minimised.
  for (const auto& [w, h] : {std::pair{0, 0}, std::pair{1000, 0}, std::pair{0, 600}}) {
    EXPECT_FALSE(view.on_size(w, h, image.slot()));
  }
  EXPECT_TRUE(paint.codes.empty());
  // Extent and size keep the last non-empty values, 1000 x 600.
  EXPECT_FLOAT_EQ(view_half_width, 1000.0f / 600.0f);
  EXPECT_FLOAT_EQ(view.view_size().x, 1000.0f);
  EXPECT_EQ(image.positions[0].x, before.positions[0].x);
  // Restored to the same size: the pan is where it was, and finite.
  ASSERT_TRUE(view.on_size(1000, 600, image.slot()));
  EXPECT_FLOAT_EQ(view.view_offset().x, offset.x);
  EXPECT_TRUE(std::isfinite(view.view_offset().y));
}

TEST_F(ViewControllerTest, ResizeRefitsTheImageInAuto) {
  // FIT_NONE and a cleared dirty word show that a resize switches the mode to Auto and sets both
  // dirty bits, 3 here.
  image.fit_mode = FIT_NONE;
  image.dirty = 0;
  ASSERT_TRUE(view.on_size(800, 600, image.slot()));
  EXPECT_EQ(image.fit_mode, FIT_AUTO);
  EXPECT_EQ(image.dirty, 3u);
  // The image has the window's 4:3 aspect, so Auto fills the window and puts the right edge at
  // 4/3.
  EXPECT_NEAR(image.positions[2].x, 4.0f / 3, 1e-5f);
  EXPECT_EQ(paint.codes, std::vector<uint32_t>{0});
}

TEST_F(ViewControllerTest, WheelStepsOverTheZoomFactors) {
  struct Case {
    std::vector<int> deltas;
    int step;
    float scale;
  };
  // Each notch of 120 adds one step, while 60 and -60 truncate to 0. Steps 1, 2 and 3 give 1.2,
  // 1.5 and 1.7, and negative steps the reciprocal. 30 notches down and two deltas of 273 notches
  // up both stop at the clamp of 24, with factor 50.
  for (const Case& c : {Case{{120, 120, 120}, 3, 1.7f}, Case{{60}, 0, 1.0f}, Case{{-60}, 0, 1.0f},
                        Case{{240}, 2, 1.5f}, Case{{-120}, -1, 1.0f / 1.2f},
                        Case{std::vector<int>(30, -120), -24, 1.0f / 50}, Case{{32767, 32767}, 24, 50.0f}}) {
    view.init({800, 600});
    for (int d : c.deltas) view.on_mouse_wheel(d, none);
    EXPECT_EQ(view.zoom_step(), c.step);
    EXPECT_FLOAT_EQ(view.zoom_scale().x, c.scale);
    EXPECT_FLOAT_EQ(view.zoom_scale().y, c.scale);
  }
}

TEST_F(ViewControllerTest, WheelZoomsTheRefittedQuadAboutTheCentre) {
  // FIT_NONE places the 400 x 300 image at half the window: x in [-2/3, 2/3], y in [-0.5, 0.5].
  view.apply_fit_mode(FIT_NONE, image.slot());
  image.dirty = 0;
  for (vec4& p : image.positions) p.x += 0.25f;  // a drag, which the zoom drops
  view.on_mouse_wheel(120 * 5, image.slot());  // factor 2
  const testing::Bounds b = bounds_of(image.positions);
  // Refit, then factor 2: left edge -2/3 * 2 = -4/3 and top 0.5 * 2 = 1, with the 0.25 shift gone.
  EXPECT_NEAR(b.x0, -4.0f / 3, 1e-5f);
  EXPECT_NEAR(b.y1, 1.0f, 1e-5f);
  EXPECT_EQ(image.positions[0].z, -1.0f);
  // The wheel sets no dirty bit; only the paint request reports the change.
  EXPECT_EQ(image.dirty, 0u);
  EXPECT_EQ(paint.codes.back(), 0u);
}

TEST_F(ViewControllerTest, FitCommandNormalisesTheMode) {
  struct Case {
    int mode;
    int expected;
  };
  // 1000 and 1006 lie just outside 1001..1005, so like -1 and 0 they become Auto.
  for (const Case& c : {Case{-1, FIT_AUTO}, Case{0, FIT_AUTO}, Case{1006, FIT_AUTO}, Case{1000, FIT_AUTO},
                        Case{FIT_STRETCH, FIT_STRETCH}, Case{FIT_NONE, FIT_NONE}}) {
    view.on_fit_command(c.mode, image.slot());
    EXPECT_EQ(image.fit_mode, c.expected) << c.mode;
  }
  paint.codes.clear();
  view.on_fit_command(FIT_NONE, none);  // no image: a repaint only
  EXPECT_EQ(paint.codes, std::vector<uint32_t>{0});
}

// Client pixel of a view-unit point in an 800 x 600 window.
vec2 pixel(float x, float y, float aspect = 4.0f / 3, vec2 size = {800, 600}) {
  // x is divided by the aspect and scaled by half the width about the centre; y is flipped because
  // client y grows downward.
  return {size.x / 2 + x / aspect * size.x / 2, size.y / 2 - y * size.y / 2};
}

TEST_F(ViewControllerTest, PickHitsOnlyTheImageQuad) {
  view.apply_fit_mode(FIT_NONE, image.slot());  // x in [-2/3, 2/3], y in [-0.5, 0.5]
  struct Case {
    const char* where;
    vec2 at;
    bool hit;
  };
  // (0.4, 0.3) lies on the shared 0-2 diagonal, and (-0.4, 0.3) lies in triangle (0, 2, 1). The
  // window corner pixel maps to (-4/3, 1), outside the quad.
  for (const Case& c : {Case{"centre", pixel(0, 0), true}, Case{"inside", pixel(-0.5f, 0.4f), true},
                        Case{"diagonal", pixel(0.4f, 0.3f), true}, Case{"other diagonal", pixel(-0.4f, 0.3f), true},
                        Case{"left of it", pixel(-0.8f, 0), false}, Case{"above it", pixel(0, 0.6f), false},
                        Case{"window corner", {0, 0}, false}}) {
    view.on_lbutton_up();
    view.on_lbutton_down(c.at, image.slot());
    EXPECT_EQ(view.is_dragging(), c.hit) << c.where;
  }
  // Cleared first, because a pick without an image returns early and would leave the last state in
  // place.
  view.on_lbutton_up();
  view.on_lbutton_down(pixel(0, 0), none);
  EXPECT_FALSE(view.is_dragging());
}

TEST_F(ViewControllerTest, PickFollowsThePan) {
  ASSERT_TRUE(view.on_size(1000, 600, image.slot()));  // pan (0.1, 0): 1/3 view unit right
  view.apply_fit_mode(FIT_NONE, image.slot());           // x in [-2/3, 2/3]
  const float aspect = 1000.0f / 600;
  // After the 1/3 shift the picture spans x in [-1/3, 1], so 0.9 hits. -0.5 misses, though it
  // would hit without the pan.
  view.on_lbutton_down(pixel(0.9f, 0, aspect, {1000, 600}), image.slot());
  EXPECT_TRUE(view.is_dragging());
  view.on_lbutton_up();
  view.on_lbutton_down(pixel(-0.5f, 0, aspect, {1000, 600}), image.slot());
  EXPECT_FALSE(view.is_dragging());
}

TEST_F(ViewControllerTest, DragMovesTheCornersUntilReleased) {
  view.apply_fit_mode(FIT_NONE, image.slot());
  const FakeImage start = image;
  image.dirty = 0;
  // The window centre hits the centred quad.
  view.on_lbutton_down({400, 300}, image.slot());
  ASSERT_TRUE(view.is_dragging());
  paint.codes.clear();
  view.on_mouse_move(kLeft, {500, 250}, image.slot());
  // 100 px right is 100 / 400 of the half width, times the 4/3 aspect, giving 1/3 unit. 50 px up
  // becomes +50 / 300 because y is flipped.
  EXPECT_NEAR(image.positions[0].x - start.positions[0].x, 100.0f / 400 * 4 / 3, 1e-5f);
  EXPECT_NEAR(image.positions[2].y - start.positions[2].y, 50.0f / 300, 1e-5f);
  EXPECT_EQ(image.dirty, 1u);
  EXPECT_EQ(paint.codes, std::vector<uint32_t>{0});
  // The middle button drags too; a move without buttons ends the drag.
  view.on_mouse_move(0x0010, {510, 250}, image.slot());
  view.on_mouse_move(0, {600, 250}, image.slot());
  EXPECT_FALSE(view.is_dragging());
  const float x = image.positions[0].x;
  // An ended drag does not resume with the button held; a new button-down is needed.
  view.on_mouse_move(kLeft, {700, 250}, image.slot());
  EXPECT_EQ(image.positions[0].x, x);
}

TEST_F(ViewControllerTest, InactiveWindowStopsTheDrag) {
  view.apply_fit_mode(FIT_AUTO, image.slot());
  view.on_lbutton_down({400, 300}, image.slot());
  ASSERT_TRUE(view.is_dragging());
  paint.codes.clear();
  // State 0 deactivates without posting a paint.
  view.on_activate(0);
  EXPECT_FALSE(view.is_active());
  EXPECT_TRUE(paint.codes.empty());
  const FakeImage before = image;
  // A move while inactive ends the drag and leaves the corners where they are.
  view.on_mouse_move(kLeft, {500, 300}, image.slot());
  EXPECT_EQ(image.positions[0].x, before.positions[0].x);
  EXPECT_FALSE(view.is_dragging());
  for (uint32_t state : {1u, 2u}) {
    view.on_activate(0);
    view.on_activate(state);
    EXPECT_TRUE(view.is_active());
  }
  // One paint for each reactivation, with state 1 and with state 2.
  EXPECT_EQ(paint.codes, (std::vector<uint32_t>{0, 0}));
}

TEST_F(ViewControllerTest, EmptyClientAreaNeverPicks) {
  // With an empty view, picks and moves are refused before any conversion uses the zero size.
  view.init({0, 0});
  view.on_lbutton_down({0, 0}, image.slot());
  EXPECT_FALSE(view.is_dragging());
  view.on_mouse_move(kLeft, {10, 10}, image.slot());
  EXPECT_TRUE(std::isfinite(view.drag_origin().x));
  // The first real size sets the geometry without a jump of the pan.
  ASSERT_TRUE(view.on_size(800, 600, image.slot()));
  // The zero old size skips the pan shift, which would otherwise be 0.5.
  EXPECT_EQ(view.view_offset().x, 0.0f);
}

TEST_F(ViewControllerTest, ResetOffsetKeepsTheStep) {
  ASSERT_TRUE(view.on_size(1000, 600, image.slot()));
  // Two notches: step 2, scale 1.5.
  view.on_mouse_wheel(240, image.slot());
  view.reset_offset(image.slot());
  EXPECT_EQ(view.view_offset().x, 0.0f);
  EXPECT_EQ(view.zoom_scale().x, 1.0f);
  // The step survives, so the next notch continues from 2.
  EXPECT_EQ(view.zoom_step(), 2);
  // The window's half width 5/3 over the image aspect 4/3 gives 1.25; the kept scale of 1.5 would
  // have given 1.875.
  EXPECT_NEAR(image.positions[2].y, 1.25f, 1e-5f);  // refitted in Auto at 1000 x 600, unzoomed
  view.reset_zoom();
  EXPECT_EQ(view.zoom_step(), 0);
}

vec2 to_device(const Matrix4& m, const vec4& v) {
  float out[4] = {0, 0, 0, 0};
  const float in[4] = {v.x, v.y, v.z, v.w};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r] += m[4 * c + r] * in[c];
  return {out[0] / out[3], out[1] / out[3]};
}

TEST(WindowPass, CameraAndPanPlaceThePicture) {
  Camera camera;
  // In a 4:3 window the view point (4/3, 1) at z -1 maps to the top-right device corner.
  setup_window_camera(camera, {800, 600});
  const vec2 corner = to_device(window_mvp(camera, {0, 0}), {4.0f / 3, 1, -1, 1});
  EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
  EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
  // An offset of (0.5, 0) puts the picture's centre on the right edge.
  const vec2 centre = to_device(window_mvp(camera, {0.5f, 0}), {0, 0, -1, 1});
  // The pan moves the picture by 2 * offset in device units, so 0.5 moves the centre from 0 to 1.
  EXPECT_NEAR(centre.x, 1.0f, 1e-5f);
  EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
  // A zero height must still give a finite matrix.
  setup_window_camera(camera, {800, 0});
  EXPECT_TRUE(std::isfinite(window_mvp(camera, {0, 0})[0]));
}

}  // namespace
}  // namespace vorn
