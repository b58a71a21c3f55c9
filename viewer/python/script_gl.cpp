/*
 * Guards the GL calls made for scripts. require_gl refuses a call when no GLX context is current
 * or the entry point is not loaded. gl_upload_bytes works out how many bytes an upload will read
 * from the current unpack state, so the caller can check the source buffer before GL touches it.
 */
#include "script_gl.h"

#include "script_pointer.h"
#include "platform/gl/gl_texel.h"

#include <GL/glew.h>
#include <GL/glx.h>

void require_gl(const char* what, const void* entry_point) {
  if (!glXGetCurrentContext())
    raise_script_error(PyExc_RuntimeError, "%s: no OpenGL context is current", what);
  if (!entry_point)
    raise_script_error(PyExc_RuntimeError, "%s: the OpenGL entry point is not loaded", what);
}

long long gl_upload_bytes(int width, int height, unsigned format, unsigned type) {
  const gl_detail::texel_size size = gl_detail::texel_size_of(format, type);
  const int element = static_cast<int>(size.element);
  const long long pixel = size.pixel;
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
  // Rows are padded to the unpack alignment only when one element is smaller than it; for example,
  // a 9-byte row of one-byte elements with alignment 4 counts as 12.
  if (element < alignment && alignment > 0) stride = (stride + alignment - 1) / alignment * alignment;
  // Skipped rows and pixels come first, then height-1 full strides, and the last row only up to
  // its width, since no padding after it is read.
  return static_cast<long long>(skip_rows) * stride + static_cast<long long>(skip_pixels) * pixel +
         static_cast<long long>(height - 1) * stride + static_cast<long long>(width) * pixel;
}
