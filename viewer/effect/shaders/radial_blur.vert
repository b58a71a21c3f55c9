#version 150
uniform mat4 unifm_mvp_mat;
in vec4 attr_vertex;
in vec2 attr_texcoord;
out vec2 v_texcoord;

void main() {
  gl_Position = unifm_mvp_mat * vec4(attr_vertex.xyz, 1.0);
  v_texcoord = attr_texcoord;
}
