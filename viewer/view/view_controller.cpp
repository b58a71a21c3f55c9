/*
 * Handles the main window's resize, fit, wheel, button, move and activation events for the current
 * image. It keeps the view size, pan offset, zoom step and scale, and drag state. It rewrites the
 * slot's corner positions, fit mode and dirty bits in place, and asks the paint sink to repaint
 * the current image. Corners are refitted by fit_quad from the image size, the mode and
 * view_size_. A drag exists only from an on_lbutton_down that hits the quad until a move without
 * buttons, a button-up, deactivation or an empty view.
 */
#include "viewer/view/view_controller.h"

#include <cstddef>
#include <cstdlib>

#include "viewer/math/ray.h"

namespace vorn {

namespace {
// Flags tested against on_mouse_move's buttons word; the left and middle buttons both drag.
constexpr uint32_t kLeftButton = 0x0001;
constexpr uint32_t kMiddleButton = 0x0010;
// One notch of wheel delta.
constexpr int kWheelNotch = 120;
}  // namespace

void ViewController::init(const vec2& client_size) {
  zoom_scale_ = vec2(1.0f, 1.0f);
  zoom_step_ = 0;
  view_offset_ = vec2();
  view_size_ = client_size;
  set_view_extent(view_size_);
  is_active_ = true;
  is_dragging_ = false;
}

bool ViewController::on_size(int width, int height, const ImageSlot& current) {
  // A minimised window has no client area: keep the last geometry so that the
  // extents and the pan stay finite and the restore resumes from them.
  if (width <= 0 || height <= 0) return false;
  // old_size is the last non-empty size, because empty sizes return before view_size_ is assigned.
  const vec2 old_size = view_size_;
  view_size_ = vec2(static_cast<float>(width), static_cast<float>(height));
  set_view_extent(view_size_);
  // A zero old size comes from init with an empty area. Skipping the shift there avoids a jump of
  // 0.5, the whole new size over itself halved, on the first real size.
  if (old_size.x > 0.0f && old_size.y > 0.0f) {
    // Half the relative change keeps the picture where it was on screen.
    view_offset_ += ((view_size_ - old_size) / view_size_) / 2.0f;
  }
  // -1 is no fit mode, so every resize refits in Auto and overwrites the image's own mode.
  apply_fit_mode(-1, current);
  paint_.post_paint(PAINT_CURRENT_IMAGE);
  return true;
}

void ViewController::on_fit_command(int mode, const ImageSlot& current) {
  if (current) apply_fit_mode(mode, current);
  paint_.post_paint(PAINT_CURRENT_IMAGE);
}

void ViewController::apply_fit_mode(int mode, const ImageSlot& current) {
  if (!current) return;
  *current.dirty |= IMAGE_DIRTY_POSITIONS | IMAGE_DIRTY_TEXCOORDS;
  *current.fit_mode = is_fit_mode(mode) ? mode : FIT_AUTO;
  fit_quad(current.positions, *current.fit_mode, view_size_, current.size());
}

void ViewController::on_mouse_wheel(int delta, const ImageSlot& current) {
  // Integer division truncates toward zero, so a delta of 60 or -60 adds nothing, and two half
  // notches never add up to one.
  zoom_step_ += delta / kWheelNotch;
  // Keeps abs(zoom_step_) within zoom_step_limit before it indexes zoom_factors.
  clamp(zoom_step_, -zoom_step_limit, zoom_step_limit);
  const float f = zoom_factors[static_cast<std::size_t>(std::abs(zoom_step_))];
  // Refitting first drops any drag and any earlier zoom, so the scale below applies to the plain
  // fit instead of compounding.
  if (current) fit_quad(current.positions, *current.fit_mode, view_size_, current.size());
  // Negative steps use the reciprocal: step -1 gives 1 / zoom_factors[1].
  zoom_scale_ = zoom_step_ >= 0 ? vec2(f, f) : vec2(1.0f / f, 1.0f / f);
  if (current) {
    // Zoom about the window centre; the refit above drops any drag.
    for (int i = 0; i < 4; ++i) {
      vec4& c = current.positions[i];
      // Scaling about the origin keeps the centre fixed; z and w are reset to -1 and 1, and no
      // dirty bit is set.
      c = vec4(c.x * zoom_scale_.x, c.y * zoom_scale_.y, -1.0f, 1.0f);
    }
  }
  paint_.post_paint(PAINT_CURRENT_IMAGE);
}

void ViewController::on_lbutton_down(const vec2& cursor, const ImageSlot& current) {
  if (!current || !has_view()) return;
  // drag_origin_ is in view units; later moves measure their deltas from it.
  drag_origin_ = screen_to_view(cursor, view_size_);
  // The window pass pans by 2 * view_offset in device units; undo it in view units.
  const float dx = 2.0f * view_offset_.x * (view_size_.x / view_size_.y);
  const float dy = 2.0f * view_offset_.y;
  const vec4 camera_position{0.0f, 0.0f, 0.0f, 1.0f};
  const vec4 pick{drag_origin_.x - dx, drag_origin_.y - dy, -1.0f, 1.0f};
  // The ray runs from the origin through the pick point on the z = -1 plane, where the fitted
  // quads lie.
  const Ray ray(camera_position, pick - camera_position);
  const vec4* p = current.positions;
  vec3 hit;
  // The quad is split along its 0-2 diagonal into triangles (0, 2, 1) and (0, 3, 2); a hit on
  // either starts the drag, and a miss clears it.
  is_dragging_ = intersect_ray_triangle(ray, p[0], p[2], p[1], hit) || intersect_ray_triangle(ray, p[0], p[3], p[2], hit);
}

void ViewController::on_mouse_move(uint32_t buttons, const vec2& point, const ImageSlot& current) {
  // Once ended, a drag stays ended: a later move with a button held does nothing until a new
  // button-down picks the image again.
  if ((buttons & (kLeftButton | kMiddleButton)) == 0 || !is_active_ || !is_dragging_ || !has_view()) {
    is_dragging_ = false;
    return;
  }
  const vec2 c = screen_to_view(point, view_size_);
  // Replacing drag_origin_ with the new point makes each move add only its own step.
  const vec2 d = c - drag_origin_;
  drag_origin_ = c;
  if (current) {
    // Only x and y move; texcoords are untouched, so only the positions bit is set.
    for (int i = 0; i < 4; ++i) current.positions[i] += vec4(d.x, d.y, 0.0f, 0.0f);
    *current.dirty |= IMAGE_DIRTY_POSITIONS;
  }
  paint_.post_paint(PAINT_CURRENT_IMAGE);
}

void ViewController::on_activate(uint32_t state) {
  // 1 and 2 are the active and click-active states of WM_ACTIVATE; any other state deactivates
  // without a repaint.
  if (state == 1 || state == 2) {
    is_active_ = true;
    paint_.post_paint(PAINT_CURRENT_IMAGE);
  } else {
    is_active_ = false;
  }
}

void ViewController::reset_offset(const ImageSlot& current) {
  // Refits in the slot's stored mode, dropping drag and zoom from the corners. zoom_step_ is kept,
  // so the next notch continues from it.
  if (current) fit_quad(current.positions, *current.fit_mode, view_size_, current.size());
  view_offset_ = vec2();
  zoom_scale_ = vec2(1.0f, 1.0f);
}

// Pan and corners are left as they are, and no paint is posted.
void ViewController::reset_zoom() {
  zoom_scale_ = vec2(1.0f, 1.0f);
  zoom_step_ = 0;
}

}  // namespace vorn
