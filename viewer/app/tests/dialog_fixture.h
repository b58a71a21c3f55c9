// A main window on the scripted front with the recording stage and the counting proxy.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/scripted_front.h"
#include "viewer/app/main_dlg.h"
#include "viewer/app/tests/counting_proxy.h"
#include "viewer/app/tests/recording_stage.h"
#include "viewer/dialog/tex_info_resource.h"

namespace vorn::testing {

// One dispatched message as pump saw it; compared field by field by the defaulted ==.
struct Posted {
  platform::UINT message;
  platform::WPARAM wParam;
  platform::LPARAM lParam;
  bool operator==(const Posted&) const = default;
};
// Lets gtest print a Posted when an expectation fails.
inline void PrintTo(const Posted& p, std::ostream* os) {
  *os << "{" << p.message << ", " << p.wParam << ", " << p.lParam << "}";
}
inline Posted command_msg(uint32_t id, platform::LPARAM l = 0) { return {platform::WM_COMMAND, id, l}; }
inline Posted paint_msg(uint32_t code = 0) { return {platform::WM_PAINT, code, 0}; }

// A texture-description answer: the fields typed, then OK.
struct Description {
  uint32_t width, height;
  const char* format;  // the list text, "cxx.nv12"
  std::string address0 = "";
  std::string pitch0 = "0";  // "0" lets the dialog fill it in
};

class DialogFixture : public ::testing::Test {
 protected:
  // The proxy is mapped before any window exists, so the log lives through the window's loads and
  // frees of the same library, and it starts empty.
  DialogFixture() {
    proxy_ = dlopen(APP_COUNTING_PROXY, RTLD_NOW | RTLD_LOCAL);
    log().clear();
  }
  // The window is destroyed while its dialog object still exists, and the proxy is closed only
  // after both.
  ~DialogFixture() override {
    if (hwnd != nullptr && front.IsWindow(hwnd)) front.DestroyWindow(hwnd);
    dlg.reset();
    if (proxy_) dlclose(proxy_);
  }

  // Looked up on each call; the proxy must still be mapped.
  CountingProxyLog& log() { return *reinterpret_cast<CountingProxyLogFn>(dlsym(proxy_, "counting_proxy_log"))(); }

  void open() {
    CMainDlg::Hooks hooks;
    // The hook copies processes at each enumeration, so changing it between clicks changes the
    // next menu.
    hooks.enum_processes = [this](std::vector<platform::ProcessEntry>& out) { out = processes; };
    dlg = std::make_unique<CMainDlg>(front, stage, config, APP_COUNTING_PROXY, hooks);
    hwnd = front.CreateMainDialog({"Dialog", {700, 432}, {}}, dlg.get());
    ASSERT_NE(hwnd, nullptr);
  }

  // Runs what was posted, in order, as the loop would; the messages are kept in `posted`.
  void pump() {
    platform::Message m;
    // At most 200 messages, so a window that keeps posting cannot hang a test; WM_QUIT keeps its
    // code and ends the pump without being recorded.
    for (int n = 0; n < 200 && queue.Peek(&m); ++n) {
      if (m.message == platform::WM_QUIT) {
        quit_code = static_cast<int>(m.wParam);
        break;
      }
      posted.push_back({m.message, m.wParam, m.lParam});
      front.DispatchMessage(m);
    }
  }
  void command(uint32_t id, platform::LPARAM l = 0) {
    front.SendMessage(hwnd, platform::WM_COMMAND, id, l);
    pump();
  }
  void right_click_choose(uint32_t id) {
    // The choice is queued before the context-menu message, so the front answers the menu the
    // window builds with it.
    front.QueueMenuChoice(id);
    front.SendMessage(hwnd, platform::WM_CONTEXTMENU, 0, 0);
    pump();
  }
  void answer_description(const Description& d) {
    // Clears every pitch and address edit first, so only plane 0 carries the given address and
    // pitch; a format missing from the list fails the script.
    front.QueueDialogScript([d](platform::gui::ScriptedDialog& dialog) {
      dialog.SetText(IDC_WIDTH, std::to_string(d.width));
      dialog.SetText(IDC_HEIGHT, std::to_string(d.height));
      for (int id : kPitchEdits) dialog.SetText(id, "0");
      for (int id : kAddressEdits) dialog.SetText(id, "");
      dialog.SetText(IDC_BASE_ADDRESS0, d.address0);
      dialog.SetText(IDC_PITCH0, d.pitch0);
      ASSERT_TRUE(dialog.SelectText(IDC_COLOR_SPACE, d.format)) << d.format;
      dialog.Click(::IDOK);
    });
  }
  void cancel_description() {
    front.QueueDialogScript([](platform::gui::ScriptedDialog& dialog) { dialog.Click(::IDCANCEL); });
  }
  std::string title() const { return front.GetWindowText(hwnd); }

  platform::MessageQueue queue;
  // Declared after queue, which it is built with; members are constructed in declaration order.
  platform::gui::ScriptedFront front{queue};
  RecordingStage stage;
  ViewerConfig config;
  std::vector<platform::ProcessEntry> processes;
  std::unique_ptr<CMainDlg> dlg;
  platform::HWND hwnd = nullptr;
  std::vector<Posted> posted;
  int quit_code = -1;

 private:
  void* proxy_ = nullptr;
};

}  // namespace vorn::testing
