/*
 * Checks mixed string and float arguments, an empty result, and that a 10000-character argument
 * inside two brackets yields 10002 characters.
 */
#include "platform/string_format.h"

#include <gtest/gtest.h>

namespace {

TEST(StringPrintf, FormatsTextOfAnyLength) {
  EXPECT_EQ(platform::StringPrintf("%s-[%s][%f]", "Vorn", "/tmp/a", 3.0), "Vorn-[/tmp/a][3.000000]");
  EXPECT_EQ(platform::StringPrintf("%s", ""), "");
  const std::string long_text(10000, 'x');
  EXPECT_EQ(platform::StringPrintf("<%s>", long_text.c_str()).size(), 10002u);
}

}  // namespace
