#version 150
precision highp float;
in vec2 v_Texcoord;
uniform sampler2D tex2D_v;
uniform vec2 b_is_flip;
uniform float f_scale_color;
out vec4 frag_color;
void main() {
  vec2 texcoord;
  texcoord.x = b_is_flip.x > 0.5 ? 1.0 - v_Texcoord.x : v_Texcoord.x;
  texcoord.y = b_is_flip.y > 0.5 ? 1.0 - v_Texcoord.y : v_Texcoord.y;
  // The one sample lands in red; show it on all three.
  float gray = clamp(texture(tex2D_v, texcoord).r * f_scale_color, 0.0, 1.0);
  frag_color = vec4(gray, gray, gray, 1.0);
}
