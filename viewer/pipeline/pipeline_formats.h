// Which built-in pipeline draws which code, and the textures it makes of the planes.
// Plane sizes come from the pixel-format table; this table adds only how a plane's
// bytes are grouped into texels.
#pragma once

#include <cstdint>
#include <vector>

#include "common/pixel_format.h"
#include "viewer/gl/pipeline_interface.h"

// The five built-in pipelines.
enum class PipelineKind : uint8_t { none, rgb, gray8, yuv_packed, nv12, yuv_planar };

// One drawn code: its pipeline and the components of a texel of each plane.
struct DrawnFormat {
  uint32_t code;
  PipelineKind kind;
  uint8_t channels[3];
};

// Rows in the order of each pipeline's support table: every 8-bit code followed by
// its `_10` and `_10LE` forms.
extern const std::vector<DrawnFormat>& pipeline_formats();

// The row of a code, or null for a code no built-in pipeline draws.
const DrawnFormat* pipeline_format(uint32_t code);

// The registry name of a drawn code ("nv12_10LE"), or null.
const char* pipeline_registry_name(uint32_t code);

// The support table of one pipeline: its rows, in order.
pipeline_support_table pipeline_support(PipelineKind kind);

// Names of the texture units the pipeline's program samples, one a plane.
std::vector<const char*> pipeline_samplers(PipelineKind kind);

// Whether the pipeline's program reads each pixel's own texels whole (sampled nearest)
// rather than filtering between them (sampled linearly, as the rgb and gray programs are).
bool pipeline_samples_nearest(PipelineKind kind);

// The f_scale_color uniform: 64 for codes keeping 10 bits in the low bits of a word.
float pipeline_scale_color(uint32_t code);

// The texture a pipeline makes from one plane of a drawn code for an image of w x h:
// as many whole texels as the plane's row holds; all zeros for a plane not drawn.
struct PlaneTextureGeometry {
  uint32_t texels;  // texels a row
  uint32_t rows;
  uint8_t channels;
  uint8_t component_bytes;
  uint64_t row_bytes;  // bytes of plane data one texture row is made from
};
PlaneTextureGeometry pipeline_plane_texture(uint32_t code, int plane, uint32_t w, uint32_t h);
