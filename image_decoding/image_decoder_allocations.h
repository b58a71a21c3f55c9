// The decoder process's allocation functions, which note the first allocation the address-space
// limit refuses: a decode that fails after one ran out of memory rather than met a bad file.
#pragma once

namespace vorn::decoder {

// From here on, the first refused allocation also sends an out-of-memory reply on socket. Called
// at the start of each request: it forgets refusals of earlier ones.
void WatchAllocations(int socket);
bool AllocationRefused();

}  // namespace vorn::decoder
