// Dialog units to pixels. Templates are laid out for a small shell font; the toolkit's own
// font and widgets are larger, so the scale follows the font and then grows until every
// control's text fits the room its template leaves it, as far as the next control to its
// right or below (or the dialog's edge).
#pragma once

#include <vector>

#include "platform/gui/gui_front.h"

namespace platform::gui {

struct DialogScale {
  double x = 1.5, y = 1.625;  // pixels per dialog unit; these of the 8-point shell font at 96 dpi
  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
};

// font: the average character width and the height of the dialog font, in pixels.
// natural: the smallest size each control of the template needs to show its text whole
// (0 for a side that needs no room).
DialogScale FitDialogScale(const DialogTemplate& dialog, const std::vector<Size>& natural, Size font);

}  // namespace platform::gui
