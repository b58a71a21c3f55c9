// VornViewerDx's sources without a window: addresses, pitches, plane copies, folder steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/format_planes.h"
#include "platform/temp_dir_for_tests.h"
#include "viewer_dx/dx_formats.h"
#include "viewer_dx/dx_renderer.h"
#include "viewer_dx/dx_source.h"

namespace {

using vorn_dx::PlaneBuffers;

// Each row pairs an edit's text with the address it must give. "1234" is under five characters, so
// it gives 0 even though it is hexadecimal. The 17 hex digits of "0x1FFFFFFFFFFFFFFFF" do not fit
// 64 bits and give 0. "12345g" is long enough but not hexadecimal.
TEST(DxAddress, ShortTextsAreZeroAndHexIsReadWithOrWithoutItsPrefix) {
  struct row {
    const char* text;
    uint64_t address;
  };
  for (const row& r : {row{"1234", 0}, row{"", 0}, row{"0x00ABC000", 0xABC000}, row{"00ABC000", 0xABC000},
                       row{"0X7fff12345678", 0x7fff12345678}, row{"FFFFFFFFFFFFFFFF", UINT64_MAX},
                       row{"0x1FFFFFFFFFFFFFFFF", 0}, row{"12345g", 0}}) {
    EXPECT_EQ(vorn_dx::parse_plane_address(r.text), r.address) << r.text;
  }
  // What the dialog writes reads back, 64-bit addresses included.
  for (uint64_t a : {uint64_t{0xABC000}, uint64_t{0x7fff12345678}}) {
    // Round trip: what format_plane_address writes into an address edit must parse back to the
    // same value.
    EXPECT_EQ(vorn_dx::parse_plane_address(vorn_dx::format_plane_address(a)), a);
  }
  // 0 writes as empty text, which parses back as 0 because it is shorter than five characters.
  EXPECT_EQ(vorn_dx::format_plane_address(0), "");
}

// Each row gives a format, the pitches as typed and the pitches expected after filling at width
// 100. Typed nonzero pitches stay (512 for format 9; 128 and 64 for format 6), zeros of planes the
// format has are filled, and pitches of planes it lacks are cleared (the 5s of format 1, the 9 in
// slot 3 of format 4). Format 11's row expects its typed pitches back unchanged.
TEST(DxPitches, ZeroPitchesAreFilledFromTheWidthByFormat) {
  struct row {
    uint32_t format;
    std::array<uint32_t, 4> typed;
    std::array<uint32_t, 4> filled;
  };
  for (const row& r : {row{1, {0, 5, 5, 5}, {100, 0, 0, 0}}, row{15, {0, 0, 0, 0}, {400, 0, 0, 0}},
                       row{13, {0, 0, 0, 0}, {400, 0, 0, 0}}, row{2, {0, 0, 0, 0}, {400, 0, 0, 0}},
                       row{14, {0, 0, 0, 0}, {300, 0, 0, 0}}, row{3, {0, 0, 0, 0}, {300, 0, 0, 0}},
                       row{8, {0, 0, 0, 0}, {200, 0, 0, 0}}, row{9, {512, 0, 0, 0}, {512, 0, 0, 0}},
                       row{4, {0, 0, 0, 9}, {100, 100, 100, 0}}, row{5, {0, 0, 0, 0}, {100, 50, 50, 0}},
                       row{6, {128, 0, 64, 0}, {128, 50, 64, 0}}, row{7, {0, 0, 0, 0}, {100, 25, 25, 0}},
                       row{11, {0, 7, 0, 0}, {0, 7, 0, 0}}}) {
    // A zeroed info means rows differ only in format, width and typed pitches.
    tag_TexSrcInfo info{};
    info.pixel_format = r.format;
    info.width = 100;
    for (int i = 0; i < 4; ++i) info.line_size[i] = r.typed[i];
    // Every row must succeed, since 100 pixels at any listed format's bytes per pixel fits 32
    // bits.
    EXPECT_TRUE(vorn_dx::fill_pitches(info));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.line_size[i], r.filled[i]) << "format " << r.format << " pitch " << i;
  }
  // Four bytes a pixel of a huge width do not wrap to a small pitch.
  tag_TexSrcInfo huge{};
  // 0x40000001 pixels at four bytes each is 0x100000004 bytes; cut to 32 bits that would be a
  // pitch of 4, so the call must return false and leave the pitch 0.
  huge.pixel_format = 15;
  huge.width = 0x40000001u;
  EXPECT_FALSE(vorn_dx::fill_pitches(huge));
  EXPECT_EQ(huge.line_size[0], 0u);
}

// Each row is one format of the combo at 640 x 480: its plane count, each plane's pitch in bytes
// and its rows. Format 6 halves its chroma planes both ways (320 x 240), while format 7 quarters
// only the width (160 x 480).
TEST(DxPlanes, EveryListedFormatHasTheViewersPlaneLayout) {
  struct row {
    uint32_t format;
    int planes;
    std::array<uint64_t, 3> pitches;
    std::array<uint32_t, 3> rows;
  };
  const std::vector<row> rows = {
      {15, 1, {2560, 0, 0}, {480, 0, 0}}, {13, 1, {2560, 0, 0}, {480, 0, 0}}, {14, 1, {1920, 0, 0}, {480, 0, 0}},
      {12, 1, {1920, 0, 0}, {480, 0, 0}}, {2, 1, {2560, 0, 0}, {480, 0, 0}},  {3, 1, {1920, 0, 0}, {480, 0, 0}},
      {8, 1, {1280, 0, 0}, {480, 0, 0}},  {9, 1, {1280, 0, 0}, {480, 0, 0}},  {4, 3, {640, 640, 640}, {480, 480, 480}},
      {5, 3, {640, 320, 320}, {480, 480, 480}}, {6, 3, {640, 320, 320}, {480, 240, 240}},
      {7, 3, {640, 160, 160}, {480, 480, 480}}, {1, 1, {640, 0, 0}, {480, 0, 0}}};
  // A combo format with no row here, or a row for a format the combo lacks, makes the counts
  // differ and fails the test.
  ASSERT_EQ(rows.size(), vorn_dx::combo_formats.size());
  for (const row& r : rows) {
    const FormatPlaneLayout l = format_plane_layout(r.format, 640, 480);
    EXPECT_EQ(l.planes, r.planes) << r.format;
    // Only the first `planes` entries are compared; pitches and rows past them are not checked.
    for (int i = 0; i < r.planes; ++i) {
      EXPECT_EQ(l.pitches[i], r.pitches[i]) << r.format << " plane " << i;
      EXPECT_EQ(l.rows[i], r.rows[i]) << r.format << " plane " << i;
    }
  }
}

TEST(DxFolder, ArrowsWrapAtBothEndsOfTheFrames) {
  struct row {
    int64_t index;
    int step;
    int64_t expected;
  };
  // With frames 0 to 4 (first 0, count 5), Left from 0 wraps to 4 and Right from 4 wraps to 0,
  // while in-range steps move by one.
  for (const row& r : {row{0, -1, 4}, row{3, 1, 4}, row{4, 1, 0}, row{2, -1, 1}}) {
    EXPECT_EQ(vorn_dx::step_frame_index(r.index, r.step, 0, 5), r.expected) << r.index << " " << r.step;
  }
}

TEST(DxPlanes, AProcessReadCopiesThePlanesAndAFailedOneKeepsTheOldBytes) {
  // This process's own memory stands in for another's.
  std::vector<uint8_t> y(6 * 4), u(3 * 2), v(3 * 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i + 1);
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i), v[i] = static_cast<uint8_t>(200 + i);
  tag_TexSrcInfo info{};
  info.pixel_format = 6;
  info.width = 6;
  info.height = 4;
  info.line_size[0] = 99;  // typed pitches give way to the format's
  info.tex_buffer[0] = reinterpret_cast<uint64_t>(y.data());
  info.tex_buffer[1] = reinterpret_cast<uint64_t>(u.data());
  info.tex_buffer[2] = reinterpret_cast<uint64_t>(v.data());
  PlaneBuffers buffers;
  ASSERT_TRUE(buffers.read_process(static_cast<uint32_t>(getpid()), info));
  // 6 and 3 are the format's bytes per row at width 6, replacing the typed 99.
  EXPECT_EQ(info.line_size[0], 6u);
  EXPECT_EQ(info.line_size[1], 3u);
  // Buffers only grow and may be longer than the plane, so only the leading bytes are compared.
  EXPECT_TRUE(std::equal(y.begin(), y.end(), buffers.planes[0].begin()));
  EXPECT_TRUE(std::equal(v.begin(), v.end(), buffers.planes[2].begin()));

  // A copy of plane 1 to show that the failing read leaves it as it was.
  const auto before = buffers.planes[1];
  tag_TexSrcInfo bad = info;
  bad.tex_buffer[1] = 0x1000;  // never mapped
  std::string error;
  EXPECT_FALSE(buffers.read_process(static_cast<uint32_t>(getpid()), bad, &error));
  // The error names the plane that failed. Plane 0, which would have read fine, also keeps its
  // bytes, so a failure partway through changes no buffer.
  EXPECT_NE(error.find("Plane 1"), std::string::npos) << error;
  EXPECT_EQ(buffers.planes[1], before);
  EXPECT_TRUE(std::equal(y.begin(), y.end(), buffers.planes[0].begin()));
}

// Plane 0 is two rows of 4 bytes at pitch 5, one padding byte between them; planes 1 and 2 are one
// 2-byte row each. The file must hold only the rows, plane after plane: 4 + 4 + 2 + 2 = 12 bytes.
TEST(DxPlanes, SaveWritesEachPlanesRowsAndRefusesBuffersTooShortForThem) {
  platform::testing::TempDir dir;
  PlaneBuffers buffers;
  tag_TexSrcInfo info{};
  info.pixel_format = 6;
  info.width = 4;
  info.height = 2;
  info.line_size[0] = 5;  // one padding byte a row, not written
  info.line_size[1] = info.line_size[2] = 2;
  buffers.planes[0] = {1, 2, 3, 4, 0, 5, 6, 7, 8};
  buffers.planes[1] = {9, 10};
  buffers.planes[2] = {11, 12};
  const std::string path = dir.file("planes.raw");
  ASSERT_TRUE(buffers.save_raw(path, info));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  info.line_size[0] = 6;  // the last row would end past the buffer
  std::string error;
  // At pitch 6 the second row starts at byte 6 and needs 4 bytes, ending at 10, past the 9-byte
  // buffer.
  EXPECT_FALSE(buffers.save_raw(dir.file("short.raw"), info, &error));
  EXPECT_NE(error.find("Plane 0"), std::string::npos) << error;
}

TEST(DxTextures, SidesPastTheLargestTextureAreRefusedWithTheImageNamed) {
  struct row {
    uint32_t format;
    uint32_t width, height;
    bool drawn;
  };
  // Rows probe the 16384 limit on each side: bgra at 16384 x 16384 is drawn, but 16385 on either
  // side is refused. For formats 8 and 9, width 32768 is drawn and 32770 refused. The UINT32_MAX
  // row must be refused too.
  for (const row& r : {row{15, 16384, 16384, true}, row{15, 16385, 2, false}, row{13, 2, 16385, false},
                       row{1, 16384, 1, true}, row{8, 32768, 4, true}, row{9, 32770, 4, false},
                       row{6, 16384, 16384, true}, row{4, 16385, 16, false}, row{6, 100000, 100000, false},
                       row{15, UINT32_MAX, UINT32_MAX, false}}) {
    tag_TexSrcInfo info{};
    info.pixel_format = r.format;
    info.width = r.width;
    info.height = r.height;
    // Empty when the picture can be drawn; otherwise a reason that names its size as "w x h".
    const std::string why = vorn_dx::texture_refusal(info);
    EXPECT_EQ(why.empty(), r.drawn) << r.format << " " << r.width << " x " << r.height << ": " << why;
    if (!r.drawn) {
      EXPECT_NE(why.find(std::to_string(r.width) + " x " + std::to_string(r.height)), std::string::npos) << why;
    }
  }
}

TEST(DxPlanes, AProcessReadOfPlanesNoTextureTakesIsRefusedBeforeAnythingIsAllocated) {
  // 100000 x 100000 bgra: 40 GB that must never be asked for.
  std::vector<uint8_t> pixel(4, 9);
  tag_TexSrcInfo info{};
  info.pixel_format = 15;
  info.width = 100000;
  info.height = 100000;
  info.tex_buffer[0] = reinterpret_cast<uint64_t>(pixel.data());
  PlaneBuffers buffers;
  // Preset bytes and the untouched pitch show that the refusal comes before any buffer is sized or
  // any pitch is filled. The error names 16384, the largest side a texture takes.
  buffers.planes[0] = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(buffers.read_process(static_cast<uint32_t>(getpid()), info, &error));
  EXPECT_NE(error.find("16384"), std::string::npos) << error;
  EXPECT_EQ(buffers.planes[0], (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(info.line_size[0], 0u);
}

TEST(DxPlanes, ABitmapTakesPlaneZeroAndRowsShorterThanItsWidthChangeNothing) {
  // Two bottom-up rows of 2 bgra pixels at pitch 10: 8 pixel bytes, then 2 padding bytes each.
  // Plane 0 keeps only the 8 bytes of each row, packed at pitch 8, so it holds bytes 1 to 16 in
  // order.
  const std::vector<uint8_t> bits = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0};
  PlaneBuffers buffers;
  tag_TexSrcInfo info{};
  ASSERT_TRUE(buffers.take_bitmap(bits.data(), 10, 2, 2, info));
  EXPECT_EQ(info.pixel_format, 15u);
  EXPECT_EQ(info.line_size[0], 8u);
  EXPECT_TRUE(std::equal(buffers.planes[0].begin(), buffers.planes[0].begin() + 16,
                         std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}.begin()));
  const tag_TexSrcInfo before = info;
  EXPECT_FALSE(buffers.take_bitmap(bits.data(), 6, 2, 2, info));  // 6-byte rows of 2 bgra pixels
  // The second call fails because 6 is less than 4 x 2 = 8, so the width and plane 0's byte 9 (10,
  // from the first take) stay as they were.
  EXPECT_EQ(info.width, before.width);
  EXPECT_EQ(buffers.planes[0][9], 10);
}

TEST(DxPlanes, ABitmapNoTextureTakesIsRefusedBeforeItsPlaneIsSized) {
  struct row {
    uint32_t width, height;
    bool taken;
  };
  // Rows are exactly 4 w bytes, so only the size decides. 20000 x 64 is refused for its width
  // alone.
  for (const row& r : {row{16384, 2, true}, row{16385, 2, false}, row{2, 16385, false}, row{20000, 64, false}}) {
    // Sized in 64 bits, so every row, refused or not, has real bytes to read.
    const std::vector<uint8_t> bits(uint64_t{r.width} * r.height * 4, 0x5a);
    PlaneBuffers buffers;
    // Preset plane bytes and width 3 let a refusal be seen to change nothing.
    buffers.planes[0] = {1, 2, 3};
    tag_TexSrcInfo info{};
    info.width = 3;
    EXPECT_EQ(buffers.take_bitmap(bits.data(), 4 * r.width, r.width, r.height, info), r.taken) << r.width << " x " << r.height;
    if (r.taken) {
      const tag_TexSrcInfo want = vorn_dx::bitmap_description(r.width, r.height);
      // The whole description must equal bitmap_description, not just the width and format.
      EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0);
      EXPECT_EQ(want.line_size[0], 4 * r.width);
      continue;
    }
    EXPECT_EQ(buffers.planes[0], (std::vector<uint8_t>{1, 2, 3})) << r.width << " x " << r.height;
    EXPECT_EQ(info.width, 3u);
  }
}

TEST(DxPlanes, BuffersOnlyGrow) {
  PlaneBuffers buffers;
  // grow replaces a buffer only when it is smaller. Asking for 8 after 16 keeps size 16 and the 7
  // at index 3, while 32 resizes it.
  buffers.grow(0, 16);
  buffers.planes[0][3] = 7;
  buffers.grow(0, 8);
  EXPECT_EQ(buffers.planes[0].size(), 16u);
  EXPECT_EQ(buffers.planes[0][3], 7);
  buffers.grow(0, 32);
  EXPECT_EQ(buffers.planes[0].size(), 32u);
}

}  // namespace
