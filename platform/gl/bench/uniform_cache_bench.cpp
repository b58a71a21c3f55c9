// Drawing code names its uniforms on every draw: a cached lookup must cost a
// binary search, far below a driver lookup. Needs an X display (Xvfb will do).
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <string>
#include <vector>

#include "platform/gl/gl_context.h"
#include "platform/gl/shader.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

// Each of the 32 names is also a uniform in the fragment shader, so every lookup hits a real
// uniform.
constexpr int uniform_count = 32;

struct program_fixture {
  program_fixture() {
    // Without a context the fixture stays not ready, and both benchmarks skip with an error
    // instead of calling GL.
    if (create_gl_context(context, window.native()) != 0) return;
    const std::string vs = "#version 150\nin vec4 p;\nvoid main() { gl_Position = p; }\n";
    std::string fs = "#version 150\nout vec4 c;\n";
    std::string sum = "0.0";
    // Every uniform is added into the output colour, so none is unused by the shader and each
    // keeps a location.
    for (int i = 0; i < uniform_count; ++i) {
      names.push_back("uniform_value_" + std::to_string(i));
      fs += "uniform float " + names.back() + ";\n";
      sum += " + " + names.back();
    }
    fs += "void main() { c = vec4(" + sum + "); }\n";
    program = std::make_unique<shader>();
    program->set_shader(GL_VERTEX_SHADER, vs.data(), static_cast<unsigned>(vs.size()));
    program->set_shader(GL_FRAGMENT_SHADER, fs.data(), static_cast<unsigned>(fs.size()));
    ready = program->link() == 0;
  }
  // The program is dropped first, while the context it was linked in still exists.
  ~program_fixture() {
    program.reset();
    context.release();
  }
  gl_test::test_window window;
  ogl_shared_context context;
  std::unique_ptr<shader> program;
  std::vector<std::string> names;
  bool ready = false;
};

program_fixture& fixture() {
  // One static fixture serves both benchmarks, so the window, context and link are made once per
  // process.
  static program_fixture f;
  return f;
}

void BM_CachedUniformLookup(benchmark::State& state) {
  program_fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no GL context (set DISPLAY)");
  // One untimed pass over every name, so the timed loop measures repeat lookups only.
  for (const std::string& n : f.names) f.program->get_uniform_location(n.c_str());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.program->get_uniform_location(f.names[i].c_str()));
    // Cycles through the 32 names, so the timed lookups are spread over all of them.
    i = (i + 1) % f.names.size();
  }
}
BENCHMARK(BM_CachedUniformLookup);

void BM_DriverUniformLookup(benchmark::State& state) {
  program_fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no GL context (set DISPLAY)");
  size_t i = 0;
  for (auto _ : state) {
    // The same names go straight to the driver by program id, which gives the baseline for the
    // cached lookup.
    benchmark::DoNotOptimize(glGetUniformLocation(f.program->id(), f.names[i].c_str()));
    i = (i + 1) % f.names.size();
  }
}
BENCHMARK(BM_DriverUniformLookup);

}  // namespace
