// Where the interpreter's home and search path come from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/debug_output.h"
#include "platform/temp_dir_for_tests.h"
#include "viewer/config/viewer_config.h"
#include "viewer/python/python_host_settings.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Builds a default configuration whose only change is the search-path text.
vorn::ViewerConfig with_search_path(std::string path) {
  vorn::ViewerConfig c;
  c.python3_search_path_x64 = std::move(path);
  return c;
}

TEST(PythonHostSettings, ConfiguredFoldersComeFirstThenPycode) {
  struct Case {
    const char* configured;
    std::vector<std::string> expected;
  };
  // "../scripts" is joined to the executable's folder without being normalised, and the last case
  // mixes both separators with trailing empty pieces.
  const Case cases[] = {
      {"", {"/opt/vorn/bin/pycode"}},
      {"/py/a", {"/py/a", "/opt/vorn/bin/pycode"}},
      {"/py/a;../scripts", {"/py/a", "/opt/vorn/bin/../scripts", "/opt/vorn/bin/pycode"}},
      {"/py/a:/py/b;;", {"/py/a", "/py/b", "/opt/vorn/bin/pycode"}},
  };
  for (const Case& c : cases) {
    const PythonHostSettings s = python_host_settings(with_search_path(c.configured), "/opt/vorn/bin", "/opt/vorn/bin/v");
    EXPECT_EQ(s.search_path, c.expected) << c.configured;
    EXPECT_EQ(s.home, "") << "no standard library there";
    EXPECT_EQ(s.program, "/opt/vorn/bin/v");
  }
}

TEST(PythonHostSettings, PycodeIsTheHomeOnlyWithAStandardLibrary) {
  platform::testing::TempDir dir;
  // With no pycode folder the home stays empty; os.py alone is not enough, and pycode becomes the
  // home once the encodings package is there too.
  EXPECT_EQ(python_host_settings({}, dir.path(), "").home, "");
  dir.write("pycode/lib/python3.11/os.py", "");
  EXPECT_FALSE(holds_standard_library(dir.file("pycode"))) << "the encodings package is needed too";
  dir.write("pycode/lib/python3.11/encodings/__init__.py", "");
  EXPECT_EQ(python_host_settings({}, dir.path(), "").home, dir.file("pycode"));
}

TEST(PythonHostSettings, OverlongPathsAreRefusedWithAMessage) {
  platform::DebugCapture capture;
  // The folder's 301 characters plus "/pycode" exceed the 259-character home limit, so nothing at
  // all goes on the search path.
  const std::string long_dir = "/" + std::string(300, 'd');
  const PythonHostSettings s = python_host_settings({}, long_dir, "");
  EXPECT_EQ(s.home, "");
  EXPECT_TRUE(s.search_path.empty());
  EXPECT_THAT(capture.text(), HasSubstr("is not usable"));

  capture.clear();
  // The folder is one slash plus kMaxPythonSearchPathChars characters; with its separator it
  // counts two more than the limit, so it is dropped while /bin/pycode stays.
  const PythonHostSettings t =
      python_host_settings(with_search_path("/" + std::string(kMaxPythonSearchPathChars, 'p')), "/bin", "");
  EXPECT_THAT(t.search_path, ElementsAre("/bin/pycode"));
  EXPECT_THAT(capture.text(), HasSubstr("python3_search_path_x64 is longer than"));
}

}  // namespace
