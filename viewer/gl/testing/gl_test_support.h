// Windows and contexts for the GL tests, on the display the test runner set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "viewer/gl/gl_context.h"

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

}  // namespace gl_test
