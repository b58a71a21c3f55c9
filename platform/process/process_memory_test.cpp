/*
 * Tests ProcessMemory against a PatternChild, a child process whose memory holds a known byte
 * pattern of kReadable bytes followed by unreadable memory. They cover exact full reads, reads
 * that stop at the first unreadable byte with EFAULT, and reads after the child has ended. They
 * also cover refused opens and error text.
 */
#include "platform/process/process_memory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/process/error_text.h"
#include "platform/process/testing/pattern_child.h"

namespace {

using platform::ProcessMemory;
using platform::testing::PatternChild;

class ProcessMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(child_.ok()); }
  PatternChild child_;
};

TEST_F(ProcessMemoryTest, FullReadIsExact) {
  // Starting at -1 shows that a successful Open writes 0 into error.
  int error = -1;
  ProcessMemory p = ProcessMemory::Open(child_.pid(), &error);
  ASSERT_TRUE(p.is_open()) << platform::ErrorText(error);
  EXPECT_EQ(error, 0);
  std::vector<unsigned char> buf(PatternChild::kReadable, 0);
  const auto r = p.Read(child_.address(), buf.data(), buf.size());
  EXPECT_EQ(r.bytes, PatternChild::kReadable);
  EXPECT_EQ(r.error, 0);
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], PatternChild::byte_at(i)) << i;
}

// One case of a read that runs past the readable pattern: readable is the prefix length expected
// back, always with EFAULT.
struct EdgeCase {
  const char* name;
  size_t offset;  // from the start of the pattern
  size_t size;
  size_t readable;
};

class ProcessMemoryEdge : public ProcessMemoryTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ProcessMemoryEdge, ReturnsTheReadablePrefix) {
  const EdgeCase& c = GetParam();
  ProcessMemory p = ProcessMemory::Open(child_.pid(), nullptr);
  ASSERT_TRUE(p.is_open());
  // Filling with 0xEE means only the readable prefix is checked; bytes past it are left
  // unexamined.
  std::vector<unsigned char> buf(c.size, 0xEE);
  const auto r = p.Read(child_.address() + c.offset, buf.data(), buf.size());
  EXPECT_EQ(r.bytes, c.readable);
  EXPECT_EQ(r.error, EFAULT);
  for (size_t i = 0; i < c.readable; ++i) ASSERT_EQ(buf[i], PatternChild::byte_at(c.offset + i)) << i;
}

// AcrossTheEdge starts 1024 bytes before the end, so only those 1024 come back. LargerThanOneBatch
// spans more than the 1024 pieces one read_pieces call holds, so the piece-by-piece fallback must
// loop.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessMemoryEdge,
    ::testing::Values(EdgeCase{"AcrossTheEdge", PatternChild::kReadable - 1024, 4096, 1024},
                      EdgeCase{"UnalignedStartManyPages", 100, 64 * 4096, PatternChild::kReadable - 100},
                      EdgeCase{"WhollyUnmapped", PatternChild::kReadable, 512, 0},
                      // More pages than one system call takes.
                      EdgeCase{"LargerThanOneBatch", 0, 5000 * 4096 + 3, PatternChild::kReadable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessMemoryTest, ReadAfterExitFailsCleanly) {
  ProcessMemory p = ProcessMemory::Open(child_.pid(), nullptr);
  ASSERT_TRUE(p.is_open());
  child_.finish();
  // After finish the pidfd has become readable, so Read refuses before copying and returns ESRCH
  // with no bytes.
  EXPECT_FALSE(p.alive());
  unsigned char buf[16] = {};
  const auto r = p.Read(child_.address(), buf, sizeof buf);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.error, ESRCH);
}

TEST_F(ProcessMemoryTest, EndedProcessCannotBeOpened) {
  child_.finish();
  int error = 0;
  // The reaped id no longer names a process, so pidfd_open fails with ESRCH. The closed result
  // then reads nothing.
  ProcessMemory p = ProcessMemory::Open(child_.reaped_pid(), &error);
  EXPECT_FALSE(p.is_open());
  EXPECT_EQ(error, ESRCH);
  EXPECT_EQ(platform::ErrorText(error), "No such process");
  unsigned char buf[4] = {};
  EXPECT_EQ(p.Read(child_.address(), buf, sizeof buf).bytes, 0u);
}

TEST(ProcessMemoryOpen, InvalidIdsAreRefused) {
  // Zero and negative ids are refused by Open itself; the last id is passed on to the kernel,
  // which refuses it.
  for (pid_t pid : {0, -1, 0x3fffffff}) {
    int error = 0;
    EXPECT_FALSE(ProcessMemory::Open(pid, &error).is_open()) << pid;
    EXPECT_NE(error, 0) << pid;
  }
}

// A user without the right to trace another's process cannot open it; the kernel decides.
TEST_F(ProcessMemoryTest, ProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const pid_t target = child_.pid();
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  // The forked probe drops its group before its user, since after setuid it could no longer change
  // group. It reports through its exit status, via _exit, so gtest state is not run twice.
  if (probe == 0) {
    ::alarm(60);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int error = 0;
    ProcessMemory p = ProcessMemory::Open(target, &error);
    ::_exit(!p.is_open() && (error == EACCES || error == EPERM) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ErrorTextTest, NamesTheError) {
  EXPECT_EQ(platform::ErrorText(EFAULT), "Bad address");
  // An unknown error code still yields some text rather than an empty string.
  EXPECT_FALSE(platform::ErrorText(123456).empty());
}

}  // namespace
