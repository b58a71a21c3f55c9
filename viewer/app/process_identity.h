// A chosen process is known by its id and its start time: ids are reused, so a process
// that has ended and given its id to another program must not be read in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/loader/data_transfer.h"

namespace vorn {

struct ProcessIdentity {
  uint32_t process_id = 0;
  uint64_t start_time = 0;  // clock ticks after boot; 0 when it could not be read
};

// The start time of a running process (field 22 of /proc/<pid>/stat), or nullopt when no
// such process runs.
std::optional<uint64_t> process_start_time(uint32_t process_id, const std::string& proc_root = "/proc");

ProcessIdentity identify_process(uint32_t process_id, const std::string& proc_root = "/proc");

// Opens the chosen process for reading. When it has ended, or its id now names another
// process, the source reads nothing and its first load shows the same message as any
// process that cannot be opened.
DataTransferPtr open_chosen_process(const ProcessIdentity& chosen, loader::ErrorBox error_box,
                                    const std::string& proc_root = "/proc");

}  // namespace vorn
