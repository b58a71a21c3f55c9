// The codes the render-context plug-ins upload and the textures they make of them: one
// row a code, read by both plug-ins. Plane sizes are the plug-ins' figures of
// format_plane_layout; this table adds only how a plane's bytes become texels.
#pragma once

#include <cstdint>

#include "common/pixel_format.h"

struct PluginUpload {
  uint8_t textures;          // one a plane; 0: the plug-ins do not upload the code
  uint8_t channels;          // components of a texel: 1 (red), 3 (RGB) or 4 (four-component)
  uint8_t pixels_per_texel;  // 2 for the pair formats yuyv and uyvy
};

inline constexpr uint32_t plugin_upload_count = 16;  // codes 0 .. 15

// Indexed by code.
inline constexpr PluginUpload plugin_uploads[plugin_upload_count] = {
    {0, 0, 0},  // unknown
    {1, 1, 1},  // gray8
    {1, 4, 1},  // yuva
    {1, 3, 1},  // yuv
    {3, 1, 1},  // yuv444
    {3, 1, 1},  // yuv422
    {3, 1, 1},  // yuv420
    {3, 1, 1},  // yuv411
    {1, 4, 2},  // yuyv
    {1, 4, 2},  // uyvy
    {0, 0, 0},  // yv12
    {0, 0, 0},  // nv12
    {1, 3, 1},  // rgb24
    {1, 4, 1},  // rgba32
    {1, 3, 1},  // bgr24
    {1, 4, 1},  // bgra32
};

// The row of a code; textures 0 for a code the plug-ins do not upload.
constexpr PluginUpload plugin_upload(int pixel_format) {
  return pixel_format >= 0 && static_cast<uint32_t>(pixel_format) < plugin_upload_count ? plugin_uploads[pixel_format]
                                                                                        : PluginUpload{0, 0, 0};
}

static_assert(plugin_upload(pixel_format_yuv420).textures == pixel_format_table[pixel_format_yuv420].plane_count);
