#version 150
uniform sampler2D tex2D_v;
in vec2 v_texcoord;
out vec4 colour;

// Rec. 601 luma as gray.
void main() {
  vec4 c = texture(tex2D_v, v_texcoord);
  float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  colour = vec4(vec3(y), c.a);
}
