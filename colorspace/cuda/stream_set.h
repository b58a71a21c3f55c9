// Streams of a set as the operations use them.
#pragma once

#include "common/func_tables.h"

namespace vorn::cs {

// Stream i of the set (null, the default stream, past its count or without a
// set); with a set, first prints the "cudaStream_t.this" line.
void* SetStream(VornEvent* set, unsigned index, bool print = true);

}  // namespace vorn::cs
