#version 150
precision highp float;
in vec2 v_Texcoord;
uniform sampler2D tex2D_y;
uniform sampler2D tex2D_u;
uniform sampler2D tex2D_v;
uniform float texcoord_x_scale;
uniform vec2 b_is_flip;  // 1 flips that axis
uniform float f_scale_color;
out vec4 frag_color;
const mat4 mat_vec_yuv2rgb = mat4(1.00000, 1.00000, 1.00000, 0.0,
                                  0.0, -0.34550, 1.77900, 0.0,
                                  1.40750, -0.71690, 0.0, 0.0,
                                  -0.70375, 0.53120, -0.88950, 0.0);
// Subsampling of a chroma plane from its size: w, (w + 1) / 2 or (w + 3) / 4 columns
// (a partial group keeps a sample); h or (h + 1) / 2 rows.
ivec2 chroma_step(ivec2 luma, ivec2 chroma) {
  int x = chroma.x == luma.x ? 1 : (chroma.x == (luma.x + 1) / 2 ? 2 : 4);
  int y = chroma.y == luma.y ? 1 : 2;
  return ivec2(x, y);
}
vec2 flipped(vec2 t) {
  return vec2(b_is_flip.x > 0.5 ? 1.0 - t.x : t.x, b_is_flip.y > 0.5 ? 1.0 - t.y : t.y);
}
// The textures are sampled nearest, which reads whole texels faster than texelFetch on a
// software renderer. The chroma coordinate is scaled so that it counts groups of pixels,
// not chroma texels: pixels past the last whole chroma sample fall on the edge texel.
void main() {
  vec2 uv = flipped(v_Texcoord);
  vec2 texcoord = vec2(uv.x * texcoord_x_scale, uv.y);
  ivec2 size = textureSize(tex2D_y, 0);
  vec3 yuv = vec3(texture(tex2D_y, texcoord).r, 0.0, 0.0) * f_scale_color;
  ivec2 chroma_size = textureSize(tex2D_u, 0);
  vec2 at = texcoord * vec2(size) / vec2(chroma_step(size, chroma_size) * chroma_size);
  yuv.y = texture(tex2D_u, at).r * f_scale_color;
  yuv.z = texture(tex2D_v, at).r * f_scale_color;
  vec4 rgb = mat_vec_yuv2rgb * vec4(yuv, 1.0);
  frag_color = vec4(rgb.rgb, 1.0);
}
