/*
 * Computes how many bytes one pixel takes in client memory for a GL format and type pair. A packed
 * type gives the whole pixel size directly; any other type multiplies the component count by the
 * bytes per component. An unlisted format or type maps to 0 through its switch's default.
 */
#include "gl_texel.h"

#include <GL/glew.h>

namespace gl_detail {
namespace {

unsigned components(unsigned format) {
  switch (format) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_ALPHA: case GL_LUMINANCE: case GL_DEPTH_COMPONENT:
    case GL_RED_INTEGER:
      return 1;
    case GL_RG: case GL_LUMINANCE_ALPHA: case GL_RG_INTEGER:
      return 2;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER:
      return 3;
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER:
      return 4;
    default:
      return 0;
  }
}

unsigned component_bytes(unsigned type) {
  switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE:
      return 1;
    case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT:
      return 2;
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Types that pack a whole pixel into one value.
unsigned packed_pixel_bytes(unsigned type) {
  switch (type) {
    case GL_UNSIGNED_BYTE_3_3_2: case GL_UNSIGNED_BYTE_2_3_3_REV:
      return 1;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

texel_size texel_size_of(unsigned format, unsigned type) {
  // A packed type fixes the size whatever the format: GL_RGB with GL_UNSIGNED_SHORT_5_6_5 gives
  // {2, 2}.
  if (const unsigned packed = packed_pixel_bytes(type)) return texel_size{packed, packed};
  const unsigned element = component_bytes(type);
  // An unknown format still reports the element size. An unlisted format with GL_UNSIGNED_BYTE
  // gives {0, 1}, while GL_BGRA with GL_FLOAT gives {4*4=16, 4}.
  return texel_size{components(format) * element, element};
}

}  // namespace gl_detail
