// The factory, the library's one export, and files found beside the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "encoder_config.h"
#include "encoder_factory.h"
#include "module_path.h"
#include "vorn_video_encoder.h"

namespace vorn::codec::test {
namespace {

// Kinds 0 and 1 each give a new, distinct object on every call, and Release returns 0. Kinds
// outside the registry give null.
TEST(Factory, EachKindMakesANewEncoderAndOtherKindsNone) {
  for (int kind : {0, 1}) {
    IVornVideoEncoder* a = CreateVideoEncoder(kind);
    IVornVideoEncoder* b = CreateVideoEncoder(kind);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);
  }
  EXPECT_EQ(CreateVideoEncoder(2), nullptr);
  EXPECT_EQ(CreateVideoEncoder(-1), nullptr);
  // After four encoders have been made, the registry still has exactly two rows.
  ASSERT_EQ(EncoderRegistry().size(), 2u) << "calls add no rows";
  EXPECT_EQ(std::wstring(EncoderRegistry()[0].name), L"jpeg encoder");
  EXPECT_EQ(std::wstring(EncoderRegistry()[1].name), L"cuda h264.vc-1 encoder");
}

TEST(ModulePath, JoinsTheModuleFolderAndTheName) {
  const std::string dir = ModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // dir already ends in '/', and the expected value adds another, so the joined path holds two
  // slashes in a row.
  EXPECT_EQ(std::string(ModuleRelativePath(kEncoderConfigFile)), dir + "/" + kEncoderConfigFile);
  // The tests run beside bin/, so the shipped settings file is found the same way.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(ModuleRelativePath(kEncoderConfigFile), "r"),
                                                    &std::fclose);
  EXPECT_NE(f, nullptr);
  // A name of PATH_MAX characters makes the joined path too long, and the result is an empty
  // string.
  EXPECT_STREQ(ModuleRelativePath(std::string(PATH_MAX, 'x').c_str()), "") << "a cut path names nothing";
}

TEST(ModulePath, EachThreadHasItsOwnBuffer) {
  const char* mine = ModuleRelativePath("a");
  const char* theirs = nullptr;
  std::string their_text;
  // The text is copied inside the thread, before join, so the comparison does not rest on the
  // other thread's buffer later.
  std::thread t([&] {
    theirs = ModuleRelativePath("b");
    their_text = theirs;
  });
  t.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(std::string(mine), std::string(ModuleDirectory()) + "/a");
  EXPECT_EQ(their_text, std::string(ModuleDirectory()) + "/b");
}

TEST(Library, ExportsOnlyTheFactory) {
  // nm -D --defined-only lists the library's defined dynamic symbols one per line. The name is the
  // last field.
  const std::string cmd = std::string("nm -D --defined-only '") + VORN_CODEC_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), &pclose);
  ASSERT_NE(p, nullptr);
  std::string symbols;
  char line[512];
  while (fgets(line, sizeof line, p.get())) {
    std::string s(line);
    // Keeping everything after the last space keeps the name with its newline. Exactly one symbol
    // then concatenates to "CreateVideoEncoder\n".
    symbols += s.substr(s.rfind(' ') + 1);
  }
  EXPECT_EQ(symbols, "CreateVideoEncoder\n");
}

TEST(Library, LoadsAndMakesEncoders) {
  // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than at
  // the first call. RTLD_LOCAL keeps the library's symbols out of the global scope.
  void* lib = dlopen(VORN_CODEC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<IVornVideoEncoder* (*)(int)>(dlsym(lib, "CreateVideoEncoder"));
  ASSERT_NE(create, nullptr);
  IVornVideoEncoder* jpeg = create(0);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->Init(), 0);
  EXPECT_EQ(jpeg->Release(), 0);
  // Kinds outside the registry give null through the loaded library as well.
  EXPECT_EQ(create(5), nullptr);
  dlclose(lib);
}

}  // namespace
}  // namespace vorn::codec::test
