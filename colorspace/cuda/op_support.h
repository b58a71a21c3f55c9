// Checks and launch helpers shared by the conversion, DCT and quantisation
// entry points: every kernel reads and writes whole words inside the planes
// these checks vouch for.
#pragma once

#include <cstdint>

#include "backend.h"
#include "common/vorn_image.h"
#include "image_layout.h"
#include "stream_set.h"

namespace vorn::cs {

inline bool IsDeviceImage(const vornImage& img) { return img.memory_kind == memory_kind_device; }

// True when plane `plane` of img holds `rows` rows of `row_bytes` bytes from its
// first byte, word aligned. Rows are those the image's size gives the plane.
inline bool Holds(const vornImage& img, int plane, uint64_t row_bytes, uint64_t rows) {
  if (row_bytes == 0 || rows == 0) return true;
  const ImageLayout l = LayoutOf(img.pixel_format, img.width, img.height, false);
  if (plane >= l.count || !img.data[plane]) return false;
  if (((reinterpret_cast<uintptr_t>(img.data[plane]) | img.line_size[plane]) & 3u) != 0) return false;
  return row_bytes <= img.line_size[plane] && rows <= l.plane[plane].rows;
}

// Launches K unless the grid is empty (nothing to convert is no failure); with a
// set, prints the stream line of the stream it uses first.
template <class K>
int LaunchOn(Dim3 grid, Dim3 block, uint32_t shared_bytes, VornEvent* set, unsigned stream_index,
             const typename K::Args& args) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return 0;
  return Launch<K>(grid, block, shared_bytes, SetStream(set, stream_index), args);
}

// Without a set an operation completes before it returns: its work went to the
// default stream, which is all there is to wait for (work other callers queue on
// their streams meanwhile is theirs to wait for).
inline int FinishOp(VornEvent* set, int rc) {
  if (!set && DefaultStreamSynchronize() < 0) return -1;
  return rc;
}

}  // namespace vorn::cs
