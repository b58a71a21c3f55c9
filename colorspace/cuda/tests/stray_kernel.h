// A kernel that writes one word past the end of its buffer, for the tests of
// the checked mode and of failure reporting.
#pragma once

#include <cstdint>

#include "kernel.h"

namespace vorn::cs::test {

struct OverrunKernel {
  static constexpr const char* kName = "overrun_test";
  static constexpr int kPhases = 1;
  struct Args {
    uint32_t* buffer;
    uint32_t words;  // the buffer holds this many; one thread per word, plus one
  };
  struct Local {};
  template <class Ctx>
  static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t i = c.block.x * c.block_dim.x + c.thread.x;
    if (i <= a.words) c.st(a.buffer + i, i);
  }
};

}  // namespace vorn::cs::test
