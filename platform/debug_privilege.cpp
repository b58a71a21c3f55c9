#include "debug_privilege.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool EnableDebugPrivilege() {
  // Raw system calls: the capability library is not a dependency of the project.
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;  // this thread
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;

  constexpr unsigned index = CAP_TO_INDEX(CAP_SYS_PTRACE);
  constexpr unsigned mask = CAP_TO_MASK(CAP_SYS_PTRACE);
  if ((data[index].permitted & mask) == 0) return true;
  if ((data[index].effective & mask) != 0) return true;
  data[index].effective |= mask;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace platform
