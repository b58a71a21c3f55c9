// A compiled stage as the effect compiler answers it (and as any blob handed to the layer's
// shader creation may hold): parsed, and when it parses, written and parsed again to the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/d3d11/hlsl_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3d11_gl::stage_interface code;
  if (!d3d11_gl::parse({reinterpret_cast<const char*>(data), size}, code)) return 0;
  d3d11_gl::stage_interface again;
  if (!d3d11_gl::parse(d3d11_gl::serialise(code), again) || again.glsl != code.glsl ||
      again.cbuffers.size() != code.cbuffers.size() || again.samplers.size() != code.samplers.size() ||
      again.inputs.size() != code.inputs.size() || again.stage != code.stage)
    std::abort();
  return 0;
}
