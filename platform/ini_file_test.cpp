/*
 * Checks ProfileStringFromText against a table of section and key lookups on one text that mixes
 * CRLF and LF lines, a byte-order mark, comments, quotes and repeated names. Separate tests check
 * cutting to the buffer size and reading through a temporary folder, including an absent file and
 * a folder.
 */
#include "ini_file.h"

#include <string>

#include <gtest/gtest.h>

#include "temp_dir_for_tests.h"

namespace platform {
namespace {

TEST(ProfileString, FollowsTheProfileReadingRules) {
  // The mark precedes a comment, and "key=" comes before any section header, so nothing can find
  // it.
  const std::string text =
      "\xEF\xBB\xBF; comment line\r\n"
      "key=outside any section\n"
      "[Media]\r\n"
      "  Path = ../a;../b  \r\n"
      "path=second key of the same name\n"
      "quoted=\"  kept inside  \"\n"
      "single='x'\n"
      "unbalanced=\"x'\n"
      "lonely=\"\n"
      "noequals\n"
      "empty=\n"
      "eq=a=b\n"
      "  ; indented=comment\n"
      "[other]\n"
      "path=other\n"
      "[MEDIA]\n"
      "late=second section of the same name\n"
      "[ spaced ]\n"
      "k=v\n";
  // One lookup; expected "dflt" means the lookup must fall through to the default.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"media", "path", "../a;../b"},  // names without regard to case, value trimmed, first key wins
      {"MEDIA", " PATH ", "../a;../b"},
      {"media", "quoted", "  kept inside  "},  // one pair of enclosing quotes removed
      {"media", "single", "x"},
      {"media", "unbalanced", "\"x'"},
      {"media", "lonely", "\""},
      {"media", "noequals", ""},
      {"media", "empty", ""},
      {"media", "eq", "a=b"},
      {"media", "indented", "dflt"},
      {"media", "late", "dflt"},  // only the first section of a name is searched
      {"other", "path", "other"},
      {"spaced", "k", "v"},
      {"", "key", "dflt"},  // keys before any section belong to none
      {"media", "missing", "dflt"},
      {"missing", "path", "dflt"},
  };
  for (const Case& c : cases) {
    // The streamed section and key name the failing row.
    EXPECT_EQ(ProfileStringFromText(text, c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
  }
}

TEST(ProfileString, CutsValuesToTheBuffer) {
  std::string value(20000, 'v');
  std::string text = "[s]\nk=" + value + "\n";
  // A 20000-character value comes back as 16383 characters with the default buffer.
  EXPECT_EQ(ProfileStringFromText(text, "s", "k").size(), kProfileStringBufferSize - 1);
  EXPECT_EQ(ProfileStringFromText(text, "s", "k", {}, 5), "vvvv");
  EXPECT_EQ(ProfileStringFromText(text, "s", "k", {}, 0), "");
  // This value exactly fills the buffer and has no trailing newline, so it also exercises the
  // last-line path.
  std::string exact(16383, 'e');
  EXPECT_EQ(ProfileStringFromText("[s]\nk=" + exact, "s", "k"), exact);
}

TEST(ProfileString, ReadsFilesAndGivesTheDefaultWhenOneIsMissing) {
  platform::testing::TempDir dir;
  std::string file = dir.write("configure.ini", "[media]\npath=..\n");
  EXPECT_EQ(GetPrivateProfileString("media", "path", "", file), "..");
  EXPECT_EQ(GetPrivateProfileString("media", "path", "none", dir.file("absent.ini")), "none");
  // A folder can be opened but is not a regular file, so the default comes back.
  EXPECT_EQ(GetPrivateProfileString("media", "path", "none", dir.path()), "none");  // a folder
}

}  // namespace
}  // namespace platform
