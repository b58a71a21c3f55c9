// Why the viewer cannot start, told where the user looks: stderr always, and a message box
// when a display is there to show one.
#pragma once

#include <string>

#include "platform/gui/gui_front.h"

namespace vorn {

inline constexpr const char* kStartFailureCaption = "VornViewer";

// front may be null (no display).
void report_start_failure(platform::gui::GuiFront* front, const std::string& text);

}  // namespace vorn
