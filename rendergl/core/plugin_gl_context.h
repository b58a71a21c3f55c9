// The GL context both plug-ins make on a host window: the shared context maker (the
// shared dummy context, the multisample search and the version ladder), plus a
// vertex-array object of its own, because a core-profile context has none for
// generic attributes and draws.
#pragma once

#include "rendergl/interface/render_records.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_holders.h"

class PluginGLContext {
 public:
  PluginGLContext() = default;
  ~PluginGLContext() { release(); }
  PluginGLContext(const PluginGLContext&) = delete;
  PluginGLContext& operator=(const PluginGLContext&) = delete;

  // Makes the context current on the calling thread. 0, -1 for a null window, or the
  // context maker's failure (below -1), each with a line in the debugger output.
  int create(RenderWindow window, const char* who);
  bool valid() const { return context.context != nullptr; }
  // Made current whether or not it already is; the system's result (non-zero on success).
  int make_current();
  // No context current on the calling thread.
  int done_current();
  int swap_buffers();
  // Current if it is not yet; the objects of a context are deleted with it current.
  bool bind() { return context.bind() == 0; }
  // The vertex array and the GL context go; the context is not current afterwards.
  void release();

  // The context current on the calling thread when it is another one than this: the host's,
  // made current again by restore_host after work that needs this one current.
  struct HostCurrent {
    Display* display = nullptr;
    unsigned long drawable = 0;
    GLXContext context = nullptr;
  };
  HostCurrent host_current() const;
  static void restore_host(const HostCurrent& host);

  // GL_CLAMP where the profile still has it, else GL_CLAMP_TO_EDGE.
  unsigned clamp_mode = 0;
  ogl_shared_context context;
  glVtxObj vertex_array;
};
