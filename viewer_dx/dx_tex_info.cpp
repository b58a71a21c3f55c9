/*
 * Builds and runs the texture-description dialog, edited on a copy of `info`. tex_info_template
 * lays out the controls, and ProcessWindowMessage routes init, Ok and Cancel. on_init fills the
 * controls from `info`; on_ok reads them into that copy, which replaces `info` only when every
 * number reads and fill_pitches succeeds. A refusal shows a message box under tex_info_caption,
 * moves focus to the control at fault and keeps the dialog open. Address edits go through
 * format_plane_address and parse_plane_address, so text that does not read as an address becomes 0
 * rather than a refusal.
 */
#include "dx_tex_info.h"

#include <optional>
#include <string>
#include <vector>

#include "viewer/dialog/tex_info_dlg.h"
#include "viewer_dx/dx_formats.h"
#include "viewer_dx/dx_source.h"

namespace vorn_dx {

using platform::gui::ControlKind;
using platform::gui::DialogControl;

// Sizes are in dialog units. Plane i gets an address edit at IDC_ADDRESS0 + 2 i and a pitch edit
// at IDC_PITCH0 + 2 i, in rows 18 apart from y 46, so plane 3 sits at y 100 above the buttons at
// 146. Labels all share id -1 because nothing reads them.
platform::gui::DialogTemplate tex_info_template() {
  platform::gui::DialogTemplate t{"Dialog", 260, 170, {}};
  auto add = [&](ControlKind kind, int id, std::string text, int x, int y, int w, int h) {
    t.controls.push_back(DialogControl{kind, id, std::move(text), x, y, w, h});
  };
  add(ControlKind::Label, -1, "Width", 8, 10, 40, 10);
  add(ControlKind::Edit, IDC_WIDTH, "", 50, 8, 60, 12);
  add(ControlKind::Label, -1, "Height", 130, 10, 40, 10);
  add(ControlKind::Edit, IDC_HEIGHT, "", 172, 8, 60, 12);
  add(ControlKind::Label, -1, "ColorSpace", 8, 28, 40, 10);
  add(ControlKind::DropDownList, IDC_COLOR_SPACE, "", 50, 26, 80, 100);
  for (int i = 0; i < 4; ++i) {
    const int y = 46 + i * 18;
    add(ControlKind::Label, -1, "Base Address" + std::to_string(i), 8, y + 2, 50, 10);
    add(ControlKind::Edit, IDC_ADDRESS0 + 2 * i, "", 60, y, 90, 12);
    add(ControlKind::Label, -1, "Pitch" + std::to_string(i), 160, y + 2, 30, 10);
    add(ControlKind::Edit, IDC_PITCH0 + 2 * i, "", 192, y, 50, 12);
  }
  // Ids 1 and 2 are the ones ProcessWindowMessage matches as Ok and Cancel.
  add(ControlKind::DefaultButton, 1, "Ok", 130, 146, 50, 14);
  add(ControlKind::Button, 2, "Canncel", 190, 146, 50, 14);
  return t;
}

bool DxTexInfoDlg::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM, platform::LRESULT& result) {
  if (message == platform::WM_INITDIALOG) {
    on_init(hwnd);
    result = 1;
    return true;
  }
  // LOWORD of wParam is the control id. Cancel ends the dialog with 2 and leaves `info` untouched.
  if (message == platform::WM_COMMAND && platform::LOWORD(wParam) == 1) {
    on_ok(hwnd);
    return true;
  }
  if (message == platform::WM_COMMAND && platform::LOWORD(wParam) == 2) {
    front_.EndDialog(hwnd, 2);
    return true;
  }
  // Every other message is reported as not handled.
  return false;
}

void DxTexInfoDlg::on_init(platform::HWND hwnd) {
  front_.CenterWindow(hwnd);
  // An address of 0 shows as an empty edit, since format_plane_address gives "" for 0.
  for (int i = 0; i < 4; ++i) front_.SetDlgItemText(hwnd, IDC_ADDRESS0 + 2 * i, format_plane_address(info.tex_buffer[i]));
  // When info.pixel_format matches no combo entry, the first entry stays selected, and pressing Ok
  // then takes that entry's format.
  int selected = 0;
  for (std::size_t i = 0; i < combo_formats.size(); ++i) {
    // Each item carries its format code as item data; on_ok reads it back with GetListItemData.
    front_.AddListItem(hwnd, IDC_COLOR_SPACE, combo_formats[i].text, combo_formats[i].code);
    if (combo_formats[i].code == info.pixel_format) selected = static_cast<int>(i);
  }
  front_.SetListSelection(hwnd, IDC_COLOR_SPACE, selected);
  front_.SetDlgItemText(hwnd, IDC_WIDTH, std::to_string(info.width));
  front_.SetDlgItemText(hwnd, IDC_HEIGHT, std::to_string(info.height));
  // Pitches show as stored, zeros included; on_ok fills the zeros later through fill_pitches.
  for (int i = 0; i < 4; ++i) front_.SetDlgItemText(hwnd, IDC_PITCH0 + 2 * i, std::to_string(info.line_size[i]));
}

void DxTexInfoDlg::on_ok(platform::HWND hwnd) {
  // Every number is read before any is taken: one that does not read keeps the dialog open on it.
  struct Field {
    int id;
    std::string label;
    uint32_t* into;
  };
  // Edits go into `next`, so a refusal partway through leaves `info` exactly as it was.
  tag_TexSrcInfo next = info;
  // Width, height and the four pitches are all 32-bit and read by parse_dialog_uint. The first one
  // that fails stops the loop and gets the focus.
  std::vector<Field> fields = {{IDC_WIDTH, "Width", &next.width}, {IDC_HEIGHT, "Height", &next.height}};
  for (int i = 0; i < 4; ++i) fields.push_back({IDC_PITCH0 + 2 * i, "Pitch" + std::to_string(i), &next.line_size[i]});
  for (const Field& f : fields) {
    const std::string text = front_.GetDlgItemText(hwnd, f.id);
    const std::optional<uint32_t> value = parse_dialog_uint(text);
    if (!value) {
      refuse(hwnd, f.id, f.label + ": \"" + text + "\" is not a whole number from 0 to 4294967295.");
      return;
    }
    *f.into = *value;
  }
  // Addresses never refuse: text that does not read as an address becomes 0.
  for (int i = 0; i < 4; ++i) next.tex_buffer[i] = parse_plane_address(front_.GetDlgItemText(hwnd, IDC_ADDRESS0 + 2 * i));
  const int selection = front_.GetListSelection(hwnd, IDC_COLOR_SPACE);
  // A selection of -1 (nothing selected) keeps the previous format.
  if (selection >= 0) next.pixel_format = static_cast<uint32_t>(front_.GetListItemData(hwnd, IDC_COLOR_SPACE, selection));
  // fill_pitches fails only when a pitch taken from the width does not fit 32 bits. For example,
  // width 0x40000001 at four bytes a pixel needs 0x100000004 bytes, so the focus goes to Width.
  if (!fill_pitches(next)) {
    refuse(hwnd, IDC_WIDTH, "Width " + std::to_string(next.width) + " gives a row of more than 4294967295 bytes.");
    return;
  }
  // Only here does `info` change, and the dialog then ends with 1.
  info = next;
  front_.EndDialog(hwnd, 1);
}

void DxTexInfoDlg::refuse(platform::HWND hwnd, int id, const std::string& text) {
  front_.MessageBox(hwnd, text, tex_info_caption, platform::gui::MB_OK | platform::gui::MB_ICONERROR);
  // The focus goes to the control named by `id` after the message box closes, so the value can be
  // corrected in place.
  front_.GotoDlgCtrl(hwnd, id);
}

}  // namespace vorn_dx
