/*
 * Tests HelperProcess by starting the helper-child program in modes picked by its arguments
 * ("exit", "signal", "spin", "wait", "describe", "echo") and checking what the host sees. The host
 * checks how an ending is told, processor time, hosts that ignore SIGCHLD or reap elsewhere,
 * killing by the holder, abandoning, and the clean state a helper starts in. It also checks exec
 * errors, record passing with descriptors, and EMFILE versus EMSGSIZE. Tests that close standard
 * descriptors or install a seccomp filter do so in a forked child through in_forked_host. That
 * keeps the test process unchanged and brings back only text.
 */
#include "platform/process/helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_memory_for_tests.h"
#include "platform/process/record_socket.h"
#include "platform/process/testing/descriptor_limit.h"
#include "platform/process/testing/helper_child.h"
#include "platform/process/testing/process_holdings.h"
#include "platform/process/testing/sigchld_ignored.h"

namespace {

using platform::HelperProcess;
using platform::testing::kHelperSocketFd;

// Searched beside the test binary, then in ../bin; empty when the program is absent, which the
// first test reports.
std::string child_program() { return platform::FindHelperProgram(platform::testing::kHelperChildName); }

// argv[0] is the program path followed by the mode words, so start({"exit", "127"}) runs "<path>
// exit 127". A local string takes the error when the caller passes none. HelperEnvironment keeps a
// preloaded sanitizer runtime out of the helper.
HelperProcess start(const std::vector<std::string>& arguments, std::string* error = nullptr) {
  std::string ignored;
  std::vector<std::string> argv{child_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return HelperProcess::Start(argv[0], argv, platform::HelperEnvironment(), kHelperSocketFd,
                              error != nullptr ? error : &ignored);
}

std::string ending_of(HelperProcess& helper) {
  // The two-minute deadline bounds a helper that hangs; the failure is recorded and ending() then
  // still reads "is still running".
  EXPECT_TRUE(helper.wait_until(HelperProcess::Clock::now() + std::chrono::minutes(2)));
  return helper.ending().text();
}

// Whether pid is a child of ours still to be reaped (running or a zombie).
bool still_ours(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped, so looking does not change what is looked at, and
  // WNOHANG returns at once. __WALL takes in children whatever signal they report with. A pid that
  // is not a child or was already reaped fails with ECHILD, giving false.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

// What a helper reaped elsewhere is told as: how it ended where the kernel keeps it.
std::string reaped_elsewhere(const std::string& how) {
  // Whether the status survives reaping elsewhere depends on the running kernel, so the expected
  // text is chosen at run time.
  return platform::testing::KernelKeepsExitStatus() ? how : "ended, how is not known";
}

TEST(HelperProcessTest, FindsItsProgramBesideTheModuleAndNothingThatIsNotThere) {
  EXPECT_FALSE(child_program().empty());
  // A name found in neither place gives the empty string, not a path to a missing file.
  EXPECT_EQ(platform::FindHelperProgram("no-such-helper-program"), "");
}

TEST(HelperProcessTest, TellsHowTheHelperEnded) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  };
  const Case cases[] = {
      {{"exit", "0"}, "exited with status 0"},
      {{"exit", "127"}, "exited with status 127"},
      {{"signal", "11"}, "was killed by signal 11"},
      {{"signal", "9"}, "was killed by signal 9"},
  };
  for (const Case& c : cases) {
    HelperProcess helper = start(c.arguments);
    ASSERT_TRUE(helper) << c.arguments[0];
    EXPECT_EQ(ending_of(helper), c.text) << c.arguments[0] << " " << c.arguments[1];
    // A wait that saw the end also reaps and closes the pidfd, so the holder turns false.
    EXPECT_FALSE(helper) << "reaped once ended";
  }
}

TEST(HelperProcessTest, TellsTheProcessorTimeOfAHelperItReaped) {
  using std::chrono::milliseconds;
  struct Case {
    std::vector<std::string> arguments;
    bool killed;          // ended by end() once it has sent its record
    milliseconds at_least;
  };
  const Case cases[] = {
      {{"exit", "0"}, false, milliseconds(0)},
      {{"spin", "300"}, false, milliseconds(300)},
      {{"spin", "300", "wait"}, true, milliseconds(300)},
  };
  for (const Case& c : cases) {
    HelperProcess helper = start(c.arguments);
    ASSERT_TRUE(helper) << c.arguments[0];
    if (c.killed) {
      char record[16];
      // Receiving its record first lets the spin finish before end() kills it, so the 300 ms is
      // counted even though it dies by signal.
      ASSERT_GT(platform::ReceiveRecord(helper.socket(), record, sizeof record, nullptr, 0), 0);
      EXPECT_EQ(helper.end().text(), "was killed by signal 9");
    } else {
      EXPECT_EQ(ending_of(helper), "exited with status 0");
    }
    ASSERT_TRUE(helper.ending().cpu.has_value()) << c.arguments[0];
    EXPECT_GE(*helper.ending().cpu, c.at_least) << c.arguments[0];
  }

  // One reaped elsewhere: its usage went to whoever reaped it.
  HelperProcess helper = start({"spin", "50"});
  ASSERT_TRUE(helper);
  siginfo_t info{};
  // Reaping here gives the usage to this process's waitid, leaving HelperProcess nothing to
  // report; ending_of's text is not checked.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(helper.pid()), &info, WEXITED | __WALL), 0);
  ending_of(helper);
  EXPECT_FALSE(helper.ending().cpu.has_value());
  // Nor is there any before it has ended.
  helper = start({"wait"});
  ASSERT_TRUE(helper);
  // No cpu value exists while the helper runs.
  EXPECT_FALSE(helper.ending().cpu.has_value());
}

TEST(HelperProcessTest, ACrashIsToldWhileTheHostIgnoresSigchld) {
  const platform::testing::SigchldIgnored host;
  HelperProcess helper = start({"signal", "11"});
  ASSERT_TRUE(helper);
  // While host is in scope the helper may be reaped outside HelperProcess, so the text is whatever
  // survives there.
  EXPECT_EQ(ending_of(helper), reaped_elsewhere("was killed by signal 11"));
  helper = start({"exit", "127"});
  ASSERT_TRUE(helper);
  EXPECT_EQ(ending_of(helper), reaped_elsewhere("exited with status 127"));
}

TEST(HelperProcessTest, OneReapedBySomeoneElseIsToldAsFarAsTheKernelKnows) {
  HelperProcess helper = start({"exit", "3"});
  ASSERT_TRUE(helper);
  siginfo_t info{};
  // The helper is reaped before HelperProcess waits; its pidfd still names it, so the wait ends
  // instead of failing.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(helper.pid()), &info, WEXITED | __WALL), 0);
  EXPECT_EQ(ending_of(helper), reaped_elsewhere("exited with status 3"));
}

TEST(HelperProcessTest, AWaitEndsAtItsDeadlineAndEndKillsIt) {
  HelperProcess helper = start({"wait"});
  ASSERT_TRUE(helper);
  // Twenty milliseconds pass while a "wait" helper runs, so the wait gives false and leaves it
  // unreaped, as still_ours confirms.
  EXPECT_FALSE(helper.wait_until(HelperProcess::Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_EQ(helper.ending().text(), "is still running");
  EXPECT_TRUE(still_ours(helper.pid()));
  EXPECT_EQ(helper.end().text(), "was killed by signal 9");
}

TEST(HelperProcessTest, TheHolderKillsAndReapsWhenItGoesAndAbandonSendsNoSignal) {
  pid_t killed = -1;
  {
    HelperProcess helper = start({"wait"});
    ASSERT_TRUE(helper);
    killed = helper.pid();
    // The move leaves helper empty, so only moved kills and reaps at the block's end; still_ours
    // then finds nothing.
    HelperProcess moved = std::move(helper);
    EXPECT_FALSE(helper);
    EXPECT_EQ(moved.pid(), killed);
  }
  EXPECT_FALSE(still_ours(killed)) << "killed and reaped as its holder went";

  HelperProcess helper = start({"wait"});
  ASSERT_TRUE(helper);
  const pid_t pid = helper.pid();
  // Abandoning sends no signal; the test reaps the pid itself, and CLD_EXITED rather than
  // CLD_KILLED shows the helper ended on its own.
  helper.abandon();  // its socket closes: it ends by itself
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | __WALL), 0);
  EXPECT_EQ(info.si_code, CLD_EXITED) << "abandoned, not killed";
}

TEST(HelperProcessTest, StartsWithOnlyItsSocketAndNothingInheritedThatCouldBlockIt) {
  // What the host leaves set up must not reach the helper.
  const int stray = ::open("/dev/zero", O_RDONLY);  // without close-on-exec
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string old_preload = preload != nullptr ? preload : "";
  ::setenv("LD_PRELOAD", "/nowhere/libasan.so.8 /nowhere/libkept.so", 1);

  HelperProcess helper = start({"describe"});

  // Restored right after Start: the helper already has its copy, and the rest of the test runs
  // with the host's own settings.
  if (preload != nullptr) {
    ::setenv("LD_PRELOAD", old_preload.c_str(), 1);
  } else {
    ::unsetenv("LD_PRELOAD");
  }
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(stray);

  ASSERT_TRUE(helper);
  platform::testing::HelperStart d{};
  int fd = -1;
  // The describe helper sends one HelperStart record; room for one passed descriptor is given.
  ASSERT_EQ(platform::ReceiveRecord(helper.socket(), &d, sizeof d, &fd, 1), static_cast<ssize_t>(sizeof d));
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(d.stdio[i], "/dev/null") << "descriptor " << i;
  // Three standard descriptors plus the socket at kHelperSocketFd; the stray /dev/zero must not be
  // among them.
  EXPECT_EQ(d.open_fds, 4) << "0, 1, 2 and its socket";
  EXPECT_EQ(d.blocked, 0);
  EXPECT_EQ(d.sigpipe_default, 1);
  EXPECT_STREQ(d.preload, "/nowhere/libkept.so");
  EXPECT_EQ(ending_of(helper), "exited with status 0");
}

// What a "describe" helper reports of its descriptors: where 0, 1 and 2 lead, and how many of the
// first 64 are open; or why it could not be asked.
std::string descriptors_of_a_helper() {
  // Failures come back as text rather than assertions, so this also works inside a forked host and
  // reads, e.g., "/dev/null /dev/null /dev/null, 4 open".
  std::string error;
  HelperProcess helper = start({"describe"}, &error);
  if (!helper) return "not started: " + error;
  platform::testing::HelperStart d{};
  int fd = -1;
  if (platform::ReceiveRecord(helper.socket(), &d, sizeof d, &fd, 1) != static_cast<ssize_t>(sizeof d))
    return "no answer";
  return std::string(d.stdio[0]) + " " + d.stdio[1] + " " + d.stdio[2] + ", " + std::to_string(d.open_fds) + " open";
}
// The answer expected from every helper however the host left its descriptors.
const std::string kOnlyNullAndSocket = "/dev/null /dev/null /dev/null, 4 open";

// What host returns, run in a forked child, so that what it does to its descriptors and filters
// stays there.
std::string in_forked_host(const std::function<std::string()>& host) {
  // When the child yields no text, the fixed text makes the caller's comparison fail with a
  // readable message.
  return platform::testing::TextFromChild(host).value_or("(the host did not end well)");
}

TEST(HelperProcessTest, AHostWithItsStandardDescriptorsClosedGivesTheHelperDevNullOnEach) {
  // Each row lists the standard descriptors the host closes; -1 fills unused slots. A closed
  // number is the first an open in the host may take, yet the helper must still see /dev/null on
  // 0, 1 and 2.
  const int kept_shut[][3] = {{0, 1, 2}, {1, -1, -1}, {0, 2, -1}};
  for (const auto& shut : kept_shut) {
    const std::string got = in_forked_host([&] {
      for (int fd : shut)
        if (fd >= 0) ::close(fd);
      return descriptors_of_a_helper();
    });
    EXPECT_EQ(got, kOnlyNullAndSocket) << "closed in the host: " << shut[0] << " " << shut[1] << " " << shut[2];
  }
}

// A seccomp filter that makes close_range fail with `error`, as an older kernel (ENOSYS) or a
// sandbox (EPERM) does; every other call passes.
bool refuse_close_range(int error) {
  // The filter returns the error for close_range only on x86-64. On any other architecture the
  // second instruction falls through to allow, so every call passes. The error is masked to
  // SECCOMP_RET_DATA's bits.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // PR_SET_NO_NEW_PRIVS lets an unprivileged process install the filter. The filter is kept across
  // fork and exec, which is why this runs only inside a forked host.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST(HelperProcessTest, WhereCloseRangeIsRefusedTheHostsDescriptorsAreClosedOneByOne) {
  for (const int error : {ENOSYS, EPERM}) {
    const std::string got = in_forked_host([&] {
      if (!refuse_close_range(error)) return std::string("no filter: ") + std::strerror(errno);
      // Proves the filter bites before relying on it: close_range on descriptor 100 must fail with
      // exactly the chosen error.
      if (::syscall(SYS_close_range, 100L, 100L, 0L) == 0 || errno != error) return std::string("close_range passes");
      // Descriptors without close-on-exec, low and high among those the helper counts.
      const int zero = ::open("/dev/zero", O_RDONLY);
      // F_DUPFD takes the lowest free number at or above each start and does not set
      // close-on-exec. The copies land at or just above 4, 17, 40 and 60, within the 64 that
      // describe counts.
      for (const long from : {4L, 17L, 40L, 60L}) ::fcntl(zero, F_DUPFD, from);
      return descriptors_of_a_helper();
    });
    EXPECT_EQ(got, kOnlyNullAndSocket) << std::strerror(error);
  }
}

TEST(HelperProcessTest, AProgramThatCannotBeRunSaysWhy) {
  char folder[] = "/tmp/helper-process-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string not_executable = std::string(folder) + "/plain-file";
  ::close(::open(not_executable.c_str(), O_CREAT | O_WRONLY, 0644));
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {not_executable, not_executable + ": Permission denied"},
      {std::string(folder) + "/missing", std::string(folder) + "/missing: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The error text is the program path, a colon and the errno text, with nothing started.
    HelperProcess helper = HelperProcess::Start(c.program, {c.program}, {}, kHelperSocketFd, &error);
    EXPECT_FALSE(helper);
    EXPECT_EQ(error, c.error);
  }
  ::unlink(not_executable.c_str());
  ::rmdir(folder);
}

TEST(HelperProcessTest, RecordsAndTheirDescriptorsGoBothWays) {
  HelperProcess helper = start({"echo"});
  ASSERT_TRUE(helper);
  const char sent[] = "a record";
  const int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The in-flight message holds its own reference to the passed file, so the sender's copy can be
  // closed at once.
  ASSERT_TRUE(platform::SendRecord(helper.socket(), sent, sizeof sent, passed));
  ::close(passed);
  char got[sizeof sent] = {};
  int fd = -1;
  ASSERT_EQ(platform::ReceiveRecord(helper.socket(), got, sizeof got, &fd, 1), static_cast<ssize_t>(sizeof sent));
  EXPECT_STREQ(got, sent);
  EXPECT_GE(fd, 0);
  // ReceiveRecord gives the received descriptor close-on-exec.
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(fd);

  // A record longer than the room for it is refused, and told from a peer that went away.
  ASSERT_TRUE(platform::SendRecord(helper.socket(), sent, sizeof sent, -1));
  char small[4];
  // The echoed record is 9 bytes ("a record" with its NUL) against 4 bytes of room: -1 with
  // EMSGSIZE, and fd stays -1.
  EXPECT_EQ(platform::ReceiveRecord(helper.socket(), small, sizeof small, &fd, 1), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(fd, -1);
}

// A helper started on a thread that then ends lives on with its host: the kernel's word that its
// parent thread ended is not its host's end.
TEST(HelperProcessTest, AHelperOutlivesTheThreadThatStartedIt) {
  HelperProcess helper;
  std::string error;
  pid_t starter = 0;
  bool answered = false;
  std::thread([&] {
    helper = start({"echo"}, &error);
    // The starter's thread id, to watch for its /proc task entry vanishing.
    starter = static_cast<pid_t>(::syscall(SYS_gettid));
    // Ended only once the helper runs its own code, where it would hear of the thread's end.
    char echo[4] = {};
    int fd = -1;
    // The round trip shows the helper runs its own code before the thread ends, so a notice of the
    // thread's end would reach it.
    answered = helper && platform::SendRecord(helper.socket(), "hey", 4, -1) &&
               platform::ReceiveRecord(helper.socket(), echo, sizeof echo, &fd, 1) == 4;
  }).join();
  ASSERT_TRUE(helper) << error;
  ASSERT_TRUE(answered);
  const std::string task = "/proc/self/task/" + std::to_string(starter);
  // Up to a second for the thread to leave /proc, then 200 ms more for any signal about it to
  // arrive.
  for (int i = 0; i < 1000 && ::access(task.c_str(), F_OK) == 0; ++i) ::usleep(1000);
  ::usleep(200 * 1000);
  pollfd ended{helper.ended_fd(), POLLIN, 0};
  // A pidfd turns readable when its process ends, so a zero-timeout poll returning 0 means it
  // still runs.
  EXPECT_EQ(::poll(&ended, 1, 0), 0) << "the helper ended with the thread that started it";
  const char sent[] = "still here";
  ASSERT_TRUE(platform::SendRecord(helper.socket(), sent, sizeof sent, -1));
  char got[sizeof sent] = {};
  int fd = -1;
  EXPECT_EQ(platform::ReceiveRecord(helper.socket(), got, sizeof got, &fd, 1), static_cast<ssize_t>(sizeof sent));
  EXPECT_STREQ(got, sent);
}

// Descriptors passed beside a record that this process has no free descriptor for: the record
// came whole, and the receiver is told it is at its limit (EMFILE), not that its peer said too
// much (EMSGSIZE, which a peer that passes more than the room for them still gets). Nothing
// received is left open.
TEST(HelperProcessTest, DescriptorsThatFindNoFreeOneAreToldFromAPeerThatSaysTooMuch) {
  struct Case {
    const char* what;
    size_t free, passed;
    int error;  // 0: received
  };
  const Case cases[] = {
      {"one passed, none free", 0, 1, EMFILE},
      {"two passed, one free", 1, 2, EMFILE},
      {"two passed, two free", 2, 2, 0},
      {"six passed, many free", 32, 6, EMSGSIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int open_before = platform::testing::HeldNow().descriptors;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<int> passed(c.passed, -1);
    for (int& fd : passed) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const char sent[] = "record";
    iovec iov{const_cast<char*>(sent), sizeof sent};
    // Room for up to eight descriptors, enough for the six-passed case; msg_controllen is then cut
    // to exactly what passed needs.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
    std::memcpy(CMSG_DATA(cm), passed.data(), passed.size() * sizeof(int));
    // "record" with its NUL is 7 bytes; descriptors travel with it in one SCM_RIGHTS message.
    ASSERT_EQ(::sendmsg(pair[0], &msg, 0), static_cast<ssize_t>(sizeof sent));
    for (int fd : passed) ::close(fd);

    char got[sizeof sent] = {};
    int fds[platform::kMaxPassedFds] = {-1, -1};
    ssize_t result = 0;
    int error = 0;
    {
      // The limit is held only around the receive, so the closes below are not constrained by it.
      platform::testing::DescriptorsLeftFree limit(c.free);
      ASSERT_TRUE(limit.ok());
      result = platform::ReceiveRecord(pair[1], got, sizeof got, fds, platform::kMaxPassedFds);
      error = result < 0 ? errno : 0;
    }
    // Closing whatever arrived lets the count below show that nothing was left open on any path.
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    ::close(pair[0]);
    ::close(pair[1]);
    // open_before was taken before the pair and passed descriptors existed, so equality means
    // every one of them is gone again.
    EXPECT_EQ(platform::testing::HeldNow().descriptors, open_before);
    if (c.error == 0) {
      EXPECT_EQ(result, static_cast<ssize_t>(sizeof sent));
      EXPECT_STREQ(got, sent);
      EXPECT_GE(fds[0], 0);
      EXPECT_GE(fds[1], 0);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, c.error) << std::strerror(error);
      EXPECT_EQ(fds[0], -1);
      EXPECT_EQ(fds[1], -1);
    }
  }
}

}  // namespace
