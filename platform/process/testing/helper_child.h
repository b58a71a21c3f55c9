// What the helper-process tests' own helper program reports of how it was started.
#pragma once

#include <cstddef>
#include <type_traits>

namespace platform::testing {

inline constexpr int kHelperSocketFd = 3;
inline constexpr const char* kHelperChildName = "helper_process_test_child";

struct HelperStart {
  char stdio[3][64];    // where descriptors 0, 1 and 2 lead
  int open_fds;         // descriptors open among the first 64
  int blocked;          // standard signals blocked
  int sigpipe_default;  // 1 when SIGPIPE has its default action
  char preload[128];    // LD_PRELOAD as it was given
};
// Crosses the process boundary as bytes.
static_assert(std::is_trivially_copyable_v<HelperStart> && sizeof(HelperStart) == 3 * 64 + 3 * 4 + 128);

}  // namespace platform::testing
