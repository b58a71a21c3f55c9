#include "gl_vertex_buffer.h"

#include <GL/glew.h>

#include <cstdint>

#include "platform/debug_output.h"
#include "viewer/gl/gl_error.h"

namespace {

constexpr int kind_position = 0, kind_normal = 1, kind_colour = 2, kind_secondary_colour = 3, kind_colour_index = 4,
              kind_texcoord = 5, kind_edge_flag = 6, kind_last = 25;

GLenum gl_type(int data_type) {
  static constexpr GLenum types[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT,
                                     GL_INT,  GL_UNSIGNED_INT,  GL_FLOAT};
  if (data_type >= 0 && data_type <= 6) return types[data_type];
  if (data_type >= 7 && data_type <= 10) return GL_UNSIGNED_SHORT;
  return 0;  // the GL rejects it
}

// Generic attribute of kinds 7-9 (the same index) and 10-25 (index kind - 10).
GLuint generic_index(int kind) { return static_cast<GLuint>(kind <= 9 ? kind : kind - 10); }

const void* offset_pointer(int offset) { return reinterpret_cast<const void*>(static_cast<intptr_t>(offset)); }

void select_client_unit(int unit) {
  // Absent from some core-profile drivers' tables.
  if (glClientActiveTexture) glClientActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
}

}  // namespace

GLVertexBuffer::GLVertexBuffer() { glGenBuffers(1, &buffer.id); }

unsigned GLVertexBuffer::bound_target() const { return target != 0 ? target : GL_ARRAY_BUFFER; }

int GLVertexBuffer::SetLayout(const VertexAttribute* list, int count, int dyn) {
  dynamic = dyn;
  if (!list || count <= 0) {
    attributes.clear();
    return 0;
  }
  attributes.assign(list, list + count);
  target = (count == 1 && list[0].kind == kind_colour_index) ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
  return 0;
}

int GLVertexBuffer::SetData(const void* data, int bytes) {
  if (bytes < 0) {
    platform::DebugPrintf("VertexBuffer: negative size %d\n", bytes);
    return -1;
  }
  glBindBuffer(bound_target(), buffer.id);
  glBufferData(bound_target(), bytes, data, GL_STATIC_DRAW);
  size = bytes;
  VORN_GL_CHECK();
  return 0;
}

void* GLVertexBuffer::Map(int access) {
  static constexpr GLenum modes[] = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};
  if (access < 0 || access > 2) return nullptr;
  glBindBuffer(bound_target(), buffer.id);
  if (access == 2) glBufferData(bound_target(), size, nullptr, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  return glMapBuffer(bound_target(), modes[access]);
}

int GLVertexBuffer::Unmap() { return glUnmapBuffer(bound_target()) == GL_TRUE ? 1 : 0; }

int GLVertexBuffer::GetVertexCount() {
  if (attributes.empty() || attributes[0].stride <= 0) return 0;
  return static_cast<int>(static_cast<unsigned>(size) / static_cast<unsigned>(attributes[0].stride));
}

int GLVertexBuffer::Bind() {
  for (const VertexAttribute& a : attributes) {
    const GLenum type = gl_type(a.data_type);
    const void* p = offset_pointer(a.offset);
    switch (a.kind) {
      case kind_position:
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(a.components, type, a.stride, p);
        break;
      case kind_normal:
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(type, a.stride, p);
        break;
      case kind_colour:
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(a.components, type, a.stride, p);
        break;
      case kind_secondary_colour:
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        if (glSecondaryColorPointer) glSecondaryColorPointer(a.components, type, a.stride, p);
        break;
      case kind_colour_index:
        glEnableClientState(GL_INDEX_ARRAY);
        glIndexPointer(type, a.stride, p);
        break;
      case kind_texcoord:
        select_client_unit(a.texture_unit);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(a.components, type, a.stride, p);
        break;
      case kind_edge_flag:
        glEnableClientState(GL_EDGE_FLAG_ARRAY);
        glEdgeFlagPointer(a.stride, p);
        break;
      default:
        if (a.kind < 7 || a.kind > kind_last) break;  // not an attribute kind
        glEnableVertexAttribArray(generic_index(a.kind));
        glVertexAttribPointer(generic_index(a.kind), a.components, type, GL_FALSE, a.stride, p);
        break;
    }
  }
  return 0;
}

int GLVertexBuffer::Unbind() {
  static constexpr GLenum arrays[] = {GL_VERTEX_ARRAY,      GL_NORMAL_ARRAY,        GL_COLOR_ARRAY,
                                      GL_SECONDARY_COLOR_ARRAY, GL_INDEX_ARRAY, GL_TEXTURE_COORD_ARRAY,
                                      GL_EDGE_FLAG_ARRAY};
  for (const VertexAttribute& a : attributes) {
    if (a.kind < 0 || a.kind > kind_last) continue;
    if (a.kind <= kind_edge_flag) {
      if (a.kind == kind_texcoord) select_client_unit(a.texture_unit);
      glDisableClientState(arrays[a.kind]);
    } else {
      glDisableVertexAttribArray(generic_index(a.kind));
    }
  }
  return 0;
}

int GLVertexBuffer::Release() {
  buffer.release();
  delete this;
  return 0;
}
