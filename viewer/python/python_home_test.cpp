// A "pycode" home that holds a standard library becomes the interpreter's
// home, and its folder's modules are importable.
#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_dir_for_tests.h"
#include "viewer/config/viewer_config.h"
#include "viewer/python/python_host.h"
#include "viewer/python/testing/python_test_support.h"

namespace {

TEST(PythonHostHome, APycodeFolderWithAStandardLibraryIsTheHome) {
  platform::testing::TempDir exe_dir;
  const std::string home = exe_dir.file(kPythonHomeFolder);
  // Debian's standard library, reached through the home's own layout.
  std::filesystem::create_directories(home + "/lib");
  std::filesystem::create_directory_symlink("/usr/lib/python3.11", home + "/lib/python3.11");
  exe_dir.write(std::string(kPythonHomeFolder) + "/PYPipeline.py", "def get_pipeline_array(): return []\n");

  const PythonHostSettings settings =
      python_host_settings(vorn::ViewerConfig{}, exe_dir.path(), exe_dir.file("VornViewer"));
  ASSERT_EQ(settings.home, home);
  {
    PythonHost host(settings);
    ASSERT_TRUE(host.is_started());
    EXPECT_EQ(python_test::eval("sys.prefix"), home) << python_test::run("import sys");
    EXPECT_EQ(python_test::eval("sys.path[0]"), home);
    EXPECT_EQ(python_test::run("import PYPipeline, json"), "");
    std::vector<IPipeline*> extra;
    EXPECT_EQ(host.LoadPipelines(extra), 0);
  }
  EXPECT_FALSE(Py_IsInitialized());
}

}  // namespace
