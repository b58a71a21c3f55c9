// Plane geometry of the images this library allocates and moves (defined beside the
// allocation, in image_memory.cpp).
#pragma once

#include <cstdint>

namespace vorn::cs {

struct PlaneSpec {
  uint64_t row_bytes;  // bytes of pixel data in a row
  uint64_t rows;
};

struct ImageLayout {
  int count = 0;
  PlaneSpec plane[3] = {};
};

// True for the formats VornImage_Malloc lays out.
bool AllocatedFormat(uint32_t format);

// Planes of a w x h image of the format. nv12 and yv12 are one plane: luma rows,
// then the chroma rows at row h; `allocated` gives the rows the allocation
// reserves for them (2h) instead of the rows that hold pixels (h + (h + 1) / 2).
// Every other plane as pixel_format_plane gives it. Formats without planes give count 0.
ImageLayout LayoutOf(uint32_t format, uint64_t w, uint64_t h, bool allocated);

// Offsets of the planes of a host block and the block size, for the allocated
// width W (the shared host block layout); false when a size overflows.
struct HostBlock {
  uint64_t offset[3] = {};
  uint64_t size = 0;
};
bool HostBlockOf(uint32_t format, uint64_t W, uint64_t h, HostBlock* block);

}  // namespace vorn::cs
