// Event pairs: the chain that orders a copy's commands, plane after plane and
// call after call.
#pragma once

#include "cl_handle.h"

namespace ocl {

// Owns the two references of a pair's entries.
struct PairObject {
  OclEventPair record{};
  PairObject() = default;
  PairObject(const PairObject&) = delete;
  PairObject& operator=(const PairObject&) = delete;
  ~PairObject() {
    ClEvent wait(record.wait);
    ClEvent last(record.last);
  }
};

// True for a pair this back end handed out and has not destroyed.
bool is_live_pair(const OclEventPair* pair);

// What the next command waits for: none or the pair's wait event.
inline cl_uint wait_count(const OclEventPair& pair) { return pair.wait ? 1u : 0u; }
inline const cl_event* wait_list(const OclEventPair& pair) { return pair.wait ? &pair.wait : nullptr; }

// Makes `signalled` (adopted) the pair's last event and the one the next
// command waits for, dropping the references to the events it replaces.
void chain(OclEventPair& pair, ClEvent signalled);

}  // namespace ocl
