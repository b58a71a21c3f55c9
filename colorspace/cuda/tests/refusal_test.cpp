// Bad input: each entry point answers -1 (or null) with one debugger-output line that
// names the call and the reason, and leaves the images it was given alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/debug_output.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// Each case pairs the exact debugger line with a call that must answer -1. Calls that return a
// pointer, such as VornCS_Create, map null to -1 so that one loop can check every case. The images
// are allocated once, outside the lambdas, and shared by reference.
TEST(Refusals, EachNamesTheCallAndTheReasonInOneLine) {
  Image rgba(memory_kind_device, pixel_format_rgba32, 32, 16);
  Image rgba_small(memory_kind_device, pixel_format_rgba32, 16, 16);
  Image host_rgba(memory_kind_host, pixel_format_rgba32, 32, 16);
  Image nv12(memory_kind_device, pixel_format_nv12, 32, 16);
  Image yuv420(memory_kind_device, pixel_format_yuv420, 32, 16);
  Image gray(memory_kind_device, pixel_format_gray8, 32, 16);
  vornImage record{};
  // All 64 entries are zero, so this table always has an entry below 1. With index 4 the test
  // expects the index message instead, so the index is checked before the entries.
  const short zero_table[64] = {};
  struct Case {
    const char* line;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"VornImage_Malloc: negative size\n", [&] { return VornImage_Malloc(&record, memory_kind_device, 13, -1, 4); }},
      {"VornImage_Malloc: unknown memory kind\n", [&] { return VornImage_Malloc(&record, 7, 13, 4, 4); }},
      {"VornImage_Free: no image record\n", [] { return VornImage_Free(nullptr); }},
      {"VornImage_CopyImage: no image\n", [&] { return VornImage_CopyImage(rgba.get(), nullptr, nullptr); }},
      {"VornImage_Flip: the images differ in pixel format\n",
       [&] { return VornImage_Flip(rgba.get(), nv12.get(), nullptr); }},
      {"VornImage_Flip: the destination has fewer rows than the source\n",
       [&] {
         // An 8-row destination against the 16-row rgba source. It is made inside the lambda, so
         // it is freed before the next case begins.
         Image short_rgba(memory_kind_device, pixel_format_rgba32, 32, 8);
         return VornImage_Flip(short_rgba.get(), rgba.get(), nullptr);
       }},
      {"VornImage_Split: an image is not in device memory\n",
       [&] { return VornImage_Split(rgba.get(), rgba.get(), host_rgba.get(), nullptr); }},
      {"VornImage_Resize: the mode is not 0, 1 or 2\n",
       [&] { return VornImage_Resize(rgba_small.get(), rgba.get(), 3, nullptr); }},
      {"VornImage_Resize: planar images are not resized\n",
       [&] { return VornImage_Resize(yuv420.get(), yuv420.get(), 0, nullptr); }},
      {"VornCS_ConvertImg: no conversion between these pixel formats\n",
       [&] { return VornCS_ConvertImg(gray.get(), rgba.get()); }},
      {"VornCS_ConvertImgAsync: the images differ in size\n",
       [&] { return VornCS_ConvertImgAsync(nv12.get(), rgba_small.get(), nullptr); }},
      {"VornCS_ConvertAsync: no converter\n", [&] { return VornCS_ConvertAsync(nullptr, nv12.get(), rgba.get(), nullptr); }},
      {"VornCS_Create: no conversion between these pixel formats\n",
       [] { return VornCS_Create(pixel_format_gray8, pixel_format_rgba32, 4, 4) ? 0 : -1; }},
      {"VornDCT_Dct8x8: the source is not yuv420short or yuv422short\n",
       [&] { return VornDCT_Dct8x8(nullptr, yuv420.get(), yuv420.get()); }},
      {"VornQuant_SetQuantizationFactor_8x8_short: an entry below 1 (the table is left as it was)\n",
       [&] { return VornQuant_SetQuantizationFactor_8x8_short(zero_table, nullptr, 0); }},
      {"VornQuant_SetQuantizationFactor_8x8_short: the index is not 0 to 3\n",
       [&] { return VornQuant_SetQuantizationFactor_8x8_short(zero_table, nullptr, 4); }},
      {"VornEvent_Synchronize: no such stream\n",
       [] {
         // The set has two streams, so index 99 lies past it. The set is created and destroyed
         // while the capture is open, so any line they printed would break the exact match.
         StreamSet set(2);
         return VornEvent_Synchronize(set.get(), 99);
       }},
      {"Vorn_Uninit: no Vorn_Init to match\n", [] { return Vorn_Uninit(); }},
  };
  // A fresh DebugCapture for each case means each comparison sees only that call's output.
  // Matching the whole text rules out a second line or a missing newline.
  for (const Case& c : cases) {
    platform::DebugCapture debug;
    EXPECT_EQ(c.call(), -1) << c.line;
    EXPECT_EQ(debug.text(), c.line);
  }
}

// A converter's refusal also keeps its error text for VornCS_GetErrorString.
TEST(Refusals, AConvertersRefusalIsAlsoItsErrorText) {
  // The converter is made for 32x16 while both images are 16x16 with matching formats, so size is
  // the only mismatch.
  ColorConverter* cs = VornCS_Create(pixel_format_rgba32, pixel_format_nv12, 32, 16);
  ASSERT_NE(cs, nullptr);
  Image small(memory_kind_device, pixel_format_rgba32, 16, 16);
  Image nv12(memory_kind_device, pixel_format_nv12, 16, 16);
  // The capture opens only after the images exist, so only the Convert line is compared.
  platform::DebugCapture debug;
  EXPECT_EQ(VornCS_Convert(cs, nv12.get(), small.get()), -1);
  // The stored text carries neither the call's name nor a newline. The debugger line adds the
  // prefix "VornCS_Convert: " and a trailing newline.
  EXPECT_STREQ(VornCS_GetErrorString(cs), "image size differs from the converter's");
  EXPECT_EQ(debug.text(), "VornCS_Convert: image size differs from the converter's\n");
  VornCS_Destroy(cs);
}

}  // namespace
}  // namespace vorn::cs::test
