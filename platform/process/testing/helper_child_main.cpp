// A helper program for the helper-process tests: what it does is named by its arguments.
//   exit N      ends with status N
//   signal N    kills itself with signal N
//   wait        waits until its socket closes, then ends with status 0
//   spin N      uses N ms of processor time, then ends with status 0
//   spin N wait uses N ms of processor time, sends a record, then does as wait does
//   describe    sends back, on its socket, what it was started with
//   echo        sends back every record it gets, with the descriptor passed beside it
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/helper_limits.h"
#include "platform/process/record_socket.h"
#include "platform/process/testing/helper_child.h"

namespace {

std::string target_of(int fd) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

int describe() {
  platform::testing::HelperStart d{};
  for (int fd = 0; fd < 3; ++fd)
    std::snprintf(d.stdio[fd], sizeof d.stdio[fd], "%s", target_of(fd).c_str());
  for (int fd = 0; fd < 64; ++fd)
    if (::fcntl(fd, F_GETFD) >= 0) ++d.open_fds;
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig = 1; sig < 32; ++sig) d.blocked += sigismember(&mask, sig) == 1 ? 1 : 0;
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  d.sigpipe_default = pipe_action.sa_handler == SIG_DFL ? 1 : 0;
  const char* preload = std::getenv("LD_PRELOAD");
  std::snprintf(d.preload, sizeof d.preload, "%s", preload != nullptr ? preload : "");
  return platform::SendRecord(platform::testing::kHelperSocketFd, &d, sizeof d, -1) ? 0 : 1;
}

// Busy until this process's own processor clock has run ms milliseconds.
void spin(int ms) {
  const auto used = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
  };
  const long long until = used() + ms;
  volatile unsigned sink = 0;
  while (used() < until)
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<unsigned>(i);
}

}  // namespace

int main(int argc, char** argv) {
  platform::EndWithHost();
  const std::string what = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  const int socket = platform::testing::kHelperSocketFd;
  if (what == "exit") return n;
  if (what == "signal") {
    ::signal(n, SIG_DFL);
    ::kill(::getpid(), n);
    return 1;
  }
  if (what == "describe") return describe();
  if (what == "spin") {
    spin(n);
    if (argc < 4) return 0;
    platform::SendRecord(socket, "spun", 4, -1);
  }
  char record[256];
  for (;;) {
    int fd = -1;
    const ssize_t got = platform::ReceiveRecord(socket, record, sizeof record, &fd, 1);
    if (got <= 0) return 0;
    if (what == "echo") platform::SendRecord(socket, record, static_cast<size_t>(got), fd);
    if (fd >= 0) ::close(fd);
  }
}
