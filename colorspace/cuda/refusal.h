// The library's answer to input it cannot take: -1 and one line in the debugger
// output, "<call>: <reason>", as the other colour-space libraries report it.
#pragma once

#include "platform/debug_output.h"

namespace vorn::cs {

inline int Refuse(const char* call, const char* reason) {
  platform::DebugPrintf("%s: %s\n", call, reason);
  return -1;
}

}  // namespace vorn::cs
