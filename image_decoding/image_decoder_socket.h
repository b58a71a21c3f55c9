// One record a message over the SOCK_SEQPACKET socket between a holder and its decoder, with
// at most two descriptors passed beside it.
#pragma once

#include <sys/types.h>

#include <unistd.h>

#include <cstddef>
#include <utility>

namespace vorn::decoder {

inline constexpr size_t kMaxPassedFds = 2;

// Owns one descriptor (a socket end, a passed file, a memfd) and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// True when the whole record (and the descriptors that are >= 0) went out.
bool SendRecord(int socket, const void* record, size_t size, int fd, int second_fd = -1);

// The size of the message received (0 at the end of the stream, -1 on an error, or when the
// message or its descriptors did not fit). fds[0..count) are the descriptors passed beside it
// (close-on-exec), -1 where none came; any further descriptors are closed.
ssize_t ReceiveRecord(int socket, void* record, size_t size, int* fds, size_t count);

}  // namespace vorn::decoder
