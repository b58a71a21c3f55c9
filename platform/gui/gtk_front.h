// The front on GTK3 (X11 only): the main dialog's client area is a native X
// window with the visual the GL code chose, so contexts can draw into it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/front_base.h"

typedef struct _GSource GSource;

namespace platform::gui {

class GtkFront : public FrontBase {
 public:
  // Null, with the reason on the debugger output, when no X display opens.
  static std::unique_ptr<GtkFront> Create(MessageQueue& queue);
  ~GtkFront() override;

  int Run(MessageLoop& loop) override;
  HWND CreateMainDialog(const MainDialogDesc& desc, WindowHandler* handler) override;
  bool DestroyWindow(HWND hwnd) override;
  void ShowWindow(HWND hwnd, bool show) override;
  void SetWindowText(HWND hwnd, const std::string& text) override;
  std::string GetWindowText(HWND hwnd) const override;
  void CenterWindow(HWND hwnd) override;
  void SetMinClientSize(HWND hwnd, Size size) override;
  void SetClientSize(HWND hwnd, Size size) override;
  Size GetClientSize(HWND hwnd) const override;
  NativeGLWindow GetNativeWindow(HWND hwnd) const override;
  Point GetCursorPos() const override;
  Point ScreenToClient(HWND hwnd, Point screen) const override;
  UINT TrackPopupMenu(const Menu& menu, Point screen, HWND owner) override;
  std::intptr_t DoModal(const DialogTemplate& dialog, WindowHandler* handler, HWND owner) override;
  bool EndDialog(HWND dialog, std::intptr_t result) override;
  void SetDlgItemText(HWND dialog, int id, const std::string& text) override;
  std::string GetDlgItemText(HWND dialog, int id) const override;
  void GotoDlgCtrl(HWND dialog, int id) override;
  int AddListItem(HWND dialog, int id, const std::string& text, std::intptr_t data) override;
  bool SetListSelection(HWND dialog, int id, int index) override;
  int GetListSelection(HWND dialog, int id) const override;
  std::intptr_t GetListItemData(HWND dialog, int id, int index) const override;
  int GetListCount(HWND dialog, int id) const override;
  void MessageBeep() override;
  std::optional<std::string> ChooseFileToOpen(HWND owner) override;
  std::optional<std::string> ChooseFileToSave(HWND owner) override;
  std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                          const std::string& initial_folder) override;
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  bool RegisterDropTarget(HWND hwnd, DropTarget* target) override;
  bool RevokeDropTarget(HWND hwnd) override;
  unsigned long ShellChangeNotifyRegister(HWND hwnd, const std::string& folder, bool recursive,
                                          UINT message) override;
  bool ShellChangeNotifyDeregister(unsigned long id) override;

  // The X window of the top-level (what a user, or xdotool, sees).
  unsigned long GetTopLevelXWindow(HWND hwnd) const;
  // Runs GTK events and queued messages for about ms milliseconds.
  void Pump(int ms);
  // The nesting of loops now running (main loop, modal dialogs, menus).
  size_t loop_depth() const { return loops_.size(); }

  // Internals the GTK callbacks reach.
  struct Window;
  struct FolderWatch;
  Window* Find(HWND hwnd) const;
  void DispatchOne();
  bool CanDispatch() const;

 protected:
  void DefaultSystemCommand(HWND hwnd, WPARAM command) override;

 private:
  explicit GtkFront(MessageQueue& queue);
  struct NestedLoop {
    MessageLoop* filters;  // only the main loop asks filters
    std::function<void()> stop;
    bool stopping = false;
    int quit_code = 0;
    bool quit = false;
  };
  // Runs run() as a nested loop that stop() ends; false when a quit message ended it.
  bool RunNested(MessageLoop* filters, const std::function<void()>& run, std::function<void()> stop,
                 int* quit_code = nullptr);
  std::optional<std::string> RunFileChooser(HWND owner, int action, const std::string& title,
                                            const std::string& initial_folder);
  int RunDialog(void* dialog);
  // After a dialog of owner's has gone: owner takes the keyboard back.
  void GiveKeyboardBack(HWND owner);

  GSource* source_ = nullptr;
  std::vector<NestedLoop*> loops_;
  std::optional<int> unclaimed_quit_;
  std::map<unsigned long, std::unique_ptr<FolderWatch>> watches_;
  unsigned long next_watch_ = 1;
};

}  // namespace platform::gui
