/*
 * Keeps the GPU side of one picture: a unit quad in two vertex buffers tied to a vertex array,
 * plus the plane textures in tex. The constructor fills both buffers and records attribute 0
 * (four-float positions) and attribute 1 (two-float texcoords) in the vertex array, so a GL
 * context must be current. update re-sends only what dirty names, and sends the texture through
 * the pipeline found for image.pixel_format. render gives that pipeline the same vertex array and
 * the flip flags, while alloc_target gives texture 0 empty RGBA storage to draw into.
 */
#include "render_image.h"

#include <GL/glew.h>

#include <cmath>

#include "platform/gl/gl_error.h"
#include "pipeline_interface.h"
#include "render_context.h"

// With no padding the arrays are tightly packed floats, which matches the stride 0 given to
// glVertexAttribPointer below.
static_assert(sizeof(vorn::vec4) == 16 && sizeof(vorn::vec2) == 8, "vertex data is uploaded as it lies");

TexImage::TexImage() {
  // Four textures are created up front, one for each plane slot; this needs a current context.
  gl_tex_src_array.create(4);
  zero_fill(tex_info);
}

RenderImage::RenderImage() { init_buffers(); }

RenderImage::~RenderImage() { release_gl(); }

int RenderImage::init_buffers() {
  zero_fill(image);
  fit_mode = vorn::FIT_AUTO;
  dirty = vorn::IMAGE_DIRTY_POSITIONS | vorn::IMAGE_DIRTY_TEXCOORDS | vorn::IMAGE_DIRTY_TEXTURE;
  flip_horizontal = flip_vertical = false;
  // Matches the unswapped texcoords the buffer is first filled with below.
  rows_bottom_up = buffer_rows_bottom_up_ = false;
  positions[0] = {0, 0, 0, 1};
  positions[1] = {0, 1, 0, 1};
  positions[2] = {1, 1, 0, 1};
  positions[3] = {1, 0, 0, 1};
  // t = 1 - y: the first row of the planes is at the top of the quad (rows_bottom_up
  // swaps t when the buffer is filled).
  texcoords[0] = {0, 1};
  texcoords[1] = {0, 0};
  texcoords[2] = {1, 0};
  texcoords[3] = {1, 1};

  glGenBuffers(1, &position_buffer.id);
  glBindBuffer(GL_ARRAY_BUFFER, position_buffer.id);
  glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
  VORN_GL_CHECK();
  glGenBuffers(1, &texcoord_buffer.id);
  glBindBuffer(GL_ARRAY_BUFFER, texcoord_buffer.id);
  glBufferData(GL_ARRAY_BUFFER, sizeof texcoords, texcoords, GL_STATIC_DRAW);
  VORN_GL_CHECK();

  glGenVertexArrays(1, &vao.id);
  glBindVertexArray(vao.id);
  VORN_GL_CHECK();
  {
    gl_detail::binder_slot scope;
    gl_detail::make_buffer_binder(scope, position_buffer, GL_ARRAY_BUFFER);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound at each glVertexAttribPointer call, so the
    // texcoord buffer must be bound before attribute 1 is set.
    gl_detail::make_buffer_binder(scope, texcoord_buffer, GL_ARRAY_BUFFER);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);
  }
  VORN_GL_CHECK();
  return 0;
}

int RenderImage::release_gl() {
  tex.gl_tex_src_array.release();
  vao.release();
  texcoord_buffer.release();
  position_buffer.release();
  return 0;
}

int RenderImage::update(VViewerRC* rc) {
  gl_detail::binder_slot context_scope;
  gl_detail::make_context_binder(context_scope, rc->contexts[2]);
  if (dirty & vorn::IMAGE_DIRTY_POSITIONS) {
    gl_detail::binder_slot scope;
    gl_detail::make_buffer_binder(scope, position_buffer, GL_ARRAY_BUFFER);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof positions, positions);
    VORN_GL_CHECK();
  }
  // A changed row order needs the buffer too, even where a later step kept only other bits.
  if ((dirty & vorn::IMAGE_DIRTY_TEXCOORDS) || rows_bottom_up != buffer_rows_bottom_up_) upload_texcoords();
  if (dirty & vorn::IMAGE_DIRTY_TEXTURE) {
    if (IPipeline* pipeline = rc->find_pipeline(static_cast<int>(image.pixel_format)))
      pipeline->upload(rc, &image, &tex);
  }
  // Bits are cleared even when no pipeline matched the format, so that texture is not sent again
  // until a bit is set anew.
  dirty = 0;
  return 0;
}

void RenderImage::upload_texcoords() {
  vorn::vec2 sent[4];
  for (int i = 0; i < 4; ++i) {
    sent[i] = texcoords[i];
    // Example: with rows_bottom_up, corner 0 at y = 0 gets t = 0 instead of 1, so the quad's
    // bottom samples the first row in memory, which is the picture's bottom row.
    if (rows_bottom_up) sent[i].y = 1.0f - sent[i].y;
  }
  gl_detail::binder_slot scope;
  gl_detail::make_buffer_binder(scope, texcoord_buffer, GL_ARRAY_BUFFER);
  glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof sent, sent);
  VORN_GL_CHECK();
  // Recorded so that update can see a later change of row order.
  buffer_rows_bottom_up_ = rows_bottom_up;
}

int RenderImage::render(VViewerRC* rc) {
  RenderParam param;
  zero_fill(param);
  param.current_vao_buffer = &vao;
  param.is_using_flip = true;
  param.is_flip_horizontal = flip_horizontal;
  param.is_flip_vertical = flip_vertical;
  // When no pipeline exists for the format, nothing is drawn and 0 is still returned.
  if (IPipeline* pipeline = rc->find_pipeline(static_cast<int>(image.pixel_format)))
    pipeline->render(rc, &tex, &param);
  return 0;
}

int RenderImage::alloc_target(const vorn::vec2& size) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Truncating a size outside what a texture can have is undefined.
  const auto fits = [max_size](float v) { return std::isfinite(v) && v >= 0.0f && v < float(max_size) + 1.0f; };
  // Example: with a maximum of 16384, a size of 16384.7 passes and truncates to 16384, while 16385
  // fails.
  if (!fits(size.x) || !fits(size.y)) return -1;
  const auto width = static_cast<uint32_t>(size.x);
  const auto height = static_cast<uint32_t>(size.y);
  // A target of the same size keeps its storage.
  if (tex.storage_made != 0 && tex.tex_info.width == width && tex.tex_info.height == height) return 0;
  tex.tex_info.width = width;
  tex.tex_info.height = height;
  // Four bytes per pixel, so 3 pixels give a pitch of 12.
  tex.tex_info.line_size[0] = width * 4;

  gl_detail::binder_slot scope;
  gl_detail::make_texture_binder(scope, tex.gl_tex_src_array, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  ++tex.storage_made;
  VORN_GL_CHECK();
  return 0;
}
