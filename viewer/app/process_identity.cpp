#include "viewer/app/process_identity.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/process/error_text.h"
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

// A process that is no longer the one the user chose: tells the user once, reads nothing.
class GoneProcess final : public IDataTransfer {
 public:
  GoneProcess(uint32_t process_id, loader::ErrorBox error_box)
      : process_id_(process_id), error_box_(std::move(error_box)) {}

  int64_t load(uint64_t source_address, void* destination, int64_t size) override {
    if (size <= 0 || destination == nullptr) return 0;
    std::memset(destination, 0, static_cast<size_t>(size));
    if (!shown_ && error_box_) {
      shown_ = true;
      char caption[260];
      std::snprintf(caption, sizeof caption, "Reading from Process[%d]", static_cast<int>(process_id_));
      const std::string reason = platform::ErrorText(ESRCH);
      std::vector<char> text(26000);
      std::snprintf(text.data(), text.size(),
                    "request[addr: 0x%016" PRIX64 ", size: %" PRId64 "]\r\nreturn[0]\r\nerror_code[%d]\r\n%s\r\n",
                    source_address, size, ESRCH, reason.c_str());
      error_box_(caption, text.data());
    }
    return 0;
  }
  int release() override {
    delete this;
    return 0;
  }

 private:
  ~GoneProcess() = default;
  uint32_t process_id_;
  loader::ErrorBox error_box_;
  bool shown_ = false;
};

bool same_process(const ProcessIdentity& chosen, const std::string& proc_root) {
  const auto now = process_start_time(chosen.process_id, proc_root);
  return now && (chosen.start_time == 0 || *now == chosen.start_time);
}

}  // namespace

DataTransferPtr open_chosen_process(const ProcessIdentity& chosen, loader::ErrorBox error_box,
                                    const std::string& proc_root) {
  if (!same_process(chosen, proc_root)) return hold_data_transfer(new GoneProcess(chosen.process_id, std::move(error_box)));
  DataTransferPtr source = loader::IPC::open(chosen.process_id, error_box);
  // The id could have changed hands between the check and the open; the open handle stays
  // with whatever it opened, so check once more after it.
  if (!same_process(chosen, proc_root)) return hold_data_transfer(new GoneProcess(chosen.process_id, std::move(error_box)));
  return source;
}

}  // namespace vorn
