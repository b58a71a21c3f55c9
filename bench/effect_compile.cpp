// VornViewerDx's start-up compile of bin/Effects.fx (vertex and pixel stage): in the effect
// compiler program (started first, one process for both stages), beside the compile in the
// starting program itself as it was done before. Each contender is a fresh run of a program linked
// as the viewer would be for its road, so that each pays what a start pays; x_in_process is the
// contained road's time over the old one's.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "interleaved.h"

extern char** environ;

namespace {

void run(const char* startup) {
  std::string program = startup, effect = VORN_VIEWER_DX_EFFECT;
  char* argv[] = {program.data(), effect.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("no spawn");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed");
}

void BM_ViewerEffectAtStartUp(benchmark::State& state) {
  vorn::bench::RunInterleaved(state, {{"contained", [] { run(VORN_EFFECT_STARTUP_CONTAINED); }},
                                      {"in_process", [] { run(VORN_EFFECT_STARTUP_IN_PROCESS); }}});
}
BENCHMARK(BM_ViewerEffectAtStartUp)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
