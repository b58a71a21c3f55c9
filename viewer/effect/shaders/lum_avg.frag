#version 150
uniform sampler2D tex2D_v;
in vec2 v_texcoord;
out vec4 colour;

// The mean of the three components as gray.
void main() {
  vec4 c = texture(tex2D_v, v_texcoord);
  float y = (c.r + c.g + c.b) / 3.0;
  colour = vec4(vec3(y), c.a);
}
