// The plug-ins' revision of the shared GLSL program: every compile is reported (also
// a successful one) to the standard error stream and the debugger output, and a stage
// can come from a file.
#pragma once

#include "platform/gl/shader.h"

class gl_shader : public shader {
 public:
  // 0 compiled and attached, -1 otherwise.
  int set_shader(unsigned type, const char* source, unsigned length);
  // -1 when the file cannot be read; else as set_shader.
  int set_shader_from_file(unsigned type, const char* path);
  // link, with a failed link's log also in the debugger output; 0 linked, -1 not.
  int link_reported();
};
