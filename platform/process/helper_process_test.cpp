#include "platform/process/helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/record_socket.h"
#include "platform/process/testing/helper_child.h"
#include "platform/process/testing/sigchld_ignored.h"

namespace {

using platform::HelperProcess;
using platform::testing::kHelperSocketFd;

std::string child_program() { return platform::FindHelperProgram(platform::testing::kHelperChildName); }

HelperProcess start(const std::vector<std::string>& arguments, std::string* error = nullptr) {
  std::string ignored;
  std::vector<std::string> argv{child_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return HelperProcess::Start(argv[0], argv, platform::HelperEnvironment(), kHelperSocketFd,
                              error != nullptr ? error : &ignored);
}

std::string ending_of(HelperProcess& helper) {
  EXPECT_TRUE(helper.wait_until(HelperProcess::Clock::now() + std::chrono::minutes(2)));
  return helper.ending().text();
}

// Whether pid is a child of ours still to be reaped (running or a zombie).
bool still_ours(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

// What a helper reaped elsewhere is told as: how it ended where the kernel keeps it.
std::string reaped_elsewhere(const std::string& how) {
  return platform::testing::KernelKeepsExitStatus() ? how : "ended, how is not known";
}

TEST(HelperProcessTest, FindsItsProgramBesideTheModuleAndNothingThatIsNotThere) {
  EXPECT_FALSE(child_program().empty());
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
    EXPECT_FALSE(helper) << "reaped once ended";
  }
}

TEST(HelperProcessTest, ACrashIsToldWhileTheHostIgnoresSigchld) {
  const platform::testing::SigchldIgnored host;
  HelperProcess helper = start({"signal", "11"});
  ASSERT_TRUE(helper);
  EXPECT_EQ(ending_of(helper), reaped_elsewhere("was killed by signal 11"));
  helper = start({"exit", "127"});
  ASSERT_TRUE(helper);
  EXPECT_EQ(ending_of(helper), reaped_elsewhere("exited with status 127"));
}

TEST(HelperProcessTest, OneReapedBySomeoneElseIsToldAsFarAsTheKernelKnows) {
  HelperProcess helper = start({"exit", "3"});
  ASSERT_TRUE(helper);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(helper.pid()), &info, WEXITED | __WALL), 0);
  EXPECT_EQ(ending_of(helper), reaped_elsewhere("exited with status 3"));
}

TEST(HelperProcessTest, AWaitEndsAtItsDeadlineAndEndKillsIt) {
  HelperProcess helper = start({"wait"});
  ASSERT_TRUE(helper);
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
    HelperProcess moved = std::move(helper);
    EXPECT_FALSE(helper);
    EXPECT_EQ(moved.pid(), killed);
  }
  EXPECT_FALSE(still_ours(killed)) << "killed and reaped as its holder went";

  HelperProcess helper = start({"wait"});
  ASSERT_TRUE(helper);
  const pid_t pid = helper.pid();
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
  ASSERT_EQ(platform::ReceiveRecord(helper.socket(), &d, sizeof d, &fd, 1), static_cast<ssize_t>(sizeof d));
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(d.stdio[i], "/dev/null") << "descriptor " << i;
  EXPECT_EQ(d.open_fds, 4) << "0, 1, 2 and its socket";
  EXPECT_EQ(d.blocked, 0);
  EXPECT_EQ(d.sigpipe_default, 1);
  EXPECT_STREQ(d.preload, "/nowhere/libkept.so");
  EXPECT_EQ(ending_of(helper), "exited with status 0");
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
  ASSERT_TRUE(platform::SendRecord(helper.socket(), sent, sizeof sent, passed));
  ::close(passed);
  char got[sizeof sent] = {};
  int fd = -1;
  ASSERT_EQ(platform::ReceiveRecord(helper.socket(), got, sizeof got, &fd, 1), static_cast<ssize_t>(sizeof sent));
  EXPECT_STREQ(got, sent);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(fd);

  // A record longer than the room for it is refused, and told from a peer that went away.
  ASSERT_TRUE(platform::SendRecord(helper.socket(), sent, sizeof sent, -1));
  char small[4];
  EXPECT_EQ(platform::ReceiveRecord(helper.socket(), small, sizeof small, &fd, 1), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(fd, -1);
}

}  // namespace
