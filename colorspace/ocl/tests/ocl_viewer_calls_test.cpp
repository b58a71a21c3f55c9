// The library as the viewer meets it: loaded by name at run time, its tables
// read in the current layout, then unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "func_tables.h"
#include "ocl_tables.h"

namespace {

class LoadedBackend : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(OCL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    func_vtbl_ = reinterpret_cast<FuncVTBL_t>(dlsym(handle_, "FuncVTBL"));
    ASSERT_NE(func_vtbl_, nullptr);
  }
  // Unloads and reports whether the library really left the process.
  bool unload() {
    dlclose(std::exchange(handle_, nullptr));
    void* again = dlopen(OCL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (again) dlclose(again);
    return again == nullptr;
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
  FuncVTBL_t func_vtbl_ = nullptr;
};

// Init, Free/Malloc per loaded image, Free, Uninit, unload: the leak checker
// at exit sees whatever the two library-table calls left behind.
TEST_F(LoadedBackend, ViewerSequenceRunsWithoutCrashOrLeak) {
  auto* image = static_cast<ImageFuncTable*>(func_vtbl_(func_table_image));
  auto* events = static_cast<EventFuncTable*>(func_vtbl_(func_table_event));
  auto* library = static_cast<LibraryFuncTable*>(func_vtbl_(func_table_library));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(events, nullptr);
  ASSERT_NE(library, nullptr);

  library->Init(0);
  vornImage host_image{};
  image->Free(&host_image);
  struct Loaded {
    int format;
    bool allocated;
  };
  // Today's codes: the ones the older numbering shares allocate, the others do not.
  for (Loaded l : {Loaded{15, true}, Loaded{1, true}, Loaded{6, true}, Loaded{12, true}, Loaded{22, false},
                   Loaded{29, false}, Loaded{15, true}}) {
    image->Free(&host_image);
    image->Malloc(&host_image, memory_kind_host, l.format, 320, 240);
    EXPECT_EQ(host_image.pixel_format, static_cast<uint32_t>(l.format));
    EXPECT_EQ(host_image.width, 320u);
    EXPECT_EQ(host_image.height, 240u);
    EXPECT_EQ(host_image.data[0] != nullptr, l.allocated) << "format " << l.format;
  }
  image->Free(&host_image);
  library->Uninit();
  EXPECT_TRUE(unload());
}

TEST_F(LoadedBackend, UnloadReleasesContextsAndPairsClientsLeft) {
  auto* contexts = static_cast<OclContextFuncTable*>(func_vtbl_(1));
  auto* images = static_cast<OclImageFuncTable*>(func_vtbl_(0));
  auto* pairs = static_cast<OclEventFuncTable*>(func_vtbl_(2));
  ASSERT_NE(contexts->Create(), nullptr);
  OclEventPair* pair = pairs->Create0();
  vornImage dev{}, host{};
  ASSERT_EQ(images->Malloc(&dev, memory_kind_device, 6, 64, 8), 0);
  ASSERT_EQ(images->Malloc(&host, memory_kind_host, 6, 64, 8), 0);
  ASSERT_EQ(images->CopyImage(&dev, &host, pair), 0);
  ASSERT_EQ(images->Free(&host), 0);
  ASSERT_EQ(images->Free(&dev), 0);
  EXPECT_TRUE(unload());
}

}  // namespace
