// The decoder process's allocation functions, which note the first allocation the address-space
// limit refuses: a decode that fails after one ran out of memory rather than met a bad file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::decoder {

// From here on, the first refused allocation also sends an out-of-memory reply on socket. Called
// at the start of each request: it forgets refusals of earlier ones.
void WatchAllocations(int socket);
bool AllocationRefused();

// The address space this process holds now (its libraries, stacks and heap), as its limit counts
// it; 0 when it cannot be read.
uint64_t AddressSpaceBytes();

// Faults in a heap of `bytes` and keeps it: later allocations up to that size are served from
// pages this process already has, neither mapped anew nor handed back when freed.
void WarmHeap(size_t bytes);

}  // namespace vorn::decoder
