/*
 * Tests that a source opened by loader::IPC copies bytes out of a live child process, zero-fills
 * whatever it cannot read and reports a failed read through its callback. PatternChild supplies a
 * child with a readable region of known bytes. The fixture appends each (caption, text) pair the
 * callback receives to shown_. caption() and text() rebuild the exact message a test expects, so
 * counts and wording are both checked.
 */
#include "viewer/loader/ipc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/process/testing/pattern_child.h"

namespace {

using platform::testing::PatternChild;

// One captured callback call, with the caption and body exactly as passed.
struct Shown {
  std::string caption;
  std::string text;
};

class IpcTest : public ::testing::Test {
 protected:
  // Every test reads from or about the child, so a failed start stops the test before any load.
  void SetUp() override { ASSERT_TRUE(child_.ok()); }

  // The callback appends to shown_, so a test can count reports and compare each one field by
  // field.
  DataTransferPtr open(uint32_t pid) {
    return loader::IPC::open(pid, [this](const std::string& c, const std::string& t) { shown_.push_back({c, t}); });
  }

  // For example, pid 42 gives "Reading from Process[42]".
  static std::string caption(uint32_t pid) { return "Reading from Process[" + std::to_string(pid) + "]"; }
  // Builds the address as 16 upper-case hex digits, then the requested size, the count returned,
  // the error code and its reason, each line ending in CRLF. For example, (0x1000, 64, 0, 3, "No
  // such process") gives "request[addr: 0x0000000000001000, size:
  // 64]\r\nreturn[0]\r\nerror_code[3]\r\nNo such process\r\n".
  static std::string text(uint64_t addr, int64_t size, int64_t read, int code, const char* reason) {
    // snprintf cuts the text at 511 characters rather than writing past the buffer.
    char buf[512];
    std::snprintf(buf, sizeof buf, "request[addr: 0x%016" PRIX64 ", size: %" PRId64 "]\r\nreturn[%" PRId64
                  "]\r\nerror_code[%d]\r\n%s\r\n", addr, size, read, code, reason);
    return buf;
  }

  PatternChild child_;
  std::vector<Shown> shown_;
};

TEST_F(IpcTest, FullReadIsExactAndSilent) {
  auto src = open(static_cast<uint32_t>(child_.pid()));
  // The 0xEE fill exposes any byte the load leaves unwritten.
  std::vector<unsigned char> buf(PatternChild::kReadable, 0xEE);
  EXPECT_EQ(src->load(child_.address(), buf.data(), static_cast<int64_t>(buf.size())),
            static_cast<int64_t>(PatternChild::kReadable));
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], PatternChild::byte_at(i)) << i;
  EXPECT_TRUE(shown_.empty());
}

TEST_F(IpcTest, ReadAcrossTheEdgeShowsOneMessageAndZeroesTheRest) {
  auto src = open(static_cast<uint32_t>(child_.pid()));
  // Starts 1024 bytes before the end of the readable region, so the 4096-byte request runs 3072
  // bytes past it.
  const uint64_t addr = child_.address() + PatternChild::kReadable - 1024;
  std::vector<unsigned char> buf(4096, 0xEE);
  EXPECT_EQ(src->load(addr, buf.data(), 4096), 1024);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(buf[i], PatternChild::byte_at(PatternChild::kReadable - 1024 + i));
  for (size_t i = 1024; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, caption(static_cast<uint32_t>(child_.pid())));
  // The report holds the whole request, the partial count 1024, and code 14 with "Bad address".
  EXPECT_EQ(shown_[0].text, text(addr, 4096, 1024, 14, "Bad address"));
}

TEST_F(IpcTest, UnopenableProcessIsReportedOnceAndReadsZeros) {
  // Ending and reaping the child leaves a pid with no process behind it.
  child_.finish();
  const auto pid = static_cast<uint32_t>(child_.reaped_pid());
  auto src = open(pid);
  std::vector<unsigned char> buf(64, 0xEE);
  EXPECT_EQ(src->load(0x1000, buf.data(), 64), 0);
  // The second failing load adds no message, and its buffer is zeroed as well.
  EXPECT_EQ(src->load(0x2000, buf.data(), 64), 0);
  EXPECT_EQ(buf, std::vector<unsigned char>(64, 0));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, caption(pid));
  EXPECT_EQ(shown_[0].text, text(0x1000, 64, 0, 3, "No such process"));
}

TEST_F(IpcTest, UnreadableSourceNeverReadsTheLiveProcessAndSaysWhyOnce) {
  const auto pid = static_cast<uint32_t>(child_.pid());
  // This source is built with error code 3, so it fails even though the child is alive and the
  // address is readable.
  auto src = loader::IPC::unreadable(pid, 3, [this](const std::string& c, const std::string& t) { shown_.push_back({c, t}); });
  std::vector<unsigned char> buf(64, 0xEE);
  EXPECT_EQ(src->load(child_.address(), buf.data(), 64), 0);
  EXPECT_EQ(src->load(child_.address(), buf.data(), 64), 0);
  EXPECT_EQ(buf, std::vector<unsigned char>(64, 0));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, caption(pid));
  // The single report carries the address and size of the first load.
  EXPECT_EQ(shown_[0].text, text(child_.address(), 64, 0, 3, "No such process"));
}

TEST_F(IpcTest, ReadAfterTheProcessEndedFailsCleanly) {
  auto src = open(static_cast<uint32_t>(child_.pid()));
  // The source was opened while the child lived, so only the read itself fails, with code 3.
  child_.finish();
  std::vector<unsigned char> buf(256, 0xEE);
  EXPECT_EQ(src->load(child_.address(), buf.data(), 256), 0);
  EXPECT_EQ(buf, std::vector<unsigned char>(256, 0));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, text(child_.address(), 256, 0, 3, "No such process"));
}

TEST_F(IpcTest, NegativeOrZeroSizeCopiesNothing) {
  auto src = open(static_cast<uint32_t>(child_.pid()));
  unsigned char guard = 0xEE;
  // A negative size copies nothing, leaves the guard byte as it was and raises no report.
  EXPECT_EQ(src->load(child_.address(), &guard, -4096), 0);
  EXPECT_EQ(src->load(child_.address(), &guard, 0), 0);
  EXPECT_EQ(guard, 0xEE);
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
