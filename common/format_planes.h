// Plane arithmetic of the codes 1 to 23 shared by the render-context plug-ins and the
// Direct3D viewer: plane count, widths, rows, bytes per row and sizes of one image.
// Sizes are taken from n = width x height (so for odd widths a chroma size may differ
// from pitch x rows by the rounding); every number comes from pixel_format_table.
#pragma once

#include <cstdint>

// The layout of one image, in 64 bits so that no product wraps.
struct FormatPlaneLayout {
  int planes = 0;  // 0 for a code outside 1..23
  uint32_t widths[3] = {};
  uint32_t rows[3] = {};
  uint64_t pitches[3] = {};
  uint64_t sizes[3] = {};
};
FormatPlaneLayout format_plane_layout(uint32_t pixel_format, uint32_t width, uint32_t height);

// The four table functions. Each writes one entry per plane the code has into its
// three-entry array (or into scratch when it is null) and leaves the other entries as
// they are; a code outside 1..23 writes nothing. An entry that does not fit 32 bits is
// written as UINT32_MAX rather than wrapped, so that no caller sizes a buffer too small.
// The sum of the three entries after filling (saturating).
uint32_t format_image_size(uint32_t* sizes, uint32_t pixel_format, uint32_t width, uint32_t height);
int format_plane_widths(uint32_t* widths, uint32_t pixel_format, uint32_t width);
int format_plane_heights(uint32_t* heights, uint32_t pixel_format, uint32_t width, uint32_t height);
int format_plane_pitches(uint32_t* pitches, uint32_t pixel_format, uint32_t width);
