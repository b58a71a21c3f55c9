// What tests see of the decoder processes a holder starts: the children of this process that
// run the decoder program, which file one has open, and how much memory they took.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

struct DecoderProcess {
  pid_t pid;
  char state;  // as in /proc/<pid>/stat: 'Z' for a zombie
};

// Children of this process whose command is the decoder program (zombies included).
inline std::vector<DecoderProcess> DecoderChildren() {
  std::vector<DecoderProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    // The kernel keeps the first 15 characters of the name.
    if (ppid == ::getpid() && std::string("vorn_image_decoder").rfind(comm, 0) == 0 && comm.size() >= 15)
      found.push_back({pid, state});
  }
  ::closedir(proc);
  return found;
}

// Whether the process has the file at path (a canonical path) open.
inline bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool held = false;
  while (dirent* entry = ::readdir(fds)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && path == std::string(target, static_cast<size_t>(n))) held = true;
  }
  ::closedir(fds);
  return held;
}

// The highest resident size of any child reaped so far (and of the children they reaped).
inline long long ReapedChildrenPeakBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// This process's own highest resident size (VmHWM).
inline long long OwnPeakBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return -1;
}

}  // namespace fixture
