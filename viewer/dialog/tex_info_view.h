// The texture-description dialog on the GUI front: the window for CTexInfoDlg's logic.
#pragma once

#include <cstdint>

#include "platform/gui/gui_front.h"
#include "viewer/dialog/tex_info_dlg.h"

// Controls and layout of the dialog as the front builds it.
platform::gui::DialogTemplate tex_info_dialog_template();

class TexInfoView final : public TexInfoControls, public platform::gui::WindowHandler {
 public:
  TexInfoView(platform::gui::GuiFront& front, CTexInfoDlg& dialog) : front_(front), dialog_(dialog) {
    dialog_.Attach(this);
  }
  ~TexInfoView() override { dialog_.Attach(nullptr); }
  TexInfoView(const TexInfoView&) = delete;
  TexInfoView& operator=(const TexInfoView&) = delete;

  // Runs the dialog modally over owner; IDOK when the record was taken, else IDCANCEL.
  std::intptr_t DoModal(platform::HWND owner);

  bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam, platform::LRESULT& result) override;

  // TexInfoControls.
  void CenterOverOwner() override;
  std::string GetItemText(int id) override;
  void SetItemText(int id, const std::string& text) override;
  void AddFormatItem(const std::string& text, uint32_t code) override;
  int GetFormatSelection() override;
  uint32_t GetFormatItemData(int index) override;
  void SetFormatSelection(int index) override;
  void Beep() override;
  void FocusItem(int id) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  void EndDialog(int result) override;

 private:
  platform::gui::GuiFront& front_;
  CTexInfoDlg& dialog_;
  platform::HWND hwnd_ = nullptr;
};
