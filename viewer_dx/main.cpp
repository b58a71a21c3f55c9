// VornViewerDx: the Direct3D twin of the texture viewer. No settings, no command line: the
// modeless main dialog and one message loop.
#include <cstdio>
#include <memory>

#include "platform/gl/gl_context.h"
#include "platform/gui/dialog_layout.h"
#include "platform/gui/gtk_front.h"
#include "platform/message_loop.h"
#include "viewer_dx/dx_main_dlg.h"

int main() {
  platform::MessageQueue& queue = platform::MessageQueue::Default();
  std::unique_ptr<platform::gui::GtkFront> front = platform::gui::GtkFront::Create(queue);
  if (!front) {
    std::fprintf(stderr, "VornViewerDx: no X display could be opened (is DISPLAY set?)\n");
    return 1;
  }
  platform::gui::GtkFront* gui = front.get();
  platform::MessageLoop loop(queue, [gui](const platform::Message& m) { gui->DispatchMessage(m); });
  vorn_dx::CMainDlg::Hooks hooks;
  hooks.loop = &loop;
  vorn_dx::CMainDlg dialog(*front, hooks);

  // Dialog 101: 467 x 266 dialog units with the shell font it was made for.
  const platform::gui::DialogScale shell_font;
  platform::gui::MainDialogDesc desc;
  desc.caption = "Dialog";
  desc.client = {shell_font.ToPixelsX(467), shell_font.ToPixelsY(266)};
  desc.visual_chooser = gl_visual_chooser();
  platform::HWND hwnd = front->CreateMainDialog(desc, &dialog);
  if (hwnd == nullptr) return 0;
  front->ShowWindow(hwnd, true);
  return front->Run(loop);
}
