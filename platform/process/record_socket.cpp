#include "record_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace platform {

namespace {
// Room for more descriptors than are ever sent, so that extra ones from a misbehaving peer are
// seen and closed.
constexpr size_t kControlFds = kMaxPassedFds + 2;
}  // namespace

bool SendRecord(int socket, const void* record, size_t size, int fd, int second_fd) {
  iovec iov{const_cast<void*>(record), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassedFds * sizeof(int))] = {};
  int fds[kMaxPassedFds];
  size_t n = 0;
  for (int f : {fd, second_fd})
    if (f >= 0) fds[n++] = f;
  if (n > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(n * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(n * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, n * sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

ssize_t ReceiveRecord(int socket, void* record, size_t size, int* fds, size_t count) {
  for (size_t i = 0; i < count; ++i) fds[i] = -1;
  size_t taken = 0, extra = 0;
  iovec iov{record, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(kControlFds * sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (taken < count) {
        fds[taken++] = received;
      } else {
        ::close(received);
        ++extra;
      }
    }
  }
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    for (size_t i = 0; i < count; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
      fds[i] = -1;
    }
    // The kernel cuts the descriptors short, with room left for them, only where it could not
    // install one here: this process is at its descriptor limit, and the peer said nothing wrong.
    const bool no_descriptor_free = (msg.msg_flags & MSG_TRUNC) == 0 && taken + extra < kControlFds;
    errno = no_descriptor_free ? EMFILE : EMSGSIZE;
    return -1;
  }
  return got;
}

}  // namespace platform
