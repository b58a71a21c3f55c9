// The client-memory size of one pixel for a GL pixel format and type.
#pragma once

namespace gl_detail {

// `pixel`: bytes of one pixel; `element`: bytes of the unit the unpack alignment
// applies to (one component, or the whole pixel for packed types). Both are 0 for a
// pair the GL does not define.
struct texel_size {
  unsigned pixel;
  unsigned element;
};

texel_size texel_size_of(unsigned format, unsigned type);

}  // namespace gl_detail
