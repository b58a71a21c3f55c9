// The H.264 settings file: what each kind of file gives the configuration.
#include "encoder_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/temp_dir_for_tests.h"

namespace vorn::codec::test {
namespace {

// 29 entries as the file lists them, aspect selector included.
std::vector<int> Entries(const NvEncoderConfig& c, int aspect_selector) {
  // Entry 6 of the file is the aspect selector, which the record does not store: it holds
  // aspect_ratio instead. So the caller supplies the selector, and the check runs through
  // aspect_ratio.
  return {c.codec,         c.output_width,  c.output_height,  c.input_width,    c.input_height,   aspect_selector,
          c.field_mode,    c.p_interval,    c.idr_period,     c.dynamic_gop,    c.rate_control,   c.avg_bitrate,
          c.peak_bitrate,  c.qp_intra,      c.qp_p,           c.qp_b,           c.frame_rate[0],  c.frame_rate[1],
          c.deblock_mode,  c.profile_level, c.force_intra,    c.force_idr,      c.clear_stat,     c.deinterlace,
          c.preset,        c.disable_cabac, c.nalu_framing_type, c.disable_sps_pps, c.slice_count};
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

std::vector<std::string> NumberedLines(int count, const std::string& comment) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(std::to_string(i == 6 ? 1 : 100 + i) + comment);
  return lines;
}

// The first `read` entries are as NumberedLines writes them, and later entries are 0 because the
// record is cleared before reading. For example, Expected(10) has 110 at index 9 and 0 from index
// 10 on.
std::vector<int> Expected(int read) {
  std::vector<int> v;
  for (int i = 1; i <= 29; ++i) v.push_back(i > read ? 0 : i == 6 ? 1 : 100 + i);
  return v;
}

struct FileCase {
  const char* name;
  std::string text;
  std::vector<int> entries;
  int aspect_x, aspect_y;
  bool complete;  // every entry read: nothing is printed
};

TEST(EncoderConfig, FilesAreReadEntryByEntry) {
  std::vector<std::string> apostrophe = NumberedLines(29, "   a comment");
  apostrophe[4] = "105   the encoder's input height";
  std::vector<std::string> garbage = NumberedLines(29, "");
  // An unreadable entry gives 0 without stopping the reading, but it makes the file count as
  // incomplete, so something is printed.
  garbage[9] = "abc";
  std::vector<int> garbage_expected = Expected(29);
  garbage_expected[9] = 0;
  std::vector<std::string> long_comment = NumberedLines(29, "");
  long_comment[2] += " " + std::string(400, 'x');
  // Selector 1 gives 16:9; selector 7 here, like 0 elsewhere, gives 4:3.
  std::vector<std::string> aspect7 = NumberedLines(29, "");
  aspect7[5] = "7";
  std::vector<int> aspect7_expected = Expected(29);
  aspect7_expected[5] = 7;
  std::vector<int> after_apostrophe = Expected(5);

  const FileCase cases[] = {
      {"numbers only", Lines(NumberedLines(29, "")), Expected(29), 16, 9, true},
      {"numbers and comments", Lines(NumberedLines(29, "   // what it is: 1 = on")), Expected(29), 16, 9, true},
      {"ten lines", Lines(NumberedLines(10, "  c")), Expected(10), 16, 9, false},
      {"an apostrophe ends the reading", Lines(apostrophe), after_apostrophe, 4, 3, false},
      {"an unreadable entry is 0", Lines(garbage), garbage_expected, 16, 9, false},
      {"a comment longer than the buffer", Lines(long_comment), Expected(29), 16, 9, true},
      {"aspect selector 7", Lines(aspect7), aspect7_expected, 4, 3, true},
      {"signed values and blank lines", "\n  -5\n" + Lines(std::vector<std::string>(28, "+7 x")),
       std::vector<int>{-5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 4, 3, true},
  };
  platform::testing::TempDir dir;
  for (const FileCase& k : cases) {
    NvEncoderConfig c;
    // Filling every byte with 0x5a makes any field the reader leaves untouched show.
    // surface_format, which no entry sets, coming back 0 proves the record is cleared first.
    std::memset(&c, 0x5a, sizeof c);
    const std::string path = dir.write("settings.cfg", k.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadEncoderConfig(&c, path.c_str()), 1) << k.name;
    const std::string log = testing::internal::GetCapturedStdout();
    std::vector<int> want = k.entries;
    // The selector is taken from the expected row itself, so the Entries comparison cannot fail on
    // it. Its effect is checked through aspect_ratio below.
    const int selector = want[5];
    EXPECT_EQ(Entries(c, selector), want) << k.name;
    EXPECT_EQ(c.aspect_ratio[0], k.aspect_x) << k.name;
    EXPECT_EQ(c.aspect_ratio[1], k.aspect_y) << k.name;
    EXPECT_EQ(c.aspect_ratio[2], 0) << k.name;
    EXPECT_EQ(c.surface_format, 0) << k.name << ": the record is cleared first";
    EXPECT_EQ(log.empty(), k.complete) << k.name << ": " << log;
  }
}

TEST(EncoderConfig, AMissingFileGivesTheDefaults) {
  NvEncoderConfig c{};
  c.surface_format = 9;
  c.picture_struct = 8;
  // A missing file returns 0 and sets the defaults, including the 4:3 aspect. Unlike a file that
  // is read, fields outside the list keep their earlier values. An empty path and a null path also
  // return 0.
  EXPECT_EQ(ReadEncoderConfig(&c, "/nonexistent/704x480-h264.cfg"), 0);
  const std::vector<int> defaults = {4, 720, 480, 720, 480, 0, 0, 3, 15, 0, 0, 4000000, 10000000, 25, 28,
                                     231, 25, 1, 1, 0xff4d, 0, 0, 0, 1, -1, 0, 0, 0, 6};
  EXPECT_EQ(Entries(c, 0), defaults);
  EXPECT_EQ(c.aspect_ratio[0], 4);
  EXPECT_EQ(c.aspect_ratio[1], 3);
  EXPECT_EQ(c.surface_format, 9) << "fields the file does not name keep their values";
  EXPECT_EQ(c.picture_struct, 8);
  EXPECT_EQ(ReadEncoderConfig(&c, ""), 0);
  EXPECT_EQ(ReadEncoderConfig(&c, nullptr), 0);
}

TEST(EncoderConfig, TheShippedFileIsCompleteFor704x480) {
  NvEncoderConfig c{};
  testing::internal::CaptureStdout();
  // The shipped file reads completely, so nothing is printed.
  ASSERT_EQ(ReadEncoderConfig(&c, VORN_SHIPPED_ENCODER_CONFIG), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(c.codec, 4);
  EXPECT_EQ(c.output_width, 704);
  EXPECT_EQ(c.output_height, 480);
  EXPECT_EQ(c.profile_level, 0xff4d);
  EXPECT_EQ(c.slice_count, 4);
}

}  // namespace
}  // namespace vorn::codec::test
