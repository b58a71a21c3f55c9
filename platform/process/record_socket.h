// One record a message over a SOCK_SEQPACKET socket between a program and a helper of its own,
// with at most two descriptors passed beside it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

inline constexpr size_t kMaxPassedFds = 2;

// True when the whole record (and the descriptors that are >= 0) went out.
bool SendRecord(int socket, const void* record, size_t size, int fd, int second_fd = -1);

// The size of the message received (0 at the end of the stream, -1 on an error, or when the
// message or its descriptors did not fit: errno is then EMSGSIZE, so that a peer that went away
// (ECONNRESET) is told from one that said too much, or EMFILE when the descriptors passed could
// not be taken in for want of a free one here, the message having come whole). fds[0..count) are
// the descriptors passed beside it (close-on-exec), -1 where none came; any further descriptors
// are closed. A message cut short is dropped whole, descriptors and all.
ssize_t ReceiveRecord(int socket, void* record, size_t size, int* fds, size_t count);

}  // namespace platform
