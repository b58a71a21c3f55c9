#include "process_memory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace platform {
namespace {

constexpr uint64_t kPage = 4096;
constexpr size_t kIovBatch = 1024;  // IOV_MAX
// The kernel copies at most this much per call (MAX_RW_COUNT), whatever the request.
constexpr size_t kWholeCallLimit = size_t{1} << 30;

// Reads one batch of page-aligned pieces; the kernel never splits one piece, so a short
// count ends exactly at the first unreadable page. *covered is the part of size the batch asked.
ssize_t read_pieces(pid_t pid, uint64_t address, unsigned char* out, size_t size, size_t* covered) {
  iovec remote[kIovBatch];
  size_t n = 0;
  uint64_t at = address;
  size_t left = size;
  while (left > 0 && n < kIovBatch) {
    const uint64_t to_boundary = kPage - (at % kPage);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(to_boundary, left));
    remote[n].iov_base = reinterpret_cast<void*>(static_cast<uintptr_t>(at));
    remote[n].iov_len = piece;
    ++n;
    at += piece;
    left -= piece;
  }
  *covered = size - left;
  iovec local{out, *covered};
  return ::process_vm_readv(pid, &local, 1, remote, n, 0);
}

}  // namespace

ProcessMemory::~ProcessMemory() { close(); }

ProcessMemory::ProcessMemory(ProcessMemory&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), pid_(std::exchange(other.pid_, 0)) {}

ProcessMemory& ProcessMemory::operator=(ProcessMemory&& other) noexcept {
  if (this != &other) {
    close();
    pidfd_ = std::exchange(other.pidfd_, -1);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

void ProcessMemory::close() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = 0;
}

ProcessMemory ProcessMemory::Open(pid_t pid, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return ProcessMemory();
  };
  if (pid <= 0) return fail(ESRCH);
  // Raw call: this glibc's pidfd header lacks C linkage for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return fail(errno);
  ProcessMemory process(fd, pid);

  // Opening the memory file runs the same ptrace check as the reads, so a process the user
  // may not read is refused here rather than at the first plane.
  const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
  const int mem_fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (mem_fd < 0) return fail(errno);
  ::close(mem_fd);
  // Still alive after the check: the id named the process the pidfd holds all along.
  if (!process.alive()) return fail(ESRCH);
  if (error) *error = 0;
  return process;
}

bool ProcessMemory::alive() const {
  if (pidfd_ < 0) return false;
  pollfd p{pidfd_, POLLIN, 0};
  // A pidfd becomes readable when its process ends.
  return ::poll(&p, 1, 0) == 0;
}

ProcessMemory::ReadResult ProcessMemory::Read(uint64_t address, void* destination, size_t size) const {
  if (!is_open()) return {0, EBADF};
  if (size == 0) return {0, 0};
  if (!alive()) return {0, ESRCH};
  // Requests that run past the end of the address space stop at its end.
  const uint64_t room = ~address + 1;  // bytes from address up to 2^64 (0 means all of it)
  const bool clipped = room != 0 && size > room;
  const size_t want = clipped ? static_cast<size_t>(room) : size;

  auto* out = static_cast<unsigned char*>(destination);
  size_t done = 0;
  int error = 0;
  // One call for the whole range is the common case; only a short or failed read falls back
  // to page pieces, which find exactly where the readable prefix ends.
  while (done < want) {
    const size_t asked = std::min(want - done, kWholeCallLimit);
    iovec local{out + done, asked};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address + done)), asked};
    const ssize_t got = ::process_vm_readv(pid_, &local, 1, &remote, 1, 0);
    if (got > 0) done += static_cast<size_t>(got);
    if (got < 0 || static_cast<size_t>(got) < asked) break;
  }
  while (done < want) {
    size_t asked = 0;
    const ssize_t got = read_pieces(pid_, address + done, out + done, want - done, &asked);
    if (got < 0) {
      error = errno;
      break;
    }
    done += static_cast<size_t>(got);
    if (got == 0) {
      error = EFAULT;
      break;
    }
    if (static_cast<size_t>(got) < asked) {
      // Ask for the first missing byte alone to learn why the read stopped.
      unsigned char probe;
      size_t one = 0;
      error = read_pieces(pid_, address + done, &probe, 1, &one) < 0 ? errno : EFAULT;
      break;
    }
  }
  if (error == 0 && clipped) error = EFAULT;
  // The id may have been reused during the read: trust the bytes only if the process we hold
  // was still running after it.
  if (!alive()) return {0, ESRCH};
  return {done, error};
}

}  // namespace platform
