// The effect registry, the four built-in effects and their shader files.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "viewer/effect/effect_plugin.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/shader.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

// The registry is process-wide, so names are checked from the size it had before, whatever an
// earlier registration left there.
TEST(EffectRegistry, RegistersTheFourEffectsInOrder) {
  const size_t before = effect_plugins().plugins.size();
  EXPECT_EQ(register_effect_plugins(), 0);
  const auto& plugins = effect_plugins().plugins;
  ASSERT_EQ(plugins.size(), before + 4);
  const char* names[] = {"lum", "lum_avg", "reverse", "radial_blur"};
  for (size_t i = 0; i < 4; ++i) EXPECT_STREQ(plugins[before + i]->name, names[i]);
}

TEST(EffectRegistry, RadialBlurDescribesItsThreeParameters) {
  ASSERT_EQ(effect_radial_blur.param_count, 3u);
  EXPECT_EQ(effect_radial_blur.param_block_size, 16u);
  const effect_param* p = effect_radial_blur.params;
  EXPECT_EQ(p[0].components, 2u);
  EXPECT_EQ(p[0].offset, 0u);
  EXPECT_EQ(p[0].size, 8u);
  const auto* pos = static_cast<const effect_param_range_v2*>(p[0].range);
  EXPECT_EQ(pos->flags, 1u);
  EXPECT_EQ(pos->max.x, 1.0f);
  EXPECT_EQ(pos->default_value.y, 0.5f);
  for (int i : {1, 2}) {
    EXPECT_EQ(p[i].components, 1u);
    // For i = 1 and 2 this gives offsets 8 and 12, right after the 8-byte vec2.
    EXPECT_EQ(p[i].offset, 4u + 4u * static_cast<unsigned>(i));
    EXPECT_EQ(p[i].size, 4u);
    EXPECT_EQ(static_cast<const effect_param_range_f*>(p[i].range)->flags, 0u);
  }
  EXPECT_EQ(static_cast<const effect_param_range_f*>(p[2].range)->default_value, 2.9867f);
  EXPECT_EQ(effect_reverse.params, nullptr);
  EXPECT_EQ(effect_lum.ops->set_params, nullptr);
  EXPECT_NE(effect_radial_blur.ops->set_params, nullptr);
}

class EffectTest : public gl_test::GLTest {
 protected:
  // Counts the stages attached to the context's program; -1 stays when the query writes nothing.
  static GLint attached(void* context) {
    GLint n = -1;
    glGetProgramiv(static_cast<shader*>(context)->id(), GL_ATTACHED_SHADERS, &n);
    return n;
  }
};

TEST_F(EffectTest, ReverseCompilesAtCreateTheOthersAtInit) {
  for (const effect_plugin* e : {&effect_reverse, &effect_lum, &effect_lum_avg, &effect_radial_blur}) {
    EffectItem item;
    item.ops = e->ops;
    item.context = e->ops->create();
    ASSERT_NE(item.context, nullptr) << e->name;
    // Reverse has both stages attached as soon as create returns; the other three have none until
    // init compiles them.
    EXPECT_EQ(attached(item.context), e == &effect_reverse ? 2 : 0) << e->name;
    EXPECT_EQ(e->ops->init(item.context), 0);
    EXPECT_TRUE(static_cast<shader*>(item.context)->linked) << e->name;
    // The reserved slot takes no arguments and must answer 0.
    EXPECT_EQ(e->ops->reserved5(), 0);
  }
  // The test passes only if destroy returns normally when given a null context.
  effect_lum.ops->destroy(nullptr);
  // With ops null, the destructor calls nothing.
  EffectItem empty;  // no ops: nothing to destroy
}

TEST_F(EffectTest, RadialBlurInitSetsTheDefaults) {
  EffectItem item;
  item.ops = effect_radial_blur.ops;
  item.context = item.ops->create();
  ASSERT_EQ(item.ops->init(item.context), 0);
  auto* s = static_cast<shader*>(item.context);
  GLfloat pos[2] = {}, dist = 0, strength = 0;
  // The values are read back from the program, so they show what init really set, not the
  // descriptor's defaults.
  glGetUniformfv(s->id(), s->get_uniform_location("pos"), pos);
  glGetUniformfv(s->id(), s->get_uniform_location("fSampleDist"), &dist);
  glGetUniformfv(s->id(), s->get_uniform_location("fSampleStrength"), &strength);
  EXPECT_EQ(pos[0], 0.5f);
  EXPECT_EQ(pos[1], 0.5f);
  EXPECT_EQ(dist, 0.32f);
  EXPECT_EQ(strength, 2.9867f);
  // set_params answers 0 whatever value it is given.
  EXPECT_EQ(item.ops->set_params(item.context, 1), 0);
}

TEST_F(EffectTest, ShaderFileLoading) {
  shader s;
  // A missing file gives -1 before any compile; a real stage file gives set_shader's 0.
  EXPECT_EQ(load_effect_shader_file(&s, GL_VERTEX_SHADER, "../bin/effect_shader/no_such.vert"), -1);
  EXPECT_EQ(load_effect_shader_file(&s, GL_VERTEX_SHADER, "../bin/effect_shader/lum.vert"), 0);
  // A file of garbage is compiled and fails like any bad text.
  const std::string path = testing::TempDir() + "garbage.frag";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  ASSERT_TRUE(f);
  // Writes exactly the 10 bytes of the literal, without its terminator.
  std::fwrite("\x01\x02not glsl", 1, 10, f.get());
  // Closing the file flushes it before it is read.
  f.reset();
  // The compile error is only reported on stderr, so stderr is captured to find it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_effect_shader_file(&s, GL_FRAGMENT_SHADER, path.c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error[shader] : "), std::string::npos);
  std::remove(path.c_str());
}

// Draws each effect over a one-colour texture into an off-screen image.
class EffectDrawTest : public EffectTest {
 protected:
  // init gets no maker, so no pipelines are made; the effects only need the unit quad and the
  // frame buffer.
  void SetUp() override {
    EffectTest::SetUp();
    ASSERT_EQ(rc.init(), 0);
    target.reset(create_only<RenderImage>::create());
    ASSERT_EQ(target->alloc_target(vorn::vec2(4, 4)), 0);
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_2D, source);
    const uint8_t texel[16] = {10, 200, 30, 255, 10, 200, 30, 255, 10, 200, 30, 255, 10, 200, 30, 255};
    // The default minifying filter samples mipmaps that this texture lacks, which would leave it
    // incomplete; nearest needs only level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // rc outlives TearDown as a member, so its GL objects are deleted here, before
  // EffectTest::TearDown runs.
  void TearDown() override {
    glDeleteTextures(1, &source);
    target.reset();
    rc.unit_vao.release();
    rc.unit_vbo.release();
    rc.texcoord_vbo.release();
    rc.fbo_target.release();
    EffectTest::TearDown();
  }
  // The host callback: user is the fixture, and each call draws the unit quad as a four-vertex fan
  // and counts itself.
  static void draw_quad(void* user, bool) {
    auto* self = static_cast<EffectDrawTest*>(user);
    ++self->draws;
    glBindVertexArray(self->rc.unit_vao.id);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindVertexArray(0);
  }
  std::vector<uint8_t> draw(const effect_plugin& e) {
    EffectItem item;
    item.ops = e.ops;
    item.context = e.ops->create();
    // The return of init is not checked here; the other tests cover it.
    e.ops->init(item.context);
    EXPECT_EQ(rc.set_render_target(target.get()), 0);
    rc.set_viewport(0, 0, 4, 4);
    // The layout matches effect_host: user first, four empty reserved slots, draw sixth.
    effect_host host{this, {}, draw_quad};
    EXPECT_EQ(e.ops->render(item.context, &host, &source, 1), 0);
    // Pixels are read while the target is still bound, then the window's frame buffer comes back.
    std::vector<uint8_t> pixels = gl_test::read_pixels(4, 4);
    rc.set_render_target(nullptr);
    return pixels;
  }

  VViewerRC rc;
  std::unique_ptr<RenderImage> target;
  GLuint source = 0;
  int draws = 0;
};

TEST_F(EffectDrawTest, ReverseAndLumDrawTheirPixels) {
  struct expected {
    const effect_plugin* effect;
    uint8_t rgb[3];
  };
  // Reverse gives 255 minus each channel (245 = 255 − 10), lum_avg the mean (10 + 200 + 30) / 3 =
  // 80, and a radial blur of one colour leaves that colour; each channel may be off by 1.
  for (const expected& x : {expected{&effect_reverse, {245, 55, 225}}, expected{&effect_lum, {124, 124, 124}},
                            expected{&effect_lum_avg, {80, 80, 80}}, expected{&effect_radial_blur, {10, 200, 30}}}) {
    const std::vector<uint8_t> pixels = draw(*x.effect);
    for (size_t i = 0; i < pixels.size(); i += 4)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(pixels[i + c], x.rgb[c], 1) << x.effect->name << " pixel " << i / 4;
  }
  // One draw for each of the four effects: each render calls the host's draw exactly once.
  EXPECT_EQ(draws, 4);
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // No render leaves its program current.
  EXPECT_EQ(program, 0);
}

}  // namespace
