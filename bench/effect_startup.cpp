// A program that compiles the viewer's effect file as VornViewerDx's start-up does, and exits:
//   effect_startup contained <Effects.fx>   the compiler started first, both stages compiled in it
//   effect_startup in-process <Effects.fx>  as before: the file read, each stage compiled here on
//                                           a thread with a 512 MiB stack
// Each run is a fresh process, so that each pays what a start pays (glslang's first set-up).
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/d3d11/d3dx11.h"
#include "platform/d3d11/effect_compiler_client.h"
#include "platform/d3d11/hlsl_translate.h"

namespace {

bool contained(const std::string& path) {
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

bool in_process(const std::string& path) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  if (how == "contained") return contained(argv[2]) ? 0 : 1;
  if (how == "in-process") return in_process(argv[2]) ? 0 : 1;
  return 2;
}
