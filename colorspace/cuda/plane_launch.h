// Launching the kernels that run the blocks of up to three planes at once (see
// PlaneOfBlock in jpeg_kernels.h).
#pragma once

#include <cstdint>

#include "op_support.h"

namespace vorn::cs {

// Without a set, every plane in one launch: one wait for the pool instead of three.
// With one, a launch a plane on the plane's stream of the set, as every operation
// of the library uses its set. blocks[i]: the blocks plane i needs.
template <class K>
int LaunchPlanes(const typename K::Plane (&plane)[3], const uint32_t (&blocks)[3], Dim3 block, uint32_t shared_bytes,
                 VornEvent* set) {
  typename K::Args a{};
  if (!set) {
    uint32_t total = 0;
    for (int i = 0; i < 3; ++i) {
      a.plane[i] = plane[i];
      a.first[i] = total;
      total += blocks[i];
    }
    return LaunchOn<K>(Dim3{total, 1, 1}, block, shared_bytes, nullptr, 0, a);
  }
  int rc = 0;
  a.first[1] = a.first[2] = UINT32_MAX;
  for (int i = 0; i < 3; ++i) {
    a.plane[0] = plane[i];
    if (LaunchOn<K>(Dim3{blocks[i], 1, 1}, block, shared_bytes, set, static_cast<unsigned>(i), a) < 0) rc = -1;
  }
  return rc;
}

}  // namespace vorn::cs
