// A child process holding a 64 x 48 gray plane (dark left half, bright right half) for the
// display tests that read another process's memory as a user would.
#pragma once

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

class GrayChild {
 public:
  static constexpr int kWidth = 64, kHeight = 48;
  GrayChild() {
    void* p = ::mmap(nullptr, kWidth * kHeight, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    const std::vector<uint8_t> plane = bytes();
    std::copy(plane.begin(), plane.end(), static_cast<uint8_t*>(p));
    address_ = reinterpret_cast<uint64_t>(p);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      // The viewer is no ancestor of this child: let it read where ptrace is restricted.
      ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
      ::alarm(120);
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
    // Only the child holds the plane: a read of this process at that address fails, so
    // choosing the parent by mistake never passes for the child.
    ::munmap(p, kWidth * kHeight);
  }
  ~GrayChild() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  GrayChild(const GrayChild&) = delete;
  GrayChild& operator=(const GrayChild&) = delete;
  pid_t pid() const { return pid_; }
  uint64_t address() const { return address_; }
  // How its entry in the process submenu ends ("<name> : <pid>").
  std::string menu_label_end() const { return " : " + std::to_string(pid_); }
  static std::vector<uint8_t> bytes() {
    std::vector<uint8_t> plane(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) plane[y * kWidth + x] = x < kWidth / 2 ? 30 : 220;
    return plane;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  uint64_t address_ = 0;
};
