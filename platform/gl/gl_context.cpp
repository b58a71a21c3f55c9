/*
 * Makes GLX contexts that share their objects through one hidden dummy context. gl_dummy_context
 * reference-counts that context: the first acquire opens the connection, makes the hidden window,
 * makes the old-style context current and initialises GLEW. create_gl_context takes a reference,
 * checks the required extensions, finds a framebuffer configuration of the target window's visual,
 * and creates a versioned context sharing with the dummy. It stores that context in an
 * ogl_shared_context, whose release gives the reference back. All GLX and Xlib work goes through a
 * glx_entry_points table, so tests can swap in counting or failing calls.
 */
#include "gl_context.h"

#include <GL/glx.h>

#include <string>

#include "gl_error.h"
#include "platform/debug_output.h"

namespace {

// The old-style format of the hidden window; the same list checks a window's screen.
constexpr int legacy_pixel_format[] = {
    GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
    GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None,
};

// Size of the hidden window; tests check 800 by 600.
constexpr unsigned dummy_width = 800;
constexpr unsigned dummy_height = 600;

// A function-local static, so the handler exists before any other static calls show_error; it
// starts empty.
gl_message_box_fn& message_box() {
  static gl_message_box_fn fn;
  return fn;
}

// With no handler set, the text goes to the debug output with "Error" in front.
void show_error(const std::string& text) {
  if (message_box())
    message_box()(text, "Error");
  else
    platform::DebugPrintf("%s: %s\n", "Error", text.c_str());
}

// Empty, with a null config and visual 0, when no configuration was found.
struct fb_choice {
  GLXFBConfig config = nullptr;
  unsigned long visual = 0;
};

// Multisampled formats from 16 samples down, then one without multisampling.
// Each try takes its first format, or with `window_visual` set the first whose
// visual is the window's (a window keeps the visual it was made with).
fb_choice choose_fb_config(const glx_entry_points& api, Display* display, int screen, unsigned long window_visual) {
  // samples goes 32, 16, 8, 4, 2, 1 and asks half of it; the break at wanted 0 ends the loop,
  // because 0 halved stays 0.
  for (int samples = 32; samples >= 0; samples /= 2) {
    const int wanted = samples / 2;  // 16, 8, 4, 2, 1, then 0
    const int attribs[] = {
        GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
        GLX_CONFIG_CAVEAT, GLX_NONE, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
        GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, True,
        GLX_SAMPLE_BUFFERS, wanted > 0 ? 1 : 0, GLX_SAMPLES, wanted, None,
    };
    int count = 0;
    GLXFBConfig* configs = api.choose_fb_config(display, screen, attribs, &count);
    fb_choice found;
    // Stops at the first acceptable configuration; a null list with count 0 skips the loop.
    for (int i = 0; configs && i < count && !found.config; ++i) {
      const unsigned long visual = api.fb_config_visual(display, configs[i]);
      if (visual != 0 && (window_visual == 0 || visual == window_visual)) found = {configs[i], visual};
    }
    // The list is freed on every try, whether or not a configuration was taken from it.
    api.free_configs(configs);
    if (found.config) return found;
    if (wanted == 0) break;
  }
  return {};
}

// 3.2 forward-compatible first (seven tries: a driver may refuse it for a
// moment), then the version ladder from 4.2 down.
GLXContext create_versioned_context(const glx_entry_points& api, Display* display, GLXFBConfig config,
                                    GLXContext share) {
  // Each attempt asks a forward-compatible context of one version sharing with `share`; a refusal
  // returns null.
  auto attempt = [&](int major, int minor) {
    const int attribs[] = {
        GLX_CONTEXT_MAJOR_VERSION_ARB, major, GLX_CONTEXT_MINOR_VERSION_ARB, minor,
        GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB, None, None,
    };
    return api.create_context_attribs(display, config, share, attribs);
  };
  for (int i = 0; i < 7; ++i)
    if (GLXContext c = attempt(3, 2)) return c;
  static constexpr int ladder[][2] = {{4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 2},
                                      {2, 1}, {2, 0}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}};
  for (const auto& v : ladder)
    if (GLXContext c = attempt(v[0], v[1])) return c;
  return nullptr;
}

}  // namespace

// The old handler is moved out before the new one is stored, so the caller can put it back later.
gl_message_box_fn set_gl_message_box(gl_message_box_fn fn) {
  gl_message_box_fn previous = std::move(message_box());
  message_box() = std::move(fn);
  return previous;
}

// ---- ogl_shared_context ----

ogl_shared_context::ogl_shared_context(platform::NativeGLWindow d, GLXContext c) : dc(d), context(c) {}

// Destruction also drops the reference on the dummy context.
ogl_shared_context::~ogl_shared_context() { release(); }

int ogl_shared_context::bind() {
  if (!context || !dc.display) return -1;
  // Already current on this drawable: no make_current call, and tests count that.
  if (api->current_context() == context && api->current_drawable() == dc.window) return 0;
  return api->make_current(dc.display, dc.window, context) ? 0 : -1;
}

void ogl_shared_context::swap_buffers() {
  if (dc.display && dc.window) api->swap_buffers(dc.display, dc.window);
}

int ogl_shared_context::release() {
  if (context) {
    // The context is made not current before it is destroyed.
    if (api->current_context() == context) api->make_current(dc.display, None, nullptr);
    api->destroy_context(dc.display, context);
    context = nullptr;
    // Only a held context gives its reference back, so a second release leaves the dummy's count
    // alone.
    if (owner) owner->release();
  }
  dc = {};
  owner = nullptr;
  return 0;
}

// ---- gl_dummy_context ----

gl_dummy_context::gl_dummy_context(const glx_entry_points& calls) : api(calls) {}

// Deletes the dummy context whatever the count, then the window, then the connection, in that
// order.
gl_dummy_context::~gl_dummy_context() {
  if (context) {
    context->release();
    delete context;
    context = nullptr;
  }
  if (window) api.destroy_window(display, window);
  window = 0;
  if (display) api.close_display(display);
  display = nullptr;
}

// Returns the count on success; zero or a negative code means no reference was taken.
int gl_dummy_context::acquire() {
  if (!context) {
    // Only what this call made is undone: a connection or window kept from earlier acquires stays
    // for the next try.
    const bool made_display = display == nullptr;
    const bool had_window = window != 0;
    auto undo = [&] {
      if (!had_window && window) {
        api.destroy_window(display, window);
        window = 0;
      }
      if (made_display && display) {
        api.close_display(display);
        display = nullptr;
      }
    };
    if (made_display) display = api.open_display();
    // No connection returns 0, which create_gl_context treats like any failed acquire.
    if (!display) return 0;
    if (!api.has_glx(display)) {
      undo();
      return -1;
    }
    const int screen = DefaultScreen(display);
    const unsigned long visual = api.choose_visual(display, screen, legacy_pixel_format);
    if (visual == 0) {
      undo();
      return -2;
    }
    // After the count fell to 0 the window is still there and is reused; only the context is made
    // again.
    if (!window) window = api.create_window(display, screen, visual, dummy_width, dummy_height, render_wnd_class_name);
    if (!window) {
      undo();
      return -3;
    }
    GLXContext c = api.create_context(display, screen, visual);
    if (!c || !api.make_current(display, window, c)) {
      if (c) api.destroy_context(display, c);
      undo();
      return -4;
    }
    VORN_GL_CHECK();
    api.init_glew();
    VORN_GL_CHECK();
    // Sharing starts from this context; every later context names it as its share context.
    context = new ogl_shared_context({display, window}, c);
    context->api = &api;
  }
  // Reached on success and on every later call, so the count goes 1, 2, 3 and so on.
  return ++refs;
}

int gl_dummy_context::release() {
  if (refs > 0) --refs;
  // Release at zero leaves the count at zero and deletes nothing more.
  if (refs == 0 && context) {
    context->release();
    delete context;
    context = nullptr;
  }
  return refs;
}

// Made on first use; destroyed at process exit, when it closes its connection.
gl_dummy_context& render_wnd_class() {
  static gl_dummy_context dummy;
  return dummy;
}

// ---- create_gl_context ----

int create_gl_context(ogl_shared_context& holder, platform::NativeGLWindow dc, gl_dummy_context& dummy) {
  // Drops any context the holder had first, so remaking one does not leave two live.
  holder.release();
  const glx_entry_points& api = dummy.api;
  const int refs = dummy.acquire();
  // Without a dummy context GLEW never ran, so the first test fails.
  for (const char* ext : {"GLX_VERSION_1_3", "GLX_ARB_create_context"}) {
    // The first missing name is the only one reported; a failed acquire is reported as the first
    // name, because no reference was taken.
    if (refs <= 0 || !api.extension_supported(ext)) {
      if (refs > 0) dummy.release();
      show_error(std::string("Can't find ogl extension: ") + ext);
      return -1;
    }
  }
  // The window may come from another connection: make sure the server has it.
  if (dc.display && dc.display != dummy.display) XSync(dc.display, False);
  // Contexts are made on the dummy's connection, so the dummy must be the one acquired above.
  Display* display = dummy.display;
  // Every failure past this point gives back the reference taken above.
  auto fail = [&](int code) {
    dummy.release();
    return code;
  };
  int screen = DefaultScreen(display);
  // Also sets screen to the window's screen, so the checks below run against that screen.
  const unsigned long window_visual = api.window_visual(display, dc.window, &screen);
  if (window_visual == 0 || api.choose_visual(display, screen, legacy_pixel_format) == 0) return fail(-2);
  const fb_choice choice = choose_fb_config(api, display, screen, window_visual);
  if (!choice.config) return fail(-3);
  // dummy.context is set here, because refs was positive above.
  GLXContext c = create_versioned_context(api, display, choice.config, dummy.context->context);
  if (!c) return fail(-4);
  if (!api.make_current(display, dc.window, c)) {
    api.destroy_context(display, c);
    return fail(-4);
  }
  holder.dc = {display, dc.window};
  holder.context = c;
  // The holder now owns the reference, and its release gives it back.
  holder.owner = &dummy;
  holder.api = &api;
  VORN_GL_CHECK();
  return 0;
}

platform::VisualChooser gl_visual_chooser(const glx_entry_points& api) {
  // Captures api by reference, so the table must outlive the returned chooser; passing 0 accepts a
  // configuration of any visual.
  return [&api](Display* display, int screen) -> unsigned long {
    return choose_fb_config(api, display, screen, 0).visual;
  };
}
