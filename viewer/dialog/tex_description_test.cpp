/*
 * Checks fill_plane_defaults against a table of formats and typed fields, checks its two refusals,
 * and checks check_file_size's messages for files that are short or planes that reach past 2^64.
 * Each table case starts from a zeroed description, sets the format, size, pitches and addresses,
 * and compares all four pitches and all four addresses afterwards. The file-size cases fill in
 * defaults first, then check which phrases the message holds and which it must not.
 */
#include "viewer/dialog/tex_description.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using A4 = std::array<uint64_t, 4>;
using P4 = std::array<uint32_t, 4>;

struct DefaultsCase {
  const char* name;
  uint32_t format, width, height;
  P4 pitch_in;
  A4 addr_in;
  P4 pitch_out;
  A4 addr_out;
};

void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << c.name; }

class PlaneDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(PlaneDefaults, Table) {
  const DefaultsCase& c = GetParam();
  tag_TexSrcInfo info{};
  info.pixel_format = c.format;
  info.width = c.width;
  info.height = c.height;
  // A field the function never writes. It shows that the whole description comes back unchanged
  // apart from pitches and addresses.
  info.reserved = 0xABCD;
  for (int i = 0; i < 4; ++i) {
    info.line_size[i] = c.pitch_in[size_t(i)];
    info.tex_buffer[i] = c.addr_in[size_t(i)];
  }
  // fail writes the error only through a non-null pointer, so no error record is needed when
  // success is expected.
  ASSERT_TRUE(fill_plane_defaults(info, nullptr));
  EXPECT_EQ((P4{info.line_size[0], info.line_size[1], info.line_size[2], info.line_size[3]}), c.pitch_out);
  EXPECT_EQ((A4{info.tex_buffer[0], info.tex_buffer[1], info.tex_buffer[2], info.tex_buffer[3]}), c.addr_out);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.reserved, 0xABCDu);
}

// The first-plane address most cases use, so each later address reads as B plus the bytes before
// it.
constexpr uint64_t B = 0x10000000;

// In nv12, plane 1 starts at 0x1000 + 640 x 480 = 0x4C000, and the 7s and 9s typed for planes 2
// and 3 are cleared; gray8 and bgra32 keep such addresses but lose the pitches. In
// yuv420_typed_address, plane 2 counts from B, not from 0x5000: B + 16 x 4 + 8 x 2. The 65536 x
// 65536 plane is 2^32 bytes, so its pitch fits in 32 bits while the next address moves by a 64-bit
// sum.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlaneDefaults,
    ::testing::Values(
        DefaultsCase{"yuv420", 6, 1920, 1080, {}, {B, 0, 0, 0}, {1920, 960, 960, 0}, {B, 0x101FA400, 0x10278D00, 0}},
        DefaultsCase{"yuv422", 5, 1920, 1080, {}, {B, 0, 0, 0}, {1920, 960, 960, 0}, {B, 0x101FA400, 0x102F7600, 0}},
        DefaultsCase{"nv12", 11, 640, 480, {0, 0, 7, 7}, {0x1000, 0, 9, 9}, {640, 640, 0, 0}, {0x1000, 0x4C000, 0, 0}},
        DefaultsCase{"yuv444", 4, 16, 4, {}, {B, 0, 0, 5}, {16, 16, 16, 0}, {B, B + 64, B + 128, 0}},
        DefaultsCase{"yuv411", 7, 16, 4, {}, {B, 0, 0, 0}, {16, 4, 4, 0}, {B, B + 64, B + 80, 0}},
        DefaultsCase{"yuv420_10", 37, 1920, 1080, {}, {B, 0, 0, 0}, {3840, 1920, 1920, 0},
                     {B, B + 3840 * 1080, B + 3840 * 1080 + 1920 * 540, 0}},
        DefaultsCase{"yuv411_10LE", 53, 16, 2, {}, {B, 0, 0, 0}, {32, 8, 8, 0}, {B, B + 64, B + 80, 0}},
        DefaultsCase{"nv12_10", 29, 640, 480, {}, {B, 0, 0, 0}, {1280, 1280, 0, 0}, {B, B + 1280 * 480, 0, 0}},
        DefaultsCase{"semiplanar_10LE", 43, 8, 2, {}, {B, 0, 0, 0}, {16, 16, 0, 0}, {B, B + 32, 0, 0}},
        DefaultsCase{"rgba32_10", 31, 10, 1, {0, 5, 5, 5}, {B, 1, 1, 1}, {80, 0, 0, 0}, {B, 0, 0, 0}},
        DefaultsCase{"packed32b", 55, 10, 1, {}, {B, 1, 0, 0}, {40, 0, 0, 0}, {B, 0, 0, 0}},
        DefaultsCase{"gray8", 1, 10, 1, {0, 5, 5, 5}, {B, 1, 2, 3}, {10, 0, 0, 0}, {B, 1, 2, 3}},
        DefaultsCase{"rgb24", 12, 10, 1, {}, {B, 0, 0, 0}, {30, 0, 0, 0}, {B, 0, 0, 0}},
        DefaultsCase{"uyvy", 9, 10, 1, {}, {B, 0, 0, 0}, {20, 0, 0, 0}, {B, 0, 0, 0}},
        // A typed value stays, and the planes after it use it.
        DefaultsCase{"yuv444_typed_pitch", 4, 1024, 16, {0, 2048, 0, 0}, {B, 0, 0, 0}, {1024, 2048, 1024, 0},
                     {B, B + 1024 * 16, B + 1024 * 16 + 2048 * 16, 0}},
        DefaultsCase{"yuv420_typed_address", 6, 16, 4, {}, {B, 0x5000, 0, 0}, {16, 8, 8, 0}, {B, 0x5000, B + 64 + 16, 0}},
        DefaultsCase{"bgra32_keeps_address1", 15, 4, 4, {}, {B, 1, 0, 0}, {16, 0, 0, 0}, {B, 1, 0, 0}},
        DefaultsCase{"bgra32_10_clears_address1", 33, 4, 4, {}, {B, 1, 0, 0}, {32, 0, 0, 0}, {B, 0, 0, 0}},
        // A partial group of pixels or rows keeps its chroma sample, as the pipelines read it.
        DefaultsCase{"yuv420_odd_width", 6, 1921, 2, {}, {0, 0, 0, 0}, {1921, 961, 961, 0}, {0, 3842, 3842 + 961, 0}},
        DefaultsCase{"yuv420_odd_height", 6, 4, 3, {}, {B, 0, 0, 0}, {4, 2, 2, 0}, {B, B + 12, B + 12 + 4, 0}},
        DefaultsCase{"nv12_odd_size", 11, 7, 5, {}, {B, 0, 0, 0}, {7, 8, 0, 0}, {B, B + 35, 0, 0}},
        // Formats without a layout the dialog knows are left as typed, zeros included.
        DefaultsCase{"yv12_untouched", 10, 64, 64, {0, 0, 0, 9}, {B, 0, 0, 9}, {0, 0, 0, 9}, {B, 0, 0, 9}},
        DefaultsCase{"packed128a_untouched", 16, 64, 64, {}, {B, 0, 0, 0}, {}, {B, 0, 0, 0}},
        DefaultsCase{"yuv422short_untouched", 23, 64, 64, {1, 0, 0, 0}, {B, 0, 0, 0}, {1, 0, 0, 0}, {B, 0, 0, 0}},
        DefaultsCase{"unknown_untouched", 0, 64, 64, {}, {B, 0, 0, 0}, {}, {B, 0, 0, 0}},
        DefaultsCase{"list_error_untouched", 0xFFFFFFFF, 64, 64, {}, {B, 0, 0, 0}, {}, {B, 0, 0, 0}},
        // A plane of 4 GiB or more moves the next address by its full size.
        DefaultsCase{"plane_beyond_4GiB", 4, 65536, 65536, {}, {0x1000, 0, 0, 0}, {65536, 65536, 65536, 0},
                     {0x1000, 0x1000 + (uint64_t{1} << 32), 0x1000 + (uint64_t{2} << 32), 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaneDefaultsRefused, PitchBeyond32BitsIsNotWrapped) {
  tag_TexSrcInfo info{};
  // Eight bytes a pixel times 0x20000000 pixels is 2^32 bytes, one more than a 32-bit pitch can
  // hold.
  info.pixel_format = 31;  // 8 bytes a pixel
  info.width = 0x20000000;
  info.height = 1;
  info.tex_buffer[0] = B;
  const tag_TexSrcInfo before = info;
  PlaneDefaultsError error;
  EXPECT_FALSE(fill_plane_defaults(info, &error));
  EXPECT_EQ(error.plane, 0);
  EXPECT_FALSE(error.address);
  EXPECT_NE(error.text.find("Pitch0"), std::string::npos) << error.text;
  // The refusal leaves the description untouched, pitch included.
  EXPECT_EQ(info.line_size[0], before.line_size[0]);
}

TEST(PlaneDefaultsRefused, AddressPastTheEndIsNotWrapped) {
  tag_TexSrcInfo info{};
  info.pixel_format = 6;
  info.width = 1920;
  info.height = 1080;
  info.tex_buffer[0] = ~uint64_t{0};  // what a malformed expression gives
  PlaneDefaultsError error;
  EXPECT_FALSE(fill_plane_defaults(info, &error));
  // The pitches fit, but plane 1's defaulted address overflows first, so the error names plane 1.
  // Since only the copy was filled, pitch 0 stays 0.
  EXPECT_EQ(error.plane, 1);
  EXPECT_TRUE(error.address);
  EXPECT_EQ(info.line_size[0], 0u);
  EXPECT_EQ(info.tex_buffer[1], 0u);

  // Typed addresses need no room.
  info.tex_buffer[1] = 0x2000;
  info.tex_buffer[2] = 0x3000;
  // Planes 1 and 2, the only later planes yuv420 has, now have typed addresses, and typed
  // addresses skip the overflow check.
  EXPECT_TRUE(fill_plane_defaults(info, &error));
}

}  // namespace

namespace {

// What the file check tells the user, by how far the planes reach.
struct FileSizeCase {
  const char* name;
  uint32_t format, width, height;
  A4 addr;
  uint64_t file_bytes;
  std::vector<std::string> said;      // empty: the file holds the description
  std::vector<std::string> not_said;
};

void PrintTo(const FileSizeCase& c, std::ostream* os) { *os << c.name; }

class FileSizeCheck : public ::testing::TestWithParam<FileSizeCase> {};

TEST_P(FileSizeCheck, NamesWhatTheFileLacks) {
  const FileSizeCase& c = GetParam();
  tag_TexSrcInfo info{};
  info.pixel_format = c.format;
  info.width = c.width;
  info.height = c.height;
  for (int i = 0; i < 4; ++i) info.tex_buffer[i] = c.addr[i];
  const uint64_t first = info.tex_buffer[0];
  info.tex_buffer[0] = 0;  // pitches and the later planes follow the first from 0
  // The defaults computed here cannot overflow, so a case can put its first plane near 2^64 and
  // leave check_file_size alone to judge it.
  ASSERT_TRUE(fill_plane_defaults(info, nullptr));
  info.tex_buffer[0] = first;

  const std::string text = vorn::check_file_size("/tmp/f.raw", c.file_bytes, info);
  if (c.said.empty()) {
    EXPECT_EQ(text, "");
  }
  // Each listed phrase must appear and each phrase in not_said must be absent, so a message can
  // neither name 2^64 - 1 nor claim a read size when the planes overflow.
  for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << text;
  for (const std::string& part : c.not_said) EXPECT_EQ(text.find(part), std::string::npos) << text;
}

// 256 bytes below 2^64: 0xFFFFFFFFFFFFFF00 is 18446744073709551360.
constexpr uint64_t kNearTop = 0xFFFFFFFFFFFFFF00u;

// A gray8 4 x 4 plane of 16 bytes ends at 18446744073709551376, inside the address space. A 16 x
// 32 plane needs 512 bytes, more than the 256 left, so no count is given. In the last case, the
// typed plane 1 address two bytes below 2^64 overflows once that plane's own bytes are added.
INSTANTIATE_TEST_SUITE_P(
    TexDescription, FileSizeCheck,
    ::testing::Values(
        FileSizeCase{"file_holds_it", 11, 4, 2, {0, 0, 0, 0}, 12, {}, {}},
        FileSizeCase{"file_short", 11, 4, 4, {0, 0, 0, 0}, 12,
                     {"/tmp/f.raw holds 12 bytes", "(nv12 4 x 4) reads 24 bytes, 12 more"}, {}},
        FileSizeCase{"near_the_top_of_the_address_space_but_inside", 1, 4, 4, {kNearTop, 0, 0, 0}, 12,
                     {"reads 18446744073709551376 bytes"}, {}},
        FileSizeCase{"first_plane_past_the_end_of_the_address_space", 1, 16, 32, {kNearTop, 0, 0, 0}, 12,
                     {"/tmp/f.raw holds 12 bytes", "gray8 16 x 32", "run past the end of the address space"},
                     {"18446744073709551615", "reads"}},
        FileSizeCase{"later_plane_past_the_end_of_the_address_space", 11, 4, 2, {0, 0xFFFFFFFFFFFFFFFEu, 0, 0}, 100,
                     {"run past the end of the address space"}, {"18446744073709551615", "reads"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
