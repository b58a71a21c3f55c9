// The five built-in render pipelines: RGB, gray, packed YUV, NV12 and planar YUV.
// Plane sizes and component orders come from the pixel-format table, texture shapes
// and support tables from the drawn-format table.
#pragma once

#include <string>
#include <vector>

#include "common/pixel_format.h"
#include "pipeline_formats.h"
#include "viewer/gl/pipeline_interface.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/shader.h"

inline constexpr const char* paint_vertex_file = "/glsl_shader/paint.tranfrom.vert";

// What the built-in pipelines share: loading planes, defining textures from the
// table, building the program, the draw steps. Uploads return -1, with a line on
// the debugger output and the texture left as it was, for a plane they cannot
// read safely (pitch smaller than its row, a texture past GL's limit, no data)
// or a code the pipeline does not draw.
class builtin_render_pipeline : public RenderPipline, vorn::no_copy {
 public:
  // The codes of this pipeline's kind, in the order of the drawn-format table.
  const pipeline_support_table* get_support_table() override;
  int load(IDataTransfer* source, tag_TexSrcInfo* info, vornImage* destination) override;
  int upload(VViewerRC* context, vornImage* image, TexImage* texture) override;
  int upload2(VViewerRC* context, IDataTransfer* source, tag_TexSrcInfo* info, TexImage* texture) override;
  int render(VViewerRC* context, TexImage* texture, RenderParam* param) override;
  int options(PipelineOption** out) override;
  int command(int id) override;
  int release() override;

  shader program;

 protected:
  // Builds the program from the files found under `folders`, else the built-in texts.
  builtin_render_pipeline(PipelineKind kind, const char* fragment_file, const char* fragment_builtin,
                          const std::vector<std::string>& folders);
  ~builtin_render_pipeline() override = default;

  // The uniforms of this pipeline beyond the matrix and the texture units.
  virtual void set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) = 0;

 private:
  // Validates every plane, then fills tex_info and defines the textures.
  int define_textures(VViewerRC* context, const tag_TexSrcInfo& info, const uint8_t* const* planes,
                      TexImage* texture);

  PipelineKind kind_;
  // Grow-only staging kept between uploads: planes read through a source, and rows
  // packed for GL when a pitch is no whole number of texels.
  TexBuffer source_staging_[3];
  std::vector<uint8_t> row_staging_;
};

class RenderPipline_rgb : public builtin_render_pipeline {
 public:
  explicit RenderPipline_rgb(const std::vector<std::string>& folders);

 private:
  void set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) override;
};

class RenderPipline_gray8 : public builtin_render_pipeline {
 public:
  static constexpr int option_first = 51000;
  static constexpr int option_count = 4;

  explicit RenderPipline_gray8(const std::vector<std::string>& folders);
  // *out = the four channel options ("r", "g", "b", "a"); 4.
  int options(PipelineOption** out) override;
  // Toggles option 51000 + n; when none is left on, "r" comes back on and -1 is returned.
  int command(int id) override;

  PipelineOption channel_options[option_count];

 private:
  void set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) override;
};

class RenderPipline_yuv : public builtin_render_pipeline {
 public:
  // The "type" uniform: which components of a texel are Y, U and V.
  enum selection : int { select_yuv = 0, select_yuyv = 1, select_uyvy = 2, select_vuy = 3, select_yuva = 4 };

  explicit RenderPipline_yuv(const std::vector<std::string>& folders);
  static int selection_of(uint32_t pixel_format);

 private:
  void set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) override;
};

class RenderPipline_nv12 : public builtin_render_pipeline {
 public:
  explicit RenderPipline_nv12(const std::vector<std::string>& folders);

 private:
  void set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) override;
};

class RenderPipline_yuv_planner : public builtin_render_pipeline {
 public:
  explicit RenderPipline_yuv_planner(const std::vector<std::string>& folders);

 private:
  void set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) override;
};

// The render context's maker: one built-in pipeline, its shader files searched
// under media_search_paths(). The context must be current.
RenderPipline* make_builtin_pipeline(builtin_pipeline kind);
// The same with the given search folders.
RenderPipline* make_builtin_pipeline(builtin_pipeline kind, const std::vector<std::string>& folders);

// Draws `texture` through `pipeline` for a pass that puts each texel on one pixel (the
// off-screen pass): a built-in pipeline then reads its planes nearest, which draws the same
// texels as linear sampling there, faster on a software renderer. Other pipelines (scripts)
// sample as they set up.
int render_texel_for_pixel(IPipeline* pipeline, VViewerRC* context, TexImage* texture, RenderParam* param);
