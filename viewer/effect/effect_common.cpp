/*
 * Shared steps for the built-in effects, whose context is a heap-allocated shader freed by
 * destroy. build_program loads stages from the effect shader folder, fixes the attribute
 * locations, links and sets common uniforms. render binds the first texture and the program around
 * the host's draw callback.
 */
#include "effect_common.h"

#include <GL/glew.h>

#include <string>

#include "platform/gl/gl_error.h"
#include "platform/gl/gl_holders.h"
#include "viewer/gl/render_context.h"
#include "platform/gl/shader.h"

namespace effect_detail {

int load_stage(shader* s, unsigned type, const char* file) {
  return load_effect_shader_file(s, type, (std::string(effect_shader_dir) + file).c_str());
}

// Attribute locations are bound before link because they take effect only when the program is
// linked; null names skip loading for an effect whose stages are already compiled.
void build_program(shader* s, const char* vertex_file, const char* fragment_file) {
  if (vertex_file) load_stage(s, GL_VERTEX_SHADER, vertex_file);
  if (fragment_file) load_stage(s, GL_FRAGMENT_SHADER, fragment_file);
  s->bind_attrib_location(0, "attr_vertex");
  s->bind_attrib_location(1, "attr_texcoord");
  s->link();
  // The uniforms are set while the scoped binder keeps the program current, since uniform calls
  // apply to the current program.
  gl_detail::binder_slot scope;
  gl_detail::make_shader_binder(scope, *s);
  s->set_uniform_matrix4fv("unifm_mvp_mat", 1, GL_FALSE, unit_to_clip_matrix.data());
  // The sampler reads texture unit 0.
  s->set_uniform1i("tex2D_v", 0);
}

int render(shader* s, effect_host* host, const unsigned* textures, const char* file) {
  gl_check_error(file, __LINE__);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  {
    gl_detail::binder_slot scope;
    gl_detail::make_shader_binder(scope, *s);
    // The texture is unbound inside the scope, while the program is still current.
    host->draw(host->user, true);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  return 0;
}

void* create_empty() { return new shader; }

void destroy(void* context) { delete static_cast<shader*>(context); }

int no_op() { return 0; }

}  // namespace effect_detail
