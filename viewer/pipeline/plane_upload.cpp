#include "plane_upload.h"

#include <GL/glew.h>

#include <climits>
#include <cstring>
#include <vector>

#include "viewer/gl/gl_error.h"

namespace vorn {

plane_unpack plan_plane_unpack(uint64_t pitch, const PlaneTextureGeometry& t, uintptr_t first_byte) {
  const uint64_t texel_bytes = uint64_t{t.channels} * t.component_bytes;
  if (texel_bytes == 0) return plane_unpack{0, false};
  // GL steps rows in whole texels only, and wants 16-bit samples on even addresses.
  const bool aligned = t.component_bytes <= 1 || first_byte % t.component_bytes == 0;
  if (t.rows <= 1) return plane_unpack{0, !aligned};
  if (!aligned || pitch % texel_bytes != 0 || pitch / texel_bytes > INT_MAX) return plane_unpack{0, true};
  return plane_unpack{static_cast<int>(pitch / texel_bytes), false};
}

std::string check_plane(uint64_t pitch, const PlaneTextureGeometry& t, const void* data, int max_texture_size) {
  if (t.texels == 0 || t.rows == 0) return {};
  if (t.texels > static_cast<uint64_t>(max_texture_size) || t.rows > static_cast<uint64_t>(max_texture_size))
    return std::to_string(t.texels) + " x " + std::to_string(t.rows) + " texels exceed the largest texture (" +
           std::to_string(max_texture_size) + ")";
  if (pitch < t.row_bytes)
    return "pitch " + std::to_string(pitch) + " is smaller than its row of " + std::to_string(t.row_bytes) +
           " bytes";
  if (!data) return "no data";
  return {};
}

unsigned plane_internal_format(unsigned context_format, const PlaneTextureGeometry& t) {
  if (context_format == GL_RGBA && t.component_bytes == 2) return GL_RGBA16;
  return context_format;
}

unsigned plane_pixel_format(unsigned channels) {
  switch (channels) {
    case 1: return GL_RED;
    case 2: return GL_RG;
    case 3: return GL_RGB;
    default: return GL_RGBA;
  }
}

void define_plane_texture(unsigned name, const uint8_t* data, uint64_t pitch, const PlaneTextureGeometry& t,
                          unsigned internal_format, float empty_value) {
  const plane_unpack plan = plan_plane_unpack(pitch, t, reinterpret_cast<uintptr_t>(data));
  std::vector<uint8_t> packed;
  if (plan.copy_rows && data && t.row_bytes > 0) {
    packed.resize(static_cast<size_t>(t.row_bytes * t.rows));
    for (uint64_t r = 0; r < t.rows; ++r)
      std::memcpy(packed.data() + r * t.row_bytes, data + r * pitch, static_cast<size_t>(t.row_bytes));
    data = packed.data();
  }
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, plan.row_length);
  if (t.texels == 0 || t.rows == 0) {
    const float stand_in[4] = {empty_value, empty_value, empty_value, empty_value};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, plane_pixel_format(t.channels), GL_FLOAT, stand_in);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), static_cast<GLsizei>(t.texels),
                 static_cast<GLsizei>(t.rows), 0, plane_pixel_format(t.channels),
                 t.component_bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, data);
  }
  // Back to GL's defaults: other code uploads tightly packed rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  VORN_GL_CHECK();
}

}  // namespace vorn
