// The older plug-in on one context: textures from pixel formats, texture units,
// rendering into textures, and refused input.
// gtest first: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>

#include <string>
#include <vector>

#include "common/format_planes.h"
#include "platform/debug_output.h"
#include "plugin_test_support.h"
#include "rendergl/legacy/gl_render_context_v1.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

using namespace render_v1;
using plugin_test::expected_bgra;
using plugin_test::pattern;
using plugin_test::source;
using plugin_test::texture_bgra;
using plugin_test::texture_size;

// Shared fixture for every test here: one 64x64 window and one context live for the whole suite,
// each test makes that context current and starts with no pending GL errors, and TearDown fails
// the test on any GL error or on debug output mentioning glError.
class RenderV1 : public ::testing::Test {
 protected:
  // Context creation can return null; it is not asserted here, so that SetUp can fail each test
  // with a clear message instead of the whole suite crashing.
  static void SetUpTestSuite() {
    window = new gl_test::test_window(64, 64);
    rc = GLRenderContext::create({gl_test::test_display(), window->id()});
  }
  static void TearDownTestSuite() {
    if (rc) rc->Release();
    rc = nullptr;
    delete window;
    window = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(rc, nullptr) << "no context: run under Xvfb (scripts/run-tests)";
    rc->MakeCurrent();
    // glGetError hands back one error flag per call, so it is drained until clean; otherwise
    // errors left by setup or an earlier test would be blamed on this test in TearDown.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    if (!rc) return;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(debug.text().find("glError"), std::string::npos) << debug.text();
  }
  // Reads the GL name of plane i through GLTexture2D's names vector; at() throws std::out_of_range
  // if i is not below the plane count.
  static unsigned name(Texture* t, unsigned i) { return static_cast<GLTexture2D*>(t)->names.at(i); }
  // Queries the 2D binding on one unit, then always reselects unit 0, not whichever unit was
  // active before, so callers can rely on GL_TEXTURE0 being active afterwards.
  static GLint bound_on(int unit) {
    GLint bound = -1;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    return bound;
  }

  static gl_test::test_window* window;
  static GLRenderContext* rc;
  platform::DebugCapture debug;
};
gl_test::test_window* RenderV1::window = nullptr;
GLRenderContext* RenderV1::rc = nullptr;

// ---- textures: packed planes of the plane arithmetic, read back byte for byte ----

class Uploads : public RenderV1, public ::testing::WithParamInterface<int> {};

// Each format is tried at three sizes, including odd widths and a single row, and each plane is
// filled with a pattern seeded by format*3+i so that planes within and across formats differ.
TEST_P(Uploads, EveryPlaneReadsBackAsItWasSent) {
  const int format = GetParam();
  for (auto [w, h] : {std::pair{5, 3}, std::pair{7, 1}, std::pair{64, 48}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // The plane arithmetic supplies the count, byte size, pitch and row count of each plane; the
    // texture is expected to match it.
    const FormatPlaneLayout l = format_plane_layout(uint32_t(format), uint32_t(w), uint32_t(h));
    std::vector<std::vector<uint8_t>> data;
    std::vector<void*> planes;
    for (int i = 0; i < l.planes; ++i) {
      data.push_back(pattern(std::size_t(l.sizes[i]), unsigned(format * 3 + i)));
      planes.push_back(data.back().data());
    }
    const int ignored_pitches[3] = {1, 1, 1};  // this revision does not read them
    Texture* t = rc->CreateTexture(w, h, format, planes.data(), ignored_pitches);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetPlaneCount(), l.planes);
    // Chooses the expected texture width and source layout per plane: three-plane formats upload
    // each plane as a one-channel texture as wide as its pitch; formats 8 and 9 take w/2 texels (5
    // gives 2, 7 gives 3); format 1 is one channel and formats 3, 12 and 14 are three-byte RGB.
    for (int i = 0; i < l.planes; ++i) {
      int texels = w;
      source layout = source::rgba;  // four-byte pixels go up as RGBA
      if (l.planes == 3) {
        texels = int(l.pitches[i]);
        layout = source::red;
      } else if (format == 8 || format == 9) {
        texels = w / 2;
      } else if (format == 1) {
        layout = source::red;
      } else if (format == 3 || format == 12 || format == 14) {
        layout = source::rgb;
      }
      const int rows = int(l.rows[i]);
      EXPECT_EQ(texture_size(name(t, unsigned(i))), std::make_pair(texels, rows)) << "plane " << i;
      const std::vector<uint8_t> want = expected_bgra(data[i].data(), texels, rows, std::size_t(l.pitches[i]), layout);
      EXPECT_EQ(texture_bgra(name(t, unsigned(i))), want) << "plane " << i;
      // Only plane 0 is also read back through ReadTexture with null pitches, which must return 0.
      // The buffer is 8 bytes larger and prefilled with 0xEE, then trimmed to the expected size
      // before comparing.
      if (i == 0) {
        std::vector<uint8_t> out(want.size() + 8, 0xEE);
        void* dst[1] = {out.data()};
        EXPECT_EQ(rc->ReadTexture(t, dst, nullptr, format, texels, rows), 0);
        out.resize(want.size());
        EXPECT_EQ(out, want);
      }
    }
    t->Release();
  }
}

// Formats 10 and 11 are not listed; they are among the formats refused in
// RefusedFormatsAndUpdatesLoseNothing. The name generator turns 12 into "format12".
INSTANTIATE_TEST_SUITE_P(Formats, Uploads, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15),
                         [](const auto& info) { return "format" + std::to_string(info.param); });

// Format 6 at 640x480 with constant planes 10, 20 and 30 and null pitches: plane 0 is full size
// and the other two are half in each dimension. Byte 2 of the BGRA readback is red, which must
// hold that plane's value, 10*(i+1).
TEST_F(RenderV1, PlanarTexturesTakeEachPlaneFromItsOwnPointer) {
  std::vector<uint8_t> y(640 * 480, 10), u(320 * 240, 20), v(320 * 240, 30);
  void* planes[3] = {y.data(), u.data(), v.data()};
  Texture* t = rc->CreateTexture(640, 480, 6, planes, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->GetPlaneCount(), 3);
  const int sizes[3][2] = {{640, 480}, {320, 240}, {320, 240}};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(texture_size(name(t, i)), std::make_pair(sizes[i][0], sizes[i][1]));
    EXPECT_EQ(texture_bgra(name(t, i))[2], 10 * (i + 1));
  }
  t->Release();
}

TEST_F(RenderV1, RefusedFormatsAndUpdatesLoseNothing) {
  // These format codes, including -1, and a negative width must all give null before any pixel
  // data is read, since planes are null.
  for (int f : {0, 10, 11, 16, 22, -1}) EXPECT_EQ(rc->CreateTexture(4, 4, f, nullptr, nullptr), nullptr) << f;
  EXPECT_EQ(rc->CreateTexture(-1, 4, 15, nullptr, nullptr), nullptr);

  std::vector<uint8_t> gray = pattern(16, 5);
  void* planes[3] = {gray.data(), gray.data(), gray.data()};
  // A 4x4 format 1 texture takes 16 bytes, one per pixel.
  Texture* t = rc->CreateTexture(4, 4, 1, planes, nullptr);
  ASSERT_NE(t, nullptr);
  const unsigned before_name = name(t, 0);
  const std::vector<uint8_t> before = texture_bgra(before_name);
  // Each refused update must return -1 and leave the plane count, the GL name and the pixels as
  // they were: a three-plane format, a refused format, a negative height and a null texture.
  EXPECT_EQ(rc->UpdateTexture(t, planes, nullptr, 6, 4, 4), -1) << "three planes into a one-plane texture";
  EXPECT_EQ(rc->UpdateTexture(t, planes, nullptr, 11, 4, 4), -1);
  EXPECT_EQ(rc->UpdateTexture(t, planes, nullptr, 1, 4, -4), -1);
  EXPECT_EQ(rc->UpdateTexture(nullptr, planes, nullptr, 1, 4, 4), -1);
  EXPECT_EQ(t->GetPlaneCount(), 1);
  EXPECT_EQ(name(t, 0), before_name);
  EXPECT_EQ(texture_bgra(before_name), before);

  // Another one-plane format keeps the texture's name and takes the new pixels.
  std::vector<uint8_t> bgr = pattern(2 * 2 * 3, 6);
  void* bgr_planes[1] = {bgr.data()};
  // 2x2 format 14 is three bytes per pixel: 12 bytes with a row pitch of 6, the 6 passed to
  // expected_bgra.
  EXPECT_EQ(rc->UpdateTexture(t, bgr_planes, nullptr, 14, 2, 2), 0);
  EXPECT_EQ(name(t, 0), before_name);
  EXPECT_EQ(texture_bgra(before_name), expected_bgra(bgr.data(), 2, 2, 6, source::rgb));
  t->Release();

  std::vector<uint8_t> out(16, 0xEE);
  void* dst[1] = {out.data()};
  // ReadTexture on a null texture must return -1 and write nothing, so every byte stays 0xEE.
  EXPECT_EQ(rc->ReadTexture(nullptr, dst, nullptr, 15, 2, 2), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

// ---- texture units ----

TEST_F(RenderV1, BindTexturesRemembersUnitsAndUnbindsThemAll) {
  // Null planes give 2x2 textures with no pixel data, which is enough to test binding.
  Texture* a = rc->CreateTexture(2, 2, 15, nullptr, nullptr);
  Texture* b = rc->CreateTexture(2, 2, 15, nullptr, nullptr);
  const TextureBinding bind_a{2, a};
  const TextureBinding unbind_2{2, nullptr};
  // Binding a texture to unit 2 records the unit; binding null to that unit unbinds it and removes
  // it from bound_units.
  EXPECT_EQ(rc->BindTextures(&bind_a, 1), 0);
  EXPECT_EQ(bound_on(2), GLint(name(a, 0)));
  EXPECT_EQ(rc->BindTextures(&unbind_2, 1), 0);
  EXPECT_TRUE(rc->bound_units.empty());
  EXPECT_EQ(bound_on(2), 0);

  // bound_units keeps units in binding order, and BindTextures(nullptr, 0) unbinds every recorded
  // unit and leaves GL_TEXTURE0 active.
  const TextureBinding pair[2] = {{1, a}, {3, b}};
  rc->BindTextures(pair, 2);
  EXPECT_EQ(rc->bound_units, (std::vector<int>{1, 3}));
  EXPECT_EQ(bound_on(3), GLint(name(b, 0)));
  EXPECT_EQ(rc->BindTextures(nullptr, 0), 0);
  EXPECT_TRUE(rc->bound_units.empty());
  EXPECT_EQ(bound_on(1), 0);
  EXPECT_EQ(bound_on(3), 0);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0);

  // A unit the GL does not have would bind onto whichever unit was active: skipped.
  const TextureBinding bad[2] = {{-1, a}, {100000, a}};
  // Both out-of-range units are skipped yet the call returns 0; unit 0 staying empty shows nothing
  // fell through onto the active unit, and the log must say "skipped".
  EXPECT_EQ(rc->BindTextures(bad, 2), 0);
  EXPECT_EQ(bound_on(0), 0);
  EXPECT_TRUE(rc->bound_units.empty());
  EXPECT_NE(debug.text().find("skipped"), std::string::npos);
  a->Release();
  b->Release();
}

// ---- rendering into textures ----

TEST_F(RenderV1, ProgramDrawsIntoATextureTarget) {
  // The target array is null-terminated; a and b must land on colour attachments 0 and 1 in that
  // order.
  Texture* a = rc->CreateTexture(8, 8, 15, nullptr, nullptr);
  Texture* b = rc->CreateTexture(8, 8, 15, nullptr, nullptr);
  Texture* targets[3] = {a, b, nullptr};
  EXPECT_EQ(rc->SetRenderTargets(targets), 0);
  GLint attached = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &attached);
  EXPECT_EQ(attached, GLint(name(a, 0)));
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &attached);
  EXPECT_EQ(attached, GLint(name(b, 0)));

  Shader* s = rc->CreateShader();
  // With no vertex buffers, the vertex shader builds one triangle from gl_VertexID: IDs 0, 1 and 2
  // give (-1,-1), (3,-1) and (-1,3), which covers the whole clip square.
  const ShaderStage stages[2] = {
      {shader_stage_source, 0,
       "#version 150\nvoid main() {\n"
       "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
       "  gl_Position = vec4(p, 0.0, 1.0);\n}\n",
       nullptr},
      {shader_stage_source, 0, "#version 150\nuniform vec4 colour;\nout vec4 c;\nvoid main() { c = colour; }\n",
       nullptr}};
  // Captures stderr so any build log stays out of the test output; the log and Build's result are
  // discarded.
  testing::internal::CaptureStderr();
  s->Build(stages, 2);
  testing::internal::GetCapturedStderr();
  // Clearing to green before drawing red means any pixel the triangle missed would read back with
  // green set.
  const float green[4] = {0, 1, 0, 1};
  rc->SetViewport(0, 0, 8, 8);
  rc->Clear(green);
  s->Use();
  EXPECT_EQ(s->SetUniformFloat("colour", 4, 1, 0, 0, 1, -1), 0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s->Unuse();
  // Releasing the targets must bind the default framebuffer, 0.
  EXPECT_EQ(rc->SetRenderTargets(nullptr), 0);
  GLint framebuffer = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  EXPECT_EQ(framebuffer, 0);

  std::vector<uint8_t> out(8 * 8 * 4);
  void* dst[1] = {out.data()};
  // Bytes 0, 1 and 2 of each format 15 pixel are blue, green and red; all 64 pixels must be pure
  // red, so the draw covered the whole 8x8 target. Alpha is not checked.
  ASSERT_EQ(rc->ReadTexture(a, dst, nullptr, 15, 8, 8), 0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(out[i * 4 + 0], 0) << i;
    ASSERT_EQ(out[i * 4 + 1], 0) << i;
    ASSERT_EQ(out[i * 4 + 2], 255) << i;
  }
  s->Release();
  a->Release();
  b->Release();
}

// Clear with null colour must still clear depth and stencil to the values set here. Pixel (3,3) is
// read from the window's framebuffer, and the GL defaults 1.0 and 0 are restored afterwards
// because the context is shared by later tests.
TEST_F(RenderV1, ClearAlsoClearsDepthAndStencil) {
  glClearDepth(0.25);
  glClearStencil(5);
  EXPECT_EQ(rc->Clear(nullptr), 0);
  float depth = 0;
  GLubyte stencil = 0;
  // One-byte rows need alignment 1 for the single stencil byte read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
  EXPECT_NEAR(depth, 0.25f, 1e-4f);
  EXPECT_EQ(stencil, 5);
  glClearDepth(1.0);
  glClearStencil(0);
}

// Textures, programs and a context with its framebuffer released while another plug-in
// context is current: each goes from the GL and the host's context stays current.
TEST_F(RenderV1, ObjectsReleasedWhileAnotherContextIsCurrent) {
  // A second plug-in context on its own window plays the host; mine is a further context on the
  // suite's window that owns the texture, the framebuffer and the program.
  gl_test::test_window other_window(32, 32);
  GLRenderContext* other = GLRenderContext::create({gl_test::test_display(), other_window.id()});
  ASSERT_NE(other, nullptr);
  GLRenderContext* mine = GLRenderContext::create({gl_test::test_display(), window->id()});
  ASSERT_NE(mine, nullptr);
  Texture* t = mine->CreateTexture(4, 4, 15, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  Texture* targets[2] = {t, nullptr};
  ASSERT_EQ(mine->SetRenderTargets(targets), 0);  // makes the framebuffer
  ASSERT_EQ(mine->SetRenderTargets(nullptr), 0);
  Shader* shader = mine->CreateShader();
  ASSERT_NE(shader, nullptr);
  // The names are kept so they can be checked after their owners are released.
  const GLuint texture = name(t, 0);
  ASSERT_TRUE(glIsTexture(texture));
  ASSERT_TRUE(glIsFramebuffer(mine->framebuffer.id));

  // The releases run while other is current; each must return 0, the current context must not
  // change, and the texture name must no longer be a texture.
  other->MakeCurrent();
  const GLXContext host = glXGetCurrentContext();
  EXPECT_EQ(t->Release(), 0);
  EXPECT_EQ(shader->Release(), 0);
  EXPECT_EQ(mine->Release(), 0);
  EXPECT_EQ(glXGetCurrentContext(), host) << "the host's context stays current";
  EXPECT_FALSE(glIsTexture(texture));
  // The host context must still create textures without raising a GL error.
  Texture* still = other->CreateTexture(2, 2, 15, nullptr, nullptr);
  EXPECT_NE(still, nullptr);
  if (still) still->Release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  other->Release();
}

// DoneCurrent, MakeCurrent and SwapBuffers return nonzero on success; DoneCurrent leaves no
// current context and MakeCurrent restores rc's own. The reserved entries sum to 0, and window id
// 0 is refused with a logged message.
TEST_F(RenderV1, ContextCallsGiveTheSystemsResults) {
  EXPECT_NE(rc->DoneCurrent(), 0);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
  EXPECT_NE(rc->MakeCurrent(), 0);
  EXPECT_EQ(glXGetCurrentContext(), rc->gl.context.context);
  EXPECT_NE(rc->SwapBuffers(), 0);
  EXPECT_EQ(rc->Reserved6() + rc->Reserved13() + rc->Reserved14() + rc->Reserved15(), 0);
  EXPECT_EQ(GLRenderContext::create({gl_test::test_display(), 0}), nullptr);
  EXPECT_NE(debug.text().find("VornRenderContext: no window to draw into"), std::string::npos);
}

}  // namespace
