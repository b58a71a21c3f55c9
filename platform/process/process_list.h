// The processes the user may pick from, with the account each runs under.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
  uint32_t process_id;
  std::string name;  // executable name
};

// Service accounts whose processes are never listed (compared without regard to case).
inline constexpr std::string_view kServiceAccounts[] = {"NETWORK SERVICE", "SYSTEM", "LOCAL SERVICE", "UpdatusUser"};
bool IsServiceAccount(std::string_view account);

// Appends, in /proc order, every process whose account can be looked up and is not a service
// account; writes one "AccName:..., DomainName:..., " line per listed process to the debugger
// output. Kernel threads have no memory to read and are left out.
void EnumUserProcesses(std::vector<ProcessEntry>& out);

// The same over another /proc tree and account lookup.
using AccountLookup = std::function<std::optional<std::string>(uid_t)>;
void EnumUserProcesses(std::vector<ProcessEntry>& out, const std::string& proc_root, const AccountLookup& lookup);

// Account name of a user id from the password database.
std::optional<std::string> AccountName(uid_t uid);

}  // namespace platform
