#include "platform/gui/dialog_layout.h"

#include <algorithm>

namespace platform::gui {

namespace {

// A template whose controls touch would otherwise ask for a dialog wider than any screen.
constexpr double kMaxPixelsPerUnit = 4.0;

// A drop-down list's height in a template is its open list; as a neighbour it counts as one line.
int closed_height(const DialogControl& c) { return c.kind == ControlKind::DropDownList ? 14 : std::max(c.height, 1); }

bool overlap(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }

}  // namespace

int DialogScale::ToPixelsX(int units) const { return static_cast<int>(units * x); }
int DialogScale::ToPixelsY(int units) const { return static_cast<int>(units * y); }

DialogScale FitDialogScale(const DialogTemplate& dialog, const std::vector<Size>& natural, Size font) {
  DialogScale scale;
  if (font.width > 0) scale.x = font.width / 4.0;
  if (font.height > 0) scale.y = font.height / 8.0;
  const auto& controls = dialog.controls;
  for (size_t i = 0; i < controls.size() && i < natural.size(); ++i) {
    const DialogControl& c = controls[i];
    int room_x = dialog.width - c.x;
    int room_y = dialog.height - c.y;
    for (size_t j = 0; j < controls.size(); ++j) {
      const DialogControl& o = controls[j];
      if (j == i) continue;
      if (o.x > c.x && overlap(c.y, c.y + closed_height(c), o.y, o.y + closed_height(o))) room_x = std::min(room_x, o.x - c.x);
      if (o.y > c.y && overlap(c.x, c.x + std::max(c.width, 1), o.x, o.x + std::max(o.width, 1)))
        room_y = std::min(room_y, o.y - c.y);
    }
    if (natural[i].width > 0 && room_x > 0) scale.x = std::max(scale.x, static_cast<double>(natural[i].width) / room_x);
    if (natural[i].height > 0 && room_y > 0)
      scale.y = std::max(scale.y, static_cast<double>(natural[i].height) / room_y);
  }
  scale.x = std::min(scale.x, kMaxPixelsPerUnit);
  scale.y = std::min(scale.y, kMaxPixelsPerUnit);
  return scale;
}

}  // namespace platform::gui
