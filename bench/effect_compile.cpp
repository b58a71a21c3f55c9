// VornViewerDx's start-up compile of bin/Effects.fx (vertex and pixel stage): in the effect
// compiler program (started first, one process for both stages), beside the compile in the
// starting program itself as it was done before. Each contender is a fresh program run, so that
// each pays what a start pays; x_in_process is the contained road's time over the old one's.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "interleaved.h"

extern char** environ;

namespace {

void run(const char* how) {
  std::string program = VORN_EFFECT_STARTUP, mode = how, effect = VORN_VIEWER_DX_EFFECT;
  char* argv[] = {program.data(), mode.data(), effect.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("no spawn");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(std::string(how) + " failed");
}

void BM_ViewerEffectAtStartUp(benchmark::State& state) {
  vorn::bench::RunInterleaved(state, {{"contained", [] { run("contained"); }},
                                      {"in_process", [] { run("in-process"); }}});
}
BENCHMARK(BM_ViewerEffectAtStartUp)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
