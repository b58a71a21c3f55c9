// "lum" and "lum_avg": empty programs until init loads their stages.
#include "effect_common.h"
#include "platform/gl/shader.h"

namespace {

// Both lum effects share lum.vert and differ only in their fragment stage.
int init_lum(void* context) {
  effect_detail::build_program(static_cast<shader*>(context), "lum.vert", "lum.frag");
  return 0;
}

int init_lum_avg(void* context) {
  effect_detail::build_program(static_cast<shader*>(context), "lum.vert", "lum_avg.frag");
  return 0;
}

// One render function serves both plugins.
int render(void* context, effect_host* host, const unsigned* textures, unsigned) {
  return effect_detail::render(static_cast<shader*>(context), host, textures, "effect_lum");
}

// create_empty gives a shader with no stages; init loads and links them.
constexpr effect_ops lum_ops{effect_detail::create_empty, init_lum, nullptr, render,
                             effect_detail::no_op, effect_detail::no_op, effect_detail::destroy};
constexpr effect_ops lum_avg_ops{effect_detail::create_empty, init_lum_avg, nullptr, render,
                                 effect_detail::no_op, effect_detail::no_op, effect_detail::destroy};

}  // namespace

// Both plugins declare no extra parameters here: a zero count and a null pointer.
const effect_plugin effect_lum{"lum", &lum_ops, 0, nullptr, 0};
const effect_plugin effect_lum_avg{"lum_avg", &lum_avg_ops, 0, nullptr, 0};
