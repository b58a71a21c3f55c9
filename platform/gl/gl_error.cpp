#include "gl_error.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdio>

#include "platform/debug_output.h"

char* gl_error_buffer() {
  static char buffer[gl_error_buffer_size];
  return buffer;
}

const char* gl_error_text(unsigned code) {
  // GLU returns null for codes it has no text for.
  const GLubyte* text = gluErrorString(code);
  return text ? reinterpret_cast<const char*>(text) : "unknown error";
}

namespace {

bool report_next(const char* file, unsigned line) {
  const GLenum code = glGetError();
  if (code == GL_NO_ERROR) return false;
  char* buffer = gl_error_buffer();
  std::snprintf(buffer, gl_error_buffer_size, "glError: %s caught at %s:%u\n", gl_error_text(code), file, line);
  platform::OutputDebugString(buffer);
  return true;
}

}  // namespace

bool gl_check_error(const char* file, unsigned line) {
  // A bounded loop: without a current context glGetError keeps answering with
  // the same code on some drivers.
  bool any = false;
  for (int i = 0; i < 64 && report_next(file, line); ++i) any = true;
  return any;
}

void gl_check_one_error(const char* file, unsigned line) { report_next(file, line); }
