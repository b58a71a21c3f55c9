// For tests: SIGCHLD ignored while it lives, as a host program may have it (its children are then
// reaped by the kernel as they end).
#pragma once

#include <signal.h>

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

}  // namespace platform::testing
