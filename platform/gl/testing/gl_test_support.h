// Windows and contexts for the GL tests, on the display the test runner set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gl/gl_context.h"

namespace gl_test {

// The test's own X connection (opened once, after XInitThreads); null without a display.
Display* test_display();

// A window of the test connection, of the visual the context code asks for
// (or the given one), with its size set before any context is bound to it.
class test_window {
 public:
  explicit test_window(unsigned width = 64, unsigned height = 64, unsigned long visual = 0);
  ~test_window();
  test_window(const test_window&) = delete;
  test_window& operator=(const test_window&) = delete;
  platform::NativeGLWindow native() const { return {test_display(), window_}; }
  unsigned long id() const { return window_; }

 private:
  unsigned long window_ = 0;
};

// One window with a current context of the process-wide share group.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  test_window window{64, 64};
  ogl_shared_context context;
};

// RGBA bytes of the colour attachment of the bound read frame buffer.
std::vector<uint8_t> read_pixels(int width, int height);

// The leak check of a GL test program, made once all its tests have run (a global test
// environment does it), while the display connections, the driver and any loaded
// plug-in are still up; a leak ends the program as the check at exit would, and that
// check is then skipped. Without a leak checker it does nothing.
void check_leaks_now();
// A leak check that lets the program go on: true when it reported leaks. Tests of a
// plug-in make it before the plug-in is unloaded, so that its frames still have names.
bool leaks_reported_now();

}  // namespace gl_test
