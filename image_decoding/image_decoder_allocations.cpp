#include "image_decoder_allocations.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image_decoder_protocol.h"

// glibc's own allocator, under the names it exports for those that wrap it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}

namespace vorn::decoder {

namespace {

std::atomic<bool> refused{false};
std::atomic<int> report_socket{-1};
// Built before any allocation can fail: a refused allocation has no memory to build it in.
Reply note{};

void* checked(void* p, size_t size) {
  if (p == nullptr && size != 0 && !refused.exchange(true)) {
    const int socket = report_socket.load();
    if (socket >= 0) ::send(socket, &note, sizeof note, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return p;
}

}  // namespace

void WatchAllocations(int socket) {
  note.magic = kMagic;
  note.version = kVersion;
  note.kind = ReplyKind::out_of_memory;
  refused.store(false);
  report_socket.store(socket);
}

bool AllocationRefused() { return refused.load(); }

uint64_t AddressSpaceBytes() {
  // statm's first field: the pages of all mappings, which RLIMIT_AS counts.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void WarmHeap(size_t bytes) {
  // A block of `bytes` comes from the heap only below the mapping threshold (at it, it is a
  // mapping of its own, gone when freed); freeing it leaves the heap as large.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * bytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * bytes));
  // A byte a page, through a volatile pointer so that no compiler drops writes to memory freed
  // straight after.
  if (void* warm = std::malloc(bytes)) {
    volatile char* at = static_cast<char*>(warm);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < bytes; i += page) at[i] = 1;
    std::free(warm);
  }
}

}  // namespace vorn::decoder

using vorn::decoder::checked;

extern "C" {

void* malloc(size_t size) { return checked(__libc_malloc(size), size); }
void free(void* p) { __libc_free(p); }
void* calloc(size_t count, size_t size) { return checked(__libc_calloc(count, size), count != 0 && size != 0); }
void* realloc(void* p, size_t size) { return checked(__libc_realloc(p, size), size); }
void* memalign(size_t alignment, size_t size) { return checked(__libc_memalign(alignment, size), size); }
void* aligned_alloc(size_t alignment, size_t size) { return checked(__libc_memalign(alignment, size), size); }
void* valloc(size_t size) { return checked(__libc_valloc(size), size); }
void* pvalloc(size_t size) { return checked(__libc_pvalloc(size), size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = checked(__libc_memalign(alignment, size), size);
  if (p == nullptr && size != 0) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
