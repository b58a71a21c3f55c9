#include "script_gl.h"

#include "script_pointer.h"

#include <GL/glew.h>
#include <GL/glx.h>

void require_gl(const char* what, const void* entry_point) {
  if (!glXGetCurrentContext())
    raise_script_error(PyExc_RuntimeError, "%s: no OpenGL context is current", what);
  if (!entry_point)
    raise_script_error(PyExc_RuntimeError, "%s: the OpenGL entry point is not loaded", what);
}

namespace {

int components(unsigned format) {
  switch (format) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_ALPHA: case GL_LUMINANCE: case GL_DEPTH_COMPONENT:
    case GL_RED_INTEGER:
      return 1;
    case GL_RG: case GL_LUMINANCE_ALPHA: case GL_RG_INTEGER:
      return 2;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER:
      return 3;
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER:
      return 4;
    default:
      return 0;
  }
}

int component_bytes(unsigned type) {
  switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE:
      return 1;
    case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT:
      return 2;
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Types that pack a whole pixel into one value.
int packed_pixel_bytes(unsigned type) {
  switch (type) {
    case GL_UNSIGNED_BYTE_3_3_2: case GL_UNSIGNED_BYTE_2_3_3_REV:
      return 1;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

long long gl_upload_bytes(int width, int height, unsigned format, unsigned type) {
  int element = component_bytes(type);
  long long pixel = static_cast<long long>(components(format)) * element;
  if (const int packed = packed_pixel_bytes(type)) {
    pixel = packed;
    element = packed;
  }
  if (pixel == 0)
    raise_script_error(PyExc_ValueError, "pixel format 0x%x with type 0x%x has no known size", format, type);
  if (width <= 0 || height <= 0) return 0;
  GLint row_length = 0, alignment = 4, skip_rows = 0, skip_pixels = 0;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels);
  const long long row_pixels = row_length > 0 ? row_length : width;
  long long stride = row_pixels * pixel;
  if (element < alignment && alignment > 0) stride = (stride + alignment - 1) / alignment * alignment;
  return static_cast<long long>(skip_rows) * stride + static_cast<long long>(skip_pixels) * pixel +
         static_cast<long long>(height - 1) * stride + static_cast<long long>(width) * pixel;
}
