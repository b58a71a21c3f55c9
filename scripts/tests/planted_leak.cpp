// A block lost on purpose. The leak check, as scripts/run-tests sets up the sanitizers, must
// report it: in a plain test program (checked at exit), and in a GL test program, whose driver
// brings the dynamic TLS those settings concern and whose check runs once all its tests are done.
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(VORN_PLANTED_IN_GL)
#include "platform/gl/testing/gl_test_support.h"
#endif

namespace {

void* volatile kept;
constexpr size_t kPlantedBytes = 4242;  // what the ctest test looks for in the report

#if defined(VORN_PLANTED_IN_GL)
using Fixture = gl_test::GLTest;  // a current context on a window: the driver is loaded and in use
#else
using Fixture = ::testing::Test;
#endif

class PlantedLeak : public Fixture {};

TEST_F(PlantedLeak, IsLost) {
  kept = std::malloc(kPlantedBytes);
  kept = nullptr;
}

}  // namespace
