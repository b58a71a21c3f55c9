#include "viewer/app/process_identity.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "viewer/loader/ipc.h"

namespace vorn {

std::optional<uint64_t> process_start_time(uint32_t process_id, const std::string& proc_root) {
  if (process_id == 0) return std::nullopt;
  std::ifstream in(proc_root + "/" + std::to_string(process_id) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The name in parentheses may hold spaces and ')': fields count from the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 (state) is the first after the name; the start time is field 22.
  for (int i = 3; i < 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

ProcessIdentity identify_process(uint32_t process_id, const std::string& proc_root) {
  return {process_id, process_start_time(process_id, proc_root).value_or(0)};
}

namespace {

bool same_process(const ProcessIdentity& chosen, const std::string& proc_root) {
  const auto now = process_start_time(chosen.process_id, proc_root);
  return now && (chosen.start_time == 0 || *now == chosen.start_time);
}

}  // namespace

DataTransferPtr open_chosen_process(const ProcessIdentity& chosen, loader::ErrorBox error_box,
                                    const std::string& proc_root) {
  // A process that is no longer the one the user chose reads nothing and says so once.
  if (!same_process(chosen, proc_root)) return loader::IPC::unreadable(chosen.process_id, ESRCH, std::move(error_box));
  DataTransferPtr source = loader::IPC::open(chosen.process_id, error_box);
  // The id could have changed hands between the check and the open; the open handle stays
  // with whatever it opened, so check once more after it.
  if (!same_process(chosen, proc_root)) return loader::IPC::unreadable(chosen.process_id, ESRCH, std::move(error_box));
  return source;
}

}  // namespace vorn
