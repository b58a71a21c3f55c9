/*
 * Locates the running program through the /proc/self/exe link. Derives its folder from that path,
 * and joins relative paths to that folder instead of the working directory.
 */
#include "executable_path.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string ExecutableFile() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    // readlink writes no terminator and returns the length; a result that fills the whole buffer
    // may be cut, so the buffer doubles and the read repeats.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDirectory() {
  std::string file = ExecutableFile();
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  // A program at "/prog" has its slash at 0, which gives "/" rather than an empty folder.
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

std::string ResolveBesideExecutable(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string dir = ExecutableDirectory();
  // Never fall back on the working directory.
  if (dir.empty()) return {};
  // The separator is added unless the folder already ends in one, as "/" does, so "/" and "x" give
  // "/x".
  if (dir.back() != '/') dir += '/';
  dir.append(path);
  return dir;
}

}  // namespace platform
