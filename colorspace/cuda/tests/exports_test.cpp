// The shared library's export list, and the road through the proxy.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "common/func_tables.h"
#include "common/pixel_format.h"
#include "platform/dynamic_library.h"

namespace {

// The full set of names the shared library may define in its dynamic symbol table; an extra or a
// missing name fails the test below.
const std::set<std::string> kExports = {
    "VornImage_Malloc", "VornImage_Free", "VornImage_GetSize", "Vorn_Init", "Vorn_Uninit", "FuncVTBL",
    "VImage_Blt", "Vorn_CreateDeinterlaceCtx", "Vorn_Deinterlace", "Vorn_DeinterlaceImage",
    "Vorn_DestroyDeinterlaceCtx", "Vorn_StartDeinterlace", "Vorn_StopDeinterlace", "VornEvent_Create",
    "VornEvent_CreateWithImage", "VornEvent_CudaStream", "VornEvent_Query", "VornEvent_Synchronize",
    "VornEvent_Destroy", "VornImage_CopyImage", "VornImage_CopyImageAsync", "VornImage_CopyImageDrv",
    "VornImage_Flip", "VornImage_Split", "VornImage_Resize", "VornCS_ConvertImg", "VornCS_ConvertImgAsync",
    "VornCS_Create", "VornCS_Convert", "VornCS_ConvertAsync", "VornCS_Destroy", "VornCS_GetErrorString",
    "VornDCT_Create", "VornDCT_Destroy", "VornDCT_Dct8x8", "VornDCT_Dct8x8Async", "VornDCT_Dct8x8_d_yuv420short",
    "VornDCT_Dct8x8_d_yuv422short", "VornDCT_Dct8x8Async_d_yuv420short", "VornDCT_Dct8x8Async_d_yuv422short",
    "VornQuant_Create", "VornQuant_Destroy", "VornQuant_Quantization", "VornQuant_QuantizationAsync",
    "VornQuant_QuantizationMCU_yuv420short", "VornQuant_QuantizationMCUAsync_yuv420short",
    "VornQuant_SetQuantizationFactor_8x8_short"};

TEST(Exports, TheLibraryExportsExactlyItsInterface) {
  // nm -D --defined-only lists only the dynamic symbols the library defines, not those it imports;
  // VORN_CS_LIBRARY is the library path supplied by the build.
  const std::string command = std::string("nm -D --defined-only ") + VORN_CS_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::set<std::string> found;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string address, type, name;
    // Each line is address, type and name; any part from '@' on, a symbol version, is cut off.
    // Lines with fewer than three fields are skipped.
    if (in >> address >> type >> name) found.insert(name.substr(0, name.find('@')));
  }
  // A non-zero status from pclose means nm failed, so the collected set could be incomplete.
  ASSERT_EQ(0, pclose(pipe));
  EXPECT_EQ(kExports, found);
}

// The viewer's road: the proxy beside our library loads it first, and its image
// table allocates and frees host images through us.
TEST(Exports, TheProxyLoadsThisLibraryAndAllocatesThroughIt) {
  const std::string proxy_path = std::string(VORN_CS_PROXY_DIR) + "/libVornColorSpaceProxy.so";
  if (!std::filesystem::exists(proxy_path)) GTEST_SKIP() << "the proxy is not built";
  // Tests run from their own folder: point the search at the libraries' folder.
  platform::AddLibrarySearchFolder(VORN_CS_PROXY_DIR);
  void* proxy = dlopen(proxy_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, proxy) << dlerror();
  // FuncVTBL is taken from the proxy; the casts treat table 0 as the image table and table 2 as
  // the library table.
  auto func_vtbl = reinterpret_cast<FuncVTBL_t>(dlsym(proxy, "FuncVTBL"));
  ASSERT_NE(nullptr, func_vtbl);
  const auto* image = static_cast<const ImageFuncTable*>(func_vtbl(0));
  const auto* library = static_cast<const LibraryFuncTable*>(func_vtbl(2));
  ASSERT_NE(nullptr, image);
  ASSERT_NE(nullptr, library);
  Dl_info info{};
  // dladdr finds the file that holds the image table's Malloc, which must be this library and not
  // the proxy.
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(image->Malloc), &info));
  EXPECT_EQ("libVornColorSpace.so", std::filesystem::path(info.dli_fname).filename().string());

  ASSERT_EQ(0, library->Init(0));
  vornImage img{};
  // Freeing a zeroed image must succeed before anything has been allocated.
  EXPECT_EQ(0, image->Free(&img));
  ASSERT_EQ(0, image->Malloc(&img, memory_kind_host, pixel_format_bgra32, 640, 480));
  ASSERT_NE(nullptr, img.data[0]);
  EXPECT_EQ(640u * 4, img.line_size[0]);
  // Writing the last of 640*4*480 bytes shows that the allocation spans all rows at the 2560-byte
  // pitch.
  img.data[0][640 * 4 * 480 - 1] = 1;  // the whole image is there
  EXPECT_EQ(640 * 480 * 4, image->GetSize(&img));
  EXPECT_EQ(0, image->Free(&img));
  EXPECT_EQ(0, library->Uninit());
  dlclose(proxy);
}

}  // namespace
