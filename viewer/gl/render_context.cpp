/*
 * Sets up and tears down the viewer's shared GL state and maps pixel-format codes to pipelines.
 * init asks the maker for the six built-in pipelines, fills the two static vertex buffers of the
 * unit quad, records them in one vertex array and makes the off-screen frame buffer; it needs
 * contexts[2] current. set_render_target attaches an image's first texture to that frame buffer,
 * and passes then go through set_viewport and clear. format_registry is built once, on first use,
 * and find_pipeline searches it. release deletes the pipelines and GL objects with contexts[2]
 * current, then the contexts.
 */
#include "render_context.h"

#include <GL/glew.h>

#include "platform/gl/gl_error.h"
#include "platform/debug_output.h"
#include "render_image.h"

// The header names these formats without including GL; the check keeps its numbers equal to GL's.
static_assert(gl_tex_format_rgba == GL_RGBA && gl_tex_format_rgba32f == GL_RGBA32F);

namespace {

// Corners of the unit square, with z 0 and w 1, in fan order: top-left, bottom-left, bottom-right,
// top-right. Under unit_to_clip they cover the whole viewport.
constexpr float unit_positions[4][4] = {{0, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}};
// Each vertex's texture coordinate equals its position: a pass copies rows in order.
constexpr float unit_texcoords[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};

// The buffer is left bound to GL_ARRAY_BUFFER.
void fill_static_buffer(gl_buffer& buffer, const void* data, GLsizeiptr bytes) {
  glGenBuffers(1, &buffer.id);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
  glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
  VORN_GL_CHECK();
}

// The pointer is cleared through the reference, so a second release does not reach a pipeline that
// has already released itself.
void release_pipeline(RenderPipline*& p) {
  if (p) p->release();
  p = nullptr;
}

}  // namespace

// The maker may return null for any kind; a null maker leaves every pipeline pointer as it was.
int VViewerRC::init(pipeline_maker make_pipeline, bool is_using_float_texture) {
  if (make_pipeline) {
    screen_pipeline = make_pipeline(builtin_pipeline::screen);
    pipeline_rgb = make_pipeline(builtin_pipeline::rgb);
    pipeline_yuv = make_pipeline(builtin_pipeline::yuv);
    pipeline_nv12 = make_pipeline(builtin_pipeline::nv12);
    pipeline_yuv_planner = make_pipeline(builtin_pipeline::yuv_planar);
    pipeline_gray8 = make_pipeline(builtin_pipeline::gray8);
  }
  unit_to_clip = unit_to_clip_matrix;
  identity = vorn::Matrix4::identity();

  fill_static_buffer(texcoord_vbo, unit_texcoords, sizeof unit_texcoords);
  fill_static_buffer(unit_vbo, unit_positions, sizeof unit_positions);

  // The vertex array is bound first so that the attribute setup below is recorded in it.
  glGenVertexArrays(1, &unit_vao.id);
  glBindVertexArray(unit_vao.id);
  VORN_GL_CHECK();
  {
    gl_detail::binder_slot scope;
    // An attribute pointer takes the buffer bound when it is set, so each buffer is bound just
    // before its attribute: attribute 0 reads four floats per vertex from unit_vbo, attribute 1
    // reads two from texcoord_vbo.
    gl_detail::make_buffer_binder(scope, unit_vbo, GL_ARRAY_BUFFER);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    gl_detail::make_buffer_binder(scope, texcoord_vbo, GL_ARRAY_BUFFER);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);
  }
  VORN_GL_CHECK();

  glGenFramebuffers(1, &fbo_target.id);
  VORN_GL_CHECK();
  // Render images use this format for their textures: 32-bit floats per channel, or 8 bits.
  gl_tex_format = is_using_float_texture ? gl_tex_format_rgba32f : gl_tex_format_rgba;
  return 0;
}

int VViewerRC::release() {
  const bool any_gl = screen_pipeline || pipeline_rgb || pipeline_yuv || pipeline_nv12 || pipeline_yuv_planner ||
                      pipeline_gray8 || unit_vao.id || unit_vbo.id || texcoord_vbo.id || fbo_target.id;
  // GL objects go with a context of their share group current.
  if (any_gl && contexts[2].context) make_current();
  release_pipeline(screen_pipeline);
  release_pipeline(pipeline_rgb);
  release_pipeline(pipeline_yuv);
  release_pipeline(pipeline_nv12);
  release_pipeline(pipeline_yuv_planner);
  release_pipeline(pipeline_gray8);
  unit_vao.release();
  unit_vbo.release();
  texcoord_vbo.release();
  fbo_target.release();
  // The contexts go last, after every object that needed one of them current.
  contexts[0].release();
  contexts[1].release();
  contexts[2].release();
  return 0;
}

int VViewerRC::set_viewport(int x, int y, int width, int height) {
  glViewport(x, y, width, height);
  return 0;
}

int VViewerRC::clear(unsigned mask, const float* rgba) {
  // The clear colour is GL state that persists, so a null rgba or a mask without the colour bit
  // clears with the previous colour.
  if ((mask & GL_COLOR_BUFFER_BIT) && rgba) glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
  glClear(mask);
  return 0;
}

int VViewerRC::set_render_target(RenderImage* image) {
  if (!image) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    VORN_GL_CHECK();
    return 0;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_target.id);
  // The attachment stays on the frame buffer until the next call with an image replaces it.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image->tex.gl_tex_src_array.at(0), 0);
  VORN_GL_CHECK();
  // A pass into an incomplete frame buffer draws nothing; say so.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // The frame buffer stays bound even on failure.
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    platform::DebugPrintf("render target incomplete: 0x%04x\n", status);
    return -1;
  }
  return 0;
}

int VViewerRC::add_pipeline_formats(std::vector<PipelineFormat>& reg, IPipeline* pipeline) {
  if (!pipeline) return 0;
  const pipeline_support_table* table = pipeline->get_support_table();
  if (!table) return 0;
  // One reserve per table keeps the appends to a single allocation.
  reg.reserve(reg.size() + table->size());
  for (const pipeline_support_entry& row : *table) reg.push_back(PipelineFormat{pipeline, row.name, row.code});
  return 0;
}

std::vector<PipelineFormat>& VViewerRC::format_registry() {
  if (registry.empty()) {
    // Built only while empty: pipelines added to extra_pipelines after the first build are never
    // seen. If every table is missing or empty, the registry stays empty and the scan is repeated
    // on the next call.
    registry.reserve(5 + extra_pipelines.size());
    // The built-in order is rgb, yuv_planar, yuv, nv12 and gray8, then the script pipelines. The
    // screen pipeline is left out. Null pipelines are skipped.
    for (IPipeline* p : {static_cast<IPipeline*>(pipeline_rgb), static_cast<IPipeline*>(pipeline_yuv_planner),
                         static_cast<IPipeline*>(pipeline_yuv), static_cast<IPipeline*>(pipeline_nv12),
                         static_cast<IPipeline*>(pipeline_gray8)})
      add_pipeline_formats(registry, p);
    for (IPipeline* p : extra_pipelines) add_pipeline_formats(registry, p);
  }
  return registry;
}

IPipeline* VViewerRC::find_pipeline(int pixel_format) {
  // A linear scan in which the first match wins, so a code that a script pipeline shares with a
  // built-in one resolves to the built-in one.
  for (const PipelineFormat& entry : format_registry())
    if (entry.id == pixel_format) return entry.pipeline;
  return nullptr;
}
