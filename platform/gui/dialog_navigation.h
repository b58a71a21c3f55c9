// The keyboard part of the main dialog's message filter.
#pragma once

#include "platform/gui/gui_front.h"

namespace platform::gui {

// Esc and Enter pressed in the dialog become its IDCANCEL and IDOK commands
// (sent at once) and the key message is claimed; every other message,
// key-ups included, is left for the dialog's own handlers.
bool IsDialogMessage(GuiFront& front, HWND dialog, const Message& message);

}  // namespace platform::gui

// The tweak-bar hook the message filter calls first; no tweak bar exists, so it
// never claims a message.
int TwEventWin(void* window, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam);
