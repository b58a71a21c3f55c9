/*
 * Checks texel_size_of against a table of format and type pairs, covering plain components, packed
 * types and undefined values.
 */
#include "platform/gl/gl_texel.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace {

struct TexelCase {
  unsigned format, type, pixel, element;
};

TEST(TexelSize, ComponentsTimesComponentBytesOrTheWholePackedPixel) {
  // The last two rows show that an undefined type zeroes both sizes, while an undefined format
  // zeroes only the pixel size.
  const TexelCase cases[] = {
      {GL_RED, GL_UNSIGNED_BYTE, 1, 1},        {GL_RG, GL_UNSIGNED_SHORT, 4, 2},
      {GL_RGB, GL_UNSIGNED_BYTE, 3, 1},        {GL_BGRA, GL_FLOAT, 16, 4},
      {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 2}, {GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, 4, 4},
      {GL_RGBA, 0x1234, 0, 0},                 {0x1234, GL_UNSIGNED_BYTE, 0, 1},
  };
  for (const TexelCase& c : cases) {
    const gl_detail::texel_size s = gl_detail::texel_size_of(c.format, c.type);
    EXPECT_EQ(s.pixel, c.pixel) << std::hex << c.format << " " << c.type;
    EXPECT_EQ(s.element, c.element) << std::hex << c.format << " " << c.type;
  }
}

}  // namespace
