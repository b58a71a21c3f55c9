// What this process holds that a library it loaded may have started: threads, child processes
// (zombies too) and descriptors, for tests that load a library, use it and unload it again.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

namespace platform::testing {

// Entries of a folder of /proc but . and ..; -1 when it cannot be read.
inline int CountEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

inline int CountChildren() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  const pid_t self = ::getpid();
  int n = 0;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;  // ended meanwhile
    // The name may hold spaces and parentheses: the fields after it follow the last ')'.
    const size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == self)
      ++n;
  }
  ::closedir(proc);
  return n;
}

struct Held {
  int threads, children, descriptors;
  bool operator==(const Held&) const = default;
  std::string text() const {
    return std::to_string(threads) + " threads, " + std::to_string(children) + " children, " +
           std::to_string(descriptors) + " descriptors";
  }
};
inline void PrintTo(const Held& h, std::ostream* out) { *out << h.text(); }

// The descriptor that reads /proc/self/fd is not counted.
inline Held HeldNow() { return {CountEntries("/proc/self/task"), CountChildren(), CountEntries("/proc/self/fd") - 1}; }

// Whether the library at path is no longer mapped in this process.
inline bool Unloaded(const char* path) {
  void* still = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (still == nullptr) return true;
  ::dlclose(still);
  return false;
}

}  // namespace platform::testing
