// For tests: SIGCHLD ignored while it lives, as a host program may have it (its children are then
// reaped by the kernel as they end).
#pragma once

#include <signal.h>
#include <sys/utsname.h>

#include <cstdio>

namespace platform::testing {

class SigchldIgnored {
 public:
  SigchldIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &previous_);
  }
  ~SigchldIgnored() { ::sigaction(SIGCHLD, &previous_, nullptr); }
  SigchldIgnored(const SigchldIgnored&) = delete;
  SigchldIgnored& operator=(const SigchldIgnored&) = delete;

 private:
  struct sigaction previous_ {};
};

// Whether the kernel keeps the exit status of a process reaped elsewhere (as it is while SIGCHLD
// is ignored) with its pidfd: Linux 6.15 on.
inline bool KernelKeepsExitStatus() {
  utsname name{};
  int major = 0, minor = 0;
  return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 15));
}

}  // namespace platform::testing
