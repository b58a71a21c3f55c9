// 8x8 forward DCT of 16-bit planar images, plane by plane over whole 32 x 32 tiles.
#include <new>

#include "common/pixel_format.h"
#include "jpeg_kernels.h"
#include "op_support.h"
#include "plane_launch.h"
#include "refusal.h"
#include "vorn_colorspace.h"

using namespace vorn::cs;

namespace {

struct DctHandle {};  // holds nothing; the handle forms ignore it

// True only for the two 16-bit layouts the transform accepts; every other source format is refused
// before any plane is read.
bool ShortFormat(uint32_t format) {
  return format == pixel_format_yuv420short || format == pixel_format_yuv422short;
}

// Luma takes the source's size, chroma half the destination's width and half or
// all of its height. Every plane is checked before the first launch.
int Dct(const char* call, vornImage* dst, const vornImage* src, VornEvent* set, bool full_height_chroma) {
  using K = Dct8x8ShortKernel;
  if (!dst || !src) return Refuse(call, "no image");
  if (!IsDeviceImage(*dst) || !IsDeviceImage(*src)) return Refuse(call, "an image is not in device memory");
  // Chroma geometry comes from the destination's size under the layout the caller names, not from
  // either image's pixel_format, so the _d_ entry points never check the format.
  const uint32_t layout = full_height_chroma ? pixel_format_yuv422short : pixel_format_yuv420short;
  const PlaneGeometry chroma = pixel_format_plane(layout, 1, dst->width, dst->height);
  const auto cw = static_cast<uint32_t>(chroma.elements), ch = static_cast<uint32_t>(chroma.rows);
  // Whole 32 x 32 tiles per plane; the shifts drop any remainder, which is left untouched. A 100 x
  // 70 luma source gives 3 x 2 tiles, covering 96 columns by 64 rows.
  const Dim3 grids[3] = {{src->width >> 5, src->height >> 5, 1}, {cw >> 5, ch >> 5, 1}, {cw >> 5, ch >> 5, 1}};
  for (int i = 0; i < 3; ++i) {
    // Bytes and rows the tiles need in both images: 3 x 2 tiles of 16-bit samples need rows of 3 *
    // 32 * 2 = 192 bytes and 64 rows.
    const uint64_t row_bytes = uint64_t{grids[i].x} * 32 * 2, rows = uint64_t{grids[i].y} * 32;
    if (!Holds(*src, i, row_bytes, rows) || !Holds(*dst, i, row_bytes, rows))
      return Refuse(call, "a plane lacks the rows or pitch of its blocks");
  }
  K::Plane planes[3];
  uint32_t blocks[3];
  for (int i = 0; i < 3; ++i) {
    // Whole 32 x 32 tiles, covered by the kernel's wider ones.
    const uint32_t tiles_x = CeilDiv(uint64_t{grids[i].x} * 32, K::kTileW);
    planes[i] = K::Plane{dst->data[i], dst->line_size[i], src->data[i], src->line_size[i], grids[i].x * 32, tiles_x};
    // Each kernel block covers a 128 x 16 tile. A plane 96 samples wide therefore takes one tile
    // across, with width 96 stopping the kernel at the real edge, and two blocks per 32 rows: 3 x
    // 2 tiles give 1 * 2 * 2 = 4 blocks.
    blocks[i] = tiles_x * grids[i].y * (32 / K::kTileH);
  }
  return LaunchPlanes<K>(planes, blocks, Dim3{K::kBlockX, K::kBlockY, 1}, K::kSharedBytes, set);
}

// Reads the chroma height from the source's format. The null check comes first because Dct's own
// check runs only after pixel_format has been read.
int DctOfFormat(const char* call, vornImage* dst, const vornImage* src, VornEvent* set) {
  if (!src) return Refuse(call, "no image");
  if (!ShortFormat(src->pixel_format)) return Refuse(call, "the source is not yuv420short or yuv422short");
  return Dct(call, dst, src, set, src->pixel_format == pixel_format_yuv422short);
}

}  // namespace

extern "C" {

// Returns null when the allocation fails; no transform call reads the handle.
void* VornDCT_Create() { return new (std::nothrow) DctHandle; }

int VornDCT_Destroy(void* dct) {
  delete static_cast<DctHandle*>(dct);
  return 0;
}

// Synchronous form: the launch result goes through FinishOp with no event, while the Async forms
// return it as it stands.
int VornDCT_Dct8x8(void*, vornImage* dst, const vornImage* src) {
  return FinishOp(nullptr, DctOfFormat(__func__, dst, src, nullptr));
}

int VornDCT_Dct8x8Async(void*, vornImage* dst, const vornImage* src, VornEvent* set) {
  return DctOfFormat(__func__, dst, src, set);
}

int VornDCT_Dct8x8_d_yuv420short(vornImage* dst, const vornImage* src) {
  return FinishOp(nullptr, Dct(__func__, dst, src, nullptr, false));
}

int VornDCT_Dct8x8_d_yuv422short(vornImage* dst, const vornImage* src) {
  return FinishOp(nullptr, Dct(__func__, dst, src, nullptr, true));
}

int VornDCT_Dct8x8Async_d_yuv420short(vornImage* dst, const vornImage* src, VornEvent* set) {
  return Dct(__func__, dst, src, set, false);
}

int VornDCT_Dct8x8Async_d_yuv422short(vornImage* dst, const vornImage* src, VornEvent* set) {
  return Dct(__func__, dst, src, set, true);
}

}  // extern "C"
