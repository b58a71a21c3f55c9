/*
 * Tests ExtendEnvironmentPath, which appends folders to PATH, writes the result back into the
 * environment, returns it, and echoes it with a newline to the debug output. A table of cases
 * covers order, an unset or empty PATH, and empty entries. A very long value checks that nothing
 * is cut. A relative folder checks that it is joined to the executable's folder and that appended
 * folders are also registered as library search folders.
 */
#include "environment_path.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug_output.h"
#include "dynamic_library.h"
#include "executable_path.h"

namespace platform {
namespace {

// Keeps PATH and the search list of the test process as they were.
class EnvironmentPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset PATH is kept as an empty optional, so TearDown can unset it again instead of
    // setting it to an empty string.
    if (const char* p = std::getenv("PATH")) saved_ = p;
    // Starts each test from an empty search list, so LibrarySearchFolders in the last test holds
    // only what that test appended.
    ClearLibrarySearchFolders();
  }
  void TearDown() override {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
    ClearLibrarySearchFolders();
  }
  std::optional<std::string> saved_;
};

TEST_F(EnvironmentPath, AppendsFoldersInOrderAndEchoesTheValue) {
  struct Case {
    const char* path;  // null: PATH unset
    std::vector<std::string> folders;
    std::string expected;
  } cases[] = {
      {"/a", {"/x", "/y"}, "/a:/x:/y"},
      {"/a", {}, "/a"},                 // written back unchanged
      {"", {"/x"}, "/x"},               // no empty entry, which would mean the working directory
      {nullptr, {"/x"}, "/x"},
      {"/a", {"", "/x", ""}, "/a:/x"},  // empty entries skipped
      {"/a:", {"/x"}, "/a:/x"},
  };
  // Cases run in one test, so each one sets or unsets PATH itself before the call.
  for (const Case& c : cases) {
    if (c.path)
      ::setenv("PATH", c.path, 1);
    else
      ::unsetenv("PATH");
    DebugCapture capture;
    EXPECT_EQ(ExtendEnvironmentPath(c.folders), c.expected);
    // The echo is the value plus a newline, for example "/a:/x:/y\n" for the first case.
    EXPECT_EQ(capture.text(), c.expected + "\n");
    const char* now = std::getenv("PATH");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), c.expected);
  }
}

TEST_F(EnvironmentPath, ValuesLongerThanAnyFixedBufferAreKept) {
  // 6001 characters of PATH plus 5001 of folder, so the expected result is 11003 characters long.
  std::string long_path = "/" + std::string(6000, 'p');
  ::setenv("PATH", long_path.c_str(), 1);
  std::string folder = "/" + std::string(5000, 'f');
  DebugCapture capture;
  EXPECT_EQ(ExtendEnvironmentPath({folder}), long_path + ":" + folder);
}

TEST_F(EnvironmentPath, AppendedFoldersBecomeLibrarySearchFolders) {
  ::setenv("PATH", "/usr/bin", 1);
  DebugCapture capture;
  std::string value = ExtendEnvironmentPath({"/opt/vorn/lib", "plugins"});
  // "plugins" is relative, so it is expected joined to the executable's folder in both the value
  // and the search list.
  std::string plugins = ExecutableDirectory() + "/plugins";
  EXPECT_EQ(value, "/usr/bin:/opt/vorn/lib:" + plugins);
  EXPECT_EQ(LibrarySearchFolders(), (std::vector<std::string>{"/opt/vorn/lib", plugins}));
}

}  // namespace
}  // namespace platform
