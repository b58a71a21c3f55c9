// Fit, zoom, drag and resize of the current image: the mouse, size, activation and
// fit-command handlers of the main window, without the GL calls (the window makes
// its context current and sets the viewport around on_size).
#pragma once

#include <cstdint>

#include "viewer/math/vec.h"
#include "viewer/view/fit.h"
#include "viewer/view/image_slot.h"
#include "viewer/view/view_sinks.h"

namespace vorn {

class ViewController {
 public:
  explicit ViewController(IPaintSink& paint) : paint_(paint) {}

  // Initialisation: client size, no zoom or pan, active, not dragging.
  void init(const vec2& client_size);

  // WM_SIZE. False for an empty client area (minimised): nothing changes and no
  // paint is asked for. On true, copy view_size() into the render context.
  bool on_size(int width, int height, const ImageSlot& current);
  // ID_ADAPT with the mode of the message's second parameter.
  void on_fit_command(int mode, const ImageSlot& current);
  // Modes outside 1001..1005 become Auto.
  void apply_fit_mode(int mode, const ImageSlot& current);
  // delta: the signed wheel delta (120 a notch).
  void on_mouse_wheel(int delta, const ImageSlot& current);
  // cursor: the system cursor in client pixels (not the message's coordinates).
  void on_lbutton_down(const vec2& cursor, const ImageSlot& current);
  // buttons: MK_* flags; point: the message's signed client coordinates.
  void on_mouse_move(uint32_t buttons, const vec2& point, const ImageSlot& current);
  // WM_LBUTTONUP and WM_MOUSELEAVE.
  void on_lbutton_up() { is_dragging_ = false; }
  // WM_ACTIVATE low word; the window's default processing follows.
  void on_activate(uint32_t state);
  // "Reset Offset": refit in the image's own mode, no pan, unit zoom scale (the step stays).
  void reset_offset(const ImageSlot& current);
  // The description dialog's OK.
  void reset_zoom();

  const vec2& view_size() const { return view_size_; }
  const vec2& view_offset() const { return view_offset_; }
  int zoom_step() const { return zoom_step_; }
  const vec2& zoom_scale() const { return zoom_scale_; }
  const vec2& drag_origin() const { return drag_origin_; }
  bool is_dragging() const { return is_dragging_; }
  bool is_active() const { return is_active_; }

 private:
  bool has_view() const { return view_size_.x > 0.0f && view_size_.y > 0.0f; }

  IPaintSink& paint_;
  vec2 view_size_;
  vec2 view_offset_;
  int zoom_step_ = 0;
  vec2 zoom_scale_{1.0f, 1.0f};
  vec2 drag_origin_;
  bool is_dragging_ = false;
  bool is_active_ = true;
};

}  // namespace vorn
