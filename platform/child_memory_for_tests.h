// Runs a piece of code in a forked child: measures how far its resident memory rose, or hands
// back the text it made while what it did to the process stays in the child.
// Under AddressSanitizer an address-space limit cannot bound a test (the shadow alone takes
// terabytes of it), so memory tests bound the peak of what was really touched instead.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace platform::testing {

struct ChildRun {
  bool exited = false;         // false when the child was killed by a signal
  int status = -1;             // the child's exit status
  int64_t peak_rise_bytes = -1;  // highest resident size reached minus the size at the start
};

inline int64_t ResidentBytesNow() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

// A child of the test with a pipe back: fds[0] is the test's end, fds[1] the child's, each
// closed on the other side. The child dies with the test: a test that ends on a hang leaves no
// child holding the runner's output open. The pid, 0 in the child, -1 when nothing was started.
inline pid_t ForkWithPipeBack(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(124);
    return 0;
  }
  ::close(fds[1]);
  return pid;
}

// The child's wait status.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// body's return value becomes the child's exit status. The child ends with _exit, so no
// exit-time handlers of the test process run twice.
inline ChildRun RunInChild(const std::function<int()>& body) {
  ChildRun run;
  int fds[2];
  const pid_t pid = ForkWithPipeBack(fds);
  if (pid < 0) return run;
  if (pid == 0) {
    const int64_t start = ResidentBytesNow();
    const int status = body();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const int64_t rise = static_cast<int64_t>(usage.ru_maxrss) * 1024 - start;
    if (::write(fds[1], &rise, sizeof rise) != sizeof rise) ::_exit(125);
    ::_exit(status);
  }
  int64_t rise = -1;
  if (::read(fds[0], &rise, sizeof rise) == sizeof rise) run.peak_rise_bytes = rise;
  ::close(fds[0]);
  const int wstatus = WaitForChild(pid);
  run.exited = WIFEXITED(wstatus);
  run.status = run.exited ? WEXITSTATUS(wstatus) : -1;
  return run;
}

// What body makes, made in a child: its descriptors, filters and leaks stay there. Nothing when
// the child did not end well.
inline std::optional<std::string> TextFromChild(const std::function<std::string()>& body) {
  int fds[2];
  const pid_t pid = ForkWithPipeBack(fds);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const std::string text = body();
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  const int status = WaitForChild(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace platform::testing
