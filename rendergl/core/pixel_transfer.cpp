/*
 * Moves pixels between host memory and textures through a PixelBufferSet. stage grows or refills
 * one buffer, and upload_plane stages a plane and copies it into the bound 2D texture from offsets
 * in that buffer. read_back_bgra reads a texture into buffer 0 and maps it to copy the bytes out.
 * A context must be current, and upload_plane needs its texture bound.
 */
#include "pixel_transfer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"
#include "platform/gl/gl_texel.h"

void PixelBufferSet::create() {
  if (created()) return;
  // All the names come from one call, and all the sizes start at 0.
  GLuint names[capacity] = {};
  glGenBuffers(capacity, names);
  for (int i = 0; i < capacity; ++i) {
    buffers[i].id = names[i];
    sizes[i] = 0;
  }
  count = capacity;
}

void PixelBufferSet::release() {
  for (gl_buffer& b : buffers) b.release();
  for (uint64_t& s : sizes) s = 0;
  count = 0;
}

bool PixelBufferSet::stage(int i, unsigned target, const void* data, uint64_t size, unsigned usage) {
  create();
  bool refused = false;
  glBindBuffer(target, buffers[i].id);
  if (sizes[i] < size) {
    glBufferData(target, static_cast<GLsizeiptr>(size), data, usage);
    refused = VORN_GL_CHECK();
    // Record the store the GL made: a refused one must not pass for the larger size.
    GLint64 made = 0;
    glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &made);
    sizes[i] = static_cast<uint64_t>(std::max<GLint64>(made, 0));
  } else if (data && size > 0) {
    glBufferSubData(target, 0, static_cast<GLsizeiptr>(size), data);
    refused = VORN_GL_CHECK();
  }
  return !refused;
}

uint64_t texel_bytes(unsigned format, unsigned type) {
  // Never 0: the upload divides the pitch by it, and every pair that reaches it is one the GL defines.
  const unsigned pixel = gl_detail::texel_size_of(format, type).pixel;
  return pixel != 0 ? pixel : 1;
}

uint64_t transfer_row_bytes(const PlaneTransfer& t) {
  // With 4-byte texels and width 10, packed is 40: pitch 0 gives 40, pitch 48 gives 48 and pitch
  // 32 gives 0.
  const uint64_t packed = uint64_t(std::max(t.width, 0)) * texel_bytes(t.format, t.type);
  if (t.pitch == 0) return packed;
  return t.pitch < packed ? 0 : t.pitch;
}

namespace {

// Rounds v up to a multiple of a, which must not be 0: align_up(30, 8) is 32.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

bool upload_plane(PixelBufferSet& set, int i, const PlaneTransfer& t) {
  const uint64_t row = transfer_row_bytes(t);
  if (row == 0 && t.width > 0) {
    platform::DebugPrintf("texture upload: pitch %llu is shorter than a row of %d texels\n",
                          static_cast<unsigned long long>(t.pitch), t.width);
    return false;
  }
  const uint64_t size = row * uint64_t(std::max(t.height, 0));
  gl_detail::binder_slot scope;
  bool failed = !set.stage(i, GL_PIXEL_UNPACK_BUFFER, t.data, size, GL_STREAM_DRAW);
  gl_detail::make_buffer_binder(scope, set.buffers[i], GL_PIXEL_UNPACK_BUFFER);  // unbinds at scope end
  failed |= VORN_GL_CHECK();

  // The GL's row stride is the row length rounded up to the alignment; pick the pair
  // that gives the pitch, else send the rows one by one.
  const uint64_t bytes = texel_bytes(t.format, t.type);
  const uint64_t packed = uint64_t(std::max(t.width, 0)) * bytes;
  GLint alignment = 0, row_length = 0;
  // With 4-byte texels, width 10 and pitch 48, this gives alignment 1 and row length 12, so the GL
  // skips 8 bytes at each row end.
  if (row % bytes == 0) {
    alignment = 1;
    row_length = static_cast<GLint>(row / bytes);
  } else {
    // Later matches overwrite earlier ones, so the smallest fitting alignment wins and row length
    // stays 0, which means the width. With 3-byte texels, width 10 and pitch 32, alignment 4 is
    // kept.
    for (GLint a : {8, 4, 2})
      if (align_up(packed, static_cast<uint64_t>(a)) == row) alignment = a;
  }
  if (alignment != 0) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, t.format, t.type, nullptr);
  } else {
    // Pitch 34 with 3-byte texels fits neither rule, so each row is sent alone from byte offset
    // row times r in the buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int r = 0; r < t.height; ++r)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, r, t.width, 1, t.format, t.type,
                      reinterpret_cast<const void*>(static_cast<uintptr_t>(row * uint64_t(r))));
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  failed |= VORN_GL_CHECK();
  return !failed;
}

int read_back_bgra(PixelBufferSet& set, unsigned texture, void* destination, int width, int height) {
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint tw = 0, th = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  // A 640 x 480 texture needs 1228800 bytes; BGRA rows of 4-byte texels have no padding at pack
  // alignment 4.
  const uint64_t size = uint64_t(std::max(tw, 0)) * uint64_t(std::max(th, 0)) * 4;
  // The caller's size is the size of its buffer: another one would cut rows or leave them unwritten.
  if (width != tw || height != th) {
    platform::DebugPrintf("texture read-back: %d x %d asked of a %d x %d texture\n", width, height, tw, th);
    glBindTexture(GL_TEXTURE_2D, 0);
    return -1;
  }

  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  set.stage(0, GL_PIXEL_PACK_BUFFER, nullptr, size, GL_STREAM_READ);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  int result = 0;
  if (size > 0) {
    // With a pack buffer bound, the null pointer is offset 0 into it; an empty texture skips the
    // read and returns 0.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    VORN_GL_CHECK();
    const auto* mapped = static_cast<const uint8_t*>(
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT));
    if (mapped) {
      std::memcpy(destination, mapped, size);
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    } else {
      platform::DebugPrintf("texture read-back: the pixel buffer cannot be mapped\n");
      result = -1;
    }
  }
  VORN_GL_CHECK();
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return result;
}
