/*
 * Fixtures for the GL tests. They open one X connection per process, create a window on it with a
 * visual from the context code, and bind a context to that window before each test, releasing it
 * after. A global test environment runs the LeakSanitizer check once all tests are done, while the
 * display and the driver are still loaded. Without AddressSanitizer, the leak check does nothing
 * and the recoverable check reports false.
 */
#include "gl_test_support.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace gl_test {

namespace {

class LeakCheckAfterTheTests : public ::testing::Environment {
 public:
  void TearDown() override { check_leaks_now(); }
};

// Registered during static initialisation; googletest owns the environment and calls its TearDown
// after the last test.
const auto* const leak_check = ::testing::AddGlobalTestEnvironment(new LeakCheckAfterTheTests);

}  // namespace

void check_leaks_now() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

bool leaks_reported_now() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

Display* test_display() {
  static Display* display = [] {
    // XInitThreads comes before any other Xlib call on the connection. The lambda runs only once,
    // on first use.
    XInitThreads();
    return XOpenDisplay(nullptr);
  }();
  return display;
}

test_window::test_window(unsigned width, unsigned height, unsigned long visual) {
  Display* d = test_display();
  if (!d) return;
  const int screen = DefaultScreen(d);
  // A visual of 0 means the context code's chooser picks one for this screen.
  if (visual == 0) visual = gl_visual_chooser()(d, screen);
  XVisualInfo tmpl{};
  tmpl.visualid = visual;
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(d, VisualIDMask, &tmpl, &n);
  if (!vi) return;
  const Window root = RootWindow(d, screen);
  XSetWindowAttributes attrs{};
  attrs.colormap = XCreateColormap(d, root, vi->visual, AllocNone);
  window_ = XCreateWindow(d, root, 0, 0, width, height, 0, vi->depth, InputOutput, vi->visual,
                          CWColormap | CWBorderPixel, &attrs);
  XFreeColormap(d, attrs.colormap);
  XFree(vi);
  // Syncs so that the window exists on the server before a context is created for it.
  XSync(d, False);
}

test_window::~test_window() {
  if (window_) {
    XDestroyWindow(test_display(), window_);
    XSync(test_display(), False);
  }
}

void GLTest::SetUp() {
  ASSERT_NE(test_display(), nullptr) << "no X display: run under Xvfb (scripts/run-tests)";
  ASSERT_NE(window.id(), 0u);
  ASSERT_EQ(create_gl_context(context, window.native()), 0);
  ASSERT_EQ(context.bind(), 0);
  // Drains any errors left over from setup, so a test's glGetError checks see only its own errors.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void GLTest::TearDown() { context.release(); }

std::vector<uint8_t> read_pixels(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

}  // namespace gl_test
