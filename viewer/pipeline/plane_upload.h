// Turning one plane into a texture: rows read at the plane's pitch and never past
// its last row, every size in 64 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/pipeline/pipeline_formats.h"

namespace vorn {

// How GL is told the rows of a plane.
struct plane_unpack {
  int row_length;  // GL_UNPACK_ROW_LENGTH in texels (alignment 1)
  bool copy_rows;  // the pitch is no whole number of texels: rows are packed first
};

// The plane's pitch as GL pixel-store values, or a row copy when GL cannot step it.
plane_unpack plan_plane_unpack(uint64_t pitch, const PlaneTextureGeometry& texture, uintptr_t first_byte);

// Empty when a plane of `pitch` bytes a row can make `texture`; else why not.
// `max_texture_size` is GL_MAX_TEXTURE_SIZE.
std::string check_plane(uint64_t pitch, const PlaneTextureGeometry& texture, const void* data,
                        int max_texture_size);

// The internal format a plane is kept in: as many components as its texel has, 8 or 16
// bits each as its samples are, or 32-bit floats when the context keeps float textures
// (`context_format` GL_RGBA32F). Sampling a one- or two-channel texture fills the missing
// components with 0 and alpha with 1, as an RGBA texture made from the same data does.
unsigned plane_internal_format(unsigned context_format, const PlaneTextureGeometry& texture);

// The GL pixel format of a texel of `channels` components (GL_RED .. GL_RGBA).
unsigned plane_pixel_format(unsigned channels);

// What an upload did to a texture's storage.
enum class plane_storage : uint8_t { made, reused };

// Fills texture `name` from a plane that check_plane accepted; GL errors are drained
// and reported. Storage of the same size and internal format is written in place;
// otherwise it is made anew. A plane without samples (a chroma plane of an image
// narrower than its subsampling) becomes one float texel of `empty_value` in every
// channel, so that programs never sample an incomplete texture. Rows GL cannot step
// are packed into `staging`, which only grows. `filter` (GL_NEAREST or GL_LINEAR) is set
// at every upload: kept storage may come from a code whose program sampled it otherwise.
plane_storage define_plane_texture(unsigned name, const uint8_t* data, uint64_t pitch,
                                   const PlaneTextureGeometry& texture, unsigned internal_format, float empty_value,
                                   std::vector<uint8_t>& staging, unsigned filter);

}  // namespace vorn
