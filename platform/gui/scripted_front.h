// A front without a display: dialogs, menus and pickers answer from queued
// scripts, and what the program showed is recorded for the test to check.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/front_base.h"

namespace platform::gui {

class ScriptedFront;

// What a dialog script can do with the open modal dialog.
class ScriptedDialog {
 public:
  ScriptedDialog(ScriptedFront& front, HWND hwnd) : front_(front), hwnd_(hwnd) {}
  HWND hwnd() const { return hwnd_; }
  std::string Text(int id) const;
  void SetText(int id, const std::string& text);
  // Texts of a drop-down list, in order.
  std::vector<std::string> ListItems(int id) const;
  int Selection(int id) const;
  // Selects the first item whose text is given; false when there is none.
  bool SelectText(int id, const std::string& text);
  bool Select(int id, int index);
  // Presses a button (its command goes to the dialog); false when no such button.
  bool Click(int id);
  // The close box.
  void Close();

 private:
  ScriptedFront& front_;
  HWND hwnd_;
};

class ScriptedFront : public FrontBase {
 public:
  struct ShownMenu {
    Menu menu;
    Point at;
    HWND owner;
  };
  struct ShownMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
  };
  struct Picker {
    enum class Kind { Open, Save, Folder } kind;
    HWND owner;
    std::string title;
    std::string initial_folder;
  };
  struct Registration {
    HWND hwnd;
    std::string folder;
    bool recursive;
    UINT message;
  };
  using DialogScript = std::function<void(ScriptedDialog&)>;

  explicit ScriptedFront(MessageQueue& queue) : FrontBase(queue) {}

  // Answers, used in order; with none queued a menu is dismissed, a dialog
  // closed by its close box, a picker cancelled and a message box answers IDOK.
  void QueueMenuChoice(UINT id) { menu_answers_.push_back(id); }
  void QueueDialogScript(DialogScript script) { dialog_scripts_.push_back(std::move(script)); }
  void QueuePickerAnswer(std::optional<std::string> path) { picker_answers_.push_back(std::move(path)); }
  void QueueMessageBoxAnswer(int answer) { message_box_answers_.push_back(answer); }
  void SetCursorPos(Point p) { cursor_ = p; }
  // Resizes the client area and sends WM_SIZE as a resize by the user would.
  void ResizeClient(HWND hwnd, Size size);
  // A drop of data in a format; true when the window took it as a path.
  bool Drop(HWND hwnd, const std::string& format, const std::string& data);
  // Posts the registered notification message as a change in the folder would.
  bool NotifyChange(unsigned long id);

  // What was shown.
  const std::vector<ShownMenu>& menus() const { return menus_; }
  const std::vector<ShownMessageBox>& message_boxes() const { return message_boxes_; }
  const std::vector<Picker>& pickers() const { return pickers_; }
  const std::vector<DialogTemplate>& dialogs() const { return dialogs_; }
  // Every caption set on each window, in order.
  const std::vector<std::string>& titles(HWND hwnd) const;
  const std::map<unsigned long, Registration>& registrations() const { return registrations_; }
  int beeps() const { return beeps_; }
  // Scripts and answers queued but never used.
  size_t unused_answers() const;

  int Run(MessageLoop& loop) override { return loop.Run(); }
  HWND CreateMainDialog(const MainDialogDesc& desc, WindowHandler* handler) override;
  bool DestroyWindow(HWND hwnd) override { return RemoveWindow(hwnd); }
  void ShowWindow(HWND hwnd, bool show) override;
  void SetWindowText(HWND hwnd, const std::string& text) override;
  std::string GetWindowText(HWND hwnd) const override;
  void CenterWindow(HWND) override {}
  void SetMinClientSize(HWND hwnd, Size size) override;
  void SetClientSize(HWND hwnd, Size size) override;
  Size GetClientSize(HWND hwnd) const override;
  NativeGLWindow GetNativeWindow(HWND) const override { return {}; }
  Point GetCursorPos() const override { return cursor_; }
  Point ScreenToClient(HWND, Point screen) const override { return screen; }
  UINT TrackPopupMenu(const Menu& menu, Point screen, HWND owner) override;
  std::intptr_t DoModal(const DialogTemplate& dialog, WindowHandler* handler, HWND owner) override;
  bool EndDialog(HWND dialog, std::intptr_t result) override { return EndModal(dialog, result); }
  void SetDlgItemText(HWND dialog, int id, const std::string& text) override;
  std::string GetDlgItemText(HWND dialog, int id) const override;
  void GotoDlgCtrl(HWND dialog, int id) override;
  int AddListItem(HWND dialog, int id, const std::string& text, std::intptr_t data) override;
  bool SetListSelection(HWND dialog, int id, int index) override;
  int GetListSelection(HWND dialog, int id) const override;
  std::intptr_t GetListItemData(HWND dialog, int id, int index) const override;
  int GetListCount(HWND dialog, int id) const override;
  void MessageBeep() override { ++beeps_; }
  std::optional<std::string> ChooseFileToOpen(HWND owner) override;
  std::optional<std::string> ChooseFileToSave(HWND owner) override;
  std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                          const std::string& initial_folder) override;
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  bool RegisterDropTarget(HWND hwnd, DropTarget* target) override;
  bool RevokeDropTarget(HWND hwnd) override;
  unsigned long ShellChangeNotifyRegister(HWND hwnd, const std::string& folder, bool recursive,
                                          UINT message) override;
  bool ShellChangeNotifyDeregister(unsigned long id) override { return registrations_.erase(id) != 0; }

  // The focused control of a dialog (-1 when none was focused).
  int focused_control(HWND dialog) const;

 private:
  friend class ScriptedDialog;
  struct Control {
    ControlKind kind;
    std::string text;
    std::vector<std::pair<std::string, std::intptr_t>> items;
    int selection = CB_ERR;
  };
  struct Window : WindowRecord {
    std::vector<std::string> titles;
    bool visible = false;
    Size client;
    Size min_client;
    std::map<int, Control> controls;
    int focus = -1;
    DropTarget* drop_target = nullptr;
  };
  Window* Find(HWND hwnd) const;
  Control* FindControl(HWND dialog, int id) const;
  std::optional<std::string> NextPickerAnswer(Picker picker);

  std::deque<UINT> menu_answers_;
  std::deque<DialogScript> dialog_scripts_;
  std::deque<std::optional<std::string>> picker_answers_;
  std::deque<int> message_box_answers_;
  std::vector<ShownMenu> menus_;
  std::vector<ShownMessageBox> message_boxes_;
  std::vector<Picker> pickers_;
  std::vector<DialogTemplate> dialogs_;
  std::map<unsigned long, Registration> registrations_;
  unsigned long next_registration_ = 1;
  Point cursor_;
  int beeps_ = 0;
};

}  // namespace platform::gui
