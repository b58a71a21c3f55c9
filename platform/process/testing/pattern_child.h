// Test helper: a forked child holding a known byte pattern followed by an unmapped page.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace platform::testing {

class PatternChild {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kReadable = 2 * kPage;

  static unsigned char byte_at(size_t i) { return static_cast<unsigned char>(i * 7 + 3); }

  PatternChild() {
    // Laid out before the fork, so the child holds the same bytes at the same address.
    void* p = ::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    auto* bytes = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < kReadable; ++i) bytes[i] = byte_at(i);
    ::munmap(bytes + kReadable, kPage);
    address_ = reinterpret_cast<uintptr_t>(p);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      ::alarm(120);  // never outlive a stuck test
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
    ::munmap(p, kReadable);
  }

  ~PatternChild() { finish(); }
  PatternChild(const PatternChild&) = delete;
  PatternChild& operator=(const PatternChild&) = delete;

  bool ok() const { return pid_ > 0 && address_ != 0; }
  pid_t pid() const { return pid_; }
  uint64_t address() const { return address_; }

  // Lets the child exit and reaps it.
  void finish() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      reaped_ = pid_;
      pid_ = -1;
    }
  }
  pid_t reaped_pid() const { return reaped_; }

 private:
  uint64_t address_ = 0;
  pid_t pid_ = -1;
  pid_t reaped_ = -1;
  int release_ = -1;
};

}  // namespace platform::testing
