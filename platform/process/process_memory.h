// Another process opened by id, and reads of its memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// An open process. Holds a pidfd, so it stays bound to the process it was opened on: once that
// process has ended, reads fail even if its id has been given to a new process.
class ProcessMemory {
 public:
  ProcessMemory() = default;
  ~ProcessMemory();
  ProcessMemory(ProcessMemory&& other) noexcept;
  ProcessMemory& operator=(ProcessMemory&& other) noexcept;
  ProcessMemory(const ProcessMemory&) = delete;
  ProcessMemory& operator=(const ProcessMemory&) = delete;

  // Opens pid for reading. The kernel's ptrace access rules decide; nothing is raised here.
  // On failure the result is closed and *error (if given) holds the errno value.
  static ProcessMemory Open(pid_t pid, int* error);

  bool is_open() const { return pidfd_ >= 0; }
  pid_t pid() const { return pid_; }

  // True while the process has not ended.
  bool alive() const;

  struct ReadResult {
    size_t bytes;  // the readable prefix of the request that was copied
    int error;     // 0 when every byte was read, else the errno value that stopped the read
  };
  // Copies up to size bytes at address into destination; stops at the first unreadable page.
  ReadResult Read(uint64_t address, void* destination, size_t size) const;

 private:
  ProcessMemory(int pidfd, pid_t pid) : pidfd_(pidfd), pid_(pid) {}
  void close();

  int pidfd_ = -1;
  pid_t pid_ = 0;
};

}  // namespace platform
