// The description dialog on the scripted front: controls, list, exchange and buttons.
#include "viewer/dialog/tex_info_view.h"

#include <gtest/gtest.h>

#include "platform/gui/scripted_front.h"

namespace {

// The entry with no first name is left out of the list, so nv12 lands at index 1 and the list
// keeps the order of the others.
const std::vector<FormatRegistryEntry> kRegistry = {
    {"cxx", "rgba32", 13}, {std::nullopt, "hidden", 99}, {"cxx", "nv12", 11}, {"py", "gray8", 1}};

// The front is built from the queue, which it relies on being declared first; each run makes a new
// view over the same dialog, so one record can be shown several times.
struct DialogRun {
  platform::MessageQueue queue;
  platform::gui::ScriptedFront front{queue};
  CTexInfoDlg dialog{&kRegistry};
  std::intptr_t run() {
    TexInfoView view(front, dialog);
    return view.DoModal(nullptr);
  }
};

// Accepting with base 0x1000 fills in the second plane itself: address 0x1000 + 640 x 480 and
// pitch 640.
TEST(TexInfoView, ShowsTheRecordAndTakesItBackOnOk) {
  DialogRun r;
  r.dialog.record.pixel_format = 11;
  r.dialog.record.width = 640;
  r.dialog.record.height = 480;
  r.dialog.record.tex_buffer[0] = 0x12340000;
  r.front.QueueDialogScript([](platform::gui::ScriptedDialog& d) {
    EXPECT_EQ(d.ListItems(IDC_COLOR_SPACE), (std::vector<std::string>{"cxx.rgba32", "cxx.nv12", "py.gray8"}));
    EXPECT_EQ(d.Selection(IDC_COLOR_SPACE), 1);
    EXPECT_EQ(d.Text(IDC_BASE_ADDRESS0), "0x0000000012340000");
    EXPECT_EQ(d.Text(IDC_BASE_ADDRESS1), "");
    EXPECT_EQ(d.Text(IDC_WIDTH), "640");
    d.SetText(IDC_BASE_ADDRESS0, "0x1000");
    d.Click(::IDOK);
  });
  EXPECT_EQ(r.run(), ::IDOK);
  EXPECT_EQ(r.dialog.record.tex_buffer[0], 0x1000u);
  EXPECT_EQ(r.dialog.record.tex_buffer[1], 0x1000u + 640u * 480u);
  EXPECT_EQ(r.dialog.record.line_size[1], 640u);
  ASSERT_EQ(r.front.dialogs().size(), 1u);
  EXPECT_EQ(r.front.dialogs()[0].width, 344);
  EXPECT_EQ(r.front.dialogs()[0].controls.size(), std::size(kTexInfoControls));
}

// Clearing a pitch changes only the field; Cancel leaves the record's 9 in place.
TEST(TexInfoView, CancelCloseBoxAndClearButtons) {
  DialogRun r;
  r.dialog.record.width = 7;
  r.dialog.record.line_size[2] = 9;
  r.front.QueueDialogScript([](platform::gui::ScriptedDialog& d) {
    d.Click(IDC_CLEAR_PITCH);
    EXPECT_EQ(d.Text(IDC_PITCH2), "");
    d.Click(::IDCANCEL);
  });
  EXPECT_EQ(r.run(), ::IDCANCEL);
  EXPECT_EQ(r.dialog.record.line_size[2], 9u);
  // The close box ends the dialog the same way as Cancel.
  r.front.QueueDialogScript([](platform::gui::ScriptedDialog& d) { d.Close(); });
  EXPECT_EQ(r.run(), ::IDCANCEL);
  // A field that is not a number keeps the dialog open: it beeps and focuses the field.
  r.front.QueueDialogScript([&r](platform::gui::ScriptedDialog& d) {
    d.SetText(IDC_HEIGHT, "12x");
    d.Click(::IDOK);
    EXPECT_EQ(r.front.focused_control(d.hwnd()), IDC_HEIGHT);
    d.Click(::IDCANCEL);
  });
  EXPECT_EQ(r.run(), ::IDCANCEL);
  // Only the rejected OK beeped.
  EXPECT_EQ(r.front.beeps(), 1);
}

}  // namespace
