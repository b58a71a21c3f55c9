// HLSL to GLSL 150 in this process: glslang's HLSL front end to SPIR-V, then SPIRV-Cross to
// GLSL, with the resource names the layer binds by. Only the effect compiler program (and a
// benchmark of it) runs this: outside input can take it to gigabytes or past any stack, so the
// viewer compiles through that program (effect_compiler_client.h).
#pragma once

#include <string_view>

#include "platform/d3d11/hlsl_compiler.h"

namespace d3d11_gl {

// On the caller's thread, whose stack must be deep enough for the text's nesting.
compile_result translate_hlsl(std::string_view source, std::string_view file_name, std::string_view entry,
                              shader_stage stage);

// Sets glslang up and builds its tables of built-ins for both stages, which the first compile of
// each stage would otherwise do: the compiler does this while its caller is still busy.
void prepare_translation();

}  // namespace d3d11_gl
