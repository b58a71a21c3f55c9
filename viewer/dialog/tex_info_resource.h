// Layout of the texture-description dialog, in dialog units, for whichever front draws it.
#pragma once

#include <cstdint>

#include "platform/message_queue.h"

// The dialog's buttons carry the message queue's command ids.
using platform::IDCANCEL;
using platform::IDOK;

// IDD_TEXTURE_INFO is CTexInfoDlg::IDD; IDC_COLOR_SPACE is the list that TexInfoView's format
// calls address, and address and pitch edits alternate row by row.
enum : int {
  IDD_TEXTURE_INFO = 105,
  IDC_WIDTH = 1002,
  IDC_HEIGHT = 1003,
  IDC_COLOR_SPACE = 1004,
  IDC_BASE_ADDRESS0 = 1005,
  IDC_PITCH0 = 1006,
  IDC_BASE_ADDRESS1 = 1007,
  IDC_PITCH1 = 1008,
  IDC_BASE_ADDRESS2 = 1009,
  IDC_PITCH2 = 1010,
  IDC_BASE_ADDRESS3 = 1011,
  IDC_PITCH3 = 1012,
  IDC_CLEAR_ADDRESS = 1013,
  IDC_CLEAR_PITCH = 1014,
};

// Index i is plane i: OnInitDialog and OnOK pair kAddressEdits[i] with tex_buffer[i], and
// OnClearAddress empties all four.
inline constexpr int kAddressEdits[4] = {IDC_BASE_ADDRESS0, IDC_BASE_ADDRESS1, IDC_BASE_ADDRESS2, IDC_BASE_ADDRESS3};
// Used by OnClearPitch; the exchange table in the dialog names the same four ids separately.
inline constexpr int kPitchEdits[4] = {IDC_PITCH0, IDC_PITCH1, IDC_PITCH2, IDC_PITCH3};

// TexInfoView's front_kind maps each kind to the front's control kind.
enum class TexInfoControlKind : uint8_t { label, edit, drop_list, button, default_button };

// One control of the dialog; positions and sizes are in dialog units.
struct TexInfoControl {
  int id;  // -1 for labels
  TexInfoControlKind kind;
  const char* text;
  int x, y, w, h;  // h 0: the front's own height for a drop-down list
};

// tex_info_dialog_template copies caption, width and height but not the font fields.
struct TexInfoDialogLayout {
  const char* caption;
  const char* font;
  int font_points;
  int width, height;
};

// The caption also titles OnOK's error message box.
inline constexpr TexInfoDialogLayout kTexInfoLayout = {"Dialog", "MS Shell Dlg", 8, 344, 122};

// In tab order: each edit follows its label.
inline constexpr TexInfoControl kTexInfoControls[] = {
    {-1, TexInfoControlKind::label, "Width", 34, 7, 22, 8},
    {IDC_WIDTH, TexInfoControlKind::edit, "", 60, 6, 40, 14},
    {-1, TexInfoControlKind::label, "Height", 113, 7, 22, 8},
    {IDC_HEIGHT, TexInfoControlKind::edit, "", 138, 6, 40, 14},
    {-1, TexInfoControlKind::label, "ColorSpace", 193, 7, 40, 8},
    {IDC_COLOR_SPACE, TexInfoControlKind::drop_list, "", 237, 7, 85, 0},
    {-1, TexInfoControlKind::label, "Base Address0", 6, 24, 50, 8},
    {IDC_BASE_ADDRESS0, TexInfoControlKind::edit, "", 60, 24, 118, 14},
    {-1, TexInfoControlKind::label, "Pitch0", 214, 23, 22, 8},
    {IDC_PITCH0, TexInfoControlKind::edit, "", 238, 23, 85, 14},
    {-1, TexInfoControlKind::label, "Base Address1", 6, 42, 50, 8},
    {IDC_BASE_ADDRESS1, TexInfoControlKind::edit, "", 60, 42, 118, 14},
    {-1, TexInfoControlKind::label, "Pitch1", 214, 41, 22, 8},
    {IDC_PITCH1, TexInfoControlKind::edit, "", 238, 41, 85, 14},
    {-1, TexInfoControlKind::label, "Base Address2", 6, 60, 50, 8},
    {IDC_BASE_ADDRESS2, TexInfoControlKind::edit, "", 60, 60, 118, 14},
    {-1, TexInfoControlKind::label, "Pitch2", 214, 59, 22, 8},
    {IDC_PITCH2, TexInfoControlKind::edit, "", 238, 59, 85, 14},
    {-1, TexInfoControlKind::label, "Base Address3", 6, 78, 50, 8},
    {IDC_BASE_ADDRESS3, TexInfoControlKind::edit, "", 60, 78, 118, 14},
    {-1, TexInfoControlKind::label, "Pitch3", 214, 77, 22, 8},
    {IDC_PITCH3, TexInfoControlKind::edit, "", 238, 77, 85, 14},
    {IDC_CLEAR_ADDRESS, TexInfoControlKind::button, "Clear Address", 75, 101, 50, 14},
    {IDC_CLEAR_PITCH, TexInfoControlKind::button, "Clear Pitch", 129, 101, 50, 14},
    {IDOK, TexInfoControlKind::default_button, "Ok", 233, 101, 50, 14},
    {IDCANCEL, TexInfoControlKind::button, "Canncel", 287, 101, 50, 14},
};
