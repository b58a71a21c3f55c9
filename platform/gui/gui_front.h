// The GUI front: windows, dialogs, menus, pickers and message boxes in the
// shape the viewer's window code expects. GtkFront draws them on X11;
// ScriptedFront answers from a script so command logic runs headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "platform/message_queue.h"
#include "platform/native_window.h"

namespace platform::gui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Receives the messages of one window (the dialog's message map).
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // True when handled; result is the message's result then. Unhandled
  // messages get the default dialog processing (close roads, context menu).
  virtual bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
};

// The modeless main dialog: its whole client area is a native X window for GL.
struct MainDialogDesc {
  std::string caption;
  Size client;                  // pixels
  VisualChooser visual_chooser;  // asked before the client window is made
};

// Modal dialogs are built from this description; positions in dialog units (a quarter of the
// dialog font's average character width, an eighth of its height).
enum class ControlKind { Label, Edit, DropDownList, Button, DefaultButton };

struct DialogControl {
  ControlKind kind = ControlKind::Label;
  int id = -1;  // -1: no id (labels)
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;
};

struct DialogTemplate {
  std::string caption;
  int width = 0, height = 0;  // dialog units
  std::vector<DialogControl> controls;
};

// Drop-down list answers for "nothing selected".
constexpr int CB_ERR = -1;

// Popup menus.
struct MenuItem {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  UINT id = 0;
  std::string text;  // shown as it is: no markup, no mnemonics
  bool checked = false;
  bool grayed = false;
  std::vector<MenuItem> submenu;

  static MenuItem Item(UINT id, std::string text, bool checked = false, bool grayed = false) {
    return {Kind::Item, id, std::move(text), checked, grayed, {}};
  }
  static MenuItem Separator() { return {Kind::Separator, 0, {}, false, false, {}}; }
  static MenuItem Submenu(UINT id, std::string text, std::vector<MenuItem> items, bool grayed = false) {
    return {Kind::Submenu, id, std::move(text), false, grayed, std::move(items)};
  }
};

using Menu = std::vector<MenuItem>;

// Message boxes: buttons and icons, and the answers.
enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum : int { IDYES = 6, IDNO = 7 };

// A window that accepts dropped files receives each one as a local path.
class DropTarget {
 public:
  virtual ~DropTarget() = default;
  virtual void OnDropPath(HWND hwnd, const std::string& path) = 0;
};

class GuiFront {
 public:
  virtual ~GuiFront() = default;

  // The queue this front delivers input and timers through.
  virtual MessageQueue& queue() = 0;
  // Runs the main loop until WM_QUIT and returns its code; the loop's filters
  // are asked before each posted message is dispatched.
  virtual int Run(MessageLoop& loop) = 0;
  // Delivers a message taken from the queue to its window (unknown windows drop it).
  virtual void DispatchMessage(const Message& message) = 0;
  // Calls the window's handler now, with default processing for unhandled messages.
  virtual LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;

  // Makes the modeless main dialog; WM_INITDIALOG is sent before it returns.
  // Null when the window cannot be made.
  virtual HWND CreateMainDialog(const MainDialogDesc& desc, WindowHandler* handler) = 0;
  // Sends WM_DESTROY, stops the window's timers and removes it.
  virtual bool DestroyWindow(HWND hwnd) = 0;
  virtual bool IsWindow(HWND hwnd) const = 0;
  virtual void ShowWindow(HWND hwnd, bool show) = 0;
  virtual void SetWindowText(HWND hwnd, const std::string& text) = 0;
  virtual std::string GetWindowText(HWND hwnd) const = 0;
  // Centres on the owner, or on the work area when it has none.
  virtual void CenterWindow(HWND hwnd) = 0;
  // The window cannot be made smaller than this client size.
  virtual void SetMinClientSize(HWND hwnd, Size size) = 0;
  virtual void SetClientSize(HWND hwnd, Size size) = 0;
  virtual Size GetClientSize(HWND hwnd) const = 0;
  // The X window a GL context draws into (empty for windows without one).
  virtual NativeGLWindow GetNativeWindow(HWND hwnd) const = 0;
  virtual Point GetCursorPos() const = 0;  // screen coordinates
  virtual Point ScreenToClient(HWND hwnd, Point screen) const = 0;

  // Shows the popup menu at a screen point; the chosen id, 0 when dismissed.
  virtual UINT TrackPopupMenu(const Menu& menu, Point screen, HWND owner) = 0;

  // Runs a modal dialog; the handler gets WM_INITDIALOG and the commands.
  // Returns the EndDialog result (IDCANCEL when a quit message ended it).
  virtual std::intptr_t DoModal(const DialogTemplate& dialog, WindowHandler* handler, HWND owner) = 0;
  virtual bool EndDialog(HWND dialog, std::intptr_t result) = 0;
  virtual void SetDlgItemText(HWND dialog, int id, const std::string& text) = 0;
  virtual std::string GetDlgItemText(HWND dialog, int id) const = 0;
  virtual void GotoDlgCtrl(HWND dialog, int id) = 0;
  // Drop-down lists: index of the new item, or CB_ERR.
  virtual int AddListItem(HWND dialog, int id, const std::string& text, std::intptr_t data) = 0;
  virtual bool SetListSelection(HWND dialog, int id, int index) = 0;
  virtual int GetListSelection(HWND dialog, int id) const = 0;  // CB_ERR when none
  virtual std::intptr_t GetListItemData(HWND dialog, int id, int index) const = 0;  // CB_ERR when none
  virtual int GetListCount(HWND dialog, int id) const = 0;
  virtual void MessageBeep() = 0;

  // Pickers: the chosen path, nothing when cancelled.
  virtual std::optional<std::string> ChooseFileToOpen(HWND owner) = 0;  // the file exists
  virtual std::optional<std::string> ChooseFileToSave(HWND owner) = 0;  // overwriting was confirmed
  virtual std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                                  const std::string& initial_folder) = 0;
  // Returns IDOK, IDCANCEL, IDYES or IDNO.
  virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;

  // Drops of files onto the window (uri lists and plain-text paths).
  virtual bool RegisterDropTarget(HWND hwnd, DropTarget* target) = 0;
  virtual bool RevokeDropTarget(HWND hwnd) = 0;

  // Posts message (wParam 0, lParam 0) to hwnd when something changes in the
  // folder (and below it when recursive). An empty folder registers without
  // watching anything. Returns the registration id, 0 on failure.
  virtual unsigned long ShellChangeNotifyRegister(HWND hwnd, const std::string& folder, bool recursive,
                                                  UINT message) = 0;
  virtual bool ShellChangeNotifyDeregister(unsigned long id) = 0;
};

}  // namespace platform::gui
