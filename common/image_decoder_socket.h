// One record a message over the SOCK_SEQPACKET socket between a holder and its decoder, with
// at most one descriptor passed beside it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vorn::decoder {

// True when the whole record (and the descriptor, when fd >= 0) went out.
bool SendRecord(int socket, const void* record, size_t size, int fd);

// The size of the message received (0 at the end of the stream, -1 on an error, or when the
// message or its descriptors did not fit). *fd is a descriptor passed beside it (close-on-exec),
// or -1; any further descriptors are closed.
ssize_t ReceiveRecord(int socket, void* record, size_t size, int* fd);

}  // namespace vorn::decoder
