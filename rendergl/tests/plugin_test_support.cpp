/*
 * Helpers for the plug-in tests: a repeatable byte pattern to upload, the BGRA bytes a read-back
 * should give for it, and GL queries of a texture's level 0 that go around the plug-in. The GL
 * helpers need a current context and leave GL_TEXTURE_2D unbound on the active unit.
 */
#include "plugin_test_support.h"

#include <GL/glew.h>

#include <utility>

namespace plugin_test {

std::vector<uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<uint8_t> out(size);
  // The same seed always gives the same bytes; the state wraps modulo 2^32, and each byte is the
  // top eight bits after one step.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::vector<uint8_t> expected_bgra(const uint8_t* data, int width, int height, std::size_t pitch, source layout) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each row starts `pitch` bytes after the last, so any padding past a row is skipped.
      const uint8_t* p = data + static_cast<std::size_t>(y) * pitch;
      switch (layout) {
        // Red alone comes back with green and blue at 0 and alpha 255; RGB and RGBA have R and B
        // swapped into BGRA order.
        case source::red: p += x; out.insert(out.end(), {0, 0, p[0], 255}); break;
        case source::rgb: p += 3 * x; out.insert(out.end(), {p[2], p[1], p[0], 255}); break;
        case source::rgba: p += 4 * x; out.insert(out.end(), {p[2], p[1], p[0], p[3]}); break;
        case source::bgra: p += 4 * x; out.insert(out.end(), {p[0], p[1], p[2], p[3]}); break;
      }
    }
  }
  return out;
}

std::pair<int, int> texture_size(unsigned texture) {
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, 0);
  return {w, h};
}

std::vector<uint8_t> texture_bgra(unsigned texture) {
  const auto [w, h] = texture_size(texture);
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // With no pack buffer bound, glGetTexImage writes into `out` instead of reading the pointer as
  // an offset into a buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
  // Alignment is set back to 4, the GL default, not to whatever value was set before.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

}  // namespace plugin_test
