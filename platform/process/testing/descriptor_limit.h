// A process at its descriptor limit, for the tests of what a host in that state is told: every
// descriptor it may open is taken but `free`, until this goes.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace platform::testing {

class DescriptorsLeftFree {
 public:
  explicit DescriptorsLeftFree(size_t free) {
    ::getrlimit(RLIMIT_NOFILE, &was_);
    // A limit just above what is open keeps the filling short.
    int highest = 2;
    for (int fd = 3; fd < 4096; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
    rlimit lowered = was_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1 + 64;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (int fd; ok_ && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    ok_ = ok_ && taken_.size() >= free;
    for (size_t i = 0; ok_ && i < free; ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsLeftFree() { release(); }
  DescriptorsLeftFree(const DescriptorsLeftFree&) = delete;
  DescriptorsLeftFree& operator=(const DescriptorsLeftFree&) = delete;

  bool ok() const { return ok_; }
  // Every descriptor free again, and the limit as it was.
  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &was_);
  }

 private:
  rlimit was_{};
  std::vector<int> taken_;
  bool ok_ = false;
};

}  // namespace platform::testing
