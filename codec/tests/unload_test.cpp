// Our libraries that start threads, directly or through a library of ours they load, loaded,
// used and unloaded as a host does it, again and again: nothing they started may outlive
// dlclose, and nothing may grow.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colorspace/cuda/vorn_colorspace.h"
#include "common/func_tables.h"
#include "common/pixel_format.h"
#include "platform/process/testing/process_holdings.h"
#include "vorn_video_encoder.h"

namespace vorn::codec::test {
namespace {

using platform::testing::Held;
using platform::testing::Unloaded;

// Looks up an export by name. When it is missing, it records a non-fatal failure and returns a
// null pointer cast to F, so callers must check before calling it.
template <class F>
F Export(void* lib, const char* name) {
  void* f = ::dlsym(lib, name);
  if (!f) ADD_FAILURE() << name << " is not exported";
  return reinterpret_cast<F>(f);
}

// ---- real work through each library's exports ----

// rgb24 to rgba32 of a picture the executor splits over its pool (the staging copy by
// rows, the kernel by blocks), then a copy queued on a stream set.
void ConvertAndCopy(void* lib) {
  const auto init = Export<int (*)(int)>(lib, "Vorn_Init");
  const auto uninit = Export<int (*)()>(lib, "Vorn_Uninit");
  const auto image_malloc = Export<int (*)(vornImage*, int, int, int, int)>(lib, "VornImage_Malloc");
  const auto image_free = Export<int (*)(vornImage*)>(lib, "VornImage_Free");
  const auto create = Export<ColorConverter* (*)(int, int, int, int)>(lib, "VornCS_Create");
  const auto convert = Export<int (*)(ColorConverter*, vornImage*, const vornImage*)>(lib, "VornCS_Convert");
  const auto destroy = Export<int (*)(ColorConverter*)>(lib, "VornCS_Destroy");
  const auto set_create = Export<VornEvent* (*)(unsigned)>(lib, "VornEvent_Create");
  const auto set_sync = Export<int (*)(VornEvent*, int)>(lib, "VornEvent_Synchronize");
  const auto set_destroy = Export<int (*)(VornEvent*)>(lib, "VornEvent_Destroy");
  const auto copy = Export<int (*)(vornImage*, const vornImage*, VornEvent*)>(lib, "VornImage_CopyImageAsync");
  // Export only adds non-fatal failures, so this return keeps a missing symbol from being called
  // through a null pointer.
  if (::testing::Test::HasFailure()) return;

  constexpr int w = 1280, h = 720;
  ASSERT_EQ(init(0), 0);
  vornImage src{}, dst{}, device{};
  ASSERT_EQ(image_malloc(&src, memory_kind_host, pixel_format_rgb24, w, h), 0);
  ASSERT_EQ(image_malloc(&dst, memory_kind_host, pixel_format_rgba32, w, h), 0);
  ASSERT_EQ(image_malloc(&device, memory_kind_device, pixel_format_rgba32, w, h), 0);
  // Fills only the 3*w pixel bytes of each row, with (row + i) mod 256, and leaves any row padding
  // untouched.
  for (int row = 0; row < h; ++row)
    for (int i = 0; i < 3 * w; ++i) src.data[0][size_t{src.line_size[0]} * row + i] = static_cast<uint8_t>(row + i);
  ColorConverter* cs = create(pixel_format_rgb24, pixel_format_rgba32, w, h);
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(convert(cs, &dst, &src), 0);
  // The last pixel must be the source's three bytes plus an opaque alpha. For row 719 at byte
  // offset 3837, (719 + 3837) mod 256 = 204, so the expected pixel is 204, 205, 206, 255.
  const uint8_t* last = dst.data[0] + size_t{dst.line_size[0]} * (h - 1) + 4 * (w - 1);
  const uint8_t* from = src.data[0] + size_t{src.line_size[0]} * (h - 1) + 3 * (w - 1);
  EXPECT_EQ((std::vector<uint8_t>{last, last + 4}), (std::vector<uint8_t>{from[0], from[1], from[2], 255}));
  VornEvent* set = set_create(2);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(copy(&device, &dst, set), 0);
  // The test expects 1 here, not the 0 the other calls return.
  EXPECT_EQ(set_sync(set, -1), 1);
  EXPECT_EQ(set_destroy(set), 0);
  EXPECT_EQ(destroy(cs), 0);
  // Each image is freed and checked on its own, so one failing free does not skip the others.
  // Uninit follows only after the converter and all images are released.
  for (vornImage* img : {&src, &dst, &device}) EXPECT_EQ(image_free(img), 0);
  EXPECT_EQ(uninit(), 0);
}

// The viewer's road: the proxy loads the library by name, and a copy of a picture the
// pool splits by rows goes through its image table.
void CopyThroughTheProxy(void* lib) {
  const auto func_vtbl = Export<FuncVTBL_t>(lib, "FuncVTBL");
  // A missing table export has already been reported by Export.
  if (!func_vtbl) return;
  // Found by name in the libraries' folder, not beside the test.
  const std::string folder = std::filesystem::path(VORN_CS_LIBRARY).parent_path().string();
  // The third argument, 1, overwrites the variable, so every cycle sets the same value. It has to
  // be set before FuncVTBL is called, because the proxy finds the library by name.
  ASSERT_EQ(::setenv("VORN_LIBRARY_PATH", folder.c_str(), 1), 0);
  const auto* image = static_cast<const ImageFuncTable*>(func_vtbl(func_table_image));
  const auto* library = static_cast<const LibraryFuncTable*>(func_vtbl(func_table_library));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(library, nullptr);
  Dl_info info{};
  // dladdr names the shared object that holds CopyImage. This proves the image table points into
  // the loaded colour-space library and not into code of the proxy itself.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(image->CopyImage), &info), 0);
  ASSERT_EQ(std::filesystem::path(info.dli_fname).filename(), "libVornColorSpace.so") << "not the host fallback";

  constexpr int w = 1280, h = 720;
  ASSERT_EQ(library->Init(0), 0);
  vornImage src{}, dst{};
  ASSERT_EQ(image->Malloc(&src, memory_kind_host, pixel_format_bgra32, w, h), 0);
  ASSERT_EQ(image->Malloc(&dst, memory_kind_host, pixel_format_bgra32, w, h), 0);
  for (int row = 0; row < h; ++row) src.data[0][size_t{src.line_size[0]} * row + 4 * w - 1] = static_cast<uint8_t>(row);
  EXPECT_EQ(image->CopyImage(&dst, &src, nullptr), 0);
  EXPECT_EQ(dst.data[0][size_t{dst.line_size[0]} * (h - 1) + 4 * w - 1], static_cast<uint8_t>(h - 1));
  EXPECT_EQ(image->Free(&src), 0);
  EXPECT_EQ(image->Free(&dst), 0);
  EXPECT_EQ(library->Uninit(), 0);
}

// Collects what the H.264 callback delivers: how many times it was called and all the bytes it
// received, joined in order.
struct Coded {
  int calls = 0;
  std::vector<uint8_t> bytes;
};

// Copies the data at once, because the buffer is valid only during the call. The picture type is
// ignored.
void OnEncoded(void* user, const unsigned char* data, int size, int) {
  auto* coded = static_cast<Coded*>(user);
  ++coded->calls;
  coded->bytes.insert(coded->bytes.end(), data, data + size);
}

// A JPEG of several bands (a coding thread each), then H.264 frames through libx264.
void EncodeJpegAndH264(void* lib) {
  const auto create = Export<IVornVideoEncoder* (*)(int)>(lib, "CreateVideoEncoder");
  if (!create) return;

  // 1100 rows split into 512 + 512 + 76, which gives three bands.
  constexpr uint32_t w = 640, h = 1100;  // three bands of 512 rows
  std::vector<uint8_t> rgb(size_t{3} * w * h);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i / 7);
  vornImage picture{};
  picture.data[0] = rgb.data();
  picture.line_size[0] = 3 * w;
  picture.width = picture.width_max = w;
  picture.height = picture.height_max = h;
  picture.pixel_format = pixel_format_rgb24;
  picture.memory_kind = memory_kind_none;
  IVornVideoEncoder* jpeg = create(encoder_kind_jpeg);
  ASSERT_NE(jpeg, nullptr);
  VideoEncoderParams p{};
  p.input_format = pixel_format_rgb24;
  p.input_width = w;
  p.input_height = h;
  // A 2 MiB buffer. length passes in the buffer's capacity and comes back holding the file's
  // length.
  std::vector<uint8_t> file(1 << 21);
  int length = static_cast<int>(file.size());
  EXPECT_EQ(jpeg->Init(), 0);
  EXPECT_EQ(jpeg->Configure(&p), 0);
  EXPECT_EQ(jpeg->Encode(&picture, file.data(), &length), 0);
  EXPECT_EQ(jpeg->Release(), 0);
  // Requiring more than 4 bytes keeps the four indexed reads below inside the file. The JPEG must
  // start with the FF D8 marker and end with FF D9.
  ASSERT_GT(length, 4);
  EXPECT_EQ((std::vector<uint8_t>{file[0], file[1], file[length - 2], file[length - 1]}),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));

  constexpr uint32_t vw = 320, vh = 240;
  // Luma 320*240 = 76800 bytes, plus half as much again for chroma, gives 115200 bytes in one
  // buffer.
  std::vector<uint8_t> nv12(size_t{vw} * vh * 3 / 2);
  vornImage frame{};
  frame.data[0] = nv12.data();
  frame.line_size[0] = vw;
  frame.width = frame.width_max = vw;
  frame.height = frame.height_max = vh;
  frame.pixel_format = pixel_format_nv12;
  frame.memory_kind = memory_kind_none;
  Coded coded;
  // Resets every field, so nothing from the JPEG setup carries over, and the fields not set below
  // stay zero.
  p = {};
  p.input_format = pixel_format_nv12;
  p.input_width = p.output_width = vw;
  p.input_height = p.output_height = vh;
  p.aspect_ratio = 0;
  p.idr_period = 30;
  p.avg_bitrate = 1000000;
  p.peak_bitrate = 2000000;
  p.preset = -1;
  p.frame_rate_num = 25;
  p.frame_rate_den = 1;
  p.on_encoded = &OnEncoded;
  p.user_data = &coded;
  IVornVideoEncoder* h264 = create(encoder_kind_h264);
  ASSERT_NE(h264, nullptr);
  testing::internal::CaptureStdout();  // the session layer logs every setting
  EXPECT_EQ(h264->Init(), 0);
  EXPECT_EQ(h264->Configure(&p), 0);
  EXPECT_EQ(h264->Start(), 0);
  for (int f = 0; f < 8; ++f) {
    // A different pattern for each frame, shifted by f*11, so successive frames differ.
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 3 + f * 11);
    EXPECT_EQ(h264->Encode(&frame, nullptr, nullptr), 0);
  }
  EXPECT_EQ(h264->Stop(), 0);
  EXPECT_EQ(h264->Release(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(coded.calls, 0);
  ASSERT_GE(coded.bytes.size(), 4u);
  // The coded stream must begin with the four-byte start code 00 00 00 01.
  EXPECT_EQ((std::vector<uint8_t>(coded.bytes.begin(), coded.bytes.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 1}));
}

// One library under test: its display name, the path it is opened from, the paths of our libraries
// it loads itself, and the work run on each loaded copy.
struct Library {
  const char* name;
  const char* path;
  std::vector<const char*> ours_beneath;  // libraries of ours it loads, which must go with it
  void (*work)(void* lib);
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const Library& l, std::ostream* out) { *out << l.name; }

class Unload : public ::testing::TestWithParam<Library> {};

TEST_P(Unload, LeavesNoThreadChildOrDescriptorAcrossCycles) {
  const Library& lib = GetParam();
  const Held before = platform::testing::HeldNow();
  // Sanity checks that the snapshot taken before any cycle is plausible.
  ASSERT_GT(before.threads, 0);
  ASSERT_GE(before.children, 0);
  ASSERT_GT(before.descriptors, 0);
  for (int cycle = 1; cycle <= 20; ++cycle) {
    SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
    // RTLD_NOW resolves every symbol when the library opens. RTLD_LOCAL keeps its symbols out of
    // the global scope, so later cycles cannot bind to a copy that should already be gone.
    void* handle = ::dlopen(lib.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    lib.work(handle);
    ASSERT_EQ(::dlclose(handle), 0) << ::dlerror();
    EXPECT_TRUE(Unloaded(lib.path)) << lib.name << " is still mapped";
    // Each library it loaded must also be unmapped, not just the one opened here.
    for (const char* path : lib.ours_beneath) EXPECT_TRUE(Unloaded(path)) << path << " is still mapped";
    // Exact equality with the starting snapshot in every cycle, so any growth fails in the first
    // cycle where it appears.
    ASSERT_EQ(platform::testing::HeldNow(), before);
    // Stops at the first failing cycle, including non-fatal failures inside work, so one leak does
    // not produce twenty reports.
    if (HasFailure()) return;
  }
}

// Three cases. The last argument names each generated test after the library's name.
INSTANTIATE_TEST_SUITE_P(
    OurLibraries, Unload,
    ::testing::Values(Library{"VornColorSpace", VORN_CS_LIBRARY, {}, &ConvertAndCopy},
                      Library{"VornColorSpaceProxy", VORN_CS_PROXY_LIBRARY, {VORN_CS_LIBRARY}, &CopyThroughTheProxy},
                      Library{"VornCodec", VORN_CODEC_LIBRARY, {VORN_CS_LIBRARY}, &EncodeJpegAndH264}),
    [](const ::testing::TestParamInfo<Library>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::codec::test
