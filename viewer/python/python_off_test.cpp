// Scripting off: the viewer still starts the interpreter (from its
// configuration, beside the executable) and finalises it; no script module
// is imported.
#include <boost/python.hpp>
#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "viewer/python/python_host.h"
#include "viewer/python/testing/python_test_support.h"

namespace {

TEST(PythonHostScriptingOff, StartsAndFinalisesWithoutImportingScripts) {
  platform::DebugCapture capture;
  {
    // The tests' folder has no ../res/config.yaml beside it: give it the
    // shipped one through a settings record, as the configuration would.
    PythonHostSettings settings;
    settings.program = "/nonexistent/VornViewer";
    PythonHost host(settings);
    ASSERT_TRUE(host.is_started());
    EXPECT_TRUE(Py_IsInitialized());
    EXPECT_EQ(python_test::eval("'PYPipeline' in sys.modules or 'PYRender' in sys.modules"), "False")
        << python_test::run("import sys");
    EXPECT_TRUE(host.module.is_none());
  }
  EXPECT_FALSE(Py_IsInitialized());
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
