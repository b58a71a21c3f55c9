/*
 * Reads planes out of another process's memory through platform::ProcessMemory. A failed open does
 * not fail the source: open keeps the error, and unreadable builds the same state directly. The
 * first load of such a source shows that error through the error box, and later loads only zero
 * the buffer. A short read on an open process is zero-filled and shown on every load that has one.
 */
#include "viewer/loader/ipc.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/process/error_text.h"

namespace loader {

DataTransferPtr IPC::open(uint32_t process_id, ErrorBox error_box) {
  auto* source = new IPC();
  source->error_box_ = std::move(error_box);
  source->process_id_ = process_id;
  // Ids beyond the kernel's range name no process.
  const pid_t pid = process_id <= 0x3fffffff ? static_cast<pid_t>(process_id) : 0;
  source->process_ = platform::ProcessMemory::Open(pid, &source->open_error_);
  return hold_data_transfer(source);
}

DataTransferPtr IPC::unreadable(uint32_t process_id, int error, ErrorBox error_box) {
  auto* source = new IPC();
  source->error_box_ = std::move(error_box);
  source->process_id_ = process_id;
  source->open_error_ = error;
  return hold_data_transfer(source);
}

int IPC::release() {
  delete this;
  return 0;
}

void IPC::report(uint64_t address, int64_t size, int64_t read, int error) const {
  // Without an error box nothing is shown.
  if (!error_box_) return;
  char caption[260];
  std::snprintf(caption, sizeof caption, "Reading from Process[%d]", static_cast<int>(process_id_));
  const std::string reason = platform::ErrorText(error);
  std::vector<char> text(26000);
  std::snprintf(text.data(), text.size(),
                "request[addr: 0x%016" PRIX64 ", size: %" PRId64 "]\r\nreturn[%" PRId64 "]\r\nerror_code[%d]\r\n%s\r\n",
                address, size, read, error, reason.c_str());
  error_box_(caption, text.data());
}

int64_t IPC::load(uint64_t source_address, void* destination, int64_t size) {
  if (size <= 0 || destination == nullptr) return 0;
  auto* out = static_cast<unsigned char*>(destination);
  if (!process_.is_open()) {
    std::memset(out, 0, static_cast<size_t>(size));
    if (!open_error_shown_) {
      open_error_shown_ = true;
      report(source_address, size, 0, open_error_);
    }
    return 0;
  }
  const auto result = process_.Read(source_address, out, static_cast<size_t>(size));
  const auto read = static_cast<int64_t>(result.bytes);
  // Example: asking for 4096 bytes and reading 1000 zeroes bytes 1000 to 4095, shows the error and
  // returns 1000.
  if (read < size) {
    // Nothing stale may pass for process memory.
    std::memset(out + read, 0, static_cast<size_t>(size - read));
    report(source_address, size, read, result.error);
  }
  return read;
}

}  // namespace loader
