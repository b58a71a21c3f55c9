/*
 * Keeps the viewer's zoom, pan and fit state and turns it into the vertex shader's constants and
 * the quad's vertices. start and resize track the client size, wheel sets zoom_step and
 * zoom_factor, and drag_start and drag_to move view_offset. fit places fit_rect in the unit square
 * from shown_width and shown_height, and constants and quad read that state back. Offsets are
 * fractions of the client size, so a drag across the whole width adds 1.
 */
#include "dx_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "viewer/view/fit.h"

namespace vorn_dx {

void DxView::start(uint32_t client_width, uint32_t client_height) {
  reset_zoom_pan();
  view_size[0] = static_cast<float>(client_width);
  view_size[1] = static_cast<float>(client_height);
  backbuffer_size[0] = static_cast<int32_t>(client_width);
  backbuffer_size[1] = static_cast<int32_t>(client_height);
}

void DxView::reset_zoom_pan() {
  zoom_factor = 1.0f;
  zoom_step = 0;
  view_offset[0] = view_offset[1] = 0.0f;
}

void DxView::fit(int32_t mode, float w, float h) {
  float m = w, l = h, g = 0, k = 0;
  if (shown_width != 0 && shown_height != 0 && w > 0 && h > 0) {
    const float a = static_cast<float>(shown_width) / static_cast<float>(shown_height);
    // Auto picks vertical when the client is wider than the image and horizontal when it is
    // narrower. An equal ratio stays auto and, like any mode other than vertical or horizontal,
    // keeps the whole 0 to 1 area.
    if (mode == vorn::FIT_AUTO) {
      if (w / h > a) mode = vorn::FIT_VERTICAL;
      if (w / h < a) mode = vorn::FIT_HORIZONTAL;
    }
    if (mode == vorn::FIT_VERTICAL) {
      m = std::floor(a * h);
      g = std::floor((w - m) * 0.5f);
    } else if (mode == vorn::FIT_HORIZONTAL) {
      // For 1000 x 500 in 800 x 600: a = 2, so l = 400 and k = 100, giving y 1/6 to 5/6.
      l = std::floor(w / a);
      k = std::floor((h - l) * 0.5f);
    }
  }
  // A zero client would be divided by below, so the whole unit square is kept instead.
  if (w <= 0 || h <= 0) {
    const float whole[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    std::copy(whole, whole + 8, fit_rect);
    return;
  }
  const float x0 = g / w, y0 = k / h, x1 = x0 + m / w, y1 = y0 + l / h;
  const float rect[8] = {x0, y0, x0, y1, x1, y0, x1, y1};
  std::copy(rect, rect + 8, fit_rect);
}

void DxView::wheel(int32_t delta) {
  // delta / 120 truncates toward zero, so a 60 delta moves no step. The step's magnitude indexes
  // zoom_factors, and a negative step takes the reciprocal.
  zoom_step = std::clamp(zoom_step + delta / 120, -vorn::zoom_step_limit, vorn::zoom_step_limit);
  const float factor = vorn::zoom_factors[static_cast<std::size_t>(std::abs(zoom_step))];
  zoom_factor = zoom_step < 0 ? 1.0f / factor : factor;
}

void DxView::drag_start(int32_t x, int32_t y) {
  drag_origin[0] = x;
  drag_origin[1] = y;
}

void DxView::drag_to(int32_t x, int32_t y) {
  // The origin is reset on each move, so successive calls add only the increments. Y is negated
  // because window y grows downward while the offset's y grows up.
  const int32_t dx = x - drag_origin[0], dy = y - drag_origin[1];
  drag_start(x, y);
  if (view_size[0] > 0) view_offset[0] += static_cast<float>(dx) / view_size[0];
  if (view_size[1] > 0) view_offset[1] += static_cast<float>(-dy) / view_size[1];
}

bool DxView::resize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;  // a minimised window has no size to divide by
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Growing the client from 800 to 1000 wide adds (200 / 1000) x 0.5 = 0.1 to the x offset.
  view_offset[0] += ((w - view_size[0]) / w) * 0.5f;
  view_offset[1] += ((h - view_size[1]) / h) * 0.5f;
  view_size[0] = w;
  view_size[1] = h;
  return true;
}

ViewConstants DxView::constants() const {
  ViewConstants c{};
  const float z = zoom_factor, ox = view_offset[0], oy = view_offset[1];
  // P·V, stored column by column: the shader's default packing reads it back as P·V.
  const float pv[16] = {2 * z, 0, 0, 0, 0, 2 * z, 0, 0, 0, 0, 1, 0, 2 * ox - z, 2 * oy - z, 0, 1};
  for (int r = 0; r < 4; ++r) {
    // Writes element (r, col) of the row-major pv at col x 4 + r, which transposes it to column
    // order.
    for (int col = 0; col < 4; ++col) c.matrices[0][col * 4 + r] = pv[r * 4 + col];
  }
  // The unzoomed, unpanned map from the unit square to clip space -1..1; matrices[2] is left as
  // the identity.
  const float p[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
  std::copy(p, p + 16, c.matrices[1]);
  for (int i = 0; i < 4; ++i) c.matrices[2][i * 5] = 1.0f;
  return c;
}

QuadVertices DxView::quad() const {
  // fit_rect[6] and [7] are the (x1, y1) corner.
  const float x0 = fit_rect[0], y0 = fit_rect[1], x1 = fit_rect[6], y1 = fit_rect[7];
  return {x0, y0, 0.5f, 1, 0, 0, x0, y1, 0.5f, 1, 0, 1, x1, y0, 0.5f, 1, 1, 0, x1, y1, 0.5f, 1, 1, 1};
}

QuadVertices start_quad() {
  // Covers clip space -1..1 directly, with texture v 0 on the y = -1 edge.
  return {1, -1, 0.5f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, -1, -1, 0.5f, 1, 0, 0, -1, 1, 0.5f, 1, 0, 1};
}

}  // namespace vorn_dx
