/*
 * Checks that an INI value is split into folders, that relative folders are resolved from the
 * executable's folder, and that the shipped INI leads to the folder that holds the shaders. The
 * last test checks that the process-wide list ignores an INI file in the working directory; it is
 * the only test that builds that list.
 */
#include "viewer/config/media_search_paths.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/executable_path.h"
#include "platform/temp_dir_for_tests.h"

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

TEST(ReadIniStringList, SplitsTheValueAtSemicolons) {
  platform::testing::TempDir dir;
  // Each case pairs an INI file's full text with the folders expected from [media] path.
  struct Case {
    std::string ini;
    Strings expected;
  } cases[] = {
      {"[media]\npath=a;b\n", {"a", "b"}},
      {"[media]\npath=a\n", {"a"}},
      {"[media]\npath=a;\n", {"a"}},
      {"[media]\npath=a;;b\n", {"a", "b"}},  // empty folders are skipped
      {"[media]\npath=;a\n", {"a"}},
      {"[media]\npath=\n", {}},
      {"[media]\nother=a\n", {}},
      {"[MEDIA]\nPATH = a ; b \n", {"a ", " b"}},  // the value is trimmed, its pieces are not
      {"[media]\npath=\"x;y\"\n", {"x", "y"}},
      {"[media]\npath=" + std::string(16383, 'f') + "\n", {std::string(16383, 'f')}},
      {"[media]\npath=" + std::string(20000, 'f') + "\n", {std::string(16383, 'f')}},
  };
  // Every case rewrites the same "c.ini", so each case reads only its own text.
  for (const Case& c : cases) {
    std::string file = dir.write("c.ini", c.ini);
    // Only the first 40 characters of the INI text are printed, which keeps the 20000-character
    // case readable.
    EXPECT_EQ(read_ini_string_list(file.c_str(), "path", "media"), c.expected) << c.ini.substr(0, 40);
  }
  // A file that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(read_ini_string_list(dir.file("absent.ini").c_str(), "path", "media").empty());
}

TEST(MediaSearchPaths, RelativeFoldersAreTakenFromTheExecutablesFolder) {
  platform::testing::TempDir dir;
  const std::string exe = platform::ExecutableDirectory();
  // One relative parent, one absolute folder and one relative subfolder.
  std::string file = dir.write("configure.ini", "[media]\npath=..;/abs;sub\n");
  Strings list = load_media_search_paths(file);
  // Absolute folders are kept as written. Relative ones become exe + "/" + folder, and ".." is not
  // collapsed.
  EXPECT_EQ(list, (Strings{exe + "/..", "/abs", exe + "/sub"}));
  // These three calls show that append_folder follows the same rules: an empty folder adds
  // nothing.
  append_folder(list, "");
  append_folder(list, "/res");
  append_folder(list, "res2");
  EXPECT_EQ(list, (Strings{exe + "/..", "/abs", exe + "/sub", "/res", exe + "/res2"}));
}

TEST(MediaSearchPaths, TheShippedIniNamesTheFolderThatHoldsTheShaders) {
  const std::string bin = platform::ExecutableDirectory() + "/../bin";
  Strings list = load_media_search_paths(bin + "/configure.ini");
  // ASSERT stops the test here, so front() is never called on an empty list.
  ASSERT_FALSE(list.empty());
  // The build tree mirrors an installed one: bin/ beside glsl_shader/.
  std::string expected_root = platform::ExecutableDirectory() + "/..";
  // std::filesystem::equivalent compares the files the paths refer to, so "exe/.." matches
  // whatever spelling the INI uses. It throws if either path does not exist.
  EXPECT_TRUE(std::filesystem::equivalent(list.front(), expected_root)) << list.front();
}

// The only test that touches the process-wide list.
TEST(MediaSearchPaths, AnIniFileInTheWorkingDirectoryIsNotRead) {
  platform::testing::TempDir dir;
  dir.write("configure.ini", "[media]\npath=/planted\n");
  std::filesystem::path old = std::filesystem::current_path();
  // The working directory is switched before the first call, so the static list is built while a
  // planted configure.ini sits in the current directory.
  std::filesystem::current_path(dir.path());
  Strings& list = media_search_paths();
  // The old directory is restored before the checks run.
  std::filesystem::current_path(old);
  for (const std::string& folder : list) EXPECT_NE(folder, "/planted");
  // The same address on a second call shows that the list is built once and shared.
  EXPECT_EQ(&media_search_paths(), &list);
}

}  // namespace
}  // namespace vorn
