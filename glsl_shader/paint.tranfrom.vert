#version 150
precision highp float;
// The quad keeps its own z: the window pass looks at it through a perspective camera.
uniform mat4 unifm_mvp_mat;
in vec4 attr_vertex;
in vec2 attr_texcoord;
out vec2 v_Texcoord;
void main() {
  gl_Position = unifm_mvp_mat * vec4(attr_vertex.xyz, 1.0);
  v_Texcoord = attr_texcoord;
}
