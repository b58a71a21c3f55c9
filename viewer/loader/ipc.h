// Planes read from another process's memory.
#pragma once

#include <cstdint>

#include "platform/process/process_memory.h"
#include "viewer/loader/data_transfer.h"

namespace loader {

class IPC final : public IDataTransfer {
 public:
  // Opens the process for reading. A process that cannot be opened still gives a source: its
  // first load tells the user why, once, and every load returns 0.
  static DataTransferPtr open(uint32_t process_id, ErrorBox error_box);
  // A source for a process that must not be read (it is gone, or its id now names another):
  // it reads nothing and its first load tells the user, with error, as a failed open would.
  static DataTransferPtr unreadable(uint32_t process_id, int error, ErrorBox error_box);

  // A short read is shown to the user once per call and returns the bytes read.
  int64_t load(uint64_t source_address, void* destination, int64_t size) override;
  int release() override;

  uint32_t process_id() const { return process_id_; }
  bool is_open() const { return process_.is_open(); }

 private:
  IPC() = default;
  ~IPC() = default;
  void report(uint64_t address, int64_t size, int64_t read, int error) const;

  ErrorBox error_box_;
  platform::ProcessMemory process_;
  uint32_t process_id_ = 0;
  int open_error_ = 0;
  bool open_error_shown_ = false;
};

}  // namespace loader
