// The proxy as the viewer meets it: a library loaded by path whose one export picks a
// back end by name on the first call.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/func_tables.h"
#include "platform/dynamic_library.h"
#include "platform/executable_path.h"
#include "platform/temp_dir_for_tests.h"

namespace {

namespace fs = std::filesystem;
using platform::DynamicLibrary;

// The three back-end files in the order the proxy tries them; chosen_stub reports 1, 2 or 3 for
// the one that answered.
constexpr const char* kCudaFile = "libVornColorSpace.so";
constexpr const char* kCuDrvFile = "libVornColorSpaceCuDrv.so";
constexpr const char* kOclFile = "libVornColorSpaceOcl.so";

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {kCudaFile, kCuDrvFile, kOclFile}) {
      ASSERT_FALSE(fs::exists(platform::ExecutableDirectory() + "/" + file))
          << "a back end beside the test program would hide the stand-ins";
    }
    platform::ClearLibrarySearchFolders();
    // Each test then finds back ends only in its own backends_ folder, after clearing any search
    // folder another test left.
    ASSERT_TRUE(platform::AddLibrarySearchFolder(backends_.path()));
  }
  void TearDown() override { platform::ClearLibrarySearchFolders(); }

  // copy_file throws when the target exists, so each file can be installed only once per test.
  void install(const char* stub, const char* file) { fs::copy_file(stub, backends_.file(file)); }

  // A private copy of the proxy, so that this test makes its own first call.
  FuncVTBL_t load_proxy() {
    // The copy sits at a new path, so the loader maps it as a separate library with its own once
    // flag and target, instead of returning a copy already loaded.
    std::string copy = proxy_dir_.file("libVornColorSpaceProxy.so");
    fs::copy_file(VORN_PROXY_LIBRARY, copy);
    EXPECT_TRUE(proxy_.Load(copy)) << proxy_.error();
    return proxy_.Function<FuncVTBL_t>("FuncVTBL");
  }

  // The back end the proxy loaded from the folder, if it did (never loads it itself).
  void* loaded(const char* file) {
    // Each handle RTLD_NOLOAD hands back holds a reference; it is kept in handles_ and released in
    // the destructor.
    void* handle = ::dlopen(backends_.file(file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  int calls(const char* file) {
    void* h = loaded(file);
    auto fn = h != nullptr ? reinterpret_cast<int (*)()>(::dlsym(h, "StubFuncVTBLCalls")) : nullptr;
    // -1 when the file was not loaded or lacks the counter export.
    return fn != nullptr ? fn() : -1;
  }
  int last_kind(const char* file) {
    void* h = loaded(file);
    auto fn = h != nullptr ? reinterpret_cast<int (*)()>(::dlsym(h, "StubLastKind")) : nullptr;
    return fn != nullptr ? fn() : -1;
  }

  ~Proxy() override {
    for (void* h : handles_) ::dlclose(h);
  }

  platform::testing::TempDir backends_;
  platform::testing::TempDir proxy_dir_;
  DynamicLibrary proxy_;
  std::vector<void*> handles_;
};

// The image table's GetSize slot returns the stub's number, so this gives 1, 2 or 3 for the file
// chosen, or -1 with no table or slot.
int chosen_stub(FuncVTBL_t func_vtbl) {
  auto* table = static_cast<ImageFuncTable*>(func_vtbl(func_table_image));
  return table != nullptr && table->GetSize != nullptr ? table->GetSize(nullptr) : -1;
}

// In the last case the middle file is missing: the first file that loads wins whatever comes after
// it.
TEST_F(Proxy, TakesTheFirstBackEndThatLoadsInNameOrder) {
  struct Case {
    bool cuda, cudrv, ocl;
    int expected;
  } cases[] = {
      {true, true, true, 1},
      {false, true, true, 2},
      {false, false, true, 3},
      {true, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh folder and proxy per case.
    platform::testing::TempDir folder;
    platform::ClearLibrarySearchFolders();
    // Only this case's folder is searched; the fixture's backends_ stays empty.
    ASSERT_TRUE(platform::AddLibrarySearchFolder(folder.path()));
    if (c.cuda) fs::copy_file(VORN_STUB_1, folder.file(kCudaFile));
    if (c.cudrv) fs::copy_file(VORN_STUB_2, folder.file(kCuDrvFile));
    if (c.ocl) fs::copy_file(VORN_STUB_3, folder.file(kOclFile));
    platform::testing::TempDir proxy_dir;
    std::string copy = proxy_dir.file("libVornColorSpaceProxy.so");
    fs::copy_file(VORN_PROXY_LIBRARY, copy);
    DynamicLibrary proxy(copy);
    ASSERT_TRUE(proxy.loaded()) << proxy.error();
    auto func_vtbl = proxy.Function<FuncVTBL_t>("FuncVTBL");
    ASSERT_NE(func_vtbl, nullptr);
    EXPECT_EQ(chosen_stub(func_vtbl), c.expected);
    proxy.Reset();
  }
}

TEST_F(Proxy, ForwardsEveryLaterCallAsItIs) {
  install(VORN_STUB_1, kCudaFile);
  install(VORN_STUB_2, kCuDrvFile);
  FuncVTBL_t func_vtbl = load_proxy();
  ASSERT_NE(func_vtbl, nullptr);

  void* image = func_vtbl(func_table_image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(static_cast<ImageFuncTable*>(image)->GetSize(nullptr), 1);
  // The choice asks for the three tables once, then the call itself is passed on.
  EXPECT_EQ(calls(kCudaFile), 4);
  EXPECT_EQ(func_vtbl(func_table_image), image);
  EXPECT_NE(func_vtbl(func_table_event), nullptr);
  EXPECT_NE(func_vtbl(func_table_library), nullptr);
  // Kind 77 is answered only by the stub, and its exact pointer comes back, so the proxy passes
  // results through unchanged.
  EXPECT_STREQ(static_cast<const char*>(func_vtbl(77)), "stub marker");
  EXPECT_EQ(last_kind(kCudaFile), 77);
  EXPECT_EQ(func_vtbl(-5), nullptr);
  EXPECT_EQ(last_kind(kCudaFile), -5);
  // 9 is the 4 counted above plus the five calls made since.
  EXPECT_EQ(calls(kCudaFile), 9);
  EXPECT_EQ(loaded(kCuDrvFile), nullptr);  // the search stopped at the first
}

TEST_F(Proxy, ABackEndWithoutTheEntryPointEndsTheSearch) {
  install(VORN_STUB_NOEXPORT, kCudaFile);
  install(VORN_STUB_2, kCuDrvFile);
  FuncVTBL_t func_vtbl = load_proxy();
  ASSERT_NE(func_vtbl, nullptr);
  // The first file loads without FuncVTBL and so ends the search; with no target, every kind,
  // known or not, gives null.
  for (int kind : {0, 1, 2, 0, 5}) EXPECT_EQ(func_vtbl(kind), nullptr) << kind;
  EXPECT_NE(loaded(kCudaFile), nullptr);
  EXPECT_EQ(loaded(kCuDrvFile), nullptr);
}

TEST_F(Proxy, AFileThatDoesNotLoadIsPassedOver) {
  // A file that fails to load makes the proxy move on to the next name.
  backends_.write(kCudaFile, "not a library");
  install(VORN_STUB_2, kCuDrvFile);
  FuncVTBL_t func_vtbl = load_proxy();
  ASSERT_NE(func_vtbl, nullptr);
  EXPECT_EQ(chosen_stub(func_vtbl), 2);
}

TEST_F(Proxy, ServesTheHostFallbackWhenNoBackEndLoads) {
  // With an empty folder the proxy serves HostFallbackFuncVTBL: the three table kinds give tables
  // and the other kinds give null.
  FuncVTBL_t func_vtbl = load_proxy();
  ASSERT_NE(func_vtbl, nullptr);
  auto* image = static_cast<ImageFuncTable*>(func_vtbl(func_table_image));
  auto* event = static_cast<EventFuncTable*>(func_vtbl(func_table_event));
  auto* library = static_cast<LibraryFuncTable*>(func_vtbl(func_table_library));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(func_vtbl(5), nullptr);
  EXPECT_EQ(func_vtbl(-1), nullptr);
  EXPECT_EQ(func_vtbl(func_table_image), image);

  EXPECT_EQ(library->Init(0), 0);
  vornImage img{};
  ASSERT_EQ(image->Malloc(&img, memory_kind_host, 15, 64, 32), 0);
  ASSERT_NE(img.data[0], nullptr);
  // Format 15 at 64x32 gives 256-byte lines and an 8192-byte block, as in the layout tests.
  EXPECT_EQ(img.line_size[0], 256u);
  std::memset(img.data[0], 0x5a, 8192);  // the whole block is there
  EXPECT_EQ(image->GetSize(&img), 0);
  EXPECT_EQ(image->CopyImage(&img, &img, nullptr), 0);
  EXPECT_EQ(image->Free(&img), 0);
  EXPECT_EQ(img.data[0], nullptr);
  EXPECT_EQ(image->Free(&img), -1);  // cleared to kind 0: nothing of the table's left to free
  EXPECT_EQ(image->Free(nullptr), -1);

  EXPECT_EQ(event->Create(2), nullptr);
  EXPECT_EQ(event->Query(nullptr, 0), 0);
  EXPECT_EQ(library->Uninit(), 0);
}

}  // namespace
