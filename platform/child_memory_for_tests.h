// Runs a piece of code in a forked child and measures how far its resident memory rose.
// Under AddressSanitizer an address-space limit cannot bound a test (the shadow alone takes
// terabytes of it), so memory tests bound the peak of what was really touched instead.
#pragma once

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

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

// body's return value becomes the child's exit status. The child ends with _exit, so no
// exit-time handlers of the test process run twice, and dies with the test: a test that ends
// on a hang leaves no child holding the runner's output open.
inline ChildRun RunInChild(const std::function<int()>& body) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(124);
    const int64_t start = ResidentBytesNow();
    const int status = body();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const int64_t rise = static_cast<int64_t>(usage.ru_maxrss) * 1024 - start;
    if (::write(fds[1], &rise, sizeof rise) != sizeof rise) ::_exit(125);
    ::_exit(status);
  }
  ::close(fds[1]);
  int64_t rise = -1;
  if (::read(fds[0], &rise, sizeof rise) == sizeof rise) run.peak_rise_bytes = rise;
  ::close(fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  run.exited = WIFEXITED(wstatus);
  run.status = run.exited ? WEXITSTATUS(wstatus) : -1;
  return run;
}

}  // namespace platform::testing
