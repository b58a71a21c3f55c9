// "radial_blur": three parameters, set to their defaults by init.
#include "effect_common.h"
#include "platform/gl/shader.h"

namespace {

// Flags 1 bound both coordinates to the unit square; the default is its centre.
constexpr effect_param_range_v2 pos_range{1, {0, 0}, {1, 1}, {0.5f, 0.5f}, {0.0001f, 0.0001f}};
// Flags 0: min and max, both 0 here, do not bound the value; only the default and step apply.
constexpr effect_param_range_f sample_dist_range{0, 0, 0, 0.32f, 0.0001f};
constexpr effect_param_range_f sample_strength_range{0, 0, 0, 2.9867f, 0.05f};

// The block is packed tightly: the vec2 takes bytes 0 to 7 and the two floats 8 to 11 and 12 to
// 15, which gives the 16 bytes the descriptor declares.
constexpr effect_param params[] = {
    {2, &pos_range, 0, 8},
    {1, &sample_dist_range, 8, 4},
    {1, &sample_strength_range, 12, 4},
};

int init(void* context) {
  auto* s = static_cast<shader*>(context);
  effect_detail::build_program(s, "radial_blur.vert", "radial_blur.frag");
  // The uniforms go to the bound program, so they are set between bind and unbind. These defaults
  // are the only values they get, since set_params changes nothing.
  s->bind();
  s->set_uniform2f("pos", pos_range.default_value.x, pos_range.default_value.y);
  s->set_uniform1f("fSampleDist", sample_dist_range.default_value);
  s->set_uniform1f("fSampleStrength", sample_strength_range.default_value);
  s->unbind();
  return 0;
}

int set_params(void*, int) { return 0; }

int render(void* context, effect_host* host, const unsigned* textures, unsigned) {
  // The texture count is not passed on.
  return effect_detail::render(static_cast<shader*>(context), host, textures, "effect_radial_blur");
}

constexpr effect_ops ops{effect_detail::create_empty, init, set_params, render,
                         effect_detail::no_op, effect_detail::no_op, effect_detail::destroy};

}  // namespace

const effect_plugin effect_radial_blur{"radial_blur", &ops, 3, params, 16};
