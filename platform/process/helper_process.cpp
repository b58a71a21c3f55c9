#include "platform/process/helper_process.h"

#include "platform/process/helper_limits.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>
#include <utility>

extern char** environ;

namespace platform {

namespace {

bool sanitizer_runtime(const std::string& library) {
  return library.find("libasan") != std::string::npos || library.find("libubsan") != std::string::npos ||
         library.find("libclang_rt.") != std::string::npos;
}

// What the child needs, laid out by the parent: the child shares its memory until it runs the
// program, so it allocates nothing and only makes system calls.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  int theirs;     // the child's end of the socket, close-on-exec
  int socket_fd;  // where the program finds it
  pid_t host;     // this process
  int error;      // errno of the step that failed, 0 while none did
};

// The exit status the kernel keeps with a pidfd once its process was reaped (Linux 6.15 on).
struct PidfdInfo {
  uint64_t mask;
  uint64_t cgroupid;
  uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  int32_t exit_code;
};
static_assert(sizeof(PidfdInfo) == 64, "the kernel's first published layout");
constexpr uint64_t kPidfdInfoExit = uint64_t{1} << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The wait status of a reaped process from its pidfd; false when the kernel does not tell. The
// status is recorded as the process is released, a moment after its pidfd shows it ended.
bool reaped_status(int pidfd, int* status) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    PidfdInfo info{};
    info.mask = kPidfdInfoExit;
    if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0 && errno != ESRCH) return false;
    if ((info.mask & kPidfdInfoExit) != 0) {
      *status = info.exit_code;
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

// Notes the errno of a failed step; true when result says it failed.
__attribute__((no_sanitize("address", "undefined"), noinline)) bool failed_step(ChildSetup* s, long result) {
  if (result >= 0) return false;
  s->error = errno;
  return true;
}

// Closes every descriptor above 2 but keep. Where close_range is refused (before Linux 5.9, or by a
// seccomp filter), one by one up to the descriptor limit: nothing else here is safe between clone
// and exec (a listing of /proc/self/fd would allocate).
__attribute__((no_sanitize("address", "undefined"), noinline)) void close_all_but(int keep) {
  const bool below = keep <= 3 || ::syscall(SYS_close_range, 3L, static_cast<long>(keep - 1), 0L) == 0;
  const bool above = ::syscall(SYS_close_range, static_cast<long>(keep + 1), static_cast<long>(~0U), 0L) == 0;
  if (below && above) return;
  struct KernelRlimit {
    uint64_t cur, max;
  } limit{};
  if (::syscall(SYS_prlimit64, 0L, static_cast<long>(RLIMIT_NOFILE), nullptr, &limit) != 0) limit.cur = 1 << 20;
  const long end = static_cast<long>(std::min<uint64_t>(limit.cur, INT_MAX));
  for (long fd = 3; fd < end; ++fd)
    if (fd != keep) ::syscall(SYS_close, fd);
}

// The child between clone and exec, on a stack of its own in the parent's memory: no sanitizer
// checks (their state belongs to the waiting parent thread), no library call but syscall().
__attribute__((no_sanitize("address", "undefined"), noinline)) int child_main(void* arg) {
  auto* s = static_cast<ChildSetup*>(arg);
  // Every handler back to its default (an ignored signal is not ignored there), then nothing blocked.
  KernelSigaction default_action{};
  for (long sig = 1; sig < 65; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, 8L);
  const unsigned long none = 0;
  if (failed_step(s, ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8L))) ::syscall(SYS_exit, 127);
  // Told when the host ends (see EndWithHost); a host that has already gone has no use for it.
  if (failed_step(s, ::syscall(SYS_prctl, static_cast<long>(PR_SET_PDEATHSIG), static_cast<long>(kHostEndedSignal), 0L,
                               0L, 0L)))
    ::syscall(SYS_exit, 127);
  if (::syscall(SYS_getppid) != s->host) ::syscall(SYS_exit, 127);
  // dup2 onto the same number would leave close-on-exec set.
  if (s->theirs == s->socket_fd) {
    if (failed_step(s, ::syscall(SYS_fcntl, s->theirs, F_SETFD, 0L))) ::syscall(SYS_exit, 127);
  } else if (failed_step(s, ::syscall(SYS_dup2, s->theirs, s->socket_fd))) {
    ::syscall(SYS_exit, 127);
  }
  // /dev/null on 0, 1 and 2 whatever the host had there. Opened where a host with 0-2 closed has a
  // gap, it would itself be one of them and keep its close-on-exec: it is moved above 2 first, so
  // that each of the three is a dup2 (which clears the flag).
  long null = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC);
  if (failed_step(s, null)) ::syscall(SYS_exit, 127);
  if (null < 3) {
    const long above = ::syscall(SYS_fcntl, null, F_DUPFD_CLOEXEC, 3L);
    if (failed_step(s, above)) ::syscall(SYS_exit, 127);
    ::syscall(SYS_close, null);
    null = above;
  }
  for (long fd = 0; fd < 3; ++fd)
    if (failed_step(s, ::syscall(SYS_dup2, null, fd))) ::syscall(SYS_exit, 127);
  ::syscall(SYS_close, null);
  close_all_but(s->socket_fd);
  failed_step(s, ::syscall(SYS_execve, s->program, s->argv, s->envp));
  ::syscall(SYS_exit, 127);
  return 127;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string FindHelperProgram(const std::string& name) {
  Dl_info info{};
  link_map* map = nullptr;
  std::string module;
  if (::dladdr1(reinterpret_cast<void*>(&FindHelperProgram), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) !=
          0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    module = map->l_name;
  } else {
    module = "/proc/self/exe";  // the code is in the main program
  }
  char resolved[PATH_MAX];
  if (::realpath(module.c_str(), resolved) == nullptr) return {};
  std::string folder = resolved;
  folder.erase(folder.rfind('/'));
  const std::string candidates[] = {folder + "/" + name, folder + "/../bin/" + name};
  for (const std::string& candidate : candidates)
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  for (const std::string& candidate : candidates) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return {};
}

std::vector<std::string> HelperEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      std::string kept, item;
      const std::string value = entry.substr(11) + ":";
      for (char ch : value) {
        if (ch != ':' && ch != ' ') {
          item += ch;
          continue;
        }
        if (!item.empty() && !sanitizer_runtime(item)) kept += (kept.empty() ? "" : ":") + item;
        item.clear();
      }
      if (kept.empty()) continue;
      entry = "LD_PRELOAD=" + kept;
    }
    env.push_back(std::move(entry));
  }
  return env;
}

std::string HelperEnding::text() const {
  switch (how) {
    case How::running:
      return "is still running";
    case How::exited:
      return "exited with status " + std::to_string(code);
    case How::signalled:
      return "was killed by signal " + std::to_string(code);
    case How::unknown:
      break;
  }
  return "ended, how is not known";
}

HelperProcess::~HelperProcess() {
  if (pidfd_.get() >= 0) end();
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pidfd_(std::move(other.pidfd_)),
      socket_(std::move(other.socket_)),
      pid_(std::exchange(other.pid_, -1)),
      ending_(other.ending_) {}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  // What this held goes with other.
  std::swap(pidfd_, other.pidfd_);
  std::swap(socket_, other.socket_);
  std::swap(pid_, other.pid_);
  std::swap(ending_, other.ending_);
  return *this;
}

HelperProcess HelperProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment, int socket_fd, std::string* error) {
  const auto failed = [&](const std::string& what, int code) {
    *error = what + ": " + std::strerror(code);
    return HelperProcess();
  };
  if (socket_fd < 3) return failed(program, EBADF);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return failed("socketpair", errno);
  UniqueFd ours(ends[0]), theirs(ends[1]);

  std::vector<std::string> argv_texts = arguments, env_texts;
  if (argv_texts.empty()) argv_texts.push_back(program);
  // Whose end the helper ends with: this process, not one whose environment it was given.
  const std::string host_prefix = std::string(kHostVariable) + "=";
  for (const std::string& e : environment)
    if (e.rfind(host_prefix, 0) != 0) env_texts.push_back(e);
  const pid_t host = ::getpid();
  env_texts.push_back(host_prefix + std::to_string(host));
  const std::vector<char*> argv = pointers_to(argv_texts), envp = pointers_to(env_texts);
  ChildSetup setup{program.c_str(), argv.data(), envp.data(), theirs.get(), socket_fd, host, 0};

  constexpr size_t kStackBytes = size_t{64} << 10;
  void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return failed("mmap", errno);
  // No handler of ours may run in the child while it shares our memory.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  int pidfd = -1;
  // The parent waits until the child runs the program or gives up (CLONE_VFORK).
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStackBytes,
                            CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackBytes);
  if (pid < 0) return failed("clone", clone_error);

  HelperProcess helper;
  helper.pidfd_ = UniqueFd(pidfd);
  helper.pid_ = pid;
  if (setup.error != 0) {
    helper.reap();  // it has ended with status 127
    return failed(program, setup.error);
  }
  helper.socket_ = std::move(ours);
  return helper;
}

void HelperProcess::kill() const {
  // Through the system call: the C library's header of this release declares it for C only.
  if (pidfd_.get() >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0U);
}

bool HelperProcess::wait_until(Clock::time_point deadline) {
  while (pidfd_.get() >= 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pidfd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready > 0) {
      reap();
      return true;
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && left <= 0) return false;
  }
  return pidfd_.get() < 0;
}

HelperEnding HelperProcess::end() {
  if (pidfd_.get() >= 0) {
    kill();
    reap();
  }
  return ending_;
}

void HelperProcess::abandon() {
  pidfd_.reset();
  socket_.reset();
  pid_ = -1;
}

void HelperProcess::reap() {
  siginfo_t info{};
  rusage usage{};
  long r;
  // Through the system call: the C library's waitid does not hand back the resource usage.
  do {
    r = ::syscall(SYS_waitid, P_PIDFD, pidfd_.get(), &info, WEXITED | __WALL, &usage);
  } while (r < 0 && errno == EINTR);
  int status = 0;
  if (r == 0) {
    ending_ = info.si_code == CLD_EXITED ? HelperEnding{HelperEnding::How::exited, info.si_status}
                                         : HelperEnding{HelperEnding::How::signalled, info.si_status};
    const auto microseconds = [](const timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    ending_.cpu = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
  } else if (reaped_status(pidfd_.get(), &status)) {  // someone else reaped it
    ending_ = WIFEXITED(status) ? HelperEnding{HelperEnding::How::exited, WEXITSTATUS(status)}
                                : HelperEnding{HelperEnding::How::signalled, WTERMSIG(status)};
  } else {
    ending_ = {HelperEnding::How::unknown, 0};
  }
  pidfd_.reset();
}

}  // namespace platform
