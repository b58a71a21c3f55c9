// The Direct3D viewer's view, display-free: the quad's place for the five fit modes,
// wheel zoom, drag pan, size changes, and the constant buffer and vertices they give.
#pragma once

#include <array>
#include <cstdint>

namespace vorn_dx {

// The vertex shader's constant buffer 0: three 4 x 4 float matrices.
struct ViewConstants {
  float matrices[3][16];
};
static_assert(sizeof(ViewConstants) == 192, "constant buffer 0 is 192 bytes");

// Six floats a vertex: x, y, z, w, u, v.
using QuadVertices = std::array<float, 24>;

struct DxView {
  int32_t zoom_step = 0;
  float zoom_factor = 1.0f;
  float view_offset[2] = {0, 0};
  int32_t drag_origin[2] = {0, 0};
  float view_size[2] = {0, 0};
  int32_t backbuffer_size[2] = {0, 0};
  // (x0, y0), (x0, y1), (x1, y0), (x1, y1) in the unit square.
  float fit_rect[8] = {0, 0, 0, 1, 1, 0, 1, 1};
  uint32_t shown_width = 0;
  uint32_t shown_height = 0;

  // Zoom 1, step 0, no pan; view and back-buffer size from the client size.
  void start(uint32_t client_width, uint32_t client_height);
  // Zoom 1, step 0, no pan.
  void reset_zoom_pan();
  // Places the quad for `mode` in a client of w x h; without an image (or a zero client) the whole area.
  void fit(int32_t mode, float w, float h);
  // `delta` in wheel units (120 a notch), truncated toward zero per notch, clamped to the step range.
  void wheel(int32_t delta);
  void drag_start(int32_t x, int32_t y);
  void drag_to(int32_t x, int32_t y);
  // Shifts the pan by half the relative size change; a zero width or height is ignored (false).
  bool resize(uint32_t width, uint32_t height);

  ViewConstants constants() const;
  QuadVertices quad() const;
};

// The start quad before any image: the whole clip space, texture row 0 at the bottom.
QuadVertices start_quad();

}  // namespace vorn_dx
