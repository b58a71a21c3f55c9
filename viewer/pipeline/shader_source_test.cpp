/*
 * Tests the shader search and loading against real files in temporary folders. They cover list
 * order, unreadable and empty files, folders too long for the path buffer, and binary reads. A
 * file is found at folder + "/" + the name, which starts with a slash. load_shader_source stops at
 * the first readable file, even an empty one, and falls back to the built-in text.
 */
#include "shader_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/temp_dir_for_tests.h"

namespace {

using platform::testing::TempDir;

constexpr const char* kRgb = "/glsl_shader/paint.rgb.frag";

TEST(ShaderSearch, FirstReadableFolderInListOrderWins) {
  TempDir a, b, c;
  // Folder a stays empty, so the search has to move past it to b.
  b.write("glsl_shader/paint.rgb.frag", "second");
  c.write("glsl_shader/paint.rgb.frag", "third");
  const std::string found = vorn::find_in_search_path({a.path(), b.path(), c.path()}, kRgb);
  EXPECT_EQ(found, b.path() + "/" + kRgb);
  TexBuffer text;
  EXPECT_STREQ(vorn::load_shader_source(text, kRgb, "builtin", {a.path(), b.path(), c.path()}), "second");
  // With the list reversed, c is tried first and wins.
  EXPECT_STREQ(vorn::load_shader_source(text, kRgb, "builtin", {c.path(), b.path()}), "third");
}

TEST(ShaderSearch, NothingReadableGivesTheLastCandidateAndTheBuiltinText) {
  TempDir a, b;
  // Even with nothing readable, the last candidate's path is returned; only its read fails.
  EXPECT_EQ(vorn::find_in_search_path({a.path(), b.path()}, kRgb), b.path() + "/" + kRgb);
  EXPECT_EQ(vorn::find_in_search_path({}, kRgb), "");
  TexBuffer text;
  EXPECT_STREQ(vorn::load_shader_source(text, kRgb, "builtin text", {}), "builtin text");
  EXPECT_STREQ(vorn::load_shader_source(text, kRgb, "builtin text", {a.path()}), "builtin text");
}

TEST(ShaderSearch, UnreadableFilesAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir a, b;
  const std::string locked = a.write("glsl_shader/paint.rgb.frag", "locked");
  ::chmod(locked.c_str(), 0);
  b.write("glsl_shader/paint.rgb.frag", "open");
  TexBuffer text;
  EXPECT_STREQ(vorn::load_shader_source(text, kRgb, "builtin", {a.path(), b.path()}), "open");
}

TEST(ShaderSearch, AnEmptyFileFoundFirstFallsBackToTheBuiltinText) {
  TempDir a, b;
  // The empty file is readable, so the search stops at a. Its read gives 0 and the built-in text
  // is used, not "later".
  a.write("glsl_shader/paint.rgb.frag", "");
  b.write("glsl_shader/paint.rgb.frag", "later");
  TexBuffer text;
  EXPECT_STREQ(vorn::load_shader_source(text, kRgb, "builtin", {a.path(), b.path()}), "builtin");
}

TEST(ShaderSearch, AFolderTooLongForThePathBufferIsPassedOver) {
  TempDir b;
  b.write("glsl_shader/paint.rgb.frag", "short");
  // The folder alone is longer than the buffer, so its candidate is cut and skipped.
  const std::string long_folder = "/" + std::string(vorn::shader_path_buffer_size, 'x');
  EXPECT_EQ(vorn::find_in_search_path({long_folder, b.path()}, kRgb), b.path() + "/" + kRgb);
  // When the cut candidate is the last one tried, the result is the empty string.
  EXPECT_EQ(vorn::find_in_search_path({b.path(), long_folder}, "/nothing"), "");
}

TEST(ShaderSearch, WholeFileEndsWithAZeroByte) {
  TempDir a;
  // The embedded zero shows the read is binary: the size is 5, not the length of the first C
  // string.
  const std::string path = a.write("f.txt", std::string("ab\0cd", 5));
  TexBuffer text;
  ASSERT_EQ(vorn::read_whole_file(text, path.c_str()), 5u);
  ASSERT_GE(text.size, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), 5), std::string("ab\0cd", 5));
  EXPECT_EQ(text.data[5], 0);
  EXPECT_EQ(vorn::read_whole_file(text, a.file("missing").c_str()), 0u);
  EXPECT_EQ(text.data, nullptr);
}

}  // namespace
