// Where the planes of a host image lie in its one block: the colour-space library's
// host allocation and the proxy's fallback both lay images out here, so an image's
// layout does not depend on which of them allocated it.
#pragma once

#include <cstdint>

struct HostBlockPlane {
  uint64_t offset;  // from the block start
  uint64_t pitch;
  uint64_t rows;
};

struct HostBlockLayout {
  int count = 0;
  HostBlockPlane plane[3] = {};
  uint64_t size = 0;  // at least the end of the last plane
};

// How nv12 and yv12 lie in the block. Both keep luma, then interleaved U, V pairs;
// the colour-space library's kernels address the chroma at row h of one plane of 2h
// rows, the fallback hands the viewer two planes as its NV12 pipeline reads them.
enum class SemiplanarBlock : uint8_t { one_plane, two_planes };

// The layout of a W x h image of the code, or false when a size overflows 64 bits or
// the code has no planes. Planes follow one another at their natural pitches, except:
// - the 4:2:0 and 4:1:1 codes leave a gap before V, and their block and nv12's hold
//   at least twice the luma bytes, which stored images and other components expect;
// - yv12 lies as nv12.
bool host_block_layout(uint32_t code, uint64_t W, uint64_t h, SemiplanarBlock semiplanar, HostBlockLayout* out);
