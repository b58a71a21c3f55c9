/*
 * Tests the GUI helpers: number parsing, dialog scaling, dropped-path decoding, keysym mapping,
 * dialog key navigation and data exchange. The pure functions are checked against tables of cases.
 * The last tests build a ScriptedFront on a MessageQueue and either create a main dialog or run
 * DoModal, where a queued script acts as the user. Recorder and SizeDialog are the WindowHandlers
 * those fronts call.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/gui/data_exchange.h"
#include "platform/gui/dialog_layout.h"
#include "platform/gui/dialog_navigation.h"
#include "platform/gui/drop_path.h"
#include "platform/gui/key_codes.h"
#include "platform/gui/scripted_front.h"

namespace platform::gui {
namespace {

// Surrounding spaces are accepted. Signs, hex, inner spaces, empty text and anything past
// 4294967295 give nothing.
TEST(ParseUnsigned32, AcceptsOnlyUnsignedDecimalsThatFit) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"0", 0u},          {"1920", 1920u},       {" 42 ", 42u},           {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},              {"  ", {}},              {"-1", {}},
      {"+1", {}},         {"12abc", {}},         {"0x10", {}},            {"1 2", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnsigned32(c.text), c.value) << '"' << c.text << '"';
}

// The font gives the base scale: an 8 x 16 font makes 8/4 = 2 and 16/8 = 2 pixels per unit. A
// label whose text needs more than its room raises the scale.
TEST(DialogScale, FollowsTheFontThenGrowsUntilEveryTextFitsItsRoom) {
  // A label at (10, 10) and a second control placed by each case, in a 200 x 100 dialog.
  struct Case {
    const char* what;
    int other_x, other_y;
    Size label, font;
    double x, y;
  };
  // In the wider case, the room runs from x 10 to the edit at 40, which is 30 units, so 90 pixels
  // / 30 = 3.0. On another row the room runs to the edge: 380 / (200 - 10) = 2.0. Below, the room
  // is 20 units, giving 60/20 = 3.0; beside, it is 90, giving 270/90 = 3.0. At 1 unit the 500
  // pixels would need 500, but the scale stops at 4.0.
  const Case cases[] = {
      {"unknown font: the 8-point shell font", 100, 10, {0, 0}, {0, 0}, 1.5, 1.625},
      {"the font sets the units", 100, 10, {20, 10}, {8, 16}, 2.0, 2.0},
      {"text wider than the room up to the control on its right", 40, 10, {90, 10}, {8, 16}, 3.0, 2.0},
      {"a control on another row leaves the room to the edge", 40, 50, {380, 10}, {8, 16}, 2.0, 2.0},
      {"text taller than the room up to the control below", 10, 30, {20, 60}, {8, 16}, 2.0, 3.0},
      {"a control below but beside it leaves the room to the edge", 150, 30, {20, 270}, {8, 16}, 2.0, 3.0},
      {"touching controls ask no more than four pixels a unit", 11, 10, {500, 10}, {8, 16}, 4.0, 2.0},
  };
  for (const Case& c : cases) {
    const DialogTemplate dialog{"t", 200, 100,
                                {{ControlKind::Label, -1, "label", 10, 10, 20, 8},
                                 {ControlKind::Edit, 1001, "", c.other_x, c.other_y, 40, 14}}};
    // The second argument holds each control's measured text size in template order. The edit's is
    // zero, so only the label can raise the scale.
    const DialogScale scale = FitDialogScale(dialog, {c.label, {0, 0}}, c.font);
    EXPECT_DOUBLE_EQ(scale.x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(scale.y, c.y) << c.what;
  }
  // 344 x 2.3 = 791.2, which gives 791 pixels.
  EXPECT_EQ((DialogScale{2.3, 2.125}).ToPixelsX(344), 791);
  EXPECT_EQ((DialogScale{}).ToPixelsY(266), 432);
}

TEST(DroppedPath, TurnsUriListsAndPlainTextIntoLocalPaths) {
  struct Case {
    const char* format;
    std::string data;
    std::optional<std::string> path;
  };
  // Only the first file URI of a list counts, and comment lines are skipped. localhost is accepted
  // and other hosts are refused. Bad or cut-off escapes and %00 are refused. Plain-text formats
  // take trimmed absolute paths or file URIs, and other formats give nothing.
  const Case cases[] = {
      {"text/uri-list", "file:///tmp/a.png\r\n", "/tmp/a.png"},
      {"text/uri-list", "# comment\r\nfile:///tmp/b%20c.png\r\nfile:///tmp/d.png\r\n", "/tmp/b c.png"},
      {"text/uri-list", "file://localhost/srv/x.raw", "/srv/x.raw"},
      {"text/uri-list", "http://example.com/a.png\r\n", std::nullopt},
      {"text/uri-list", "file://otherhost/a.png", std::nullopt},
      {"text/uri-list", "file:///a%zz", std::nullopt},
      {"text/uri-list", "file:///a%00b", std::nullopt},
      {"text/uri-list", "file:///a%2", std::nullopt},
      {"text/uri-list", "", std::nullopt},
      {"text/plain", "/home/u/img.bmp\n", "/home/u/img.bmp"},
      {"text/plain;charset=utf-8", "file:///home/u/%C3%A9.png", "/home/u/\xC3\xA9.png"},
      {"UTF8_STRING", "  /x/y  ", "/x/y"},
      {"text/plain", "relative/path.png", std::nullopt},
      {"text/plain", std::string("/a\0b", 4), std::nullopt},
      {"text/html", "/tmp/a.png", std::nullopt},
      {"application/octet-stream", "file:///tmp/a.png", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DroppedPath(c.format, c.data), c.path) << c.format << ": " << c.data;
}

TEST(VirtualKeys, KeysTheViewerTestsMapToTheirCodes) {
  struct Case {
    unsigned int keysym;
    WPARAM vk;
  };
  // Arrows map to 37 to 40, and both Return and keypad Enter map to 13. Lower-case letters map to
  // upper-case codes, and dead keys map to 0.
  const Case cases[] = {
      {XK_Left, 37},  {XK_Right, 39},     {XK_Up, 38},    {XK_Down, 40},   {XK_Return, 13},
      {XK_KP_Enter, 13}, {XK_Escape, 27}, {XK_a, 'A'},    {XK_Z, 'Z'},     {XK_7, '7'},
      {XK_F4, VK_F4}, {XK_space, VK_SPACE}, {XK_dead_acute, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromKeysym(c.keysym), c.vk) << std::hex << c.keysym;
}

// Records every message; claims none unless told.
class Recorder : public WindowHandler {
 public:
  // Every message the handler receives, in order.
  std::vector<Message> seen;
  // When set, decides whether a message is claimed; when empty, nothing is claimed.
  std::function<bool(HWND, UINT, WPARAM, LPARAM)> handle;
  bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    seen.push_back({hwnd, message, wParam, lParam});
    // Zeroed so an unclaimed message still leaves a defined result.
    result = 0;
    return handle ? handle(hwnd, message, wParam, lParam) : false;
  }
  // The command id is the low word of wParam, in the order the commands arrived.
  std::vector<WPARAM> Commands() const {
    std::vector<WPARAM> ids;
    for (const Message& m : seen)
      if (m.message == WM_COMMAND) ids.push_back(LOWORD(m.wParam));
    return ids;
  }
};

// Only key-down of Escape or Return is claimed, and it is sent to the dialog as WM_COMMAND
// IDCANCEL or IDOK. Key-ups, other keys and mouse messages pass through unclaimed.
TEST(DialogNavigation, EscAndEnterKeyDownBecomeCancelAndOkOtherKeysReachTheDialog) {
  MessageQueue queue;
  ScriptedFront front(queue);
  Recorder dialog;
  HWND hwnd = front.CreateMainDialog({"Main", {640, 480}, {}}, &dialog);
  ASSERT_NE(hwnd, nullptr);
  struct Case {
    UINT message;
    WPARAM key;
    bool claimed;
    std::vector<WPARAM> commands;
  };
  const Case cases[] = {
      {WM_KEYDOWN, VK_ESCAPE, true, {IDCANCEL}},
      {WM_KEYDOWN, VK_RETURN, true, {IDOK}},
      {WM_KEYUP, VK_ESCAPE, false, {}},
      {WM_KEYUP, VK_RETURN, false, {}},
      {WM_KEYDOWN, VK_RIGHT, false, {}},
      {WM_KEYUP, VK_RIGHT, false, {}},
      {WM_KEYUP, VK_LEFT, false, {}},
      {WM_MOUSEMOVE, 0, false, {}},
  };
  for (const Case& c : cases) {
    // Cleared so each case checks only the commands it caused.
    dialog.seen.clear();
    EXPECT_EQ(IsDialogMessage(front, hwnd, {hwnd, c.message, c.key, 0}), c.claimed) << c.message << "/" << c.key;
    EXPECT_EQ(dialog.Commands(), c.commands) << c.message << "/" << c.key;
  }
  // Keys of another window are not this dialog's business.
  EXPECT_FALSE(IsDialogMessage(front, hwnd, {nullptr, WM_KEYDOWN, VK_ESCAPE, 0}));
  EXPECT_EQ(TwEventWin(hwnd, WM_KEYDOWN, VK_ESCAPE, 0), 0);
}

// A dialog that exchanges width, height and a pitch with its edits on OK.
class SizeDialog : public WindowHandler {
 public:
  explicit SizeDialog(GuiFront& front) : front_(front) {}
  // These starting values are what WM_INITDIALOG puts into the edits.
  std::uint32_t width = 640, height = 480, pitch = 1920;
  bool exchange_ok = true;
  bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    result = 0;
    if (message == WM_INITDIALOG) {
      // false loads the fields into edits 10 to 12; the chained calls run in control order.
      DataExchange(front_, hwnd, false).UInt(10, width).UInt(11, height).UInt(12, pitch);
      return true;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
      // ok() is false once any field fails. EndDialog runs either way, so a bad field still ends
      // with IDOK.
      exchange_ok = DataExchange(front_, hwnd, true).UInt(10, width).UInt(11, height).UInt(12, pitch).ok();
      front_.EndDialog(hwnd, IDOK);
      return true;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
      front_.EndDialog(hwnd, IDCANCEL);
      return true;
    }
    return false;
  }

 private:
  GuiFront& front_;
};

// Edit ids 10, 11 and 12 match the width, height and pitch exchanged by SizeDialog.
DialogTemplate SizeTemplate() {
  return {"Size", 200, 80,
          {{ControlKind::Edit, 10, "", 5, 5, 40, 14},
           {ControlKind::Edit, 11, "", 50, 5, 40, 14},
           {ControlKind::Edit, 12, "", 95, 5, 40, 14},
           {ControlKind::DefaultButton, IDOK, "Ok", 100, 50, 40, 14},
           {ControlKind::Button, IDCANCEL, "Cancel", 150, 50, 40, 14}}};
}

TEST(DataExchange, LoadsValuesAndReadsThemBack) {
  MessageQueue queue;
  ScriptedFront front(queue);
  SizeDialog dialog(front);
  // The script runs inside DoModal once the dialog is up, reads what WM_INITDIALOG loaded, then
  // edits and clicks like a user.
  front.QueueDialogScript([](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(10), "640");
    EXPECT_EQ(d.Text(12), "1920");
    d.SetText(10, "1921");
    // The leading space is accepted, as ParseUnsigned32 trims.
    d.SetText(11, " 1080");
    d.Click(IDOK);
  });
  EXPECT_EQ(front.DoModal(SizeTemplate(), &dialog, nullptr), IDOK);
  EXPECT_TRUE(dialog.exchange_ok);
  EXPECT_EQ(dialog.width, 1921u);
  EXPECT_EQ(dialog.height, 1080u);
  EXPECT_EQ(front.beeps(), 0);
}

// The cleared edit 11 fails. height becomes 0, focus moves to 11 and one beep sounds. pitch is
// never read, so it keeps 1920.
TEST(DataExchange, FirstBadFieldReadsZeroBeepsTakesFocusAndStopsTheExchange) {
  MessageQueue queue;
  ScriptedFront front(queue);
  SizeDialog dialog(front);
  HWND seen_dialog = nullptr;
  front.QueueDialogScript([&](ScriptedDialog& d) {
    seen_dialog = d.hwnd();
    d.SetText(10, "800");
    d.SetText(11, "");  // cleared
    d.SetText(12, "64");
    d.Click(IDOK);
    // Checked inside the script, because the dialog window no longer exists after DoModal returns.
    EXPECT_EQ(front.focused_control(d.hwnd()), 11);
  });
  EXPECT_EQ(front.DoModal(SizeTemplate(), &dialog, nullptr), IDOK);
  EXPECT_FALSE(dialog.exchange_ok);
  EXPECT_EQ(dialog.width, 800u);
  EXPECT_EQ(dialog.height, 0u);
  EXPECT_EQ(dialog.pitch, 1920u) << "fields after the bad one keep their values";
  EXPECT_EQ(front.beeps(), 1);
  EXPECT_FALSE(front.IsWindow(seen_dialog)) << "the dialog is gone after DoModal";
}

}  // namespace
}  // namespace platform::gui
