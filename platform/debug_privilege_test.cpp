#include "debug_privilege.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// The capability masks of this thread from /proc, one hexadecimal field.
unsigned long long capability_mask(const std::string& field) {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return 0;
}

// Takes CAP_SYS_PTRACE out of the effective set (it stays permitted).
bool lower_ptrace() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(DebugPrivilege, RaisesPtraceWhenItIsPermitted) {
  constexpr unsigned long long ptrace = 1ull << CAP_SYS_PTRACE;
  if (capability_mask("CapPrm") & ptrace) {
    ASSERT_TRUE(lower_ptrace());
    ASSERT_EQ(capability_mask("CapEff") & ptrace, 0u);
  }
  EXPECT_TRUE(EnableDebugPrivilege());
  if (capability_mask("CapPrm") & ptrace) {
    EXPECT_NE(capability_mask("CapEff") & ptrace, 0u);
  } else {
    EXPECT_EQ(capability_mask("CapEff") & ptrace, 0u);
  }
  EXPECT_TRUE(EnableDebugPrivilege());  // raising it twice is no failure
}

}  // namespace
}  // namespace platform
