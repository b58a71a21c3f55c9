// The host-memory fallback of the colour-space tables: served by the proxy when no back
// end loads, and by the viewer when the proxy itself is missing.
#pragma once

#include <cstdint>

#include "common/func_tables.h"
#include "common/vorn_image.h"

namespace vorn {

// Where the planes of a host image lie in its one block.
struct HostImageLayout {
  uint32_t plane_count;
  uint64_t block_bytes;     // at least the end of the last plane
  uint64_t offset[4];       // from the block start
  uint32_t line_size[4];
  uint32_t rows[4];
};

// The layout of a width x height image of pixel_format, or false when the format has none
// (0, 2, 3, 16 to 21, 24, 39 and codes above 55) or a size does not fit (a line size above
// 32 bits, a block above the largest object the process can hold): sizes are computed in
// 64 bits and checked, never wrapped.
bool host_image_layout(uint32_t pixel_format, uint32_t width, uint32_t height, HostImageLayout* out);

// Kinds 1 to 3: the ones Malloc allocates for and Free releases.
bool host_image_owns_planes(uint32_t memory_kind);

// The fallback FuncVTBL: kind 0 the image table, 1 the event table, 2 the library table,
// else null.
void* HostFallbackFuncVTBL(int kind);

}  // namespace vorn

extern "C" {
// Fills img and allocates one host block for its planes (kinds 1 to 3 all live in ordinary
// host memory). Another kind, an unsupported format or a failed allocation leaves the plane
// pointers null. 0, or -1 for a null record.
int HostImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height);

// Frees the block of a record of kind 1 to 3 and clears the record, so a second call frees
// nothing. A record of another kind is cleared without freeing anything. 0 when the record
// was of kind 1 to 3, -1 otherwise or for a null record.
int HostImage_Free(vornImage* img);
}
