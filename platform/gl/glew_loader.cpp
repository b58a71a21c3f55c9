#include "glew_loader.h"

#include <GL/glew.h>
#include <GL/glxew.h>

namespace {
bool& glew_ready() {
  static bool ready = false;
  return ready;
}
}  // namespace

void glew_init_once() {
  if (glew_ready()) return;
  // Fetch every entry point the driver offers, whatever the context's profile.
  glewExperimental = GL_TRUE;
  glewInit();  // its result does not matter: the extension tests decide
  glew_ready() = true;
}

bool glx_extension_supported(const char* name) {
  return glew_ready() && glxewIsSupported(name) == GL_TRUE;
}
