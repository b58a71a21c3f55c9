// The viewer's render context: its GL contexts, the built-in pipelines, the
// registry that maps a pixel-format code to a pipeline, the matrices and the
// vertex data every pass shares, and the frame buffer of off-screen passes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gl/gl_context.h"
#include "platform/gl/gl_holders.h"
#include "pipeline_interface.h"
#include "viewer/math/matrix4.h"
#include "viewer/math/vec.h"

class RenderImage;

// One registry entry; `name` points into the pipeline's support table.
struct PipelineFormat {
  IPipeline* pipeline;
  const char* name;
  int id;
};

// The built-in pipelines init() asks for, in the order it makes them.
enum class builtin_pipeline { screen, rgb, yuv, nv12, yuv_planar, gray8 };
// Makes one built-in pipeline with the context current; null for none.
using pipeline_maker = RenderPipline* (*)(builtin_pipeline kind);

inline constexpr uint32_t gl_tex_format_rgba = 0x1908;     // GL_RGBA
inline constexpr uint32_t gl_tex_format_rgba32f = 0x8814;  // GL_RGBA32F

class VViewerRC {
 public:
  VViewerRC() = default;
  ~VViewerRC() { release(); }
  VViewerRC(const VViewerRC&) = delete;
  VViewerRC& operator=(const VViewerRC&) = delete;

  // contexts[2] must be current. The owner passes who makes the built-in
  // pipelines and the configured texture precision.
  int init(pipeline_maker make_pipeline = nullptr, bool is_using_float_texture = false);
  // Deletes every owned object and the three contexts.
  int release();
  bool is_ready() const { return contexts[2].dc.display != nullptr && contexts[2].context != nullptr; }
  int make_current() { return contexts[2].bind(); }
  int swap_buffers() {
    contexts[2].swap_buffers();
    return 0;
  }
  int set_viewport(int x, int y, int width, int height);
  // `rgba` sets the clear colour only when the mask clears colour.
  int clear(unsigned mask, const float* rgba);
  // An image draws into its first texture; null draws into the window again.
  // -1 (reported) when the frame buffer is not complete.
  int set_render_target(RenderImage* image);

  std::vector<PipelineFormat>& format_registry();
  static int add_pipeline_formats(std::vector<PipelineFormat>& registry, IPipeline* pipeline);
  IPipeline* find_pipeline(int pixel_format);

  ogl_shared_context contexts[3];
  RenderPipline* screen_pipeline = nullptr;
  RenderPipline* pipeline_rgb = nullptr;
  RenderPipline* pipeline_yuv = nullptr;
  RenderPipline* pipeline_gray8 = nullptr;
  RenderPipline* pipeline_nv12 = nullptr;
  RenderPipline* pipeline_yuv_planner = nullptr;
  std::vector<IPipeline*> extra_pipelines;  // script pipelines, not owned
  vorn::Matrix4 unit_to_clip;
  vorn::Matrix4 identity;
  vorn::Matrix4 mvp_mat44;
  gl_buffer unit_vbo;
  gl_buffer texcoord_vbo;
  glVtxObj unit_vao;
  gl_framebuffer fbo_target;
  uint32_t gl_tex_format = gl_tex_format_rgba;
  vorn::vec2 view_size;
  std::vector<PipelineFormat> registry;
};

// Maps the unit square onto clip space (x to 2x - 1, y to 2y - 1).
inline constexpr vorn::Matrix4 unit_to_clip_matrix{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1}};
