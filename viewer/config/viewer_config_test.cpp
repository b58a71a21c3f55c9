/*
 * Checks how ViewerConfig reads each key, that malformed YAML throws yaml-cpp exceptions, and that
 * transition times outside their ranges are refused with messages that name the key. It also
 * checks that the shipped config.yaml defines the arrow-key transition, and that instance()
 * resolves its path from the executable's folder, builds its record once and retries after a
 * failure. The last test checks that extend_environment_path appends folders to PATH, echoes the
 * new value and records library search folders. It saves and restores PATH and clears those
 * folders afterwards.
 */
#include "viewer/config/viewer_config.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/dynamic_library.h"
#include "platform/executable_path.h"
#include "platform/temp_dir_for_tests.h"

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

TEST(ViewerConfig, ReadsEachKeyByItsRule) {
  struct Case {
    const char* name;
    const char* yaml;
    // The lambdas below capture nothing, so each one converts to this plain function pointer.
    void (*check)(const ViewerConfig&);
  } cases[] = {
      {"empty document gives every default", "",
       [](const ViewerConfig& c) {
         EXPECT_TRUE(c.res_path.empty());
         EXPECT_TRUE(c.environment_path_x64.empty());
         EXPECT_FALSE(c.is_checked_vertical || c.is_checked_horizontal || c.is_using_float_texture ||
                      c.is_with_python3);
         EXPECT_EQ(c.python3_search_path_x64, "");
         EXPECT_EQ(c.transition.prev, "");
         EXPECT_EQ(c.transition.next, "");
         EXPECT_EQ(c.transition.time_in, 0);
         EXPECT_EQ(c.transition.time_out, 0);
         // A time_unit of 0 means the key was not given; the range of 1 to 1000 applies only to a
         // value that is present.
         EXPECT_EQ(c.transition.time_unit, 0);
       }},
      {"every key",
       "res_path: [/r1, r2]\n"
       "environment_path_x64: [/e]\n"
       "transition: {prev: left_in.right_out, next: right_in.left_out, time: {int: 5, out: 400, unit: 16}}\n"
       "is_checked_vertical: true\nis_checked_horizontal: yes\nis_using_float_texture: on\nis_with_python3: false\n"
       "python3_search_path_x64: /py64\npython3_search_path_x86: /py86\n",
       [](const ViewerConfig& c) {
         EXPECT_EQ(c.res_path, (Strings{"/r1", "r2"}));
         EXPECT_EQ(c.environment_path_x64, (Strings{"/e"}));
         EXPECT_EQ(c.transition.prev, "left_in.right_out");
         EXPECT_EQ(c.transition.next, "right_in.left_out");
         // The key "int" fills time_in.
         EXPECT_EQ(c.transition.time_in, 5);
         EXPECT_EQ(c.transition.time_out, 400);
         EXPECT_EQ(c.transition.time_unit, 16);
         EXPECT_TRUE(c.is_checked_vertical);
         EXPECT_TRUE(c.is_checked_horizontal);
         EXPECT_TRUE(c.is_using_float_texture);
         EXPECT_FALSE(c.is_with_python3);
         EXPECT_EQ(c.python3_search_path_x64, "/py64");
         EXPECT_EQ(c.python3_search_path_x86, "/py86");
       }},
      {"prev without next sets neither name; time is read all the same",
       "transition: {prev: left_in.right_out, time: {out: 300}}\n",
       [](const ViewerConfig& c) {
         EXPECT_EQ(c.transition.prev, "");
         EXPECT_EQ(c.transition.next, "");
         EXPECT_EQ(c.transition.time_out, 300);
         // A missing unit key leaves the default in place, because read_time returns at once when
         // the node is absent.
         EXPECT_EQ(c.transition.time_unit, 0);
       }},
      {"a null name counts as missing", "transition: {prev: ~, next: right_in.left_out}\n",
       [](const ViewerConfig& c) { EXPECT_EQ(c.transition.next, ""); }},
      {"lists of another kind are ignored", "res_path: /one\nenvironment_path_x64: {a: b}\n",
       [](const ViewerConfig& c) {
         // A scalar and a map are both skipped by read_list without raising an error.
         EXPECT_TRUE(c.res_path.empty());
         EXPECT_TRUE(c.environment_path_x64.empty());
       }},
      {"empty and null values keep the defaults", "res_path: []\npython3_search_path_x64: ~\nis_with_python3:\n",
       [](const ViewerConfig& c) {
         EXPECT_TRUE(c.res_path.empty());
         EXPECT_EQ(c.python3_search_path_x64, "");
         EXPECT_FALSE(c.is_with_python3);
       }},
  };
  for (const Case& c : cases) {
    // The case name appears in any failure raised inside check.
    SCOPED_TRACE(c.name);
    c.check(ViewerConfig::load_text(c.yaml));
  }
}

TEST(ViewerConfig, MalformedSettingsThrow) {
  // Each text either fails to parse or fails a conversion in as<T>.
  const char* cases[] = {
      "res_path: [a\n",                  // syntax
      "is_checked_vertical: maybe\n",    // not a YAML boolean
      "transition: {time: {unit: 1x}}\n",  // not an integer
      "res_path: [{a: 1}]\n",            // a map where a folder is expected
      "just a scalar\n",                 // no map at the top
  };
  // The check for YAML::Exception also catches its subclasses, such as ParserException and
  // BadConversion.
  for (const char* yaml : cases) EXPECT_THROW(ViewerConfig::load_text(yaml), YAML::Exception) << yaml;
  // A missing file raises BadFile, the subclass that YAML::LoadFile throws.
  EXPECT_THROW(ViewerConfig::load_file("/nonexistent/config.yaml"), YAML::BadFile);
}

// The whole what() text is compared. ConfigError is built with a null mark, so the text has no
// position prefix.
TEST(ViewerConfig, TimesOutsideTheirRangesAreRefusedWithTheKey) {
  struct Case {
    const char* time;
    const char* message;
  } cases[] = {
      {"{unit: -16}", "transition.time.unit: -16 ms is outside 1 to 1000 ms"},
      {"{unit: 0}", "transition.time.unit: 0 ms is outside 1 to 1000 ms"},
      {"{unit: 4294967280}", "transition.time.unit: 4294967280 ms is outside 1 to 1000 ms"},
      {"{unit: 1001}", "transition.time.unit: 1001 ms is outside 1 to 1000 ms"},
      {"{int: -1, out: 400, unit: 16}", "transition.time.int: -1 ms is outside 0 to 10000 ms"},
      {"{out: -400}", "transition.time.out: -400 ms is outside 0 to 10000 ms"},
      {"{out: 2147483647}", "transition.time.out: 2147483647 ms is outside 0 to 10000 ms"},
      {"{int: 500, out: 400}", "transition.time.out: 400 ms is before the time in, 500 ms"},
      {"{unit: 99999999999999999999}", "transition.time.unit: \"99999999999999999999\" is not a whole number of milliseconds"},
      {"{unit: 1.5}", "transition.time.unit: \"1.5\" is not a whole number of milliseconds"},
  };
  for (const Case& c : cases) {
    // prev and next are always present, so only the time values can cause a refusal.
    const std::string yaml = std::string("transition: {prev: a, next: b, time: ") + c.time + "}\n";
    try {
      ViewerConfig::load_text(yaml);
      // Reaching this line means load_text accepted a value it should have refused.
      ADD_FAILURE() << c.time << " was accepted";
    } catch (const YAML::Exception& e) {
      // Values are read as long long before the range check, so 4294967280 is reported unchanged.
      // 99999999999999999999 does not fit in a long long, and 1.5 is not an integer; both fall
      // into the "not a whole number" branch, which quotes the original text.
      EXPECT_EQ(std::string(e.what()), c.message) << c.time;
    }
  }
  // The edges themselves are accepted.
  const ViewerConfig edge =
      ViewerConfig::load_text("transition: {prev: a, next: b, time: {int: 0, out: 10000, unit: 1000}}\n");
  // The upper limits, 10000 ms for out and 1000 ms for unit, are accepted.
  EXPECT_EQ(edge.transition.time_out, 10000);
  EXPECT_EQ(edge.transition.time_unit, 1000);
  // An out equal to int passes the ordering check, and 1 is the smallest unit accepted.
  EXPECT_EQ(ViewerConfig::load_text("transition: {time: {int: 7, out: 7, unit: 1}}\n").transition.time_unit, 1);
}

TEST(ViewerConfig, TheShippedSettingsAnimateTheArrowKeys) {
  // The shipped settings file, found relative to the executable.
  ViewerConfig c = ViewerConfig::load_file(platform::ExecutableDirectory() + "/../res/config.yaml");
  EXPECT_FALSE(c.transition.prev.empty());
  EXPECT_FALSE(c.transition.next.empty());
  // The shipped settings must give a transition that lasts some time and a clock step that
  // advances.
  EXPECT_GT(c.transition.time_out, c.transition.time_in);
  EXPECT_GT(c.transition.time_unit, 0);
}

// The only test that touches the process-wide record.
TEST(ViewerConfig, InstanceIsBuiltOnceFromTheExecutablesFolderOnly) {
  platform::testing::TempDir dir;
  // Adding the process id gives a file name that is unlikely to exist beside the executable.
  const std::string relative = "vorn-planted-" + std::to_string(::getpid()) + ".yaml";
  dir.write(relative, "is_with_python3: true\n");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A file in the working directory is not the one beside the executable.
  EXPECT_THROW(ViewerConfig::instance(relative.c_str()), YAML::BadFile);
  // The BadFile just thrown left the record unbuilt, so the call with first below is the one that
  // builds it.
  std::filesystem::current_path(old);

  // write returns the full path, and the absolute paths below are used exactly as written.
  const std::string first = dir.write("first.yaml", "transition: {prev: a, next: b}\n");
  const std::string second = dir.write("second.yaml", "transition: {prev: c, next: d}\n");
  const ViewerConfig& built = ViewerConfig::instance(first.c_str());
  EXPECT_EQ(built.transition.prev, "a");
  // The record already exists, so second.yaml is never read.
  const ViewerConfig& again = ViewerConfig::instance(second.c_str());
  EXPECT_EQ(&again, &built);
  EXPECT_EQ(again.transition.prev, "a");
}

TEST(ViewerConfig, StartUpAppendsTheConfiguredFoldersToPath) {
  std::optional<std::string> saved;
  if (const char* p = std::getenv("PATH")) saved = p;
  ::setenv("PATH", "/usr/bin", 1);
  ViewerConfig c = ViewerConfig::load_text("environment_path_x64: [/opt/a, /opt/b]\n");
  platform::DebugCapture capture;
  // The configured folders are joined onto PATH with ':', in the order they were listed.
  EXPECT_EQ(extend_environment_path(c), "/usr/bin:/opt/a:/opt/b");
  // The new value is echoed to the debug output once, followed by a newline.
  EXPECT_EQ(capture.text(), "/usr/bin:/opt/a:/opt/b\n");
  EXPECT_EQ(platform::LibrarySearchFolders(), (Strings{"/opt/a", "/opt/b"}));
  // The library search folders are process-wide, so they are cleared before the next test runs.
  platform::ClearLibrarySearchFolders();
  // PATH is restored to its old value, or removed if it was not set before.
  if (saved)
    ::setenv("PATH", saved->c_str(), 1);
  else
    ::unsetenv("PATH");
}

}  // namespace
}  // namespace vorn
