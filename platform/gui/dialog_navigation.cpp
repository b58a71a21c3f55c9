/*
 * Turns Esc and Enter pressed in a dialog into its IDCANCEL and IDOK commands, sent synchronously.
 */
#include "platform/gui/dialog_navigation.h"

namespace platform::gui {

bool IsDialogMessage(GuiFront& front, HWND dialog, const Message& message) {
  // Only key-downs addressed to the dialog handle itself are considered; a key sent to a child
  // control has a different hwnd and passes through.
  if (dialog == nullptr || message.hwnd != dialog || message.message != WM_KEYDOWN) return false;
  if (message.wParam == VK_ESCAPE) {
    front.SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    return true;
  }
  if (message.wParam == VK_RETURN) {
    front.SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    return true;
  }
  return false;
}

}  // namespace platform::gui

int TwEventWin(void*, unsigned int, std::uintptr_t, std::intptr_t) { return 0; }
