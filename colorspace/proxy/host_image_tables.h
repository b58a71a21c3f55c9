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

// The fallback FuncVTBL: kind 0 the image table, 1 the event table, 2 the library table,
// else null.
void* HostFallbackFuncVTBL(int kind);

}  // namespace vorn

extern "C" {
// Fills img and allocates one host block for its planes (every memory kind lives in
// ordinary host memory). An unsupported format or a failed allocation leaves the plane
// pointers null. 0, or -1 for a null record.
int HostImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height);

// Frees the block and clears the record, so a second call frees nothing. 0, or -1 for a
// null record.
int HostImage_Free(vornImage* img);
}
