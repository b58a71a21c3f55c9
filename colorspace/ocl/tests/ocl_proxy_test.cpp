// With no CUDA library in any search folder, the proxy picks the OpenCL back end and the
// viewer's calls reach it through the current table layout without a crash or a leak.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "func_tables.h"
#include "platform/dynamic_library.h"
#include "platform/temp_dir_for_tests.h"

namespace {

TEST(ProxyOverOpenCL, ChosenWhenTheCudaLibraryIsAbsent) {
  platform::testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string backend = dir.file("libVornColorSpaceOcl.so");
  std::filesystem::copy_file(OCL_LIBRARY_PATH, backend);
  // A private copy of the proxy, so its one-time choice is made for this test alone.
  const std::string proxy_path = dir.file("libproxy_under_test.so");
  std::filesystem::copy_file(VORN_PROXY_LIBRARY, proxy_path);

  platform::ClearLibrarySearchFolders();
  ASSERT_TRUE(platform::AddLibrarySearchFolder(dir.path()));
  ASSERT_TRUE(platform::FindLibrary("VornColorSpace.dll").empty());

  void* proxy = dlopen(proxy_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(proxy, nullptr) << dlerror();
  auto func_vtbl = reinterpret_cast<FuncVTBL_t>(dlsym(proxy, "FuncVTBL"));
  ASSERT_NE(func_vtbl, nullptr);

  auto* image = static_cast<ImageFuncTable*>(func_vtbl(func_table_image));
  auto* library = static_cast<LibraryFuncTable*>(func_vtbl(func_table_library));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(func_vtbl(func_table_event), nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(func_vtbl(3), nullptr);

  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(image->Malloc), &info), 0);
  EXPECT_EQ(std::filesystem::canonical(info.dli_fname), std::filesystem::canonical(backend));

  // The viewer's road: Init, Free then Malloc per loaded image, Free, Uninit, unload.
  library->Init(0);
  vornImage host_image{};
  image->Free(&host_image);
  for (int format : {15, 6, 1}) {
    image->Free(&host_image);
    image->Malloc(&host_image, memory_kind_host, format, 64, 48);
    EXPECT_NE(host_image.data[0], nullptr) << format;
    EXPECT_EQ(host_image.pixel_format, static_cast<uint32_t>(format));
  }
  image->Free(&host_image);
  library->Uninit();

  dlclose(proxy);
  void* again = dlopen(backend.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(again, nullptr) << "the back end stays loaded after the proxy is gone";
  if (again) dlclose(again);
  platform::ClearLibrarySearchFolders();
}

}  // namespace
