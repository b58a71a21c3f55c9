/*
 * Checks the scripted front against two handlers shaped like the viewer's windows: a main dialog
 * that filters keys and quits on OK or cancel, and a modal format dialog with a drop-down list and
 * an edit field. The fixture builds a manual clock, a queue over that clock, the front over that
 * queue, and a loop that hands each message it takes to the front's DispatchMessage. Each test
 * queues answers or dialog scripts first and then makes the call that uses them. It then checks
 * both the returned values and what the front recorded: titles, menus, pickers, message boxes and
 * dialog templates.
 */
#include <gtest/gtest.h>

#include "platform/gui/dialog_navigation.h"
#include "platform/gui/scripted_front.h"

namespace platform::gui {
namespace {

// A main dialog in the viewer's shape: it filters keys, closes on IDOK/IDCANCEL
// by destroying itself and posting quit, and records what reached it.
class MainDialog : public WindowHandler, public MessageFilter, public DropTarget {
 public:
  explicit MainDialog(GuiFront& front) : front_(front) {}
  // Set only by WM_INITDIALOG, so it is null until the front sends that message during creation.
  HWND hwnd = nullptr;
  // Every message that reaches ProcessWindowMessage, handled or not, in arrival order; tests read
  // its tail to see what the last call delivered.
  std::vector<Message> seen;
  std::vector<std::string> dropped;
  bool destroyed = false;

  // Each filtered message goes to TwEventWin first, then to IsDialogMessage for this dialog; the
  // return value says whether the loop should skip normal dispatch.
  bool PreTranslateMessage(Message* m) override {
    TwEventWin(m->hwnd, m->message, m->wParam, m->lParam);
    return IsDialogMessage(front_, hwnd, *m);
  }
  void OnDropPath(HWND, const std::string& path) override { dropped.push_back(path); }
  // result is cleared first so unhandled messages report 0; WM_DESTROY only records the fact and
  // returns false so the front's own handling still runs.
  bool ProcessWindowMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    seen.push_back({h, message, wParam, lParam});
    result = 0;
    switch (message) {
      case WM_INITDIALOG:
        hwnd = h;
        result = 1;
        return true;
      case WM_DESTROY:
        destroyed = true;
        return false;
      case WM_COMMAND:
        // Destroys before posting quit, so when Run returns the window is already gone; the
        // close-road test checks both.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          front_.DestroyWindow(h);
          PostQuitMessage(0);
          return true;
        }
        return false;
      default:
        return false;
    }
  }
  // Posts into the same queue the fixture's loop reads, so the quit code 0 becomes Run's result.
  void PostQuitMessage(int code) { front_.queue().PostQuit(code); }
  std::vector<UINT> Numbers() const {
    std::vector<UINT> v;
    for (const Message& m : seen) v.push_back(m.message);
    return v;
  }

 private:
  GuiFront& front_;
};

// Members are initialized in declaration order: clock, queue, front, dialog, loop; each one takes
// a reference to one declared above it, so reordering them would pass an unbuilt object.
class ScriptedFrontTest : public ::testing::Test {
 protected:
  ManualClock clock{0};
  MessageQueue queue{&clock};
  ScriptedFront front{queue};
  MainDialog dialog{front};
  MessageLoop loop{queue, [this](const Message& m) { front.DispatchMessage(m); }};

  // The filter is added only after creation, so WM_INITDIALOG is sent during CreateMainDialog and
  // never passes through the loop.
  HWND Create() {
    HWND h = front.CreateMainDialog({"PixelScope", {700, 432}, {}}, &dialog);
    loop.AddMessageFilter(&dialog);
    return h;
  }
};

// Creation delivers exactly one message, WM_INITDIALOG. ResizeClient to {300, 900} with a minimum
// of {700, 432} keeps the larger value on each axis, giving {700, 900}; the WM_SIZE sent
// afterwards carries that width, 700.
TEST_F(ScriptedFrontTest, MainDialogGetsInitDialogInsideCreationAndKeepsItsTitles) {
  HWND h = Create();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dialog.hwnd, h);
  EXPECT_EQ(dialog.Numbers(), std::vector<UINT>{WM_INITDIALOG});
  front.SetWindowText(h, "PixelScope-[/tmp/a.raw]");
  EXPECT_EQ(front.GetWindowText(h), "PixelScope-[/tmp/a.raw]");
  EXPECT_EQ(front.titles(h), (std::vector<std::string>{"PixelScope", "PixelScope-[/tmp/a.raw]"}));
  front.SetMinClientSize(h, {700, 432});
  front.ResizeClient(h, {300, 900});
  EXPECT_EQ(front.GetClientSize(h), (Size{700, 900}));
  EXPECT_EQ(dialog.seen.back().message, static_cast<UINT>(WM_SIZE));
  EXPECT_EQ(GET_X_LPARAM(dialog.seen.back().lParam), 700);
}

// Each road gets a fresh dialog and loop on the shared queue; the table's hwnd is null and is
// replaced with the new window before use.
TEST_F(ScriptedFrontTest, EveryCloseRoadDestroysTheWindowAndEndsTheLoopWithZero) {
  struct Road {
    const char* name;
    Message message;  // hwnd filled in
    bool through_loop;
  };
  const Road roads[] = {
      {"escape", {nullptr, WM_KEYDOWN, VK_ESCAPE, 0}, true},
      {"enter", {nullptr, WM_KEYDOWN, VK_RETURN, 0}, true},
      {"alt+f4", {nullptr, WM_SYSKEYDOWN, VK_F4, 0}, true},
      {"close box", {nullptr, WM_SYSCOMMAND, SC_CLOSE, 0}, false},
      {"close message", {nullptr, WM_CLOSE, 0, 0}, false},
  };
  for (const Road& road : roads) {
    MainDialog d(front);
    MessageLoop l(queue, [this](const Message& m) { front.DispatchMessage(m); });
    HWND h = front.CreateMainDialog({"PixelScope", {700, 432}, {}}, &d);
    l.AddMessageFilter(&d);
    Message m = road.message;
    m.hwnd = h;
    // Key presses are posted so they pass through the loop's message filter; the close box and
    // WM_CLOSE are sent straight to the window.
    if (road.through_loop)
      queue.Post(m);
    else
      front.SendMessage(h, m.message, m.wParam, m.lParam);
    EXPECT_EQ(l.Run(), 0) << road.name;
    EXPECT_TRUE(d.destroyed) << road.name;
    EXPECT_FALSE(front.IsWindow(h)) << road.name;
  }
}

// The timer and a user message are queued before the window is destroyed; advancing the clock by
// 100 would make the timer due.
TEST_F(ScriptedFrontTest, MessagesForADestroyedWindowAndItsTimersAreDropped) {
  HWND h = Create();
  queue.SetTimer(h, 1000, 20);
  queue.Post(h, WM_USER + 200, 0, 0);
  front.DestroyWindow(h);
  clock.Advance(100);
  Message m;
  ASSERT_TRUE(queue.Peek(&m));
  size_t before = dialog.seen.size();
  // Dispatching the leftover user message must add nothing to seen, because its window no longer
  // exists.
  front.DispatchMessage(m);
  EXPECT_EQ(dialog.seen.size(), before);
  EXPECT_FALSE(queue.Peek(&m)) << "the window's timer died with it";
}

// The click's own coordinates (10, 10) are ignored: WM_CONTEXTMENU carries the cursor's screen
// position, and the negative y checks that GET_Y_LPARAM sign-extends it.
TEST_F(ScriptedFrontTest, RightButtonUpBringsAContextMenuAtTheCursor) {
  HWND h = Create();
  front.SetCursorPos({321, -5});
  front.SendMessage(h, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
  ASSERT_EQ(dialog.seen.back().message, static_cast<UINT>(WM_CONTEXTMENU));
  EXPECT_EQ(GET_X_LPARAM(dialog.seen.back().lParam), 321);
  EXPECT_EQ(GET_Y_LPARAM(dialog.seen.back().lParam), -5);
}

// Per the cases below, item 40022 and the 40004 submenu are greyed; entries are listed in display
// order, so index 1 is the Adp submenu.
Menu ViewerLikeMenu() {
  return {MenuItem::Item(40007, "VerticalFlip", true),
          MenuItem::Submenu(1000, "Adp", {MenuItem::Item(1001, "None"), MenuItem::Item(1005, "Stretch", true)}),
          MenuItem::Separator(),
          MenuItem::Item(40022, "ConvertPipline", false, true),
          MenuItem::Submenu(40004, "LoadFromProcess", {MenuItem::Item(80000, "sh : 12")}, true),
          MenuItem::Item(40006, "Exit")};
}

// Each case queues at most one answer, so every menu takes its own answer, rejected or not; the
// dismissed case queues none and gets 0. unused_answers() being 0 shows that rejected answers were
// still consumed.
TEST_F(ScriptedFrontTest, PopupMenuReturnsOnlyIdsAUserCouldChoose) {
  HWND h = Create();
  struct Case {
    std::optional<UINT> answer;
    UINT returned;
  };
  const Case cases[] = {
      {40006u, 40006u},  // plain item
      {1005u, 1005u},    // inside a submenu
      {40022u, 0u},      // greyed
      {80000u, 0u},      // inside a greyed submenu
      {1000u, 0u},       // a submenu is no command
      {12345u, 0u},      // not in the menu
      {std::nullopt, 0u},  // dismissed
  };
  for (const Case& c : cases) {
    if (c.answer) front.QueueMenuChoice(*c.answer);
    EXPECT_EQ(front.TrackPopupMenu(ViewerLikeMenu(), {5, 6}, h), c.returned);
  }
  ASSERT_EQ(front.menus().size(), std::size(cases));
  EXPECT_EQ(front.menus()[0].at, (Point{5, 6}));
  EXPECT_EQ(front.menus()[0].menu[1].submenu[1].text, "Stretch");
  EXPECT_EQ(front.unused_answers(), 0u);
}

// Picker answers are taken in order across kinds. The open picker gets the path, the folder picker
// gets the queued nullopt, and the save picker finds the queue empty, which also cancels. Message
// boxes likewise return IDCANCEL and then the default IDOK. All three pickers are recorded,
// cancelled or not.
TEST_F(ScriptedFrontTest, PickersAndMessageBoxesAnswerFromTheScriptAndAreRecorded) {
  HWND h = Create();
  front.QueuePickerAnswer("/data/a.raw");
  front.QueuePickerAnswer(std::nullopt);
  front.QueueMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(front.ChooseFileToOpen(h), std::optional<std::string>("/data/a.raw"));
  EXPECT_EQ(front.ChooseFolder(h, "Pick", "/data"), std::nullopt);
  EXPECT_EQ(front.ChooseFileToSave(h), std::nullopt) << "nothing queued: cancelled";
  EXPECT_EQ(front.MessageBox(h, "request[...]", "Reading from Process[7]", MB_ICONERROR), IDCANCEL);
  EXPECT_EQ(front.MessageBox(nullptr, "x", "Error", MB_ICONERROR), IDOK);
  ASSERT_EQ(front.pickers().size(), 3u);
  EXPECT_EQ(front.pickers()[1].kind, ScriptedFront::Picker::Kind::Folder);
  EXPECT_EQ(front.pickers()[1].title, "Pick");
  EXPECT_EQ(front.pickers()[1].initial_folder, "/data");
  ASSERT_EQ(front.message_boxes().size(), 2u);
  EXPECT_EQ(front.message_boxes()[0].caption, "Reading from Process[7]");
  EXPECT_EQ(front.message_boxes()[0].owner, h);
}

// A drop needs a registered target and a format that yields a path. The uri-list with %20 and a
// trailing CRLF arrives as "/tmp/x y.png", and the image data is refused. After revoking, even a
// plain path is not delivered, so exactly one path is recorded.
TEST_F(ScriptedFrontTest, DropsArriveAsPathsOnlyWhileRegisteredAndOnlyForFileData) {
  HWND h = Create();
  EXPECT_FALSE(front.Drop(h, "text/uri-list", "file:///tmp/x.png"));
  ASSERT_TRUE(front.RegisterDropTarget(h, &dialog));
  EXPECT_TRUE(front.Drop(h, "text/uri-list", "file:///tmp/x%20y.png\r\n"));
  EXPECT_FALSE(front.Drop(h, "image/png", "\x89PNG"));
  EXPECT_TRUE(front.RevokeDropTarget(h));
  EXPECT_FALSE(front.Drop(h, "text/plain", "/tmp/z.png"));
  EXPECT_EQ(dialog.dropped, std::vector<std::string>{"/tmp/x y.png"});
}

// Ids are nonzero on success. NotifyChange posts the registered WM_USER + 200 to the window's
// queue, and once the id is deregistered NotifyChange fails.
TEST_F(ScriptedFrontTest, ShellNotificationPostsTheRegisteredMessage) {
  HWND h = Create();
  unsigned long id = front.ShellChangeNotifyRegister(h, "", true, WM_USER + 200);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(front.NotifyChange(id));
  Message m;
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 200));
  EXPECT_TRUE(front.ShellChangeNotifyDeregister(id));
  EXPECT_FALSE(front.NotifyChange(id));
}

// A modal dialog with a drop-down list, in the shape of the description dialog.
class FormatDialog : public WindowHandler {
 public:
  explicit FormatDialog(GuiFront& front) : front_(front) {}
  // Starts at 6, the code of "yuv.yuv420", so that item, index 2, is selected on opening.
  std::intptr_t format = 6;
  std::string name;
  bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    result = 0;
    if (message == WM_INITDIALOG) {
      int selected = 0;
      // AddListItem returns each item's index in insertion order; when no code matches format,
      // selected stays 0.
      for (auto [text, code] : {std::pair{"cxx.rgb24", 12}, {"cxx.bgr24", 14}, {"yuv.yuv420", 6}}) {
        int index = front_.AddListItem(hwnd, 1004, text, code);
        if (code == format) selected = index;
      }
      front_.SetListSelection(hwnd, 1004, selected);
      front_.SetDlgItemText(hwnd, 1005, name);
      return true;
    }
    // Only IDOK reads the controls back into format and name; IDCANCEL leaves them as they were.
    // Both end the dialog with the button id as its result.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      if (LOWORD(wParam) == IDOK) {
        format = front_.GetListItemData(hwnd, 1004, front_.GetListSelection(hwnd, 1004));
        name = front_.GetDlgItemText(hwnd, 1005);
      }
      front_.EndDialog(hwnd, LOWORD(wParam));
      return true;
    }
    return false;
  }

 private:
  GuiFront& front_;
};

// The label has id -1, so DoModal creates no control record for it; controls[4] in the recorded
// template is the cancel button.
DialogTemplate FormatTemplate() {
  return {"Dialog", 344, 122,
          {{ControlKind::Label, -1, "ColorSpace", 193, 7, 40, 8},
           {ControlKind::DropDownList, 1004, "", 237, 7, 85, 60},
           {ControlKind::Edit, 1005, "", 60, 24, 118, 14},
           {ControlKind::DefaultButton, IDOK, "Ok", 233, 101, 50, 14},
           {ControlKind::Button, IDCANCEL, "Canncel", 287, 101, 50, 14}}};
}

// The script runs after WM_INITDIALOG. Selecting "cxx.bgr24" picks index 1, whose data is 14.
// Clicking the list fails because only buttons can be clicked. Clicking IDOK sends the command
// that copies 14 and the typed name into the dialog object.
TEST_F(ScriptedFrontTest, ModalDialogFilledAndConfirmedReturnsOkAndItsData) {
  HWND h = Create();
  FormatDialog d(front);
  front.QueueDialogScript([](ScriptedDialog& s) {
    EXPECT_EQ(s.ListItems(1004), (std::vector<std::string>{"cxx.rgb24", "cxx.bgr24", "yuv.yuv420"}));
    EXPECT_EQ(s.Selection(1004), 2) << "the record's format is selected at opening";
    EXPECT_TRUE(s.SelectText(1004, "cxx.bgr24"));
    s.SetText(1005, "0x1000+4");
    EXPECT_FALSE(s.Click(1004)) << "a list is no button";
    EXPECT_TRUE(s.Click(IDOK));
  });
  EXPECT_EQ(front.DoModal(FormatTemplate(), &d, h), IDOK);
  EXPECT_EQ(d.format, 14);
  EXPECT_EQ(d.name, "0x1000+4");
  ASSERT_EQ(front.dialogs().size(), 1u);
  EXPECT_EQ(front.dialogs()[0].controls[4].text, "Canncel");
}

// Three ends that do not confirm: a scripted cancel; a script that leaves the dialog open, which
// DoModal closes itself; and no script at all, which uses the close box. All three return IDCANCEL
// and leave format at 6 and name empty.
TEST_F(ScriptedFrontTest, ModalDialogCancelledOrLeftOpenChangesNothing) {
  HWND h = Create();
  FormatDialog d(front);
  front.QueueDialogScript([](ScriptedDialog& s) {
    s.SelectText(1004, "cxx.rgb24");
    s.Click(IDCANCEL);
  });
  front.QueueDialogScript([](ScriptedDialog& s) { s.SetText(1005, "typed"); });  // never confirmed
  EXPECT_EQ(front.DoModal(FormatTemplate(), &d, h), IDCANCEL);
  EXPECT_EQ(front.DoModal(FormatTemplate(), &d, h), IDCANCEL);
  EXPECT_EQ(front.DoModal(FormatTemplate(), &d, h), IDCANCEL) << "no script: the close box";
  EXPECT_EQ(d.format, 6);
  EXPECT_EQ(d.name, "");
}

}  // namespace
}  // namespace platform::gui
