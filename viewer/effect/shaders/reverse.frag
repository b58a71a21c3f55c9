#version 150
uniform sampler2D tex2D_v;
in vec2 v_texcoord;
out vec4 colour;

// The negative of the picture.
void main() {
  vec4 c = texture(tex2D_v, v_texcoord);
  colour = vec4(1.0 - c.rgb, c.a);
}
