// The right to read other processes' memory, raised for the process-memory loader.
#pragma once

namespace platform {

// Raises CAP_SYS_PTRACE from the permitted to the effective set when it is permitted.
// True when the capability calls succeeded; a capability the process is not permitted to
// hold still counts as success (nothing to raise), as the caller ignores the result.
// Capabilities belong to a thread: call it at start-up, before other threads exist, so
// that they inherit it.
bool EnableDebugPrivilege();

}  // namespace platform
