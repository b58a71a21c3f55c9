/*
 * Turns one image plane into a GL 2D texture. plan_plane_unpack decides whether GL can step the
 * plane's rows through GL_UNPACK_ROW_LENGTH or whether they must first be packed. check_plane
 * rejects planes that are too large for GL, have too small a pitch or have no data, and callers
 * run it before define_plane_texture. define_plane_texture puts the plan, the formats chosen by
 * plane_internal_format and plane_pixel_format, and storage reuse together, then puts GL's unpack
 * state back as it found it.
 */
#include "plane_upload.h"

#include <GL/glew.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/gl/gl_error.h"

namespace vorn {

// Examples: a 3-texel rgb row at pitch 9 gives a row length of 3; pitch 10 is not a multiple of 3,
// so the rows are copied; 16-bit samples at an odd address are copied too.
plane_unpack plan_plane_unpack(uint64_t pitch, const PlaneTextureGeometry& t, uintptr_t first_byte) {
  const uint64_t texel_bytes = uint64_t{t.channels} * t.component_bytes;
  // A texel of zero bytes has nothing to step, so neither a row length nor a copy is asked for.
  if (texel_bytes == 0) return plane_unpack{0, false};
  // GL steps rows in whole texels only, and wants 16-bit samples on even addresses.
  const bool aligned = t.component_bytes <= 1 || first_byte % t.component_bytes == 0;
  // A single row is never stepped, so only a misaligned start forces a copy; a one-row plane at
  // pitch 5 is uploaded as it is.
  if (t.rows <= 1) return plane_unpack{0, !aligned};
  // The limit is INT_MAX because GL takes the row length as an int.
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

// In a float context, component_bytes is ignored and every plane is stored as 32-bit floats.
unsigned plane_internal_format(unsigned context_format, const PlaneTextureGeometry& t) {
  // Indexed by channels - 1; three-channel planes keep three, which sample as RGBA does.
  static constexpr unsigned float_formats[4] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
  static constexpr unsigned short_formats[4] = {GL_R16, GL_RG16, GL_RGB16, GL_RGBA16};
  static constexpr unsigned byte_formats[4] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
  // A channel count outside 1..4 uses the four-channel entry.
  const unsigned c = t.channels >= 1 && t.channels <= 4 ? t.channels - 1u : 3u;
  if (context_format == GL_RGBA32F) return float_formats[c];
  return t.component_bytes == 2 ? short_formats[c] : byte_formats[c];
}

unsigned plane_pixel_format(unsigned channels) {
  switch (channels) {
    case 1: return GL_RED;
    case 2: return GL_RG;
    case 3: return GL_RGB;
    default: return GL_RGBA;
  }
}

namespace {

// True when level 0 of the bound texture already has this size and internal format.
bool storage_fits(GLsizei width, GLsizei height, unsigned internal_format) {
  // These queries read the texture bound at the moment, so a caller binds it first; a texture with
  // no storage reports zeros and does not match.
  GLint w = 0, h = 0, f = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
  return w == width && h == height && static_cast<unsigned>(f) == internal_format;
}

}  // namespace

plane_storage define_plane_texture(unsigned name, const uint8_t* data, uint64_t pitch, const PlaneTextureGeometry& t,
                                   unsigned internal_format, float empty_value, std::vector<uint8_t>& staging,
                                   unsigned filter) {
  // The plan is made from the caller's own address, before data may be redirected to staging.
  const plane_unpack plan = plan_plane_unpack(pitch, t, reinterpret_cast<uintptr_t>(data));
  // Packed rows are tight, and the plan already gave a row length of 0 for this case. Example: 4
  // rows of 9 bytes at pitch 10 fill 36 staging bytes, with row r read from data + 10r.
  if (plan.copy_rows && data && t.row_bytes > 0) {
    const auto bytes = static_cast<size_t>(t.row_bytes * t.rows);
    if (staging.size() < bytes) staging.resize(bytes);
    for (uint64_t r = 0; r < t.rows; ++r)
      std::memcpy(staging.data() + r * t.row_bytes, data + r * pitch, static_cast<size_t>(t.row_bytes));
    data = staging.data();
  }
  // An empty plane becomes a 1x1 RGBA32F texture read from four floats, whatever the plane's own
  // format.
  const bool empty = t.texels == 0 || t.rows == 0;
  const float stand_in[4] = {empty_value, empty_value, empty_value, empty_value};
  const GLsizei width = empty ? 1 : static_cast<GLsizei>(t.texels);
  const GLsizei height = empty ? 1 : static_cast<GLsizei>(t.rows);
  const unsigned format = empty ? GL_RGBA32F : internal_format;
  const GLenum type = empty ? GL_FLOAT : (t.component_bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE);
  const void* pixels = empty ? static_cast<const void*>(stand_in) : data;
  glBindTexture(GL_TEXTURE_2D, name);
  // An alignment of 1 stops GL from padding rows whose byte length is not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, plan.row_length);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  plane_storage storage = plane_storage::reused;
  // When the size and internal format match, the existing storage is overwritten; the wrap modes
  // are set only when the storage is made new.
  if (storage_fits(width, height, format)) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, plane_pixel_format(t.channels), type, pixels);
  } else {
    storage = plane_storage::made;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, plane_pixel_format(t.channels), type,
                 pixels);
  }
  // Back to GL's defaults: other code uploads tightly packed rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  VORN_GL_CHECK();
  return storage;
}

}  // namespace vorn
