// Hosts that end while a helper of theirs is at work, for the tests that look for the helpers
// afterwards. The host side: wait until a child is at work, tell the children's ids, end one of
// three ways. The test side: run such a host and follow each helper past the host's end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::testing {

enum class HostEnd { exit, kill, crash };

inline const char* HostEndName(HostEnd way) {
  switch (way) {
    case HostEnd::exit:
      return "exit";
    case HostEnd::kill:
      return "kill";
    case HostEnd::crash:
      break;
  }
  return "crash";
}

inline bool HostEndFromName(const std::string& name, HostEnd* way) {
  for (HostEnd w : {HostEnd::exit, HostEnd::kill, HostEnd::crash})
    if (name == HostEndName(w)) {
      *way = w;
      return true;
    }
  return false;
}

// The children of process pid, of all its threads.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  ::closedir(dir);
  return children;
}

// Processor time process pid has used, in seconds; -1 when it cannot be read.
inline double CpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Host side: waits until a child of this process has used `seconds` of processor time (a helper
// at work: starting and waiting cost far less); false after `limit`.
inline bool WaitForChildAtWork(double seconds, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (pid_t child : ChildrenOf(::getpid()))
      if (CpuSecondsOf(child) >= seconds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A write through a null pointer, unchecked by the sanitizers: a real fault.
__attribute__((no_sanitize("undefined", "address"), noinline)) inline void CrashHere() {
  *static_cast<volatile int*>(nullptr) = 1;
}

// Host side: the children's ids on one line of stdout, then the end: exit(0) with whatever runs on
// other threads still running, SIGKILL, or a crash (SIGSEGV, no handler of anyone's).
[[noreturn]] inline void EndHost(HostEnd way) {
  for (pid_t child : ChildrenOf(::getpid())) std::printf("%d ", static_cast<int>(child));
  std::printf("\n");
  std::fflush(stdout);
  if (way == HostEnd::exit) std::exit(0);
  if (way == HostEnd::kill) ::kill(::getpid(), SIGKILL);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGSEGV, &standard, nullptr);
  CrashHere();
  std::abort();
}

// Test side: how long a helper may outlive its host, at most: a second is the aim, and half as
// much again leaves room for a machine loaded to twice its cores.
inline constexpr std::chrono::milliseconds kHelperOutlivesHostAtMost{1500};

// Test side: one helper of the host, after the host's end.
struct HelperAfterHost {
  pid_t pid = -1;
  bool ended = false;  // within the limit
  double seconds = 0;  // from the host's end to its own (0: it had ended before)
};

// Test side: runs the host program (arguments[0]) with its stdout on a pipe, reads the helpers'
// ids it tells before it ends, and follows each for up to `limit` past the host's end; one still
// there then is killed. This process becomes a subreaper, so the orphaned helpers are reaped here.
// Empty, with *error set, when the host told no helper.
inline std::vector<HelperAfterHost> HelpersAfterHost(const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds limit, std::string* error) {
  using Clock = std::chrono::steady_clock;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<std::string> argv_texts = arguments, env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  // Its leak check at exit would only delay the host's end.
  for (std::string& e : env_texts)
    if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":detect_leaks=0";
  std::vector<char*> argv, envp;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return {};
  }
  const pid_t host = ::fork();
  if (host == 0) {
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string told;
  char buffer[256];
  pollfd p{out[0], POLLIN, 0};
  while (told.find('\n') == std::string::npos && ::poll(&p, 1, 120000) > 0) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    told.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  std::vector<HelperAfterHost> helpers;
  std::vector<int> pidfds;
  std::istringstream ids(told);
  for (int id; ids >> id;) {
    helpers.push_back({static_cast<pid_t>(id), false, 0});
    pidfds.push_back(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
  }
  int status = 0;
  if (::waitpid(host, &status, 0) != host) ::kill(host, SIGKILL);
  const Clock::time_point host_end = Clock::now();
  for (size_t i = 0; i < helpers.size(); ++i) {
    if (pidfds[i] < 0) {  // gone before it could be followed
      helpers[i].ended = true;
      continue;
    }
    pollfd ended{pidfds[i], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(host_end + limit - Clock::now());
    helpers[i].ended = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0;
    helpers[i].seconds = std::chrono::duration<double>(Clock::now() - host_end).count();
    if (!helpers[i].ended) ::syscall(SYS_pidfd_send_signal, pidfds[i], SIGKILL, nullptr, 0U);
    // An orphan of the host's is ours to reap now (one reparented elsewhere is not).
    ::waitid(P_PIDFD, static_cast<id_t>(pidfds[i]), nullptr, WEXITED);
    ::close(pidfds[i]);
  }
  if (helpers.empty()) *error = "the host told no helper: \"" + told + "\"";
  return helpers;
}

}  // namespace platform::testing
