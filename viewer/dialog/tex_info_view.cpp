/*
 * Puts CTexInfoDlg on the GUI front. It builds a dialog template from the layout tables and runs
 * it modally with itself as window handler. Init, system close and command messages are routed to
 * the dialog's handlers, and each TexInfoControls call becomes a front call on hwnd_. hwnd_ is set
 * at WM_INITDIALOG and cleared when DoModal returns, so control calls outside a modal run pass a
 * null handle.
 */
#include "viewer/dialog/tex_info_view.h"

namespace {

platform::gui::ControlKind front_kind(TexInfoControlKind kind) {
  using platform::gui::ControlKind;
  switch (kind) {
    case TexInfoControlKind::label:
      return ControlKind::Label;
    case TexInfoControlKind::edit:
      return ControlKind::Edit;
    case TexInfoControlKind::drop_list:
      return ControlKind::DropDownList;
    case TexInfoControlKind::button:
      return ControlKind::Button;
    case TexInfoControlKind::default_button:
      return ControlKind::DefaultButton;
  }
  // Reached only for a value outside the enum.
  return ControlKind::Label;
}

}  // namespace

platform::gui::DialogTemplate tex_info_dialog_template() {
  platform::gui::DialogTemplate t;
  t.caption = kTexInfoLayout.caption;
  t.width = kTexInfoLayout.width;
  t.height = kTexInfoLayout.height;
  for (const TexInfoControl& c : kTexInfoControls)
    t.controls.push_back({front_kind(c.kind), c.id, c.text, c.x, c.y, c.w, c.h});
  return t;
}

std::intptr_t TexInfoView::DoModal(platform::HWND owner) {
  const std::intptr_t result = front_.DoModal(tex_info_dialog_template(), this, owner);
  hwnd_ = nullptr;
  // Any other result from the front is reported as IDCANCEL.
  return result == ::IDOK ? ::IDOK : ::IDCANCEL;
}

bool TexInfoView::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                       platform::LPARAM, platform::LRESULT& result) {
  result = 0;
  switch (message) {
    case platform::WM_INITDIALOG:
      hwnd_ = hwnd;
      // The dialog handler's true becomes 1.
      result = dialog_.OnInitDialog() ? 1 : 0;
      return true;
    case platform::WM_SYSCOMMAND:
      // The low four bits of wParam are masked off before comparing; other system commands return
      // false and are left to the front's default handling.
      if ((wParam & 0xFFF0) != platform::SC_CLOSE) return false;
      dialog_.OnClose();
      return true;
    case platform::WM_COMMAND:
      // Matched by id whatever the notification code.
      switch (static_cast<int>(platform::LOWORD(wParam))) {
        case ::IDOK:
          dialog_.OnOK();
          return true;
        case ::IDCANCEL:
          dialog_.OnCancel();
          return true;
        case IDC_CLEAR_PITCH:
          dialog_.OnClearPitch();
          return true;
        case IDC_CLEAR_ADDRESS:
          dialog_.OnClearAddress();
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

void TexInfoView::CenterOverOwner() { front_.CenterWindow(hwnd_); }
std::string TexInfoView::GetItemText(int id) { return front_.GetDlgItemText(hwnd_, id); }
void TexInfoView::SetItemText(int id, const std::string& text) { front_.SetDlgItemText(hwnd_, id, text); }
void TexInfoView::AddFormatItem(const std::string& text, uint32_t code) {
  // The format code travels as the list item's data and is narrowed back to 32 bits by
  // GetFormatItemData.
  front_.AddListItem(hwnd_, IDC_COLOR_SPACE, text, static_cast<std::intptr_t>(code));
}
int TexInfoView::GetFormatSelection() { return front_.GetListSelection(hwnd_, IDC_COLOR_SPACE); }
uint32_t TexInfoView::GetFormatItemData(int index) {
  return static_cast<uint32_t>(front_.GetListItemData(hwnd_, IDC_COLOR_SPACE, index));
}
void TexInfoView::SetFormatSelection(int index) { front_.SetListSelection(hwnd_, IDC_COLOR_SPACE, index); }
void TexInfoView::Beep() { front_.MessageBeep(); }
void TexInfoView::FocusItem(int id) { front_.GotoDlgCtrl(hwnd_, id); }
void TexInfoView::ShowError(const std::string& caption, const std::string& text) {
  // The front takes the text before the caption.
  front_.MessageBox(hwnd_, text, caption, platform::gui::MB_OK | platform::gui::MB_ICONERROR);
}
void TexInfoView::EndDialog(int result) { front_.EndDialog(hwnd_, result); }
