// The error report: one line per pending code, with the file and line of the check.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

using ErrorReportTest = gl_test::GLTest;

std::string report_line(const char* text, unsigned line) {
  return std::string("glError: ") + text + " caught at gl_error_test.cpp:" + std::to_string(line) + "\n";
}

TEST_F(ErrorReportTest, TwoProvokedErrorsGiveExactlyTwoLines) {
  platform::DebugCapture capture;
  glEnable(0xFFFF);  // invalid enumerant
  const unsigned first = __LINE__ + 1;
  VORN_GL_CHECK();
  glLineWidth(-1.0f);  // invalid value
  const unsigned second = __LINE__ + 1;
  VORN_GL_CHECK();
  VORN_GL_CHECK();  // nothing pending: nothing written
  EXPECT_EQ(capture.text(), report_line("invalid enumerant", first) + report_line("invalid value", second));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ErrorReportTest, ReportOneWritesOneLine) {
  platform::DebugCapture capture;
  glBindTexture(GL_TEXTURE_2D, 0xFFFFFF);  // not a name: invalid operation in a core context
  const unsigned line = __LINE__ + 1;
  VORN_GL_CHECK_ONE();
  EXPECT_EQ(capture.text(), report_line("invalid operation", line));
}

TEST_F(ErrorReportTest, LastReportStaysInTheSharedBuffer) {
  glEnable(0xFFFF);
  const unsigned line = __LINE__ + 1;
  VORN_GL_CHECK();
  EXPECT_EQ(std::string(gl_error_buffer()), report_line("invalid enumerant", line));
}

TEST(ErrorText, UnknownCodeHasAText) {
  EXPECT_STREQ(gl_error_text(0x1234), "unknown error");
  EXPECT_STREQ(gl_error_text(GL_OUT_OF_MEMORY), "out of memory");
}

}  // namespace
