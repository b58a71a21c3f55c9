// Where the debugger output goes without a capture: nowhere by default, to stderr while a
// tracer is attached or when asked, or to a named file. Each case runs in a child process
// whose stderr is a pipe, so the test sees exactly what a console would.
#include "debug_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir_for_tests.h"

namespace {

struct ChildRun {
  std::string stderr_text;
  int status = -1;
};

// Runs OutputDebugString in a child with the variable set (or unset when null).
ChildRun write_in_child(const char* variable, bool traced = false) {
  int fds[2];
  ChildRun run;
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    if (variable != nullptr)
      ::setenv(platform::kDebugOutputVariable, variable, 1);
    else
      ::unsetenv(platform::kDebugOutputVariable);
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    platform::OutputDebugString("AccName:root\n");
    platform::DebugPrintf("%s %d\n", "line", 2);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) run.stderr_text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

constexpr const char* kWritten = "AccName:root\nline 2\n";

TEST(DebugOutput, SilentWithoutADebuggerOrARequest) {
  for (const char* variable : {static_cast<const char*>(nullptr), ""}) {
    const ChildRun run = write_in_child(variable);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.stderr_text, "") << (variable ? "empty variable" : "no variable");
  }
}

TEST(DebugOutput, StderrWhenAsked) {
  const ChildRun run = write_in_child("stderr");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stderr_text, kWritten);
}

TEST(DebugOutput, AppendsToANamedFile) {
  platform::testing::TempDir dir;
  const std::string path = dir.file("debug.log");
  std::ofstream(path) << "before\n";
  const ChildRun run = write_in_child(path.c_str());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stderr_text, "");
  std::stringstream file;
  file << std::ifstream(path).rdbuf();
  EXPECT_EQ(file.str(), std::string("before\n") + kWritten);
}

TEST(DebugOutput, StderrWhileATracerIsAttached) {
  const ChildRun run = write_in_child(nullptr, true);
  if (run.status == 3) GTEST_SKIP() << "this machine forbids tracing";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stderr_text, kWritten);
}

TEST(DebugOutput, CaptureStillTakesEverything) {
  platform::DebugCapture capture;
  platform::OutputDebugString("AccName:root\n");
  EXPECT_EQ(capture.text(), "AccName:root\n");
}

TEST(DebugOutput, TracerIsReadFromTheStatusText) {
  struct Case {
    const char* status;
    bool traced;
  };
  for (const Case& c : {Case{"Name:\tx\nTracerPid:\t0\nUid:\t1\n", false}, Case{"Name:\tx\nTracerPid:\t4711\n", true},
                        Case{"Name:\tx\nTracerPid:\t10\n", true}, Case{"Name:\tx\nUid:\t0\n", false},
                        Case{"Name:\tx\nTracerPid:\t0", false}, Case{"", false}})
    EXPECT_EQ(platform::StatusShowsTracer(c.status), c.traced) << c.status;
}

}  // namespace
