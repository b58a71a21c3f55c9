#version 150
uniform sampler2D tex2D_v;
uniform vec2 pos;               // centre of the blur, in texture coordinates
uniform float fSampleDist;      // how far along the ray the samples reach
uniform float fSampleStrength;  // how fast the blur grows away from the centre
in vec2 v_texcoord;
out vec4 colour;

const float offsets[10] = float[](-0.08, -0.05, -0.03, -0.02, -0.01, 0.01, 0.02, 0.03, 0.05, 0.08);

void main() {
  vec2 dir = pos - v_texcoord;
  float dist = length(dir);
  dir = dir / max(dist, 1e-6);
  vec4 c = texture(tex2D_v, v_texcoord);
  vec4 sum = c;
  for (int i = 0; i < 10; ++i) sum += texture(tex2D_v, v_texcoord + dir * offsets[i] * fSampleDist);
  sum /= 11.0;
  colour = mix(c, sum, clamp(dist * fSampleStrength, 0.0, 1.0));
}
