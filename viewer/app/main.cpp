// VornViewer: the texture viewer's entry point. Settings, search path, debug right and
// crash dumps first, then the modeless main window and the one message loop.
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/crash_dump.h"
#include "platform/debug_output.h"
#include "platform/debug_privilege.h"
#include "platform/gui/dialog_layout.h"
#include "platform/gui/gtk_front.h"
#include "platform/message_loop.h"
#include "viewer/app/gl_render_stage.h"
#include "viewer/app/main_dlg.h"
#include "viewer/app/start_failure.h"
#include "viewer/config/viewer_config.h"
#include "platform/gl/gl_context.h"

#if VORN_WITH_PYTHON_HOST
#include "viewer/python/python_host.h"
#endif

namespace {

// The main dialog's template: 467 x 266 dialog units.
constexpr int kMainDialogWidth = 467;
constexpr int kMainDialogHeight = 266;

vorn::GlRenderStage::ScriptHooks script_hooks() {
#if VORN_WITH_PYTHON_HOST
  return {[](VViewerRC& rc) { PythonHost::instance().LoadPipelines(&rc); },
          [] { PythonHost::instance().ClearPipelines(); }};
#else
  return {};
#endif
}

int RunMainDialog(const vorn::ViewerConfig& config) {
  platform::MessageQueue& queue = platform::MessageQueue::Default();
  std::unique_ptr<platform::gui::GtkFront> front = platform::gui::GtkFront::Create(queue);
  if (!front) {
    std::fprintf(stderr, "VornViewer: no X display could be opened (is DISPLAY set?)\n");
    return 1;
  }
  platform::gui::GtkFront* gui = front.get();
  set_gl_message_box([gui](std::string_view text, std::string_view caption) {
    gui->MessageBox(nullptr, std::string(text), std::string(caption),
                    platform::gui::MB_OK | platform::gui::MB_ICONERROR);
  });

  platform::MessageLoop loop(queue, [gui](const platform::Message& m) { gui->DispatchMessage(m); });
  vorn::GlRenderStage stage(config.is_using_float_texture, script_hooks());
  vorn::CMainDlg::Hooks hooks;
  hooks.loop = &loop;
  vorn::CMainDlg dialog(*front, stage, config, vorn::kColorSpaceProxyName, std::move(hooks));

  platform::gui::MainDialogDesc desc;
  desc.caption = "Dialog";
  // The client size the template gives with the 8-point shell font it was made for.
  const platform::gui::DialogScale shell_font;
  desc.client = {shell_font.ToPixelsX(kMainDialogWidth), shell_font.ToPixelsY(kMainDialogHeight)};
  desc.visual_chooser = gl_visual_chooser();
  platform::HWND hwnd = front->CreateMainDialog(desc, &dialog);
  if (hwnd == nullptr) return 0;
  front->ShowWindow(hwnd, true);
  const int code = front->Run(loop);
  set_gl_message_box({});
  return code;
}

}  // namespace

int main() {
#if VORN_WITH_PYTHON_HOST
  // Built before anything else reads a setting; it swallows its own failures.
  PythonHost::instance();
#endif
  const vorn::ViewerConfig* config = nullptr;
  try {
    config = &vorn::ViewerConfig::instance();
  } catch (const std::exception& e) {
    // The viewer does not start without its settings; a user who started it from a desktop
    // sees why in a box, when there is a display to show one.
    const std::string text = std::string("cannot read ") + vorn::kViewerConfigFile + ": " + e.what();
    platform::DebugPrintf("VornViewer: %s\n", text.c_str());
    std::unique_ptr<platform::gui::GtkFront> front = platform::gui::GtkFront::Create(platform::MessageQueue::Default());
    vorn::report_start_failure(front.get(), text);
    return 2;
  }
  vorn::extend_environment_path(*config);
  platform::EnableDebugPrivilege();
  platform::InstallCrashDumpHandlers();
  return RunMainDialog(*config);
}
