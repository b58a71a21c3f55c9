/*
 * Tests name mapping, resolution beside the executable, the order and contents of the library
 * search list, and the handle ownership of DynamicLibrary. The LibrarySearch fixture clears the
 * list before and after each test, as the list lives in the process environment and would
 * otherwise carry over between tests. Files written by touch are not libraries: they show what is
 * found and how a load failure is reported. The tests that check the working directory is never
 * reached copy a real shared object there, so a load would succeed were it ever tried.
 */
#include "dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "debug_output.h"
#include "executable_path.h"
#include "temp_dir_for_tests.h"

namespace platform {
namespace {

using platform::testing::TempDir;

TEST(LibraryFileName, MapsTheProgramsNamesToSharedObjects) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"VornColorSpace.dll", "libVornColorSpace.so"},
      {"VornColorSpaceOcl.DLL", "libVornColorSpaceOcl.so"},
      {"VornColorSpace", "libVornColorSpace.so"},  // no extension: ".dll" is implied
      {"libx264.dll", "libx264.so"},
      {"libm.so.6", "libm.so.6"},
      {"libVornColorSpace.so", "libVornColorSpace.so"},
      {"plugin.bin", "plugin.bin"},
      {"sub/VornColorSpace.dll", "sub/VornColorSpace.dll"},  // a path stays a path
      {"/opt/lib/libX.so", "/opt/lib/libX.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryFileName(c.name), c.file) << c.name;
}

TEST(ExecutablePath, RelativeNamesAreTakenFromTheExecutablesFolder) {
  std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_TRUE(std::filesystem::exists(ExecutableFile()));
  // Resolution is plain joining: ".." is kept in the result, not folded away.
  EXPECT_EQ(ResolveBesideExecutable("../res/config.yaml"), dir + "/../res/config.yaml");
  EXPECT_EQ(ResolveBesideExecutable("/etc/x"), "/etc/x");
}

// A real shared object that loads on its own: the maths library this test is linked against.
std::string PlantableLibrary() {
  Dl_info info{};
  // Taking the address of cos lets dladdr report the file of the library that defines it; an empty
  // result means it was not known.
  double (*cosine)(double) = &::cos;
  ::dladdr(reinterpret_cast<void*>(cosine), &info);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

// Each test starts and ends with an empty search list.
class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override { ClearLibrarySearchFolders(); }
  void TearDown() override { ClearLibrarySearchFolders(); }
  // The text makes the file a regular file that dlopen cannot load.
  static void touch(const std::string& path) { std::ofstream(path) << "not a library"; }
};

TEST_F(LibrarySearch, FoldersAreKeptInOrderOnceEach) {
  TempDir a, b;
  EXPECT_TRUE(AddLibrarySearchFolder(a.path()));
  // The trailing slash is stripped, so the folder is stored as b.path() and matches the expected
  // list.
  EXPECT_TRUE(AddLibrarySearchFolder(b.path() + "/"));
  EXPECT_FALSE(AddLibrarySearchFolder(a.path()));
  EXPECT_FALSE(AddLibrarySearchFolder(""));
  EXPECT_FALSE(AddLibrarySearchFolder("/x:y"));
  // A relative folder is stored resolved beside the executable, not as given.
  EXPECT_TRUE(AddLibrarySearchFolder("plugins"));
  std::vector<std::string> expected{a.path(), b.path(), ExecutableDirectory() + "/plugins"};
  EXPECT_EQ(LibrarySearchFolders(), expected);
  // The list lives in the environment, where every module of the process sees it.
  const char* env = std::getenv(kLibrarySearchPathVariable);
  ASSERT_NE(env, nullptr);
  // Entries are joined with ':' in the order they were added, with no separator at either end.
  EXPECT_EQ(std::string(env), a.path() + ":" + b.path() + ":" + ExecutableDirectory() + "/plugins");
}

TEST_F(LibrarySearch, SearchFoldersAreTriedInOrder) {
  TempDir first, second;
  touch(second.file("libVornProbe.so"));
  AddLibrarySearchFolder(first.path());
  AddLibrarySearchFolder(second.path());
  // Only the second folder holds the file at first; once the first holds it too, the first wins,
  // which shows order and not mere presence.
  EXPECT_EQ(FindLibrary("VornProbe.dll"), second.file("libVornProbe.so"));
  touch(first.file("libVornProbe.so"));
  EXPECT_EQ(FindLibrary("VornProbe.dll"), first.file("libVornProbe.so"));
}

TEST_F(LibrarySearch, TheExecutablesFolderComesFirst) {
  TempDir folder;
  // The pid in the name keeps runs of the test at the same time from sharing a file in the
  // executable's folder.
  std::string name = "libVornBesideProbe" + std::to_string(::getpid()) + ".so";
  std::string beside = ExecutableDirectory() + "/" + name;
  touch(folder.file(name));
  touch(beside);
  AddLibrarySearchFolder(folder.path());
  // The executable's folder wins over an added folder holding the same file; after the file there
  // is removed, the search falls back.
  EXPECT_EQ(FindLibrary(name), beside);
  std::filesystem::remove(beside);
  EXPECT_EQ(FindLibrary(name), folder.file(name));
}

TEST_F(LibrarySearch, NamesMatchWithoutRegardToCaseWhenNoExactFileExists) {
  TempDir folder;
  touch(folder.file("libVornColorSpaceOCL.so"));
  AddLibrarySearchFolder(folder.path());
  // With only a case variant present it is found; once the exact name exists it wins.
  EXPECT_EQ(FindLibrary("VornColorSpaceOcl.dll"), folder.file("libVornColorSpaceOCL.so"));
  touch(folder.file("libVornColorSpaceOcl.so"));
  EXPECT_EQ(FindLibrary("VornColorSpaceOcl.dll"), folder.file("libVornColorSpaceOcl.so"));
}

TEST_F(LibrarySearch, TheWorkingDirectoryIsNeverSearched) {
  TempDir cwd;
  touch(cwd.file("libVornPlanted.so"));
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  EXPECT_EQ(FindLibrary("VornPlanted.dll"), "");
  // The relative path resolves beside the executable, where no such file exists, so the planted
  // file in the working directory stays unseen.
  EXPECT_EQ(FindLibrary("./libVornPlanted.so"), "");  // a relative path starts at the executable
  DynamicLibrary lib;
  EXPECT_FALSE(lib.Load("VornPlanted.dll"));
  // No candidate exists, so the error is the not-found message, which names the mapped file name.
  EXPECT_NE(lib.error().find("libVornPlanted.so"), std::string::npos) << lib.error();
  std::filesystem::current_path(old);
}

TEST_F(LibrarySearch, RelativeAndEmptyEntriesNeverReachTheWorkingDirectory) {
  TempDir cwd, real;
  // A loadable library planted in the working directory: were it a candidate, Load would succeed.
  std::filesystem::copy_file(PlantableLibrary(), cwd.file("libVornPlanted.so"));
  std::filesystem::create_directory(cwd.file("sub"));
  std::filesystem::copy_file(PlantableLibrary(), cwd.file("sub/libVornPlanted.so"));
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // Every value is empty or relative except the mixed ones, whose absolute folder is empty, so
  // only the working directory could supply the library.
  const std::string values[] = {".", "./", "", ":", "::", "sub", "./sub",
                                real.path() + ":.", ".:" + real.path(), real.path() + "::" + real.path()};
  for (const std::string& value : values) {
    ::setenv(kLibrarySearchPathVariable, value.c_str(), 1);
    // A fresh capture for each value keeps the messages of one value from counting for the next.
    DebugCapture debug;
    EXPECT_EQ(FindLibrary("VornPlanted.dll"), "") << '"' << value << '"';
    DynamicLibrary lib;
    EXPECT_FALSE(lib.Load("VornPlanted.dll")) << '"' << value << '"';
    for (const std::string& f : LibrarySearchFolders()) EXPECT_EQ(f.front(), '/') << '"' << value << '"';
    // The empty value has neither entries nor a ':', so nothing is reported for it.
    if (!value.empty()) {
      EXPECT_NE(debug.text().find("skipped"), std::string::npos) << '"' << value << '"';
    }
  }
  std::filesystem::current_path(old);
}

TEST_F(LibrarySearch, AFileThatDoesNotLoadReportsTheLoadersError) {
  TempDir folder;
  // The candidate is found but is not a shared object, so the error is dlopen's own text, which
  // names the path tried.
  touch(folder.file("libVornBroken.so"));
  AddLibrarySearchFolder(folder.path());
  DynamicLibrary lib("VornBroken.dll");
  EXPECT_FALSE(lib.loaded());
  EXPECT_FALSE(lib.error().empty());
  EXPECT_NE(lib.error().find(folder.file("libVornBroken.so")), std::string::npos) << lib.error();
}

TEST(DynamicLibrary, HoldsAHandleAndResolvesSymbols) {
  Dl_info info{};
  // strlen's defining library gives an absolute path that can be loaded directly.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::strlen), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::string libc = info.dli_fname;
  ASSERT_EQ(libc.front(), '/');

  // The name holds '/', so it is loaded as a path without any folder search.
  DynamicLibrary lib(libc);
  ASSERT_TRUE(lib.loaded()) << lib.error();
  EXPECT_EQ(lib.path(), libc);
  EXPECT_NE(lib.Function<size_t (*)(const char*)>("strlen"), nullptr);
  EXPECT_EQ(lib.Symbol("vorn_no_such_symbol"), nullptr);
  EXPECT_NE(lib.error().find("vorn_no_such_symbol"), std::string::npos) << lib.error();

  DynamicLibrary moved(std::move(lib));
  // The moved-from object no longer holds the handle.
  EXPECT_FALSE(lib.loaded());
  EXPECT_TRUE(moved.loaded());
  moved.Reset();
  EXPECT_FALSE(moved.loaded());
  // With no handle, Symbol returns null and sets its "no library loaded" error.
  EXPECT_EQ(moved.Symbol("strlen"), nullptr);
}

}  // namespace
}  // namespace platform
