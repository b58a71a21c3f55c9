// VornViewerDx's texture-description dialog (dialog 105) on the GUI front: width, height,
// the format combo, four plane addresses ("%p") and four pitches, edited on a copy.
#pragma once

#include <cstdint>
#include <string>

#include "common/tex_src_info.h"
#include "platform/gui/gui_front.h"

namespace vorn_dx {

enum : int {
  IDC_WIDTH = 1002,
  IDC_HEIGHT = 1003,
  IDC_COLOR_SPACE = 1004,
  IDC_ADDRESS0 = 1005,  // addresses 1005, 1007, 1009, 1011; pitches 1006, 1008, 1010, 1012
  IDC_PITCH0 = 1006,
};

platform::gui::DialogTemplate tex_info_template();

// The caption of the description's refusals (the dialog itself is titled "Dialog").
inline constexpr const char* tex_info_caption = "TextureInfo";

class DxTexInfoDlg final : public platform::gui::WindowHandler {
 public:
  DxTexInfoDlg(platform::gui::GuiFront& front, const tag_TexSrcInfo& info) : info(info), front_(front) {}
  // IDOK with `info` taken from the controls, else IDCANCEL.
  std::intptr_t DoModal(platform::HWND owner) { return front_.DoModal(tex_info_template(), this, owner); }
  bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam, platform::LRESULT& result) override;

  tag_TexSrcInfo info;

 private:
  void on_init(platform::HWND hwnd);
  // Ends with IDOK only when every number reads; otherwise says why and stays open.
  void on_ok(platform::HWND hwnd);
  void refuse(platform::HWND hwnd, int id, const std::string& text);
  platform::gui::GuiFront& front_;
};

}  // namespace vorn_dx
