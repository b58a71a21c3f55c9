// VornRenderGL loaded by file and reached through its exports only.
// gtest first: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "rendergl/interface/render_context.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

TEST(PluginExports, CurrentRevisionMakesReadsAndDestroys) {
  platform::DynamicLibrary lib;
  ASSERT_TRUE(lib.Load(VORN_RENDERGL_PATH)) << lib.error();
  auto create = lib.Function<RenderContext* (*)(RenderWindow)>("CreateRenderContext");
  auto destroy = lib.Function<int (*)(RenderContext*)>("DestroyRenderContext");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  EXPECT_EQ(destroy(nullptr), 0);
  EXPECT_EQ(create({gl_test::test_display(), 0}), nullptr);

  gl_test::test_window window(32, 32);
  RenderContext* rc = create(window.native());
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->GetBufferDescriptorCount(), 6);
  EXPECT_EQ(std::wstring(rc->GetBufferDescriptors()[5]->GetName()), L"cxx.yuv422");

  uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  void* planes[1] = {pixels};
  Texture* t = rc->CreateTexture(2, 2, 15, planes, nullptr);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> out(20, 0xEE);
  void* dst[1] = {out.data()};
  EXPECT_EQ(rc->ReadTexture(t, dst, nullptr, 15, 2, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), std::vector<uint8_t>(pixels, pixels + 16));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(t->Release(), 0);
  EXPECT_EQ(destroy(rc), 0);
  EXPECT_FALSE(gl_test::leaks_reported_now()) << "with the plug-in still loaded";
}

// A shader the plug-in makes and nobody releases: the leak check the GL test programs make
// after their tests, in place of the one at exit, finds it and names the plug-in's frame.
[[gnu::noinline]] void lose_a_shader(RenderContext* rc) { (void)rc->CreateShader(); }

TEST(PluginLeaks, AnObjectOfThePluginNobodyReleasesIsReported) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "built without the leak checker";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto plant_and_check = [] {
    platform::DynamicLibrary lib;
    if (!lib.Load(VORN_RENDERGL_PATH)) return;
    auto create = lib.Function<RenderContext* (*)(RenderWindow)>("CreateRenderContext");
    auto destroy = lib.Function<int (*)(RenderContext*)>("DestroyRenderContext");
    gl_test::test_window window(32, 32);
    RenderContext* rc = create && destroy ? create(window.native()) : nullptr;
    if (!rc) return;
    lose_a_shader(rc);
    destroy(rc);
    gl_test::check_leaks_now();
  };
  // The checker's exit status is the sanitizer's to choose (ASAN_OPTIONS exitcode).
  auto failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
  EXPECT_EXIT(plant_and_check(), failed, "Direct leak of [0-9]+ byte.*GLRenderContext::CreateShader");
}

}  // namespace
