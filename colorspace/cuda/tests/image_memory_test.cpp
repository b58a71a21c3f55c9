// Allocation layouts, release and sizes of images.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "common/pixel_format.h"
#include "image_layout.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// One expected host layout gives, per plane, the line size and the byte offset from plane 0. A
// line size of 0 means the plane must be absent, and its offset is then not checked. Planes follow
// one another: in yuv422_64x2, plane 1 starts after 64 x 2 = 128 luma bytes and plane 2 after 128
// + 32 x 2 = 192.
struct HostLayoutCase {
  const char* name;
  int format, width, height;
  uint32_t line[3];
  ptrdiff_t offset[3];  // from plane 0
};

class HostLayout : public ::testing::TestWithParam<HostLayoutCase> {};

TEST_P(HostLayout, PlanesSitWhereOtherComponentsExpectThem) {
  const HostLayoutCase& c = GetParam();
  const bool short_format = c.format == pixel_format_yuv420short || c.format == pixel_format_yuv422short;
  for (int kind : {memory_kind_host, memory_kind_pinned}) {
    if (kind == memory_kind_pinned && short_format) continue;  // not allocated page-locked
    Image img(kind, c.format, c.width, c.height);
    ASSERT_EQ(0, img.result());
    // Only host and pinned kinds are checked here. Device images round width_max up, as the device
    // test below shows with 100 -> 128.
    EXPECT_EQ(static_cast<uint32_t>(c.width), img->width_max) << "host images keep their width";
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.line[i], img->line_size[i]) << "plane " << i;
      // A zero line size marks a plane the format does not have.
      if (c.line[i] == 0) {
        EXPECT_EQ(nullptr, img->data[i]);
        continue;
      }
      ASSERT_NE(nullptr, img->data[i]);
      // data holds uint8_t pointers, so the difference is in bytes.
      EXPECT_EQ(c.offset[i], img->data[i] - img->data[0]) << "plane " << i;
    }
  }
}

// In the 4:2:0 cases plane 2 starts three chroma rows after plane 1, one more than h / 2. For
// yuv420_4x4 that is 16 + 3 x 2 = 22, and for yuv420short_4x4 it is 32 + 3 x 4 = 44.
INSTANTIATE_TEST_SUITE_P(
    Formats, HostLayout,
    ::testing::Values(HostLayoutCase{"yuv422_64x2", pixel_format_yuv422, 64, 2, {64, 32, 32}, {0, 128, 192}},
                      HostLayoutCase{"yuv422_odd_3x2", pixel_format_yuv422, 3, 2, {3, 2, 2}, {0, 6, 10}},
                      HostLayoutCase{"yuv420_4x4", pixel_format_yuv420, 4, 4, {4, 2, 2}, {0, 16, 22}},
                      HostLayoutCase{"yuv420short_4x4", pixel_format_yuv420short, 4, 4, {8, 4, 4}, {0, 32, 44}},
                      HostLayoutCase{"yuv422short_4x2", pixel_format_yuv422short, 4, 2, {8, 4, 4}, {0, 16, 24}},
                      // Odd widths: chroma rows hold (w + 1) / 2 samples.
                      HostLayoutCase{"yuv422short_odd_3x2", pixel_format_yuv422short, 3, 2, {6, 4, 4}, {0, 12, 20}},
                      HostLayoutCase{"nv12_odd_3x3", pixel_format_nv12, 3, 3, {4, 0, 0}, {0, 0, 0}},
                      HostLayoutCase{"yuv444_2x2", pixel_format_yuv444, 2, 2, {2, 2, 2}, {0, 4, 8}},
                      HostLayoutCase{"rgb24_5x1", pixel_format_rgb24, 5, 1, {15, 0, 0}, {0, 0, 0}},
                      HostLayoutCase{"uyvy_3x1", pixel_format_uyvy, 3, 1, {6, 0, 0}, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// These are the fourteen formats Malloc is expected to give planes to. pixel_format_yuva, which
// comes back without planes, is left out.
constexpr int kAllocated[] = {pixel_format_gray8,  pixel_format_yuv444,      pixel_format_yuv422,
                              pixel_format_yuv420, pixel_format_yuyv,        pixel_format_uyvy,
                              pixel_format_yv12,   pixel_format_nv12,        pixel_format_rgb24,
                              pixel_format_rgba32, pixel_format_bgr24,       pixel_format_bgra32,
                              pixel_format_yuv420short, pixel_format_yuv422short};

// Every plane of every format, kind and odd or even size holds all its pixels,
// and no plane overlaps another: a distinct pattern per plane reads back intact.
// (Host overruns are caught by ASan, device ones by the checked copies.)
TEST(ImageMemory, EveryPlaneHoldsItsPixelsWithoutOverlap) {
  // 3 kinds x 14 formats x 4 sizes gives 168 images. The 1 x 1, odd 3 x 5 and 67 x 3 sizes, the
  // last just past one 64-pixel tile, exercise rounding of odd and partial sizes.
  for (int kind : {memory_kind_device, memory_kind_host, memory_kind_pinned})
    for (int format : kAllocated)
      for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {64, 4}, {67, 3}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " format " << format << " " << w << "x" << h);
        Image img(kind, format, w, h);
        ASSERT_EQ(0, img.result());
        // Page-locked 16-bit planar images come back with every plane null, so for them only the
        // nulls are checked.
        const bool none = kind == memory_kind_pinned &&
                          (format == pixel_format_yuv420short || format == pixel_format_yuv422short);
        // LayoutOf gives each plane's minimal row bytes and row count. The allocated line size may
        // be larger than this, but never smaller.
        const ImageLayout l = LayoutOf(format, w, h, false);
        std::vector<std::vector<uint8_t>> written;
        for (int i = 0; i < l.count; ++i) {
          if (none) {
            EXPECT_EQ(nullptr, img->data[i]);
            continue;
          }
          ASSERT_NE(nullptr, img->data[i]);
          ASSERT_GE(img->line_size[i], l.plane[i].row_bytes);
          const auto rb = static_cast<uint32_t>(l.plane[i].row_bytes);
          const auto rows = static_cast<uint32_t>(l.plane[i].rows);
          // Every plane is written before any is read back, and each uses its own seed (1, 8, 15).
          // If a plane overlapped a later one, it would read back the later pattern and fail the
          // comparison.
          written.push_back(Pattern(size_t{rb} * rows, 7 * i + 1));
          WritePlane(*img, i, rb, rows, written.back());
        }
        // written holds only the planes actually written, so nothing is compared in the null-plane
        // case.
        for (int i = 0; i < static_cast<int>(written.size()); ++i)
          EXPECT_EQ(written[i], ReadPlane(*img, i, static_cast<uint32_t>(l.plane[i].row_bytes),
                                          static_cast<uint32_t>(l.plane[i].rows)))
              << "plane " << i;
      }
}

// A 100-pixel device row is rounded up to 128, the next multiple of 64, while width keeps the
// requested 100.
TEST(ImageMemory, DeviceRowsAreWholeTilesOf64Pixels) {
  Image img(memory_kind_device, pixel_format_bgra32, 100, 3);
  ASSERT_EQ(0, img.result());
  EXPECT_EQ(100u, img->width);
  EXPECT_EQ(128u, img->width_max);
  EXPECT_GE(img->line_size[0], 128u * 4);
  EXPECT_EQ(0u, img->line_size[0] % 128) << "the flip kernel's rows are 128-byte tiles";

  Image nv12(memory_kind_device, pixel_format_nv12, 100, 6);
  ASSERT_EQ(0, nv12.result());
  EXPECT_GE(nv12->line_size[0], 128u);
  // The allocation reserves 2h rows: the last one is addressable.
  WritePlane(*nv12, 0, 128, 12, std::vector<uint8_t>(128 * 12, 1));

  // yuv420 fills three planes, and the fourth data slot stays null.
  Image yuv(memory_kind_device, pixel_format_yuv420, 100, 5);
  ASSERT_EQ(0, yuv.result());
  for (int i = 0; i < 3; ++i) EXPECT_NE(nullptr, yuv->data[i]);
  EXPECT_EQ(nullptr, yuv->data[3]);
}

// Both cases return 0 yet hold no pixel memory, so a zero result alone does not mean data pointers
// are set.
TEST(ImageMemory, RecordsWithoutPlanes) {
  {
    SCOPED_TRACE("a format the library does not allocate keeps its sizes");
    Image img(memory_kind_host, pixel_format_yuva, 8, 8);
    EXPECT_EQ(0, img.result());
    EXPECT_EQ(8u, img->width);
    EXPECT_EQ(static_cast<uint32_t>(pixel_format_yuva), img->pixel_format);
    EXPECT_EQ(nullptr, img->data[0]);
  }
  {
    SCOPED_TRACE("page-locked 16-bit planar images are not allocated");
    Image img(memory_kind_pinned, pixel_format_yuv420short, 16, 16);
    EXPECT_EQ(0, img.result());
    for (uint8_t* p : img->data) EXPECT_EQ(nullptr, p);
  }
}

// The record is filled with 0x5a bytes first, so a null data pointer and zero line size can only
// come from Malloc clearing it on failure. Free on that cleared record must then do no harm.
// INT_MAX pixels at 3 or 4 bytes each make a row too long for the 32-bit line_size.
TEST(ImageMemory, FailuresAreReportedAndLeaveAnEmptyRecord) {
  struct Case {
    const char* what;
    int kind, format, w, h;
  };
  const Case cases[] = {
      {"memory kind 0", 0, pixel_format_bgra32, 4, 4},
      {"memory kind 4", 4, pixel_format_bgra32, 4, 4},
      {"negative width", memory_kind_host, pixel_format_bgra32, -4, 4},
      {"negative height", memory_kind_device, pixel_format_gray8, 4, -1},
      {"host row past 4 GiB", memory_kind_host, pixel_format_bgra32, INT_MAX, 1},
      {"device row past 4 GiB", memory_kind_device, pixel_format_bgra32, INT_MAX, 1},
      {"pinned row past 4 GiB", memory_kind_pinned, pixel_format_rgb24, INT_MAX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornImage img;
    std::memset(&img, 0x5a, sizeof img);
    EXPECT_LT(VornImage_Malloc(&img, c.kind, c.format, c.w, c.h), 0);
    EXPECT_EQ(nullptr, img.data[0]);
    EXPECT_EQ(0u, img.line_size[0]);
    VornImage_Free(&img);
  }
  EXPECT_LT(VornImage_Malloc(nullptr, memory_kind_host, pixel_format_gray8, 1, 1), 0);
}

// Free returns 0 and zeroes the whole record, so a second Free sees an empty record and also
// returns 0. A memory_kind_none record has its pointer cleared without the stack buffer being
// released.
TEST(ImageMemory, FreeClearsTheRecordAndASecondFreeDoesNothing) {
  for (int kind : {memory_kind_device, memory_kind_host, memory_kind_pinned}) {
    vornImage img{};
    ASSERT_EQ(0, VornImage_Malloc(&img, kind, pixel_format_yuv420, 6, 6));
    EXPECT_EQ(0, VornImage_Free(&img));
    vornImage zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &img, sizeof img));
    EXPECT_EQ(0, VornImage_Free(&img));
  }
  vornImage foreign{};
  uint8_t pixels[16];
  foreign.data[0] = pixels;
  foreign.memory_kind = memory_kind_none;
  EXPECT_EQ(0, VornImage_Free(&foreign)) << "memory the record does not own is left alone";
  EXPECT_EQ(nullptr, foreign.data[0]);
  EXPECT_LT(VornImage_Free(nullptr), 0);
}

// GetSize counts only the pixels' own bytes. nv12 3 x 3 rounds each row to 4 bytes and holds 3
// luma plus 2 chroma rows, giving 4 x 5 = 20. 16-bit formats double the count: yuv420short 4 x 4
// is (16 + 4 + 4) x 2 = 48. Formats without a size give 0, and 65535 x 65535 x 4 bytes, which is
// past the int range, gives -1.
TEST(ImageMemory, GetSizeIsTheTrueSizeOfThePixels) {
  struct Case {
    int format;
    uint32_t w, h;
    int size;
  };
  const Case cases[] = {
      {pixel_format_gray8, 4, 4, 16},         {pixel_format_nv12, 4, 4, 24},
      {pixel_format_yv12, 4, 4, 24},          {pixel_format_nv12, 3, 3, 4 * 5},
      {pixel_format_yuv420, 4, 4, 24},        {pixel_format_yuv420, 3, 3, 9 + 2 * 4},
      {pixel_format_yuv422, 3, 2, 6 + 2 * 4}, {pixel_format_yuv444, 2, 3, 18},
      {pixel_format_yuyv, 3, 2, 12},          {pixel_format_rgb24, 3, 2, 18},
      {pixel_format_bgra32, 3, 2, 24},        {pixel_format_yuv420short, 4, 4, 48},
      {pixel_format_yuv422short, 3, 2, 28},   {pixel_format_yuva, 4, 4, 0},
      {pixel_format_packed128a, 4, 4, 0},     {99, 4, 4, 0},
      {pixel_format_bgra32, 65535, 65535, -1},
  };
  for (const Case& c : cases) {
    vornImage img{};
    img.pixel_format = static_cast<uint32_t>(c.format);
    img.width = c.w;
    img.height = c.h;
    EXPECT_EQ(c.size, VornImage_GetSize(&img)) << "format " << c.format << " " << c.w << "x" << c.h;
  }
  EXPECT_LT(VornImage_GetSize(nullptr), 0);
}

}  // namespace
}  // namespace vorn::cs::test
