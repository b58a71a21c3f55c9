// What tests see of the decoder processes a holder starts: the children of this process that
// run the decoder program, which file one has open, what they read, and how much memory they took.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "image_decoder_client.h"

namespace fixture {

struct DecoderProcess {
  pid_t pid;
  char state;  // as in /proc/<pid>/stat: 'Z' for a zombie
};

// Children of this process whose command is the decoder program (zombies included), once the
// decoders that served their requests are reaped, as the pool does soon after each.
inline std::vector<DecoderProcess> DecoderChildren() {
  vorn::decoder::WaitForEndedDecoders(std::chrono::seconds(10));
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

// Bytes the process has read so far (rchar: read and pread, not its socket); -1 when unknown.
inline long long ReadBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rchar:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

// Whether the process is blocked in recvmsg, as a decoder waiting for its next file is.
inline bool WaitsForARequest(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == 47;  // recvmsg on x86-64
}

// The decoder children and what each has read so far, once every one of them waits for a file
// (a decoder still starting reads its libraries); empty when they do not settle within seconds.
inline std::map<pid_t, long long> SettledDecoderReads() {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::map<pid_t, long long> reads;
    bool settled = true;
    for (const DecoderProcess& p : DecoderChildren()) {
      settled = settled && p.state != 'Z' && WaitsForARequest(p.pid);
      reads[p.pid] = ReadBytes(p.pid);
    }
    if (settled) return reads;
    ::usleep(5000);
  }
  return {};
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

// Writes bytes over the start of the file at path, in place, and puts its size and modification
// time back, as `touch -r` does (or a file system of coarse times): only its change time tells,
// and that moves on the clock's next tick at the latest. False when the file cannot be written.
inline bool RewriteInPlaceKeepingSizeAndTime(const std::string& path, const std::string& bytes) {
  struct stat was {};
  if (::stat(path.c_str(), &was) != 0) return false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    const timespec times[2] = {was.st_atim, was.st_mtim};
    const bool put_back = ::futimens(fd, times) == 0;
    struct stat now {};
    const bool read = ::fstat(fd, &now) == 0;
    ::close(fd);
    if (!written || !put_back || !read || now.st_size != was.st_size) return false;
    if (now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace fixture
