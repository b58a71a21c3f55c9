#version 150
precision highp float;
in vec2 v_Texcoord;
uniform sampler2D tex2D_y;
uniform sampler2D tex2D_uv;  // U in red, V in green, one texel per two pixels
uniform float texcoord_x_scale;
uniform vec2 b_is_flip;  // 1 flips that axis
uniform float f_scale_color;
out vec4 frag_color;
const mat4 mat_vec_yuv2rgb = mat4(1.00000, 1.00000, 1.00000, 0.0,
                                  0.0, -0.34550, 1.77900, 0.0,
                                  1.40750, -0.71690, 0.0, 0.0,
                                  -0.70375, 0.53120, -0.88950, 0.0);
vec2 flipped(vec2 t) {
  return vec2(b_is_flip.x > 0.5 ? 1.0 - t.x : t.x, b_is_flip.y > 0.5 ? 1.0 - t.y : t.y);
}
// Both textures are sampled nearest, which reads whole texels faster than texelFetch
// on a software renderer. Each pixel takes the chroma pair of its 2 x 2 block: the
// coordinate is scaled so that it counts blocks, not chroma texels, and the last row
// of an odd height falls on the edge texel.
void main() {
  vec2 uv = flipped(v_Texcoord);
  vec2 texcoord = vec2(uv.x * texcoord_x_scale, uv.y);
  vec3 yuv = vec3(texture(tex2D_y, texcoord).r, 0.0, 0.0) * f_scale_color;
  vec2 blocks = vec2(textureSize(tex2D_y, 0)) / (2.0 * vec2(textureSize(tex2D_uv, 0)));
  yuv.yz = texture(tex2D_uv, texcoord * blocks).rg * f_scale_color;
  vec4 rgb = mat_vec_yuv2rgb * vec4(yuv, 1.0);
  frag_color = vec4(rgb.rgb, 1.0);
}
