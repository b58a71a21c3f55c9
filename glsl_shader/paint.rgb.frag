#version 150
precision highp float;
in vec2 v_Texcoord;
uniform sampler2D tex2D_v;
uniform float b_is_rgb;
uniform vec2 b_is_flip;
// 64.0 lifts 10 bits kept in the low bits of a 16-bit word onto the full range.
uniform float f_scale_color;
out vec4 frag_color;
void main() {
  vec2 texcoord;
  texcoord.x = b_is_flip.x > 0.5 ? 1.0 - v_Texcoord.x : v_Texcoord.x;
  texcoord.y = b_is_flip.y > 0.5 ? 1.0 - v_Texcoord.y : v_Texcoord.y;
  vec4 color = clamp(texture(tex2D_v, texcoord) * f_scale_color, 0.0, 1.0);
  frag_color = b_is_rgb > 0.5 ? color.rgba : color.bgra;
}
