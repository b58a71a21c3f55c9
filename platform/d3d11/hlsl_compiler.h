// HLSL to GLSL 150 for the layer's shaders: what a compiled stage reads and how its GLSL names
// it. The compile itself runs in the effect compiler program (effect_compiler_client.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace d3d11_gl {

enum class shader_stage { vertex, pixel };

// The sampler register of a texture read with Load(): none.
inline constexpr unsigned no_sampler = 0xffffu;

// What a compiled stage reads and how the GLSL names it.
struct stage_interface {
  struct cbuffer {
    unsigned slot;      // register b<slot>
    unsigned vec4s;     // the flattened uniform array's length
    std::string name;
  };
  struct sampler {
    unsigned texture;   // register t<texture>
    unsigned sampler;   // register s<sampler>
    std::string name;
  };
  struct input {
    std::string semantic;  // upper case with its index, "TEXCOORD0"
    std::string name;
  };
  shader_stage stage = shader_stage::vertex;
  std::vector<cbuffer> cbuffers;
  std::vector<sampler> samplers;
  std::vector<input> inputs;  // vertex stage only
  std::string glsl;
};

struct compile_result {
  bool ok = false;
  stage_interface code;
  std::string errors;  // compiler text when not ok
};

// The stage as a byte string (the compiled code of a blob) and back. Parsing fails on anything
// else, and on registers, sizes and names past what the layer binds: a blob may come from anyone.
std::string serialise(const stage_interface& code);
bool parse(std::string_view bytes, stage_interface& code);

// "TEXCOORD" and "texcoord0" both become "TEXCOORD0".
std::string semantic_key(std::string_view name, unsigned index);
std::string semantic_key(std::string_view name_with_index);

}  // namespace d3d11_gl
