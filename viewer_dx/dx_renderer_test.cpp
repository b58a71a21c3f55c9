// The Direct3D viewer's drawing under Xvfb, checked by reading back the frames it drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "platform/d3d11/testing/effect_variants.h"
#include "platform/gl/testing/gl_test_support.h"
#include "platform/temp_dir_for_tests.h"
#include "viewer/view/fit.h"
#include "viewer_dx/dx_renderer.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using vorn_dx::DxRenderer;
using vorn_dx::PlaneInput;
using rgb = std::array<int, 3>;

constexpr uint32_t W = 320, H = 240;
const rgb clear_rgb{0, 32, 76};

// The viewer's conversion, for expected colours.
rgb yuv_rgb(int y, int u, int v) {
  const double Y = y / 255.0, U = u / 255.0, V = v / 255.0;
  auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return {byte(Y + 1.40750 * V - 0.70375), byte(Y - 0.34550 * U - 0.71690 * V + 0.53120),
          byte(Y + 1.77900 * U - 0.88950)};
}

// Linear sampling a pixel off a texel centre blends a few levels of the neighbour in.
void expect_near(const rgb& got, const rgb& want, const char* what, int tolerance = 1) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

class DxDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gl_test::test_display(), nullptr) << "no X display: run under Xvfb (scripts/run-tests)";
    XMapWindow(gl_test::test_display(), window.id());
    XSync(gl_test::test_display(), False);
    d3d11_testing::refuse_driver_types(0);
  }
  void TearDown() override { d3d11_testing::refuse_driver_types(0); }

  void start() {
    std::string failure;
    ASSERT_EQ(renderer.init(window.native(), W, H, failure), 1) << failure;
  }

  // Uploads one image, fits it and draws a frame; the back buffer, top row first.
  std::vector<uint8_t> show(uint32_t format, uint32_t w, uint32_t h, std::vector<std::vector<uint8_t>> planes,
                            int32_t mode = vorn::FIT_STRETCH) {
    return show_in(renderer, format, w, h, std::move(planes), mode);
  }
  static std::vector<uint8_t> show_in(DxRenderer& renderer, uint32_t format, uint32_t w, uint32_t h,
                                      std::vector<std::vector<uint8_t>> planes, int32_t mode = vorn::FIT_STRETCH) {
    PlaneInput in[4];
    for (std::size_t i = 0; i < planes.size(); ++i) in[i] = {planes[i].data(), planes[i].size()};
    uint32_t pitches[4] = {};
    EXPECT_TRUE(renderer.upload_planes(in, pitches, format, w, h));
    renderer.view.shown_width = w;
    renderer.view.shown_height = h;
    renderer.view.fit(mode, renderer.view.view_size[0], renderer.view.view_size[1]);
    renderer.write_quad();
    return frame_of(renderer);
  }

  std::vector<uint8_t> frame() { return frame_of(renderer); }
  static std::vector<uint8_t> frame_of(DxRenderer& renderer) {
    renderer.render_frame();
    std::vector<uint8_t> rgba(W * H * 4);
    EXPECT_TRUE(renderer.read_back(rgba.data(), rgba.size()));
    return rgba;
  }

  static rgb at(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
    const uint8_t* p = &rgba[(y * W + x) * 4];
    return {p[0], p[1], p[2]};
  }

  gl_test::test_window window{W, H};
  DxRenderer renderer;
};

// 2 x 2 bgra texels: row 0 red, green; row 1 blue, white.
const std::vector<uint8_t> bgra_2x2 = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};

TEST_F(DxDrawTest, StretchedImageShowsTextureRowZeroAtTheBottom) {
  start();
  // Texel centres (the sampler is linear with wrapping, so edges blend).
  const auto f = show(15, 2, 2, {bgra_2x2});
  expect_near(at(f, W / 4, 3 * H / 4), {255, 0, 0}, "texel", 3);
  expect_near(at(f, 3 * W / 4, 3 * H / 4), {0, 255, 0}, "texel", 3);
  expect_near(at(f, W / 4, H / 4), {0, 0, 255}, "texel", 3);
  expect_near(at(f, 3 * W / 4, H / 4), {255, 255, 255}, "texel", 3);
}

TEST_F(DxDrawTest, AutoFitLeavesBandsInTheClearColour) {
  start();
  // 640 x 160 (aspect 4) in 320 x 240: rows 80 to 159 drawn, bands above and below.
  std::vector<uint8_t> white(640 * 160 * 4, 255);
  const auto f = show(15, 640, 160, {white}, vorn::FIT_AUTO);
  for (uint32_t y : {0u, 79u, 160u, 239u}) EXPECT_EQ(at(f, W / 2, y), clear_rgb) << y;
  for (uint32_t y : {81u, 120u, 158u}) EXPECT_EQ(at(f, W / 2, y), (rgb{255, 255, 255})) << y;
}

TEST_F(DxDrawTest, WheelZoomsAboutTheCentreAndDragPans) {
  start();
  show(15, 2, 2, {bgra_2x2});
  // Zoom 2 about the centre: the texel centres move out to the window's corners.
  for (int i = 0; i < 5; ++i) renderer.view.wheel(120);
  ASSERT_FLOAT_EQ(renderer.view.zoom_factor, 2.0f);
  auto f = frame();
  expect_near(at(f, 0, H - 1), {255, 0, 0}, "bottom left");
  expect_near(at(f, W - 1, H - 1), {0, 255, 0}, "bottom right");
  expect_near(at(f, 0, 0), {0, 0, 255}, "top left");
  expect_near(at(f, W - 1, 0), {255, 255, 255}, "top right");
  // Back to zoom 1, then drag half a window to the right: the left half is empty.
  for (int i = 0; i < 5; ++i) renderer.view.wheel(-120);
  renderer.view.drag_start(0, 0);
  renderer.view.drag_to(W / 2, 0);
  f = frame();
  EXPECT_EQ(at(f, W / 4, H / 2), clear_rgb);
  expect_near(at(f, W / 2 + W / 4, 3 * H / 4), {255, 0, 0}, "texel", 3);
}

TEST_F(DxDrawTest, OnePlaneFormatsOfOneToFourBytesAPixelDrawInTheirColours) {
  start();
  struct row {
    uint32_t format;
    std::vector<uint8_t> bytes;  // two pixels, one row
    rgb left, right;
  };
  const std::vector<row> rows = {
      {15, {10, 20, 30, 255, 40, 50, 60, 255}, {30, 20, 10}, {60, 50, 40}},
      {13, {10, 20, 30, 255, 40, 50, 60, 255}, {10, 20, 30}, {40, 50, 60}},
      {14, {10, 20, 30, 40, 50, 60}, {30, 20, 10}, {60, 50, 40}},
      {12, {10, 20, 30, 40, 50, 60}, {10, 20, 30}, {40, 50, 60}},
      {1, {77, 200}, {77, 77, 77}, {200, 200, 200}},
      {3, {150, 90, 200, 60, 160, 100}, yuv_rgb(150, 90, 200), yuv_rgb(60, 160, 100)},
      {2, {150, 90, 200, 0, 60, 160, 100, 0}, yuv_rgb(150, 90, 200), yuv_rgb(60, 160, 100)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format);
    const auto f = show(r.format, 2, 1, {r.bytes});
    expect_near(at(f, W / 4, H / 2), r.left, "left");
    expect_near(at(f, 3 * W / 4, H / 2), r.right, "right");
  }
}

TEST_F(DxDrawTest, PackedPairsTakeTheLumaOfTheirOwnPixel) {
  start();
  for (uint32_t format : {8u, 9u}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    // 4 x 1: pixels Y 200, 60, 120, 30 with U 90, V 240 (first pair) and U 160, V 40 (second).
    const std::vector<uint8_t> yuyv = {200, 90, 60, 240, 120, 160, 30, 40};
    const std::vector<uint8_t> uyvy = {90, 200, 240, 60, 160, 120, 40, 30};
    const auto f = show(format, 4, 1, {format == 8 ? yuyv : uyvy});
    expect_near(at(f, W / 8, H / 2), yuv_rgb(200, 90, 240), "pixel 0");
    expect_near(at(f, 3 * W / 8, H / 2), yuv_rgb(60, 90, 240), "pixel 1");
    expect_near(at(f, 5 * W / 8, H / 2), yuv_rgb(120, 160, 40), "pixel 2");
    expect_near(at(f, 7 * W / 8, H / 2), yuv_rgb(30, 160, 40), "pixel 3");
  }
}

TEST_F(DxDrawTest, Yuv420PlanesWithOddPitchesDrawInSlotsZeroToTwo) {
  start();
  // 5 x 2: a luma pitch of 5 and chroma planes of 2 x 1.
  std::vector<uint8_t> y = {40, 80, 120, 160, 200, 50, 90, 130, 170, 210};
  std::vector<uint8_t> u = {70, 180};
  std::vector<uint8_t> v = {200, 60};
  const auto f = show(6, 5, 2, {y, u, v});
  // Columns 0 and 1 share chroma 0, columns 2 and 3 chroma 1; column 4 repeats the last chroma.
  const uint32_t row0 = 3 * H / 4, row1 = H / 4;
  auto column = [](int c) { return static_cast<uint32_t>((2 * c + 1) * W / 10); };
  expect_near(at(f, column(0), row0), yuv_rgb(40, 70, 200), "0,0");
  expect_near(at(f, column(1), row0), yuv_rgb(80, 70, 200), "1,0");
  expect_near(at(f, column(2), row0), yuv_rgb(120, 180, 60), "2,0");
  expect_near(at(f, column(4), row0), yuv_rgb(200, 180, 60), "4,0");
  expect_near(at(f, column(3), row1), yuv_rgb(170, 180, 60), "3,1");
  D3D11_TEXTURE2D_DESC d{};
  ASSERT_TRUE(renderer.slot_desc(0, d));
  EXPECT_EQ(d.Format, DXGI_FORMAT_R8_UNORM);
}

TEST_F(DxDrawTest, UploadsMakeTheTexturesOfTheirFormat) {
  start();
  struct row {
    uint32_t format;
    int slots;
    std::array<std::array<uint32_t, 2>, 3> sizes;
    DXGI_FORMAT texel;
  };
  for (const row& r : {row{6, 3, {{{640, 480}, {320, 240}, {320, 240}}}, DXGI_FORMAT_R8_UNORM},
                       row{8, 1, {{{320, 480}, {}, {}}}, DXGI_FORMAT_B8G8R8A8_UNORM},
                       row{14, 1, {{{640, 480}, {}, {}}}, DXGI_FORMAT_B8G8R8A8_UNORM}}) {
    std::vector<uint8_t> plane(640 * 480 * 4, 128);
    PlaneInput in[4] = {{plane.data(), plane.size()}, {plane.data(), plane.size()}, {plane.data(), plane.size()}, {}};
    uint32_t pitches[4] = {};
    ASSERT_TRUE(renderer.upload_planes(in, pitches, r.format, 640, 480));
    for (int s = 0; s < r.slots; ++s) {
      D3D11_TEXTURE2D_DESC d{};
      ASSERT_TRUE(renderer.slot_desc(s, d));
      EXPECT_EQ(d.Width, r.sizes[s][0]) << r.format << " slot " << s;
      EXPECT_EQ(d.Height, r.sizes[s][1]) << r.format << " slot " << s;
      EXPECT_EQ(d.Format, r.texel);
    }
  }
}

TEST_F(DxDrawTest, PlanesShorterThanTheFormatNeedsAreNotReadAndTheOldImageStays) {
  start();
  show(15, 2, 2, {bgra_2x2});
  std::vector<uint8_t> short_plane(2 * 2 * 4 - 1, 0);
  PlaneInput in[4] = {{short_plane.data(), short_plane.size()}};
  uint32_t pitches[4] = {};
  EXPECT_FALSE(renderer.upload_planes(in, pitches, 15, 2, 2));
  EXPECT_EQ(pitches[0], 8u);
  const auto f = frame();
  expect_near(at(f, W / 4, 3 * H / 4), {255, 0, 0}, "texel", 3);
  // Codes the combo does not list are not drawn.
  EXPECT_FALSE(renderer.upload_planes(in, pitches, 11, 2, 2));
}

TEST_F(DxDrawTest, TheDriverLadderFallsBackAndFailsWithMinusOneWhenNoneIsLeft) {
  d3d11_testing::refuse_driver_types(1u << D3D_DRIVER_TYPE_HARDWARE);
  start();
  DxRenderer none;
  d3d11_testing::refuse_driver_types((1u << D3D_DRIVER_TYPE_HARDWARE) | (1u << D3D_DRIVER_TYPE_WARP) |
                                     (1u << D3D_DRIVER_TYPE_REFERENCE));
  std::string failure;
  EXPECT_EQ(none.init(window.native(), W, H, failure), -1);
  EXPECT_NE(failure.find("No Direct3D device"), std::string::npos) << failure;
  // Without a device everything else does nothing.
  EXPECT_FALSE(none.ready());
  EXPECT_EQ(none.render_frame(), 0);
  none.write_quad();
  none.on_size(10, 10);
}

TEST_F(DxDrawTest, ABrokenEffectFileGivesMinusOneWithTheCompilerText) {
  platform::testing::TempDir dir;
  const std::string path = dir.write("Effects.fx", "float4 PS() : SV_Target { return missing_value; }\n");
  const std::wstring wide(path.begin(), path.end());
  std::string failure;
  EXPECT_EQ(renderer.init(window.native(), W, H, failure, wide.c_str()), -1);
  EXPECT_NE(failure.find("does not compile"), std::string::npos) << failure;
  EXPECT_NE(failure.find("Effects.fx"), std::string::npos) << failure;
  EXPECT_FALSE(renderer.ready());
}

TEST_F(DxDrawTest, AZeroSizedClientChangesNothing) {
  start();
  renderer.on_size(0, 0);
  EXPECT_FLOAT_EQ(renderer.view.view_size[0], static_cast<float>(W));
  EXPECT_FLOAT_EQ(renderer.view.view_offset[0], 0.0f);
  const auto f = show(15, 2, 2, {bgra_2x2});
  expect_near(at(f, W / 4, 3 * H / 4), {255, 0, 0}, "texel", 3);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The viewer's effect with a global added, unread or read by the pixel stage, draws every way
// of making colour exactly as the shipped one: the globals' buffer is bound to nothing and
// reads as zeros.
TEST_F(DxDrawTest, TheEffectWithAGlobalAddedDrawsAsTheShippedOnePixelForPixel) {
  platform::testing::TempDir dir;
  const std::string shipped = read_text(VORN_VIEWER_DX_EFFECT);
  const std::string read_global = effect_variants::with_read_global(shipped);
  ASSERT_FALSE(read_global.empty()) << "the pixel stage's entry moved";
  const std::string files[] = {VORN_VIEWER_DX_EFFECT, dir.write("unused.fx", effect_variants::with_unused_global(shipped)),
                               dir.write("read.fx", read_global)};
  // A sampled, a packed and a planar way, each over a few texels so that filtering shows.
  const std::vector<uint8_t> yuyv = {200, 90, 60, 240, 120, 160, 30, 40};
  const std::vector<uint8_t> y = {40, 80, 120, 160, 200, 50, 90, 130, 170, 210}, u = {70, 180}, v = {200, 60};
  std::vector<std::vector<uint8_t>> frames[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i]);
    DxRenderer drawn;
    std::string failure;
    ASSERT_EQ(drawn.init(window.native(), W, H, failure, wide(files[i]).c_str()), 1) << failure;
    frames[i].push_back(show_in(drawn, 15, 2, 2, {bgra_2x2}));
    frames[i].push_back(show_in(drawn, 8, 4, 1, {yuyv}));
    frames[i].push_back(show_in(drawn, 6, 5, 2, {y, u, v}, vorn::FIT_AUTO));
  }
  for (int i = 1; i < 3; ++i) {
    for (std::size_t f = 0; f < frames[0].size(); ++f) EXPECT_TRUE(frames[i][f] == frames[0][f]) << files[i] << " frame " << f;
  }
  // The frames are pictures, not the clear colour alone.
  EXPECT_NE(at(frames[0][0], W / 4, 3 * H / 4), clear_rgb);
}

// The children of this process that are effect compilers.
std::vector<pid_t> effect_compilers() {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) {
      std::error_code error;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
      if (!error && exe.filename() == "vorn_effect_compiler") found.push_back(pid);
    }
  }
  return found;
}

// The compiler started ahead of the effect's compile is ended however the set-up ends: after it
// drew, after the device or the effect failed.
TEST_F(DxDrawTest, NoEffectCompilerIsLeftRunningAfterTheSetUpWhateverItsOutcome) {
  platform::testing::TempDir dir;
  const std::string broken = dir.write("broken.fx", "float4 PS() : SV_Target { return missing_value; }\n");
  const std::string refused = std::string(VORN_HOSTILE_EFFECTS_DIR) + "/outputs-64.fx";
  const UINT all = (1u << D3D_DRIVER_TYPE_HARDWARE) | (1u << D3D_DRIVER_TYPE_WARP) | (1u << D3D_DRIVER_TYPE_REFERENCE);
  struct row {
    const char* what;
    UINT refused_drivers;
    std::string effect;
    int result;
  };
  for (const row& r : {row{"drawn", 0, VORN_VIEWER_DX_EFFECT, 1}, row{"no device", all, VORN_VIEWER_DX_EFFECT, -1},
                       row{"not compiled", 0, broken, -1}, row{"not linked", 0, refused, -1}}) {
    ASSERT_TRUE(effect_compilers().empty()) << r.what << ": one was running before";
    d3d11_testing::refuse_driver_types(r.refused_drivers);
    DxRenderer set_up;
    std::string failure;
    EXPECT_EQ(set_up.init(window.native(), W, H, failure, wide(r.effect).c_str()), r.result) << r.what << ": " << failure;
    EXPECT_TRUE(effect_compilers().empty()) << r.what << ": the compiler still runs";
    d3d11_testing::refuse_driver_types(0);
  }
}

// Effects that compile but whose two stages the GL driver will not link: the set-up fails when the
// effect is loaded, with the driver's reason, rather than drawing nothing at the first draw.
TEST_F(DxDrawTest, AnEffectTheDriverRefusesToLinkFailsTheSetUpWithTheDriversReason) {
  struct row {
    const char* file;
    const char* driver_says;  // a part of Mesa's reason
  };
  for (const row& r : {row{"outputs-64.fx", "too many fragment shader outputs"},
                       row{"varyings-200.fx", "insufficient contiguous locations available for var_TEXCOORD"},
                       row{"samplers-128.fx", "Too many fragment shader texture samplers"}}) {
    DxRenderer refused;
    std::string failure;
    const std::string path = std::string(VORN_HOSTILE_EFFECTS_DIR "/") + r.file;
    EXPECT_EQ(refused.init(window.native(), W, H, failure, wide(path).c_str()), -1) << r.file;
    EXPECT_NE(failure.find("The effect file compiles, but cannot be drawn: the GL driver does not link"), std::string::npos)
        << r.file << ": " << failure;
    EXPECT_NE(failure.find(r.driver_says), std::string::npos) << r.file << ": " << failure;
    EXPECT_LE(failure.size(), 2200u) << r.file << ": the box would outgrow the screen";
    EXPECT_FALSE(refused.ready());
    EXPECT_EQ(refused.render_frame(), 0);
  }
}

}  // namespace
