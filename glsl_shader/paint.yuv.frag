#version 150
precision highp float;
in vec2 v_Texcoord;
uniform sampler2D tex2D_v;
uniform float width;  // image width in pixels
// 0 Y,U,V; 1 Y0,U,Y1,V pairs; 2 U,Y0,V,Y1 pairs; 3 V,U,Y; 4 Y,U,V,A
uniform int type;
uniform float f_scale_color;
uniform vec2 b_is_flip;  // 1 flips that axis
out vec4 frag_color;
const mat4 mat_vec_yuv2rgb = mat4(1.00000, 1.00000, 1.00000, 0.0,
                                  0.0, -0.34550, 1.77900, 0.0,
                                  1.40750, -0.71690, 0.0, 0.0,
                                  -0.70375, 0.53120, -0.88950, 0.0);
vec2 flipped(vec2 t) {
  return vec2(b_is_flip.x > 0.5 ? 1.0 - t.x : t.x, b_is_flip.y > 0.5 ? 1.0 - t.y : t.y);
}
// The texture is sampled nearest, which reads whole texels faster than texelFetch on a
// software renderer: neighbouring pairs never mix into a pixel's luma. The coordinate
// counts pixels, or pairs of them.
void main() {
  vec2 uv = flipped(v_Texcoord);
  ivec2 size = textureSize(tex2D_v, 0);
  bool pairs = type == 1 || type == 2;
  float x = width * uv.x;
  int iPos = int(x);
  bool odd = (iPos & 1) != 0;
  // The last column of an odd width has no pair: it falls on the edge texel and repeats
  // the last whole pair's second pixel.
  if (pairs && iPos / 2 >= size.x) odd = true;
  vec4 t = texture(tex2D_v, vec2(x / (pairs ? 2.0 * float(size.x) : float(size.x)), uv.y));
  vec3 yuv;
  if (type == 1)
    yuv = vec3(odd ? t.z : t.x, t.y, t.w);
  else if (type == 2)
    yuv = vec3(odd ? t.w : t.y, t.x, t.z);
  else if (type == 3)
    yuv = t.bgr;
  else
    yuv = t.rgb;
  vec4 rgb = mat_vec_yuv2rgb * vec4(yuv * f_scale_color, 1.0);
  frag_color = vec4(rgb.rgb, 1.0);
}
