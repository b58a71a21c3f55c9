// A program that compiles the viewer's effect file (its one argument) as VornViewerDx's start-up
// does, and exits. Built twice, each linked as the viewer would be:
//   effect_startup_contained   the compiler started first, both stages compiled in it (glslang
//                              is not linked here)
//   effect_startup_in_process  as before: the file read, each stage compiled here on a thread
//                              with a 512 MiB stack
// Each run is a fresh process, so that each pays what a start pays (loading, glslang's set-up).
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/d3d11/d3dx11.h"
#include "platform/d3d11/effect_compiler_client.h"
#if !VORN_STARTUP_CONTAINED
#include "platform/d3d11/hlsl_translate.h"
#endif

namespace {

#if VORN_STARTUP_CONTAINED
bool compile(const std::string& path) {
  d3d11_gl::start_effect_compiler();
  const std::wstring file(path.begin(), path.end());
  for (const char* profile : {"vs_4_0", "ps_4_0"}) {
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    const HRESULT hr = D3DX11CompileFromFileW(file.c_str(), nullptr, nullptr, profile[0] == 'v' ? "VS" : "PS", profile,
                                              0, 0, nullptr, &code, &errors, nullptr);
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s\n", errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no text");
      return false;
    }
    code->Release();
  }
  d3d11_gl::end_effect_compiler();
  return true;
}
#else

struct job {
  std::string_view text;
  d3d11_gl::shader_stage stage;
  d3d11_gl::compile_result result;
};

void* run(void* data) {
  auto* j = static_cast<job*>(data);
  j->result = d3d11_gl::translate_hlsl(j->text, "Effects.fx", j->stage == d3d11_gl::shader_stage::vertex ? "VS" : "PS",
                                       j->stage);
  return nullptr;
}

bool compile(const std::string& path) {
  for (const auto stage : {d3d11_gl::shader_stage::vertex, d3d11_gl::shader_stage::pixel}) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    job j{source, stage, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{512} << 20);
    pthread_t thread{};
    if (pthread_create(&thread, &attributes, run, &j) != 0) return false;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (!j.result.ok) {
      std::fprintf(stderr, "%s\n", j.result.errors.c_str());
      return false;
    }
    const std::string code = d3d11_gl::serialise(j.result.code);
    make_blob(code.data(), code.size())->Release();
  }
  return true;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return compile(argv[1]) ? 0 : 1;
}
