#include "platform/gui/front_base.h"

namespace platform::gui {

HWND FrontBase::AddWindow(std::shared_ptr<WindowRecord> record) {
  // Each handle is 0x10 above the last one given out, so a handle is never handed out twice by one
  // front.
  next_handle_ += 0x10;
  HWND hwnd = reinterpret_cast<HWND>(next_handle_);
  windows_[hwnd] = std::move(record);
  return hwnd;
}

std::shared_ptr<FrontBase::WindowRecord> FrontBase::FindWindow(HWND hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

bool FrontBase::RemoveWindow(HWND hwnd) {
  if (!FindWindow(hwnd)) return false;
  // WM_DESTROY is sent while the record is still in the table, so the handler is reached and can
  // still find its own window.
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  queue_.KillWindowTimers(hwnd);
  windows_.erase(hwnd);
  return true;
}

bool FrontBase::EndModal(HWND dialog, std::intptr_t result) {
  auto record = FindWindow(dialog);
  if (!record || !record->modal) return false;
  record->ended = true;
  record->result = result;
  return true;
}

std::vector<HWND> FrontBase::OpenWindows() const {
  std::vector<HWND> open;
  for (const auto& entry : windows_) open.push_back(entry.first);
  return open;
}

void FrontBase::DispatchMessage(const Message& message) {
  // WM_QUIT and messages for windows already removed are dropped.
  if (message.message == WM_QUIT || !FindWindow(message.hwnd)) return;
  SendMessage(message.hwnd, message.message, message.wParam, message.lParam);
}

LRESULT FrontBase::SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = FindWindow(hwnd);
  if (!record) return 0;
  // The record is held: the handler may destroy its own window.
  LRESULT result = 0;
  if (record->handler && record->handler->ProcessWindowMessage(hwnd, message, wParam, lParam, result)) return result;
  // If the handler removed its own window, no default processing follows.
  if (!FindWindow(hwnd)) return 0;
  return DefaultProcessing(hwnd, message, wParam, lParam);
}

LRESULT FrontBase::DefaultProcessing(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing it with SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE)
        SendMessage(hwnd, WM_CLOSE, 0, 0);
      else
        DefaultSystemCommand(hwnd, wParam & 0xFFF0);
      return 0;
    case WM_CLOSE:
      // A dialog's close box means Cancel.
      SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 takes the same path as the close box: it becomes SC_CLOSE, then WM_CLOSE, then
      // IDCANCEL.
      if (wParam == VK_F4) SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_RBUTTONUP: {
      Point p = GetCursorPos();
      SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                  MAKELPARAM(static_cast<UINT>(p.x), static_cast<UINT>(p.y)));
      return 0;
    }
    case WM_INITDIALOG:
      // WM_INITDIALOG gives 1 by default, while every other message gives 0.
      return 1;
    default:
      return 0;
  }
}

}  // namespace platform::gui
