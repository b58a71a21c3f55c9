/*
 * Wraps one shared GL context on a host window, together with a vertex-array object of its own
 * that create makes and release deletes while the context is current. make_current, done_current
 * and swap_buffers return 0 without a context. host_current and restore_host bracket work that
 * must switch away from the host's context.
 */
#include "plugin_gl_context.h"

#include <GL/glew.h>
#include <GL/glx.h>

#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"

int PluginGLContext::create(RenderWindow window, const char* who) {
  release();
  if (window.window == 0) {
    platform::DebugPrintf("%s: no window to draw into\n", who);
    return -1;
  }
  const int made = create_gl_context(context, window);
  if (made != 0) {
    platform::DebugPrintf("%s: no OpenGL context on window 0x%lx (%d)\n", who, window.window, made);
    // -1 is kept for a missing window: a maker result of -1 or above 0 becomes -2, while -5 stays
    // -5.
    return made < -1 ? made : -2;
  }
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  clamp_mode = (profile & GL_CONTEXT_CORE_PROFILE_BIT) ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  glGenVertexArrays(1, &vertex_array.id);
  glBindVertexArray(vertex_array.id);
  VORN_GL_CHECK();
  return 0;
}

int PluginGLContext::make_current() {
  if (!valid()) return 0;
  return context.api->make_current(context.dc.display, context.dc.window, context.context) ? 1 : 0;
}

int PluginGLContext::done_current() {
  if (!valid()) return 0;
  return context.api->make_current(context.dc.display, 0, nullptr) ? 1 : 0;
}

int PluginGLContext::swap_buffers() {
  if (!valid()) return 0;
  context.swap_buffers();
  return 1;
}

PluginGLContext::HostCurrent PluginGLContext::host_current() const {
  const GLXContext current = glXGetCurrentContext();
  // This is empty when nothing is current or this context is, and restore_host then does nothing.
  if (!current || current == context.context) return {};
  return {glXGetCurrentDisplay(), glXGetCurrentDrawable(), current};
}

void PluginGLContext::restore_host(const HostCurrent& host) {
  if (host.context && glXGetCurrentContext() != host.context)
    glXMakeCurrent(host.display, host.drawable, host.context);
}

void PluginGLContext::release() {
  if (valid() && bind()) {
    glBindVertexArray(0);
    vertex_array.release();
    VORN_GL_CHECK();
  }
  vertex_array.id = 0;
  context.release();
}
