// OpenGL contexts over GLX: the hidden dummy context every context shares its
// objects with, the holder of one context, and the context maker.
#pragma once

#include <functional>
#include <string_view>

#include "glx_calls.h"
#include "platform/native_window.h"

class gl_dummy_context;

// One rendering context and the drawable it was made on. It owns the context,
// not the window. `dc.display` is the GL connection of the dummy context: X
// windows are server objects, so a window made on the GUI's connection is drawn
// through ours.
struct ogl_shared_context {
  ogl_shared_context() = default;
  ogl_shared_context(platform::NativeGLWindow dc, GLXContext context);
  ~ogl_shared_context();
  ogl_shared_context(const ogl_shared_context&) = delete;
  ogl_shared_context& operator=(const ogl_shared_context&) = delete;

  // 0 when the context is current on the drawable afterwards, -1 otherwise.
  int bind();
  int unbind() { return 0; }  // a context stays current after its scope
  void swap_buffers();
  // Deletes the held context and drops its reference on the dummy context; always 0.
  int release();

  platform::NativeGLWindow dc;
  GLXContext context = nullptr;
  // Who this context leans on, and the calls it makes.
  gl_dummy_context* owner = nullptr;
  const glx_entry_points* api = &real_glx_entry_points();
};

// The hidden window with an old-style context on which GLEW is initialised.
class gl_dummy_context {
 public:
  explicit gl_dummy_context(const glx_entry_points& api = real_glx_entry_points());
  ~gl_dummy_context();
  gl_dummy_context(const gl_dummy_context&) = delete;
  gl_dummy_context& operator=(const gl_dummy_context&) = delete;

  // Takes a reference, making the hidden window and the dummy context when
  // needed. The new count (1 or more), or: 0 no X connection, -1 no GLX on it,
  // -2 no visual for the old-style format, -3 the hidden window was not made,
  // -4 the dummy context could not be made current. A failure takes no
  // reference and leaves nothing behind, so the next call tries again.
  int acquire();
  // Drops a reference; at 0 the dummy context is deleted (the window stays).
  // The count after the call.
  int release();

  ogl_shared_context* context = nullptr;
  unsigned long window = 0;
  int refs = 0;
  Display* display = nullptr;  // owned connection every context of the process uses
  const glx_entry_points& api;
};

// The process-wide dummy context, made on first use.
gl_dummy_context& render_wnd_class();

inline constexpr const char* render_wnd_class_name = "Vorn Render Wnd Class";

// Makes a context on the window into `holder` and makes it current; it shares
// its objects with the dummy context. 0, or: -1 a GLX extension is missing,
// -2 no old-style visual on the window's screen, -3 no framebuffer
// configuration fits the window, -4 no context version was accepted or it
// could not be made current. On failure the holder is empty and no reference
// on the dummy context is kept.
int create_gl_context(ogl_shared_context& holder, platform::NativeGLWindow dc,
                      gl_dummy_context& dummy = render_wnd_class());

// The framebuffer configuration a window for create_gl_context is made with:
// the GUI front asks this before it realises its GL window.
platform::VisualChooser gl_visual_chooser(const glx_entry_points& api = real_glx_entry_points());

// Where failures the user must see go (text, caption); by default the debugger output.
using gl_message_box_fn = std::function<void(std::string_view text, std::string_view caption)>;
gl_message_box_fn set_gl_message_box(gl_message_box_fn fn);
