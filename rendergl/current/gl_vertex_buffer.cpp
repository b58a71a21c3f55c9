#include "gl_vertex_buffer.h"

#include <GL/glew.h>

#include <cstdint>

#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"

namespace {

constexpr int kind_colour_index = 4, kind_texcoord = 5, kind_edge_flag = 6, kind_last = 25;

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

// The core profile has no client arrays: the fixed-function kinds feed generic attributes
// at the places the GL's classic aliasing gives them (position 0, normal 2, colour 3,
// secondary colour 4, texture unit u at 8 + u); the colour index and the edge flag, which
// have no such place, take the free slots 5 and 6.
struct FixedKind {
  GLuint index;
  int components;  // 0: the attribute's own
  bool normalised;
};
constexpr FixedKind fixed_kinds[] = {
    {0, 0, false},  // position
    {2, 3, true},   // normal
    {3, 0, true},   // colour
    {4, 0, true},   // secondary colour
    {5, 1, false},  // colour index
    {8, 0, false},  // texture coordinates of unit 0
    {6, 1, false},  // edge flag
};
constexpr int texture_units = 8;

struct Slot {
  bool used = false;
  GLuint index = 0;
  GLint components = 0;
  GLenum type = 0;
  GLboolean normalised = GL_FALSE;
};

Slot slot_of(const VertexAttribute& a) {
  Slot s;
  if (a.kind < 0 || a.kind > kind_last) return s;  // not an attribute kind
  s.used = true;
  s.type = gl_type(a.data_type);
  s.components = a.components;
  if (a.kind > kind_edge_flag) {
    s.index = generic_index(a.kind);
    return s;
  }
  const FixedKind& f = fixed_kinds[a.kind];
  s.index = f.index;
  if (f.components != 0) s.components = f.components;
  s.normalised = f.normalised ? GL_TRUE : GL_FALSE;
  if (a.kind == kind_edge_flag) s.type = GL_UNSIGNED_BYTE;
  if (a.kind == kind_texcoord) {
    if (a.texture_unit < 0 || a.texture_unit >= texture_units) return Slot{};
    s.index += static_cast<GLuint>(a.texture_unit);
  }
  return s;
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
  // An index list is drawn from, not sourced: it becomes the element array of the draw.
  if (target == GL_ELEMENT_ARRAY_BUFFER) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.id);
    return 0;
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
  for (const VertexAttribute& a : attributes) {
    const Slot s = slot_of(a);
    if (!s.used) continue;
    glEnableVertexAttribArray(s.index);
    glVertexAttribPointer(s.index, s.components, s.type, s.normalised, a.stride, offset_pointer(a.offset));
  }
  return 0;
}

int GLVertexBuffer::Unbind() {
  if (target == GL_ELEMENT_ARRAY_BUFFER) return 0;
  for (const VertexAttribute& a : attributes) {
    const Slot s = slot_of(a);
    if (s.used) glDisableVertexAttribArray(s.index);
  }
  return 0;
}

int GLVertexBuffer::Release() {
  buffer.release();
  delete this;
  return 0;
}
