/*
 * Built-in render pipelines. The base class compiles a vertex and fragment program, fills plane
 * textures, and draws a four-vertex fan with uniforms that depend on the kind. upload takes the
 * planes from an image in memory, while upload2 first reads each plane from a data transfer into
 * staging buffers. Both end in define_textures, which checks every plane before any texture is
 * touched and records the image description that render later reads. Each subclass differs only in
 * its fragment shader and set_uniforms, and gray8 also keeps toggleable channel options.
 * make_builtin_pipeline chooses the subclass, and render_texel_for_pixel draws built-ins through a
 * nearest-filtering sampler.
 */
#include "render_pipeline.h"

#include <GL/glew.h>

#include <climits>
#include <cstring>

#include "builtin_shaders.h"
#include "pipeline_formats.h"
#include "plane_upload.h"
#include "platform/debug_output.h"
#include "shader_source.h"
#include "viewer/config/media_search_paths.h"
#include "platform/gl/gl_error.h"
#include "viewer/loader/data_transfer.h"

namespace {

// Planes a code has and a pipeline reads: at most three.
constexpr int max_planes = 3;

// Clamped so that loops over planes never index past the max_planes-sized arrays used below.
int plane_count_of(const PixelFormatDesc& d) { return d.plane_count < max_planes ? d.plane_count : max_planes; }

// The flip flags count only when is_using_flip is set; otherwise both components are 0.
void set_flip_uniform(shader& program, const RenderParam& param) {
  const bool use = param.is_using_flip;
  program.set_uniform2f("b_is_flip", use && param.is_flip_horizontal ? 1.0f : 0.0f,
                        use && param.is_flip_vertical ? 1.0f : 0.0f);
}

}  // namespace

// ---- shared steps ----

builtin_render_pipeline::builtin_render_pipeline(PipelineKind kind, const char* fragment_file,
                                                 const char* fragment_builtin,
                                                 const std::vector<std::string>& folders)
    : kind_(kind) {
  TexBuffer vertex_text;
  TexBuffer fragment_text;
  const char* vs = vorn::load_shader_source(vertex_text, paint_vertex_file, builtin_shader::paint_vertex, folders);
  const char* fs = vorn::load_shader_source(fragment_text, fragment_file, fragment_builtin, folders);
  // The length without the closing zero: a NUL inside a source does not compile.
  program.set_shader(GL_VERTEX_SHADER, vs, static_cast<unsigned>(std::strlen(vs)));
  program.set_shader(GL_FRAGMENT_SHADER, fs, static_cast<unsigned>(std::strlen(fs)));
  // Attribute locations take effect only at link time, so these calls must come before link().
  program.bind_attrib_location(0, "attr_vertex");
  program.bind_attrib_location(1, "attr_texcoord");
  program.link();
  VORN_GL_CHECK();
}

const pipeline_support_table* builtin_render_pipeline::get_support_table() {
  // One list per kind, filled on first use and kept for the program's life.
  static pipeline_support_table tables[6];
  // One slot per kind_ value; a kind whose support list is empty is built again on every call.
  pipeline_support_table& table = tables[static_cast<int>(kind_)];
  if (table.empty()) table = pipeline_support(kind_);
  return &table;
}

// Reads each plane from the source at info->tex_buffer[i] into destination->data[i]. The byte
// count comes from the destination pitch and the shared row count, and planes without a buffer or
// bytes are skipped. It returns 0 even for an unknown format.
int builtin_render_pipeline::load(IDataTransfer* source, tag_TexSrcInfo* info, vornImage* destination) {
  const PixelFormatDesc* d = pixel_format_desc(destination->pixel_format);
  if (!d) return 0;
  for (int i = 0; i < plane_count_of(*d); ++i) {
    const uint64_t rows = pixel_format_plane(d->code, i, destination->width, destination->height).rows;
    const uint64_t bytes = TexBuffer::plane_bytes(destination->line_size[i], rows);
    if (!destination->data[i] || bytes == 0) continue;
    source->load(info->tex_buffer[i], destination->data[i], static_cast<int64_t>(bytes));
  }
  return 0;
}

// Every plane is checked before any GL texture is changed, so an image that is refused leaves the
// earlier textures and tex_info untouched.
int builtin_render_pipeline::define_textures(VViewerRC* context, const tag_TexSrcInfo& info,
                                             const uint8_t* const* planes, TexImage* texture) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  const DrawnFormat* f = pipeline_format(info.pixel_format);
  if (!d || !f || f->kind != kind_) {
    platform::DebugPrintf("pipeline: pixel format %u is not drawn by this pipeline\n", info.pixel_format);
    return -1;
  }
  const int n = plane_count_of(*d);
  // gl_tex_src_array must already hold one texture name for each plane the format has.
  if (texture->gl_tex_src_array.count < static_cast<unsigned>(n)) {
    platform::DebugPrintf("pipeline: %s needs %d textures, the image has %u\n", d->name, n,
                          texture->gl_tex_src_array.count);
    return -1;
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  PlaneTextureGeometry shapes[max_planes] = {};
  for (int i = 0; i < n; ++i) {
    shapes[i] = pipeline_plane_texture(d->code, i, info.width, info.height);
    const std::string why = vorn::check_plane(info.line_size[i], shapes[i], planes[i], max_size);
    if (!why.empty()) {
      platform::DebugPrintf("pipeline: %s %ux%u plane %d: %s\n", d->name, info.width, info.height, i, why.c_str());
      return -1;
    }
  }
  // render() later reads tex_info for its uniforms and scale, so it must describe the image that
  // was just uploaded.
  tag_TexSrcInfo& kept = texture->tex_info;
  kept.pixel_format = info.pixel_format;
  kept.width = info.width;
  kept.height = info.height;
  // One-plane pipelines keep only the first pitch; the others keep all four.
  for (int i = 0; i < (n > 1 ? 4 : 1); ++i) kept.line_size[i] = info.line_size[i];
  // A plane without samples reads as one half once f_scale_color is applied: neutral chroma.
  const float empty_value = 0.5f / pipeline_scale_color(d->code);
  const unsigned filter = pipeline_samples_nearest(kind_) ? GL_NEAREST : GL_LINEAR;
  for (int i = 0; i < n; ++i)
    if (vorn::define_plane_texture(texture->gl_tex_src_array.at(static_cast<unsigned>(i)), planes[i],
                                   info.line_size[i], shapes[i],
                                   vorn::plane_internal_format(context->gl_tex_format, shapes[i]), empty_value,
                                   row_staging_, filter) == vorn::plane_storage::made)
      ++texture->storage_made;
  return 0;
}

int builtin_render_pipeline::upload(VViewerRC* context, vornImage* image, TexImage* texture) {
  // Starts from the kept description so that fields not taken from the image keep their values.
  tag_TexSrcInfo info = texture->tex_info;
  info.pixel_format = image->pixel_format;
  info.width = image->width;
  info.height = image->height;
  for (int i = 0; i < 4; ++i) info.line_size[i] = image->line_size[i];
  const uint8_t* planes[max_planes] = {image->data[0], image->data[1], image->data[2]};
  return define_textures(context, info, planes, texture);
}

int builtin_render_pipeline::upload2(VViewerRC* context, IDataTransfer* source, tag_TexSrcInfo* info,
                                     TexImage* texture) {
  const PixelFormatDesc* d = pixel_format_desc(info->pixel_format);
  const DrawnFormat* f = pipeline_format(info->pixel_format);
  // define_textures refuses this case at its first check, before planes is touched, so it only
  // logs and returns -1.
  if (!d || !f || f->kind != kind_) return define_textures(context, *info, nullptr, texture);
  TexBuffer* staging = source_staging_;
  const uint8_t* planes[max_planes] = {};
  for (int i = 0; i < plane_count_of(*d); ++i) {
    const uint64_t rows = pixel_format_plane(d->code, i, info->width, info->height).rows;
    const uint64_t bytes = TexBuffer::plane_bytes(info->line_size[i], rows);
    // Refuse a plane no texture can be made from before reading anything.
    const PlaneTextureGeometry shape = pipeline_plane_texture(d->code, i, info->width, info->height);
    // A plane with too short a pitch is passed to define_textures, whose check_plane logs the
    // reason and refuses the image, before this plane is read.
    if (info->line_size[i] < shape.row_bytes) return define_textures(context, *info, planes, texture);
    // A plane with no bytes keeps a null pointer, which check_plane accepts only for a plane
    // without samples.
    if (bytes == 0) continue;
    if (staging[i].resize(bytes) != 0) {
      platform::DebugPrintf("pipeline: %s plane %d: %llu bytes cannot be staged\n", d->name, i,
                            static_cast<unsigned long long>(bytes));
      return -1;
    }
    source->load(info->tex_buffer[i], staging[i].data, static_cast<int64_t>(bytes));
    planes[i] = staging[i].data;
  }
  return define_textures(context, *info, planes, texture);
}

int builtin_render_pipeline::render(VViewerRC* context, TexImage* texture, RenderParam* param) {
  gl_detail::binder_slot program_scope;
  gl_detail::binder_slot unit_scopes[max_planes];
  gl_detail::make_shader_binder(program_scope, program);
  const std::vector<const char*> samplers = pipeline_samplers(kind_);
  // Textures are bound to units in sampler order, and no more units are bound than the image has
  // textures.
  for (unsigned i = 0; i < samplers.size() && i < texture->gl_tex_src_array.count; ++i)
    gl_detail::make_texture_binder(unit_scopes[i], texture->gl_tex_src_array, i);
  glBindVertexArray(param->current_vao_buffer ? param->current_vao_buffer->id : 0);
  VORN_GL_CHECK();
  program.set_uniform_matrix4fv("unifm_mvp_mat", 1, GL_FALSE, context->mvp_mat44.data());
  // Each sampler uniform names the unit its texture was bound to above.
  for (unsigned i = 0; i < samplers.size(); ++i) program.set_uniform1i(samplers[i], static_cast<int>(i));
  set_uniforms(texture->tex_info, *param);
  program.set_uniform1f("f_scale_color", pipeline_scale_color(texture->tex_info.pixel_format));
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glBindVertexArray(0);
  VORN_GL_CHECK();
  return 0;
}

int builtin_render_pipeline::options(PipelineOption**) { return 0; }
int builtin_render_pipeline::command(int) { return 0; }

// The object must have been made with new, as make_builtin_pipeline does, and must not be used
// after this call.
int builtin_render_pipeline::release() {
  delete this;
  return 0;
}

// ---- RGB ----

RenderPipline_rgb::RenderPipline_rgb(const std::vector<std::string>& folders)
    : builtin_render_pipeline(PipelineKind::rgb, "/glsl_shader/paint.rgb.frag", builtin_shader::rgb, folders) {}

void RenderPipline_rgb::set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  // b_is_rgb is 0 only for blue-first component order; an unknown format counts as RGB.
  program.set_uniform1f("b_is_rgb", d && d->order == ComponentOrder::bgr ? 0.0f : 1.0f);
  set_flip_uniform(program, param);
}

// ---- gray ----

namespace {
// Only the red channel is checked at first.
constexpr PipelineOption gray8_default_options[RenderPipline_gray8::option_count] = {
    {51000, L"r", 1}, {51001, L"g", 0}, {51002, L"b", 0}, {51003, L"a", 0}};
}  // namespace

RenderPipline_gray8::RenderPipline_gray8(const std::vector<std::string>& folders)
    : builtin_render_pipeline(PipelineKind::gray8, "/glsl_shader/paint.gray8.frag", builtin_shader::gray8, folders) {
  std::memcpy(channel_options, gray8_default_options, sizeof channel_options);
}

int RenderPipline_gray8::options(PipelineOption** out) {
  *out = channel_options;
  return option_count;
}

// Toggles the option whose id falls in the range; an id outside it changes nothing. If no channel
// is left checked, red is checked again and -1 is returned, so turning off the only checked
// channel fails.
int RenderPipline_gray8::command(int id) {
  if (id >= option_first && id < option_first + option_count) {
    PipelineOption& o = channel_options[id - option_first];
    o.is_checked = o.is_checked == 0 ? 1 : 0;
  }
  for (const PipelineOption& o : channel_options)
    if (o.is_checked) return 0;
  channel_options[0].is_checked = 1;
  return -1;
}

void RenderPipline_gray8::set_uniforms(const tag_TexSrcInfo&, const RenderParam& param) {
  program.set_uniform1f("b_is_rgb", 1.0f);
  set_flip_uniform(program, param);
}

// ---- packed YUV ----

RenderPipline_yuv::RenderPipline_yuv(const std::vector<std::string>& folders)
    : builtin_render_pipeline(PipelineKind::yuv_packed, "/glsl_shader/paint.yuv.frag", builtin_shader::yuv, folders) {}

// Formats that are unknown or have other orders use select_yuv.
int RenderPipline_yuv::selection_of(uint32_t pixel_format) {
  const PixelFormatDesc* d = pixel_format_desc(pixel_format);
  switch (d ? d->order : ComponentOrder::none) {
    case ComponentOrder::yuyv: return select_yuyv;
    case ComponentOrder::uyvy: return select_uyvy;
    case ComponentOrder::yuva: return select_yuva;
    default: return select_yuv;
  }
}

void RenderPipline_yuv::set_uniforms(const tag_TexSrcInfo& info, const RenderParam& param) {
  program.set_uniform1f("width", static_cast<float>(info.width));
  program.set_uniform1i("type", selection_of(info.pixel_format));
  set_flip_uniform(program, param);
}

// ---- NV12 and planar YUV ----

RenderPipline_nv12::RenderPipline_nv12(const std::vector<std::string>& folders)
    : builtin_render_pipeline(PipelineKind::nv12, "/glsl_shader/paint.nv12.frag", builtin_shader::nv12, folders) {}

// Textures are exactly as wide as the image (rows are stepped at the pitch), so
// no padding is ever in view.
void RenderPipline_nv12::set_uniforms(const tag_TexSrcInfo&, const RenderParam& param) {
  program.set_uniform1f("texcoord_x_scale", 1.0f);
  set_flip_uniform(program, param);
}

RenderPipline_yuv_planner::RenderPipline_yuv_planner(const std::vector<std::string>& folders)
    : builtin_render_pipeline(PipelineKind::yuv_planar, "/glsl_shader/paint.yuv_p.frag", builtin_shader::yuv_planar,
                              folders) {}

void RenderPipline_yuv_planner::set_uniforms(const tag_TexSrcInfo&, const RenderParam& param) {
  program.set_uniform1f("texcoord_x_scale", 1.0f);
  set_flip_uniform(program, param);
}

// ---- maker ----

RenderPipline* make_builtin_pipeline(builtin_pipeline kind, const std::vector<std::string>& folders) {
  // The screen kind is drawn by the RGB pipeline. A value not listed here returns nullptr.
  switch (kind) {
    case builtin_pipeline::screen:
    case builtin_pipeline::rgb: return new RenderPipline_rgb(folders);
    case builtin_pipeline::yuv: return new RenderPipline_yuv(folders);
    case builtin_pipeline::nv12: return new RenderPipline_nv12(folders);
    case builtin_pipeline::yuv_planar: return new RenderPipline_yuv_planner(folders);
    case builtin_pipeline::gray8: return new RenderPipline_gray8(folders);
  }
  return nullptr;
}

// Uses the shared media search folders to look up shader files.
RenderPipline* make_builtin_pipeline(builtin_pipeline kind) {
  return make_builtin_pipeline(kind, vorn::media_search_paths());
}

namespace {

// A sampler object that reads whole texels; it overrides the textures' own filters on the
// units it is bound to while it is.
class nearest_sampler : vorn::no_copy {
 public:
  // The sampler is bound to every unit a pipeline uses, so it replaces each texture's own filter
  // and wrap modes while it is bound.
  nearest_sampler() {
    glGenSamplers(1, &id_);
    glSamplerParameteri(id_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(id_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    for (GLuint unit = 0; unit < max_planes; ++unit) glBindSampler(unit, id_);
  }
  ~nearest_sampler() {
    // Unbinding leaves no sampler object on these units, so the textures' own parameters apply
    // again.
    for (GLuint unit = 0; unit < max_planes; ++unit) glBindSampler(unit, 0);
    glDeleteSamplers(1, &id_);
  }

 private:
  GLuint id_ = 0;
};

}  // namespace

int render_texel_for_pixel(IPipeline* pipeline, VViewerRC* context, TexImage* texture, RenderParam* param) {
  // Pipelines that are not built-in render unchanged, with no sampler bound.
  if (dynamic_cast<builtin_render_pipeline*>(pipeline) == nullptr) return pipeline->render(context, texture, param);
  // Bound only while render runs; the destructor unbinds it when the function returns.
  const nearest_sampler whole_texels;
  return pipeline->render(context, texture, param);
}
