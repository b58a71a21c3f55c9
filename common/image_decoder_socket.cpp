/*
 * Sends and receives one record per sendmsg or recvmsg call, with at most one descriptor carried
 * beside it as SCM_RIGHTS ancillary data. SendRecord attaches the control message only when fd is
 * non-negative. ReceiveRecord keeps the first descriptor it finds and closes any others, and it
 * drops the whole message when the kernel reports truncation. Both functions retry a call that a
 * signal interrupted.
 */
#include "image_decoder_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::decoder {

namespace {
// Room for a few descriptors, so that extra ones sent by a misbehaving peer are seen and closed.
constexpr size_t kControlFds = 4;
}  // namespace

bool SendRecord(int socket, const void* record, size_t size, int fd) {
  iovec iov{const_cast<void*>(record), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // The buffer is aligned because CMSG_FIRSTHDR and CMSG_DATA treat its start as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE that
    // would end the process.
    sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A short count is reported as failure, just like an error.
  return sent == static_cast<ssize_t>(size);
}

ssize_t ReceiveRecord(int socket, void* record, size_t size, int* fd) {
  *fd = -1;
  iovec iov{record, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(kControlFds * sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // MSG_CMSG_CLOEXEC sets close-on-exec on the received descriptors as they arrive, so there is
    // no moment when a fork and exec could inherit them.
    got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The payload is cmsg_len less the header, counted in ints: a cmsg_len of CMSG_LEN(8) gives
    // two descriptors.
    const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (*fd < 0) {
        *fd = received;
      } else {
        ::close(received);
      }
    }
  }
  // MSG_TRUNC means the record was longer than size, and MSG_CTRUNC means the kernel dropped
  // descriptors. In either case the kept descriptor is closed as well, so the caller gets nothing.
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
    return -1;
  }
  return got;
}

}  // namespace vorn::decoder
