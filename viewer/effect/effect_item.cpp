// "reverse": its stages are compiled when it is made.
#include <GL/glew.h>

#include "effect_common.h"
#include "platform/gl/shader.h"

namespace {

// Both stages are compiled at creation, so init passes no file names and only links and sets
// uniforms.
void* create() {
  auto* s = new shader;
  effect_detail::load_stage(s, GL_VERTEX_SHADER, "lum.vert");
  effect_detail::load_stage(s, GL_FRAGMENT_SHADER, "reverse.frag");
  return s;
}

int init(void* context) {
  effect_detail::build_program(static_cast<shader*>(context), nullptr, nullptr);
  return 0;
}

// The last argument is ignored; "effect_item" names this effect in error reports.
int render(void* context, effect_host* host, const unsigned* textures, unsigned) {
  return effect_detail::render(static_cast<shader*>(context), host, textures, "effect_item");
}

constexpr effect_ops ops{create, init, nullptr, render, effect_detail::no_op, effect_detail::no_op,
                         effect_detail::destroy};

}  // namespace

// The render path uses the first texture only.
const effect_plugin effect_reverse{"reverse", &ops, 0, nullptr, 0};
