// The process's own host, as the viewer has it: started with the other
// globals before main from the shipped configuration (scripting off), and
// finalised by the exit handlers after main returns, which this program's
// clean exit under the sanitizers shows.
#include <boost/python.hpp>
#include <gtest/gtest.h>

#include "platform/executable_path.h"
#include "viewer/config/viewer_config.h"
#include "viewer/python/python_host.h"
#include "viewer/python/testing/python_test_support.h"

namespace {

TEST(PythonHostScriptingOff, TheInterpreterRunsButNoScriptModuleIsImported) {
  PythonHost& host = PythonHost::instance();
  ASSERT_TRUE(host.is_started());
  ASSERT_FALSE(vorn::ViewerConfig::instance().is_with_python3);
  EXPECT_EQ(python_test::eval("sys.path[0]"), platform::ExecutableDirectory() + "/pycode");
  EXPECT_EQ(python_test::eval("'PYPipeline' in sys.modules or 'PYRender' in sys.modules"), "False");
  EXPECT_TRUE(host.module.is_none());
  EXPECT_TRUE(host.pipelines.empty());
}

}  // namespace
