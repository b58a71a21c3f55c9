/*
 * Picks what a paint draws from the paint mode, the posted code and what exists, and builds the
 * fixed camera and pan matrix for the window pass.
 */
#include "viewer/view/paint_plan.h"

namespace vorn {

// Having no current image overrides everything. Transition layers are drawn when either the mode
// or the code asks for them and layers exist. Otherwise only PAINT_IMAGE draws, and any other mode
// just swaps. For example, mode PAINT_TRANSITION_LAYERS with no layers gives swap_only.
PaintPath choose_paint_path(uint32_t paint_mode, uint32_t code, bool has_current_image, bool has_layers) {
  if (!has_current_image) return PaintPath::background_only;
  if ((paint_mode == PAINT_TRANSITION_LAYERS || code == PAINT_TRANSITION_LAYERS) && has_layers) {
    return PaintPath::transition_layers;
  }
  if (paint_mode == PAINT_IMAGE) return PaintPath::current_image;
  return PaintPath::swap_only;
}

void setup_window_camera(Camera& camera, const vec2& view_size) {
  // An empty client area has no aspect; any finite one keeps the matrix finite.
  const float aspect = view_size.y > 0.0f ? view_size.x / view_size.y : 1.0f;
  camera.setup({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, degrees_to_radians(90), aspect, 1.0f, 500.0f);
}

Matrix4 pan_matrix(const vec2& view_offset) {
  Matrix4 pan;
  // Only the x and y translation entries are set, each at twice the offset.
  pan[12] = 2.0f * view_offset.x;
  pan[13] = 2.0f * view_offset.y;
  return pan;
}

Matrix4 window_mvp(Camera& camera, const vec2& view_offset) {
  return multiply(multiply(camera.view(), camera.projection()), pan_matrix(view_offset));
}

}  // namespace vorn
