/*
 * Out-of-line GL calls for the holders and binders in gl_holders.h, so that header needs no GL
 * header. It holds the deleters, texture name generation and the bind/unbind pairs of the buffer,
 * framebuffer and texture-unit binders.
 */
#include "gl_holders.h"

#include <GL/glew.h>

// The header spells the texture target as a bare number because it includes no GL header, so this
// stops the build if the two ever differ.
static_assert(gl_texture_2d_target == GL_TEXTURE_2D);

namespace gl_detail {

void delete_vertex_arrays(unsigned* id) { glDeleteVertexArrays(1, id); }
void delete_buffers(unsigned* id) { glDeleteBuffers(1, id); }
// The core entry point: the EXT one is absent from core-profile contexts.
void delete_framebuffers(unsigned* id) { glDeleteFramebuffers(1, id); }
void gen_textures(unsigned count, unsigned* ids) { glGenTextures(static_cast<GLsizei>(count), ids); }
void delete_textures(unsigned count, unsigned* ids) { glDeleteTextures(static_cast<GLsizei>(count), ids); }

glBufferObjectBinder::glBufferObjectBinder(const gl_buffer& buffer, unsigned target) : target_(target) {
  glBindBuffer(target_, buffer.id);
}
glBufferObjectBinder::~glBufferObjectBinder() { glBindBuffer(target_, 0); }

glFrameBufferBinder::glFrameBufferBinder(const gl_framebuffer& framebuffer) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.id);
}
glFrameBufferBinder::~glFrameBufferBinder() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void bind_texture_unit(unsigned target, unsigned unit, unsigned name) {
  // The active unit stays switched to `unit` after this returns, both on bind and on the
  // destructor's unbinding call.
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, name);
}

}  // namespace gl_detail
