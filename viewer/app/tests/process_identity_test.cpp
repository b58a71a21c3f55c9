// Telling the chosen process from a later holder of its id.
#include "viewer/app/process_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "test_images.h"

namespace vorn {
namespace {

// The command name holds spaces and both kinds of parenthesis, so the fields after it can only be
// found past its last closing parenthesis; 123456 is the twenty-second field counting pid and
// name.
TEST(ProcessIdentity, StartTimeIsReadPastANameWithSpacesAndParentheses) {
  fixture::TempDir root;
  std::filesystem::create_directories(root.path() / "77");
  std::ofstream(root / "77/stat") << "77 (a) b (c) S 1 77 77 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 123456 1000 "
                                     "10 18446744073709551615\n";
  EXPECT_EQ(process_start_time(77, root.str()), 123456u);
  // No folder exists for 78; pid 0 gives no time either.
  EXPECT_EQ(process_start_time(78, root.str()), std::nullopt);
  EXPECT_EQ(process_start_time(0, root.str()), std::nullopt);
}

// Two reads of the same live process must agree on its start time.
TEST(ProcessIdentity, OwnProcessIsKnownAndStable) {
  const auto me = identify_process(static_cast<uint32_t>(getpid()));
  EXPECT_NE(me.start_time, 0u);
  EXPECT_EQ(identify_process(static_cast<uint32_t>(getpid())).start_time, me.start_time);
}

// Shifting the start time makes the live process under this pid look like a different one, so
// reads of this test's own memory must be refused.
TEST(ProcessIdentity, AnotherProcessUnderTheIdReadsNothingAndSaysWhy) {
  ProcessIdentity chosen = identify_process(static_cast<uint32_t>(getpid()));
  chosen.start_time += 5;
  int boxes = 0;
  std::string caption;
  DataTransferPtr source = open_chosen_process(chosen, [&](const std::string& c, const std::string&) {
    ++boxes;
    caption = c;
  });
  uint8_t buf[16];
  std::memset(buf, 0xAA, sizeof buf);
  // Each refused load reports zero bytes and zeroes the buffer that was filled with 0xAA.
  EXPECT_EQ(source->load(reinterpret_cast<uint64_t>(&chosen), buf, sizeof buf), 0);
  EXPECT_EQ(source->load(reinterpret_cast<uint64_t>(&chosen), buf, sizeof buf), 0);
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
  // The notice is shown once, not once per refused load.
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(caption, "Reading from Process[" + std::to_string(getpid()) + "]");
}

}  // namespace
}  // namespace vorn
