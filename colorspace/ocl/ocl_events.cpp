/*
 * Hands out event pairs from a process-wide registry and advances a pair's chain. Destroy
 * unregisters a pair, so its PairObject drops both references. chain stores one new event in both
 * entries.
 */
#include "ocl_events.h"

#include <cstdio>
#include <memory>

#include "ocl_registry.h"

namespace ocl {
namespace {

Registry<OclEventPair, PairObject>& pairs() {
  static Registry<OclEventPair, PairObject> registry;
  return registry;
}

}  // namespace

bool is_live_pair(const OclEventPair* pair) { return pairs().contains(pair); }

void chain(OclEventPair& pair, ClEvent signalled) {
  // Adopting the old entries releases them when the function returns.
  ClEvent old_wait(pair.wait);
  ClEvent old_last(pair.last);
  // The same event fills both entries, so it takes a second reference, one for each entry.
  pair.wait = ClEvent::retain(signalled.get()).release();
  pair.last = signalled.release();
}

}  // namespace ocl

using namespace ocl;

extern "C" OclEventPair* OclEvent_Create() { return pairs().adopt(std::make_unique<PairObject>()); }

extern "C" int OclEvent_Destroy(OclEventPair* pair) {
  if (!pair) return 0;
  if (!pairs().take(pair)) {
    std::printf("OclEvent_Destroy: unknown event pair %p\n", static_cast<void*>(pair));
    return -1;
  }
  return 0;
}
