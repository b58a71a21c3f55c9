// A helper program of ours, started beside the running module, held by a pidfd and spoken to
// over a SOCK_SEQPACKET socket.
//
// The pidfd comes from the clone that starts the helper, so it names that process even if the
// host reaps it at once (a host that ignores SIGCHLD). Every signal goes through it, so none can
// reach a process that is not ours; where the kernel keeps the exit status of a process reaped
// elsewhere, the pidfd still tells how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"

namespace platform {

// The program called name beside the module (executable or shared library) that holds this
// code, else in ../bin from there (programs in a sibling folder: tests, benchmarks). One that is
// there but cannot be run is still named, so that starting it says why. Empty when none is there.
std::string FindHelperProgram(const std::string& name);

// This process's environment without preloaded sanitizer runtimes: their shadow memory would not
// fit under the limits a helper runs with.
std::vector<std::string> HelperEnvironment();

// How a helper ended.
struct HelperEnding {
  enum class How { running, exited, signalled, unknown };
  How how = How::running;
  int code = 0;  // the exit status or the signal
  // The processor time (user and system) it used, when this process reaped it; a helper reaped
  // elsewhere leaves none to be told.
  std::optional<std::chrono::microseconds> cpu;

  // "exited with status 127", "was killed by signal 9", or for one reaped by someone else
  // "ended, how is not known".
  std::string text() const;
};

class HelperProcess {
 public:
  using Clock = std::chrono::steady_clock;

  HelperProcess() = default;
  // Killed and reaped, unless it ended or was abandoned.
  ~HelperProcess();
  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&& other) noexcept;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts program with arguments (argv[0] is the program) and the environment given, its end of
  // a new socket pair on descriptor socket_fd (3 or above), stdin, stdout and stderr on /dev/null
  // (nothing it prints can block it), no signal blocked or ignored, no other descriptor open. It is
  // told when this process ends (kHostEndedSignal, and this process's id in kHostVariable), so
  // that a helper calling EndWithHost ends with it.
  // Empty, with *error saying why ("/path: Permission denied"), when it cannot be started.
  static HelperProcess Start(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, int socket_fd, std::string* error);

  explicit operator bool() const { return pidfd_.get() >= 0; }
  pid_t pid() const { return pid_; }
  int socket() const { return socket_.get(); }
  // Readable once it has ended (and until it is reaped); -1 once reaped or abandoned.
  int ended_fd() const { return pidfd_.get(); }

  // SIGKILL through the pidfd; it is reaped by a wait or when the holder goes.
  void kill() const;
  // Waits until it has ended or the deadline has passed, and reaps it; true when it ended.
  bool wait_until(Clock::time_point deadline);
  // Killed, reaped, and how it ended (a helper that ended by itself before is not killed).
  HelperEnding end();
  // How it ended once a wait saw it end; running before.
  const HelperEnding& ending() const { return ending_; }
  // Dropped without a signal: for a forked child whose copies name its parent's helpers.
  void abandon();

 private:
  void reap();

  UniqueFd pidfd_;
  UniqueFd socket_;
  pid_t pid_ = -1;
  HelperEnding ending_;
};

}  // namespace platform
