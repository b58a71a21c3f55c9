// VornRenderContext loaded by file and reached through its exports only.
// gtest first: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dynamic_library.h"
#include "rendergl/interface/render_context_v1.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

TEST(PluginExports, OlderRevisionMakesReadsAndDestroys) {
  platform::DynamicLibrary lib;
  ASSERT_TRUE(lib.Load(VORN_RENDERCONTEXT_PATH)) << lib.error();
  auto create = lib.Function<render_v1::RenderContext* (*)(RenderWindow)>("CreateRenderContext");
  auto destroy = lib.Function<int (*)(render_v1::RenderContext*)>("DestroyRenderContext");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  // Destroying null is accepted and reports 0.
  EXPECT_EQ(destroy(nullptr), 0);
  // A window id of 0 makes no context.
  EXPECT_EQ(create({gl_test::test_display(), 0}), nullptr);

  gl_test::test_window window(32, 32);
  render_v1::RenderContext* rc = create(window.native());
  ASSERT_NE(rc, nullptr);
  // RGBA pixels come back as BGRA.
  uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  void* planes[1] = {pixels};
  // In the older plug-in, format 13 makes a texture with a single plane.
  render_v1::Texture* t = rc->CreateTexture(2, 2, 13, planes, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetPlaneCount(), 1);
  // Exactly 2 x 2 x 4 bytes, the size the read-back is asked for.
  std::vector<uint8_t> out(16, 0xEE);
  void* dst[1] = {out.data()};
  EXPECT_EQ(rc->ReadTexture(t, dst, nullptr, 13, 2, 2), 0);
  // The first and third bytes of each texel trade places: 1, 2, 3, 4 comes back as 3, 2, 1, 4.
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
  // Format 11 has no layout, so no texture is made.
  EXPECT_EQ(rc->CreateTexture(2, 2, 11, planes, nullptr), nullptr);
  EXPECT_EQ(t->Release(), 0);
  EXPECT_EQ(destroy(rc), 0);
  // Every object made above has been released by now, so the check expects no report.
  EXPECT_FALSE(gl_test::leaks_reported_now()) << "with the plug-in still loaded";
}

}  // namespace
