// A host of the effect compiler for the tests of what its end leaves behind: compiles the named
// stage of an effect file on a thread of its own and, once the compiler is at work, ends as named
// (exit, kill, crash), the compile still in flight, having told the compiler's id.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/d3d11/effect_compiler_client.h"
#include "platform/process/testing/host_end.h"

int main(int argc, char** argv) {
  platform::testing::HostEnd way{};
  if (argc != 4 || !platform::testing::HostEndFromName(argv[3], &way)) return 2;
  const int text = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (text < 0) return 2;
  std::thread([text, entry = std::string(argv[2])] {
    d3d11_gl::compile_effect(text, "hostile.fx", entry, d3d11_gl::shader_stage::pixel);
  }).detach();
  // Starting costs the compiler far less than this.
  if (!platform::testing::WaitForChildAtWork(0.5, std::chrono::seconds(120))) return 3;
  platform::testing::EndHost(way);
}
