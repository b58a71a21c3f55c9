// Plain libGL and Xlib calls: this file must not see GLEW's headers, whose GLX
// entry points stay null until glewInit ran on a current context.
#include "glx_calls.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "glew_loader.h"

namespace {

// Collects the X error of one request instead of letting the process-wide
// handler (GTK's aborts) see it.
class x_error_trap {
 public:
  // Syncs before installing the handler, so errors of earlier requests are not charged to this
  // trap, then records itself in the thread's slot for the static handler.
  explicit x_error_trap(Display* display) : display_(display) {
    XSync(display_, False);
    active() = this;
    previous_ = XSetErrorHandler(&x_error_trap::handler);
  }
  // Syncs again so that every error of the trapped requests arrives while this handler is still
  // installed, and only then puts back the earlier handler.
  ~x_error_trap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active() = nullptr;
  }
  x_error_trap(const x_error_trap&) = delete;
  x_error_trap& operator=(const x_error_trap&) = delete;
  // Forces a round trip so that errors of requests already sent have arrived before error_ is
  // read.
  bool failed() {
    XSync(display_, False);
    return error_ != 0;
  }

 private:
  // Only one trap per thread is tracked. A second trap replaces the first in this slot, and each
  // trap's destructor clears it.
  static x_error_trap*& active() {
    thread_local x_error_trap* trap = nullptr;
    return trap;
  }
  // The handler is process-wide: errors of other connections go on to the
  // handler that was there before.
  static int handler(Display* display, XErrorEvent* event) {
    x_error_trap* t = active();
    if (t && display == t->display_) {
      // Only the first error code is kept; later errors on the same display are swallowed as well.
      if (t->error_ == 0) t->error_ = event->error_code;
      return 0;
    }
    // When this thread has no active trap, the error is ignored and 0 is returned.
    return t && t->previous_ ? t->previous_(display, event) : 0;
  }
  Display* display_;
  int error_ = 0;
  XErrorHandler previous_ = nullptr;
};

Display* open_display() {
  // XInitThreads has to come before any other Xlib call for the connection to be usable from
  // several threads.
  XInitThreads();
  return XOpenDisplay(nullptr);
}

void close_display(Display* d) { XCloseDisplay(d); }

bool has_glx(Display* d) {
  int error_base = 0, event_base = 0;
  return glXQueryExtension(d, &error_base, &event_base) == True;
}

// Matches on both visual id and screen. Null means no match; otherwise the caller frees the list
// with XFree.
XVisualInfo* visual_info(Display* d, int screen, unsigned long visual) {
  XVisualInfo tmpl{};
  tmpl.visualid = visual;
  tmpl.screen = screen;
  int n = 0;
  return XGetVisualInfo(d, VisualIDMask | VisualScreenMask, &tmpl, &n);
}

unsigned long choose_visual(Display* d, int screen, const int* attribs) {
  // Only the id is kept and the XVisualInfo is freed at once; 0 means no visual matched.
  XVisualInfo* vi = glXChooseVisual(d, screen, const_cast<int*>(attribs));
  if (!vi) return 0;
  const unsigned long id = vi->visualid;
  XFree(vi);
  return id;
}

unsigned long create_window(Display* d, int screen, unsigned long visual, unsigned width, unsigned height,
                            const char* name) {
  XVisualInfo* vi = visual_info(d, screen, visual);
  if (!vi) return 0;
  x_error_trap trap(d);
  const Window root = RootWindow(d, screen);
  XSetWindowAttributes attrs{};
  attrs.colormap = XCreateColormap(d, root, vi->visual, AllocNone);
  attrs.border_pixel = 0;
  Window w = XCreateWindow(d, root, 0, 0, width, height, 0, vi->depth, InputOutput, vi->visual,
                           CWColormap | CWBorderPixel, &attrs);
  XFree(vi);
  // On failure the window, if an id came back, and the colormap are both released, so a failed
  // call leaves nothing behind.
  if (trap.failed()) {
    if (w) XDestroyWindow(d, w);
    XFreeColormap(d, attrs.colormap);
    return 0;
  }
  // The window owns nothing else: its colormap can go once the window holds it.
  XFreeColormap(d, attrs.colormap);
  // `name` serves as the title and as both the WM_CLASS instance and class.
  XStoreName(d, w, name);
  XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
  XSetClassHint(d, w, &hint);
  return w;
}

void destroy_window(Display* d, unsigned long w) {
  XDestroyWindow(d, w);
  // Waits until the server has processed the destroy before returning.
  XSync(d, False);
}

unsigned long window_visual(Display* d, unsigned long w, int* screen) {
  x_error_trap trap(d);
  XWindowAttributes attrs{};
  const Status ok = XGetWindowAttributes(d, w, &attrs);
  // A window that does not exist raises BadWindow, which the trap catches, and the function then
  // returns 0.
  if (!ok || trap.failed() || !attrs.visual) return 0;
  if (screen) *screen = XScreenNumberOfScreen(attrs.screen);
  return XVisualIDFromVisual(attrs.visual);
}

GLXContext create_context(Display* d, int screen, unsigned long visual) {
  XVisualInfo* vi = visual_info(d, screen, visual);
  if (!vi) return nullptr;
  x_error_trap trap(d);
  GLXContext c = glXCreateContext(d, vi, nullptr, True);
  XFree(vi);
  // A context returned despite an X error is destroyed. An error that came with no context still
  // ends in null.
  if (trap.failed() && c) {
    glXDestroyContext(d, c);
    return nullptr;
  }
  return c;
}

using create_context_attribs_fn = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

GLXContext create_context_attribs(Display* d, GLXFBConfig config, GLXContext share, const int* attribs) {
  // Looked up once per process through libGL itself; when the lookup fails, every call returns
  // null.
  static const auto fn = reinterpret_cast<create_context_attribs_fn>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  if (!fn) return nullptr;
  // A refused version is an X error (BadMatch, GLXBadFBConfig); trap it.
  x_error_trap trap(d);
  GLXContext c = fn(d, config, share, True, attribs);
  if (trap.failed()) {
    if (c) glXDestroyContext(d, c);
    return nullptr;
  }
  return c;
}

void destroy_context(Display* d, GLXContext c) { glXDestroyContext(d, c); }

bool make_current(Display* d, unsigned long drawable, GLXContext c) {
  x_error_trap trap(d);
  // Success needs both a True result and no trapped X error.
  const bool ok = glXMakeCurrent(d, drawable, c) == True;
  return !trap.failed() && ok;
}

GLXContext current_context() { return glXGetCurrentContext(); }
unsigned long current_drawable() { return glXGetCurrentDrawable(); }
void swap_buffers(Display* d, unsigned long drawable) { glXSwapBuffers(d, drawable); }

GLXFBConfig* choose_fb_config(Display* d, int screen, const int* attribs, int* count) {
  return glXChooseFBConfig(d, screen, attribs, count);
}

unsigned long fb_config_visual(Display* d, GLXFBConfig config) {
  XVisualInfo* vi = glXGetVisualFromFBConfig(d, config);
  if (!vi) return 0;
  const unsigned long id = vi->visualid;
  XFree(vi);
  return id;
}

void free_configs(GLXFBConfig* configs) {
  // Accepts null, so an empty result of choose_fb_config can be passed here without a check.
  if (configs) XFree(configs);
}

}  // namespace

const glx_entry_points& real_glx_entry_points() {
  // Aggregate initialisation: the order must match the member order of glx_entry_points exactly,
  // with glew_init_once as init_glew and glx_extension_supported as extension_supported.
  static const glx_entry_points table{
      open_display,      close_display,          has_glx,          choose_visual,   create_window,
      destroy_window,    window_visual,          create_context,   create_context_attribs,
      destroy_context,   make_current,           current_context,  current_drawable, swap_buffers,
      choose_fb_config,  fb_config_visual,       free_configs,     glew_init_once,  glx_extension_supported,
  };
  return table;
}
