// TGL: the few OpenGL constants and calls scripts draw with. Every call checks
// for a current context and a loaded entry point, and an upload from a
// TexBuffer is checked against the buffer's size.
#include <boost/python.hpp>

#include "script_gl.h"
#include "script_modules.h"
#include "script_pointer.h"

#include <GL/glew.h>

namespace bp = boost::python;

namespace {

// Gives require_gl an address to test. `&f` of a core function yields its linked address; passing
// a loader pointer by value, as the extension calls do, yields whatever it holds at that call,
// null before loading.
template <class F>
const void* entry_point(F f) {
  return reinterpret_cast<const void*>(f);
}

void tgl_bind_texture(unsigned target, unsigned texture) {
  // The check runs before the GL call, so a script without a context or entry point gets a Python
  // error instead of a call through nothing.
  require_gl("glBindTexture", entry_point(&glBindTexture));
  glBindTexture(target, texture);
}

void tgl_tex_parameteri(unsigned target, unsigned pname, int value) {
  require_gl("glTexParameteri", entry_point(&glTexParameteri));
  glTexParameteri(target, pname, value);
}

// `pixels` may be None, which gives a null data pointer and an upload of nothing, or a pointer
// object. Only a pointer with a known extent, that is one into a script-made TexBuffer, is
// measured against gl_upload_bytes for this width, height, format and type. The viewer's own
// pointers pass unchecked. `what` names the GL call in the ValueError.
const void* checked_pixels(const char* what, const bp::object& pixels, int width, int height, unsigned format,
                           unsigned type) {
  const script_pointer p = read_script_pointer(pixels, "pixels");
  // Null is skipped here because check_script_extent rejects any bytes at a null pointer, while
  // glTexImage2D takes null data as allocation only.
  if (p.address && p.extent) check_script_extent(p, gl_upload_bytes(width, height, format, type), what);
  return p.address;
}

void tgl_tex_image_2d(unsigned target, int level, int internal_format, int width, int height, int border,
                      unsigned format, unsigned type, const bp::object& pixels) {
  require_gl("glTexImage2D", entry_point(&glTexImage2D));
  const void* data = checked_pixels("glTexImage2D", pixels, width, height, format, type);
  glTexImage2D(target, level, internal_format, width, height, border, format, type, data);
}

void tgl_tex_sub_image_2d(unsigned target, int level, int x, int y, int width, int height, unsigned format,
                          unsigned type, const bp::object& pixels) {
  require_gl("glTexSubImage2D", entry_point(&glTexSubImage2D));
  // Only the region's width and height enter the size check. x and y shift where the pixels land
  // in the texture, not how many are read.
  const void* data = checked_pixels("glTexSubImage2D", pixels, width, height, format, type);
  glTexSubImage2D(target, level, x, y, width, height, format, type, data);
}

// The next three are extension entry points: the loader's pointers are read at
// each call, so a script imported before the loader ran still works later.
void tgl_active_texture(unsigned unit) {
  // No `&`: this reads the loader's current pointer value, which is what lets a later load take
  // effect.
  require_gl("glActiveTexture", entry_point(glActiveTexture));
  glActiveTexture(unit);
}

void tgl_bind_vertex_array(unsigned vao) {
  require_gl("glBindVertexArray", entry_point(glBindVertexArray));
  glBindVertexArray(vao);
}

void tgl_use_program(unsigned program) {
  require_gl("glUseProgram", entry_point(glUseProgram));
  glUseProgram(program);
}

void tgl_draw_arrays(unsigned mode, int first, int count) {
  // first and count go to GL unchecked, because no buffer of the script's is read here.
  require_gl("glDrawArrays", entry_point(&glDrawArrays));
  glDrawArrays(mode, first, count);
}

}  // namespace

// Names are exported exactly as GL spells them, so script code reads like C GL code.
BOOST_PYTHON_MODULE(TGL) {
  const std::pair<const char*, unsigned> constants[] = {
      {"GL_VERTEX_SHADER", GL_VERTEX_SHADER},
      {"GL_FRAGMENT_SHADER", GL_FRAGMENT_SHADER},
      {"GL_RGBA", GL_RGBA},
      {"GL_RGB", GL_RGB},
      {"GL_RED", GL_RED},
      {"GL_GREEN", GL_GREEN},
      {"GL_BLUE", GL_BLUE},
      {"GL_RGBA32F", GL_RGBA32F},
      {"GL_TEXTURE_MAG_FILTER", GL_TEXTURE_MAG_FILTER},
      {"GL_TEXTURE_MIN_FILTER", GL_TEXTURE_MIN_FILTER},
      {"GL_LINEAR", GL_LINEAR},
      {"GL_TEXTURE_WRAP_S", GL_TEXTURE_WRAP_S},
      {"GL_TEXTURE_WRAP_T", GL_TEXTURE_WRAP_T},
      {"GL_CLAMP_TO_EDGE", GL_CLAMP_TO_EDGE},
      {"GL_TEXTURE_2D", GL_TEXTURE_2D},
      {"GL_UNSIGNED_BYTE", GL_UNSIGNED_BYTE},
      {"GL_TRIANGLE_FAN", GL_TRIANGLE_FAN}};
  // Inside a module body bp::scope() is the module itself, so each name becomes a module attribute
  // holding the enum as a Python int.
  for (const auto& [name, value] : constants) bp::scope().attr(name) = value;

  // Boost.Python converts the Python arguments to the wrappers' int and unsigned parameters and
  // raises ArgumentError when they do not convert.
  bp::def("glBindTexture", &tgl_bind_texture);
  bp::def("glTexParameteri", &tgl_tex_parameteri);
  bp::def("glTexImage2D", &tgl_tex_image_2d);
  bp::def("glTexSubImage2D", &tgl_tex_sub_image_2d);
  bp::def("glActiveTexture", &tgl_active_texture);
  bp::def("glBindVertexArray", &tgl_bind_vertex_array);
  bp::def("glUseProgram", &tgl_use_program);
  bp::def("glDrawArrays", &tgl_draw_arrays);
}
