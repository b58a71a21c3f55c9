/*
 * Lists user processes by walking a /proc-style tree. Each all-digit entry is read for its
 * effective uid and its kernel-thread flag; the uid is then mapped to an account name through the
 * given lookup. Entries whose account is unknown, empty or a service account, and those with no
 * executable name, are skipped. The rest are appended to out in directory order, with the
 * executable name from the exe link or else from comm. The host name is read once per walk and
 * printed beside each listed account; the default lookup uses the password database.
 */
#include "process_list.h"

#include <dirent.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/debug_output.h"

namespace platform {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

std::optional<pid_t> parse_pid(const char* name) {
  // A first character of 1–9 rejects "0", leading zeros, and non-pid entries such as "self".
  if (*name < '1' || *name > '9') return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(name, &end, 10);
  // The whole name must be digits: "1234" gives 1234, "12a" is rejected.
  if (*end != '\0' || v <= 0 || v > 0x3fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Effective user id from the "Uid:" line of status (real, effective, saved, filesystem).
std::optional<uid_t> effective_uid(const std::string& dir) {
  std::ifstream in(dir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Only the first "Uid:" line counts; its second number is the effective id, e.g. "Uid: 1000
    // 1001 1001 1001" gives 1001.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (fields >> real >> effective) return static_cast<uid_t>(effective);
    return std::nullopt;
  }
  return std::nullopt;
}

// Name and flags from stat; the name sits in parentheses and may hold blanks or parentheses.
bool is_kernel_thread(const std::string& dir) {
  const std::string stat = read_first_line(dir + "/stat");
  // rfind finds the last ')', so a name holding ')' or blanks does not shift the fields that
  // follow.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string state, ppid, pgrp, session, tty, tpgid;
  unsigned long flags = 0;
  // After the name come state, ppid, pgrp, session, tty_nr and tpgid, then flags. A stat that
  // cannot be parsed counts as not a kernel thread.
  if (!(rest >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags)) return false;
  return (flags & kKernelThreadFlag) != 0;
}

// The executable's file name; the short command name where the link is not readable.
std::string executable_name(const std::string& dir) {
  char target[4096];
  // readlink does not add a NUL; one byte is kept back and n gives the length.
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // A deleted executable's link ends in " (deleted)": "/usr/bin/foo (deleted)" becomes "foo".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!base.empty()) return base;
  }
  // Used when the link is unreadable or ends in '/'; getline drops comm's trailing newline.
  return read_first_line(dir + "/comm");
}

std::string host_name() {
  char buffer[256] = {};
  // The zeroed buffer and the one byte held back keep the name NUL-terminated even if truncated;
  // failure gives empty.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  return buffer;
}

}  // namespace

bool IsServiceAccount(std::string_view account) {
  for (std::string_view service : kServiceAccounts) {
    // Equal sizes and a case-blind compare make an exact match: "system" matches "SYSTEM",
    // "SYSTEMD" does not.
    if (service.size() == account.size() &&
        ::strncasecmp(service.data(), account.data(), account.size()) == 0)
      return true;
  }
  return false;
}

std::optional<std::string> AccountName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no set limit, so a fixed size is used then.
  if (size <= 0) size = 16384;
  auto buffer = std::make_unique<char[]>(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when no entry exists; that and any error both give
  // nullopt.
  if (::getpwuid_r(uid, &entry, buffer.get(), static_cast<size_t>(size), &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::string(found->pw_name);
}

void EnumUserProcesses(std::vector<ProcessEntry>& out, const std::string& proc_root, const AccountLookup& lookup) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root.c_str()), ::closedir);
  // An unreadable root leaves out as it was; out is appended to, never cleared.
  if (!dir) return;
  // The domain of a local account is the machine it lives on.
  const std::string domain = host_name();
  while (const dirent* item = ::readdir(dir.get())) {
    const std::optional<pid_t> pid = parse_pid(item->d_name);
    if (!pid) continue;
    const std::string path = proc_root + "/" + item->d_name;
    // A process may end while it is looked at: whatever cannot be read is skipped.
    const std::optional<uid_t> uid = effective_uid(path);
    // The uid and kernel-thread checks come before the lookup, so accounts are looked up only for
    // candidates.
    if (!uid || is_kernel_thread(path)) continue;
    const std::optional<std::string> account = lookup(*uid);
    if (!account || account->empty() || IsServiceAccount(*account)) continue;
    std::string name = executable_name(path);
    if (name.empty()) continue;
    out.push_back(ProcessEntry{static_cast<uint32_t>(*pid), std::move(name)});
    DebugPrintf("AccName:%s, DomainName:%s, \n", account->c_str(), domain.c_str());
  }
}

// The default reads the real /proc and the password database.
void EnumUserProcesses(std::vector<ProcessEntry>& out) { EnumUserProcesses(out, "/proc", AccountName); }

}  // namespace platform
