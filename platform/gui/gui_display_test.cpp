// The GTK front on a real X server (the test runner's Xvfb), driven by xdotool.
#include <gtest/gtest.h>
// X headers define short macros (None, Bool) that must come after gtest.
#include <GL/gl.h>
#include <GL/glx.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/dialog_navigation.h"
#include "platform/gui/gtk_front.h"
#include "platform/gui/testing/private_x_server.h"
#include "platform/gui/testing/shown_menus.h"

// Passed to posix_spawnp so each child gets this process's environment, and with it the same X
// display that XOpenDisplay(nullptr) reaches in the tests.
extern char** environ;

namespace platform::gui {
namespace {

// Runs a program with fixed arguments, bounded by `timeout`; its standard output.
std::string RunProgram(std::vector<std::string> argv, int timeout_s = 10) {
  // Wraps the command in timeout, which kills it after timeout_s seconds so a stuck tool cannot
  // block the read loop below; {"xdotool", "key", "Return"} becomes {"timeout", "10", "xdotool",
  // "key", "Return"}.
  argv.insert(argv.begin(), {"timeout", std::to_string(timeout_s)});
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // The child closes its copy of the read end, so the pipe holds only the ends that are meant to
  // be open.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  // The strings of argv outlive args, so their data() pointers stay valid through the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // The p variant searches PATH for "timeout"; rc is nonzero when the spawn fails, and the read
  // loop and waitpid are then skipped, so the result is empty.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file once the child exits.
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  // The loop below reads until end of file, which comes when the child, or the timeout that killed
  // it, has closed the pipe.
  ssize_t n;
  while (rc == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  // Reaps the child so it does not linger as a zombie; only done when a child was started.
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

// Every xdotool call goes through RunProgram with its default 10 s bound; the output is what
// search prints, one window id per line.
std::string Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return RunProgram(std::move(args));
}

// Id of the first window whose title is `title`, waiting up to `tries` tenths of a second.
std::string FindWindowByTitle(const std::string& title, int tries = 100) {
  // Makes tries + 1 checks; with tries = 0 a single check is made and nothing sleeps, which
  // ConfirmChooser uses to ask whether a chooser is still open.
  for (int i = 0; i <= tries; ++i) {
    // --name takes a regular expression; the anchors make only a whole-title match count, so
    // "Open" does not match a longer title containing it.
    std::string out = Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"});
    // Only the first id is kept when several windows match.
    if (!out.empty()) return out.substr(0, out.find('\n'));
    // No sleep after the last check, so a failed search returns at once.
    if (i < tries) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Return in the chooser titled `title`. The location field may take the first Return for its
// completion; a chooser still open after a second one is cancelled, so the test goes on.
void ConfirmChooser(const std::string& title) {
  Xdo({"key", "Return"});
  // Each follow-up waits 600 ms and only acts if the chooser is still open: a second Return, then
  // Escape, so at most about 1.2 s later the chooser is gone.
  for (const char* key : {"Return", "Escape"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    if (!FindWindowByTitle(title, 0).empty()) Xdo({"key", key});
  }
}

// Runs the xdotool script on another thread while this one runs the GUI.
class Driver {
 public:
  // The thread starts at construction and runs the script alongside the GUI on the constructing
  // thread.
  explicit Driver(std::function<void()> script) : thread_(std::move(script)) {}
  // Joining in the destructor lets a test bound a script with a block: leaving the block waits for
  // the script, so its writes are visible afterwards.
  ~Driver() { thread_.join(); }

 private:
  std::thread thread_;
};

struct Rgb {
  // Channels as read from an 8-bit screenshot, 0 to 255.
  int r, g, b;
};

// One pixel of a screenshot of the whole screen.
std::optional<Rgb> ScreenPixel(int x, int y) {
  // The process id in the name keeps concurrently running test processes from sharing a screenshot
  // file.
  auto path = std::filesystem::temp_directory_path() / ("vorn-gui-shot-" + std::to_string(getpid()) + ".ppm");
  // Captures the root window, the whole screen, as binary PPM with 8 bits per channel.
  RunProgram({"import", "-window", "root", "-depth", "8", "ppm:" + path.string()});
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  // Skips the single whitespace byte after the header's maximum value, where the raster begins.
  in.get();
  // The file is removed while still open; on POSIX the open stream can still read its data.
  std::filesystem::remove(path);
  // Only binary 8-bit PPM and coordinates inside the image are read.
  if (magic != "P6" || max != 255 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  // Each pixel is 3 bytes, row by row: x = 80, y = 120 on a 1280-wide screen gives (120 * 1280 +
  // 80) * 3 = 461040 bytes past the header. The product is formed in long.
  in.seekg(static_cast<std::streamoff>((static_cast<long>(y) * width + x) * 3), std::ios::cur);
  unsigned char px[3];
  if (!in.read(reinterpret_cast<char*>(px), 3)) return std::nullopt;
  return Rgb{px[0], px[1], px[2]};
}

using platform::gui::testing::PrivateXServer;

// Registered at static initialisation; googletest owns the environment and calls its SetUp before
// the first test and TearDown after the last.
const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

// Allows 3 per channel for rounding: the background clear colour 0.1 is 25.5 of 255, which may
// land on 25 or 26.
bool Near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; }

GLXFBConfig ChooseConfig(Display* display, int screen) {
  // Window-drawable, RGBA, 8 bits per colour channel, double-buffered; the list ends with None.
  const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  if (!configs) return nullptr;
  // The first config of the returned list is taken; none is taken when the list is empty.
  GLXFBConfig config = count > 0 ? configs[0] : nullptr;
  // Only the list is freed; the chosen handle is returned.
  XFree(configs);
  return config;
}

// The visual id of the same config ChooseConfig picks, or 0 when there is no config or no visual
// for it; OpenMain passes this function to the front, and the first test compares the client
// window's visual with it.
unsigned long ChooseVisual(Display* display, int screen) {
  GLXFBConfig config = ChooseConfig(display, screen);
  if (!config) return 0;
  XVisualInfo* info = glXGetVisualFromFBConfig(display, config);
  if (!info) return 0;
  unsigned long id = info->visualid;
  XFree(info);
  return id;
}

// The main dialog of the tests: paints with GL (left half red, right half the
// background colour), closes on OK/Cancel, records what reached it.
class GLDialog : public WindowHandler, public MessageFilter, public DropTarget {
 public:
  explicit GLDialog(GtkFront& front) : front_(front) {}
  ~GLDialog() override { ReleaseGL(); }

  // Set at WM_INITDIALOG; stays null until the dialog exists.
  HWND hwnd = nullptr;
  // Every message that reached ProcessWindowMessage, in order of arrival; tests clear it between
  // steps.
  std::vector<Message> seen;
  std::vector<std::string> dropped;
  // Counts finished GL paints; OpenMain waits for the first.
  int paints = 0;
  int filter_calls = 0;
  int filtered_user_messages = 0;  // WM_USER + 7, the modal test's marker
  // Called with every message before it is handled; ArmWatchdog wraps it and keeps calling any
  // earlier hook.
  std::function<void(UINT, WPARAM)> on_message;

  // The main loop's filter: counts each message, passes it on, and returns what IsDialogMessage
  // decides; a true result takes the message away from the window handler, which is how the input
  // test sees Return end the dialog as IDOK but never as WM_KEYDOWN.
  bool PreTranslateMessage(Message* m) override {
    ++filter_calls;
    if (m->message == WM_USER + 7) ++filtered_user_messages;
    TwEventWin(m->hwnd, m->message, m->wParam, m->lParam);
    return IsDialogMessage(front_, hwnd, *m);
  }
  // Each dropped path is kept in order of arrival.
  void OnDropPath(HWND, const std::string& path) override { dropped.push_back(path); }

  // Records the message before anything else, so even unhandled messages show up in seen.
  bool ProcessWindowMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    seen.push_back({h, message, wParam, lParam});
    result = 0;
    if (on_message) on_message(message, wParam);
    switch (message) {
      // Centres the window and makes the GL context as soon as the window exists; result 1 is the
      // dialog's answer to WM_INITDIALOG.
      case WM_INITDIALOG:
        hwnd = h;
        front_.CenterWindow(h);
        MakeGL();
        result = 1;
        return true;
      case WM_PAINT:
        Paint();
        return true;
      // The context is released while the window still exists; returning false leaves the default
      // handling to the front.
      case WM_DESTROY:
        ReleaseGL();
        return false;
      case WM_COMMAND:
        // OK and Cancel destroy the window and end the main loop with 10 for OK and 20 for Cancel,
        // so Run's return value tells which ended it.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          front_.DestroyWindow(h);
          front_.queue().PostQuit(LOWORD(wParam) == IDOK ? 10 : 20);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  // The wParam of each recorded message of one kind, in order; for key messages these are virtual
  // key codes.
  std::vector<UINT> Seen(UINT message) const {
    std::vector<UINT> v;
    for (const Message& m : seen)
      if (m.message == message) v.push_back(static_cast<UINT>(m.wParam));
    return v;
  }

  // Public so the first test can check that WM_INITDIALOG made it.
  GLXContext context = nullptr;

 private:
  // Needs both the X display and the client window; it uses the same ChooseConfig as the visual
  // the window was created with, so context and window agree. On any failure context stays null
  // and Paint does nothing.
  void MakeGL() {
    NativeGLWindow native = front_.GetNativeWindow(hwnd);
    if (!native.display || !native.window) return;
    GLXFBConfig config = ChooseConfig(native.display, DefaultScreen(native.display));
    if (!config) return;
    context = glXCreateNewContext(native.display, config, GLX_RGBA_TYPE, nullptr, True);
    display_ = native.display;
    window_ = native.window;
  }
  // Clears the whole client area to the background colour, then only the left half to red: for 320
  // x 240 the scissor box is columns 0 to 159 at full height. It swaps and waits for GL to finish
  // before counting the paint, so a test that sees paints > 0 can look at the screen.
  void Paint() {
    if (!context) return;
    glXMakeCurrent(display_, window_, context);
    Size size = front_.GetClientSize(hwnd);
    glViewport(0, 0, size.width, size.height);
    // The context keeps the scissor enabled from the previous paint; without disabling it the
    // background clear would cover only the left half.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, size.width / 2, size.height);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glXSwapBuffers(display_, window_);
    glFinish();
    ++paints;
  }
  // Unbinds the context before destroying it; it is a no-op once context is null, so WM_DESTROY
  // and the destructor may both call it.
  void ReleaseGL() {
    if (!context) return;
    glXMakeCurrent(display_, None, nullptr);
    glXDestroyContext(display_, context);
    context = nullptr;
  }

  GtkFront& front_;
  Display* display_ = nullptr;
  unsigned long window_ = 0;
};

class GtkFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is the global environment registered at kXServer.
    ASSERT_TRUE(PrivateXServer::running()) << "Xvfb did not start";
    // Create gives null when no X display opens, which fails here.
    front = GtkFront::Create(queue);
    ASSERT_NE(front, nullptr);
    dialog = std::make_unique<GLDialog>(*front);
    // Every message the loop takes from queue goes through the front's DispatchMessage.
    loop = std::make_unique<MessageLoop>(queue, [this](const Message& m) { front->DispatchMessage(m); });
  }
  // Destroys a still-live main window, then releases in dependency order: the loop holds the
  // dialog as a filter, and the dialog holds a reference to the front.
  void TearDown() override {
    if (front && dialog && dialog->hwnd && front->IsWindow(dialog->hwnd)) front->DestroyWindow(dialog->hwnd);
    loop.reset();
    dialog.reset();
    front.reset();
  }

  // A 320 x 240 client area with the visual ChooseVisual picks; the dialog is added as the main
  // loop's filter, and the call waits up to 10 s for the first paint, returning the handle even if
  // none came.
  HWND OpenMain(const std::string& caption = "PixelScope") {
    MainDialogDesc desc{caption, {320, 240}, ChooseVisual};
    HWND h = front->CreateMainDialog(desc, dialog.get());
    if (!h) return nullptr;
    loop->AddMessageFilter(dialog.get());
    front->ShowWindow(h, true);
    PumpUntil([&] { return dialog->paints > 0; });
    return h;
  }
  // Runs the GUI until pred holds, at most 10 s.
  bool PumpUntil(const std::function<bool()>& pred, int ms = 10000) {
    // Pumps in 10 ms slices, so ms = 10000 is at most 1000 pumps; pred is checked once more after
    // the last one.
    for (int waited = 0; waited < ms; waited += 10) {
      if (pred()) return true;
      front->Pump(10);
    }
    return pred();
  }
  // A safety net for whatever runs next: after 15 s a quit message ends the
  // loops (modal ones included) and the test fails.
  static constexpr UINT_PTR kWatchdog = 0xDEAD;
  // The watchdog timer goes to the main dialog; the hook installed here also notes the nested-loop
  // signal, then calls the hook that was set before.
  void ArmWatchdog() {
    RestartWatchdog();
    auto previous = dialog->on_message;
    dialog->on_message = [this, previous](UINT message, WPARAM wParam) {
      if (message == WM_TIMER && wParam == kWatchdog) {
        ADD_FAILURE() << "watchdog fired";
        // Posting a quit ends the running loops, so a stuck step lets the test finish and report
        // rather than hang.
        queue.PostQuit(-1);
      }
      if (message == WM_USER + 50) nested_loop_running = true;
      if (previous) previous(message, wParam);
    };
  }
  // Another 15 s for the next step of a test with several.
  void RestartWatchdog() { queue.SetTimer(dialog->hwnd, kWatchdog, 15000); }
  // Returns the quit code that ended the main loop.
  int RunBounded() {
    ArmWatchdog();
    return front->Run(*loop);
  }
  // Posted before a menu or dialog opens: it arrives inside their loop.
  void SignalWhenNestedLoopRuns() {
    // The flag is reset before posting; the message is dispatched by whichever loop runs next,
    // which is the menu or dialog opened right after this call.
    nested_loop_running = false;
    queue.Post(dialog->hwnd, WM_USER + 50, 0, 0);
  }
  // Runs on a driver thread: polls up to 1000 times 10 ms, then waits 200 ms more before keys are
  // sent.
  bool WaitForNestedLoop() {
    for (int i = 0; i < 1000 && !nested_loop_running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the grab settles
    return nested_loop_running;
  }
  // Atomic because the GUI thread sets it and a driver thread reads it.
  std::atomic<bool> nested_loop_running{false};
  // Translates the client window's (0, 0) to root-window coordinates, the screen positions that
  // xdotool and the screenshot use.
  Point ClientOrigin(HWND h) {
    NativeGLWindow native = front->GetNativeWindow(h);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(native.display, native.window, DefaultRootWindow(native.display), 0, 0, &x, &y, &child);
    return {x, y};
  }
  // The top-level X window id in decimal, as xdotool takes it.
  std::string TopLevel(HWND h) { return std::to_string(front->GetTopLevelXWindow(h)); }

  // Declared first, so destroyed after the front and the loop, which both use the queue.
  MessageQueue queue;
  std::unique_ptr<GtkFront> front;
  std::unique_ptr<GLDialog> dialog;
  std::unique_ptr<MessageLoop> loop;
};

TEST_F(GtkFrontTest, MainDialogShowsTheGLPictureInANativeClientWindowOfTheChosenVisual) {
  HWND h = OpenMain();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(dialog->context, nullptr) << "GL context made during WM_INITDIALOG";
  EXPECT_EQ(front->GetWindowText(h), "PixelScope");
  NativeGLWindow native = front->GetNativeWindow(h);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(native.display, native.window, &attributes));
  // The client window was created with the visual ChooseVisual picked, so a context from the same
  // config can draw into it.
  EXPECT_EQ(XVisualIDFromVisual(attributes.visual), ChooseVisual(native.display, DefaultScreen(native.display)));
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(attributes.height, 240);
  ASSERT_TRUE(PumpUntil([&] { return dialog->paints > 0; }));
  // Gives the swapped picture time to reach the screen before the screenshot.
  front->Pump(200);
  Point origin = ClientOrigin(h);
  // Centred on the 1280 x 1024 screen of the test server.
  EXPECT_NEAR(origin.x + 160, attributes.screen->width / 2, 2);
  // A quarter and three quarters across the 320-wide client area at half its height: (80, 120)
  // lies in the red half, (240, 120) in the background half.
  auto left = ScreenPixel(origin.x + 80, origin.y + 120);
  auto right = ScreenPixel(origin.x + 240, origin.y + 120);
  ASSERT_TRUE(left && right);
  EXPECT_TRUE(Near(*left, {255, 0, 0})) << left->r << "," << left->g << "," << left->b;
  // The clear colour times 255: 0.1 gives 25.5, 0.2 gives 51, 0.3 gives 76.5.
  EXPECT_TRUE(Near(*right, {26, 51, 77})) << right->r << "," << right->g << "," << right->b;
}

TEST_F(GtkFrontTest, KeysAndMouseArriveAsMessagesAndEscapeClosesThroughTheFilter) {
  HWND h = OpenMain("vorn-input");
  ASSERT_NE(h, nullptr);
  Point origin = ClientOrigin(h);
  std::string top = TopLevel(h);
  // The script runs while RunBounded runs the main loop on this thread.
  Driver driver([&] {
    Xdo({"windowfocus", "--sync", top});
    Xdo({"mousemove", std::to_string(origin.x + 30), std::to_string(origin.y + 40)});
    // X buttons 4 and 5 are the wheel, which arrive as the two WM_MOUSEWHEEL deltas checked below.
    Xdo({"click", "4"});
    Xdo({"click", "5"});
    Xdo({"click", "1"});
    Xdo({"key", "Right", "Left", "Return"});  // Return closes (IDOK)
  });
  // 10 is the quit code GLDialog posts for IDOK.
  EXPECT_EQ(RunBounded(), 10);
  EXPECT_FALSE(front->IsWindow(h));
  EXPECT_EQ(dialog->Seen(WM_KEYUP), (std::vector<UINT>{VK_RIGHT, VK_LEFT}));
  EXPECT_EQ(dialog->Seen(WM_KEYDOWN), (std::vector<UINT>{VK_RIGHT, VK_LEFT})) << "Return was claimed";
  std::vector<int> wheel;
  for (const Message& m : dialog->seen)
    if (m.message == WM_MOUSEWHEEL) wheel.push_back(GET_WHEEL_DELTA_WPARAM(m.wParam));
  EXPECT_EQ(wheel, (std::vector<int>{120, -120}));
  auto down = std::find_if(dialog->seen.begin(), dialog->seen.end(),
                           [](const Message& m) { return m.message == WM_LBUTTONDOWN; });
  ASSERT_NE(down, dialog->seen.end());
  // Client coordinates: the pointer was placed 30 and 40 pixels from the client origin.
  EXPECT_EQ(GET_X_LPARAM(down->lParam), 30);
  EXPECT_EQ(GET_Y_LPARAM(down->lParam), 40);
  EXPECT_EQ(down->wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
}

TEST_F(GtkFrontTest, PopupMenuReturnsTheChosenIdSkipsGreyedItemsAndZeroWhenDismissed) {
  HWND h = OpenMain("vorn-menu");
  ASSERT_NE(h, nullptr);
  const Menu menu = {MenuItem::Item(11, "<b>First</b>"), MenuItem::Item(12, "Se_cond", false, true),
                     MenuItem::Separator(), MenuItem::Item(13, "Third", true)};
  Point at = front->GetCursorPos();
  struct Case {
    std::vector<std::string> keys;
    UINT expected;
  };
  // Each case lists the keys typed into the open menu and the id TrackPopupMenu must return; 0
  // means dismissed.
  const Case cases[] = {
      {{"Down", "Return"}, 11},
      {{"Down", "Down", "Return"}, 13},  // the greyed item and the separator are skipped
      {{"Escape"}, 0},
  };
  // Armed once for all three menus.
  ArmWatchdog();
  for (const Case& c : cases) {
    // Posted before the menu opens, so the driver sends keys only once the menu's loop is running.
    SignalWhenNestedLoopRuns();
    Driver driver([&] {
      // Without the signal no keys are sent; the menu then stays open until the watchdog ends it.
      if (!WaitForNestedLoop()) return;
      // 100 ms between keys lets the menu follow each one.
      std::vector<std::string> args{"key", "--delay", "100"};
      args.insert(args.end(), c.keys.begin(), c.keys.end());
      Xdo(args);
    });
    // The driver for this case is joined when the loop body ends, after the menu has returned.
    EXPECT_EQ(front->TrackPopupMenu(menu, at, h), c.expected);
  }
}

// A menu's window names the items its keys walk, so that a program driving it by keys finds an
// entry by its label: here the last of a submenu, past a separator and a greyed item.
TEST_F(GtkFrontTest, PopupMenusPublishTheItemsTheirKeysWalkAndKeysReachAnItemFoundThere) {
  HWND h = OpenMain("vorn-menu-items");
  ASSERT_NE(h, nullptr);
  // The " : N" suffixes give each submenu label a distinct part that ShownItemPlace searches for.
  const Menu menu = {MenuItem::Item(21, "Plain"), MenuItem::Item(22, "Greyed", false, true), MenuItem::Separator(),
                     MenuItem::Submenu(23, "More",
                                       {MenuItem::Item(24, "first : 12"), MenuItem::Separator(),
                                        MenuItem::Item(25, "greyed : 345", false, true),
                                        MenuItem::Item(26, "a \"quoted\", name : 6", true)})};
  ArmWatchdog();
  SignalWhenNestedLoopRuns();
  std::vector<std::vector<std::string>> top, both;
  std::optional<int> place, greyed;
  UINT chosen = 0;
  {
    Driver driver([&] {
      if (!WaitForNestedLoop()) return;
      // Polls the published menus up to 100 times 100 ms until at least count menus are shown.
      const auto shown = [](size_t count) {
        std::vector<std::vector<std::string>> menus;
        for (int i = 0; i < 100 && (menus = testing::ShownMenus()).size() < count; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return menus;
      };
      top = shown(1);
      // Two Downs reach "More" past the greyed item and the separator, and Right opens its
      // submenu.
      Xdo({"key", "--delay", "100", "Down", "Down", "Right"});
      both = shown(2);
      // The submenu's first item is selected on opening; place is the number of Downs from it to
      // the item, 1 here since the separator and the greyed item are not walked.
      place = testing::ShownItemPlace(" : 6");
      greyed = testing::ShownItemPlace(" : 345");
      std::vector<std::string> args{"key", "--delay", "100"};
      // With no place found no Down is sent and Return takes the first item.
      for (int i = 0; i < place.value_or(0); ++i) args.push_back("Down");
      args.push_back("Return");
      Xdo(args);
    });
    // The block ends after this call, joining the driver, so top, both, place and greyed are all
    // written before the checks read them.
    chosen = front->TrackPopupMenu(menu, front->GetCursorPos(), h);
  }
  EXPECT_EQ(chosen, 26u);
  EXPECT_EQ(top, (std::vector<std::vector<std::string>>{{"Plain", "More"}}));
  EXPECT_EQ(both.size(), 2u);
  EXPECT_EQ(place, 1);
  EXPECT_EQ(greyed, std::nullopt);
}

// A modal dialog with two edits and a drop-down list.
class FormDialog : public WindowHandler {
 public:
  explicit FormDialog(GtkFront& front) : front_(front) {}
  // Read from edits 1002 and 1003 when the dialog ends.
  std::string width, name;
  // The data of the list item selected when the dialog ends.
  std::intptr_t format = 0;
  std::function<void(HWND)> on_init;
  bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    result = 0;
    if (message == WM_INITDIALOG) {
      front_.CenterWindow(hwnd);
      // Items carry data 12 and 14; selecting index 1 makes 14 the format unless the user changes
      // it.
      front_.AddListItem(hwnd, 1004, "cxx.rgb24", 12);
      front_.AddListItem(hwnd, 1004, "cxx.bgr24", 14);
      front_.SetListSelection(hwnd, 1004, 1);
      // The second edit starts with "kept", which the modal test expects back unchanged.
      front_.SetDlgItemText(hwnd, 1003, "kept");
      if (on_init) on_init(hwnd);
      return true;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      // The fields are read on OK and on Cancel alike, before EndDialog, while the controls still
      // exist.
      width = front_.GetDlgItemText(hwnd, 1002);
      name = front_.GetDlgItemText(hwnd, 1003);
      format = front_.GetListItemData(hwnd, 1004, front_.GetListSelection(hwnd, 1004));
      // The dialog's result is the id of the button, IDOK or IDCANCEL.
      front_.EndDialog(hwnd, LOWORD(wParam));
      return true;
    }
    return false;
  }

 private:
  GtkFront& front_;
};

DialogTemplate FormTemplate() {
  // Titled "vorn-form", which the drivers search for; the OK button is the default one, so Return
  // in an edit confirms the dialog.
  return {"vorn-form", 200, 60,
          {{ControlKind::Label, -1, "Width", 5, 7, 30, 8},
           {ControlKind::Edit, 1002, "", 40, 6, 40, 14},
           {ControlKind::Edit, 1003, "", 90, 6, 40, 14},
           {ControlKind::DropDownList, 1004, "", 140, 6, 55, 60},
           {ControlKind::DefaultButton, IDOK, "Ok", 90, 40, 50, 14},
           {ControlKind::Button, IDCANCEL, "Canncel", 145, 40, 50, 14}}};
}

// A key held while a menu or a modal dialog takes the keyboard is released there. Pressed
// there again and released only back in the window, its release has no press of the window
// behind it and must not arrive.
TEST_F(GtkFrontTest, KeyPressedInAMenuOrADialogIsNotReleasedInTheWindow) {
  HWND h = OpenMain("vorn-keys");
  ASSERT_NE(h, nullptr);
  // A held key must not repeat into the window while the test moves the keyboard about.
  Display* display = front->GetNativeWindow(h).display;
  XAutoRepeatOff(display);
  XSync(display, False);
  const std::string top = TopLevel(h);
  const Menu menu = {MenuItem::Item(11, "First")};
  struct Case {
    const char* label;
    std::function<void()> take_keyboard;
    std::string window_title;  // focused before the keys; empty for a menu, which grabs
  };
  // Held by pointer so the case lambdas can capture it before the array is built.
  std::unique_ptr<FormDialog> form = std::make_unique<FormDialog>(*front);
  // Escape closes both: the menu returns 0 and the dialog IDCANCEL.
  const Case cases[] = {
      {"menu", [&] { EXPECT_EQ(front->TrackPopupMenu(menu, front->GetCursorPos(), h), 0u); }, ""},
      {"modal_dialog", [&] { EXPECT_EQ(front->DoModal(FormTemplate(), form.get(), h), IDCANCEL); }, "vorn-form"},
  };
  ArmWatchdog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own 15 s.
    RestartWatchdog();
    dialog->seen.clear();
    {
      // The block joins the script, so Right is down in the window before the pump below waits for
      // its press.
      Driver press([&] {
        Xdo({"windowfocus", "--sync", top});
        Xdo({"keydown", "Right"});
      });
    }
    ASSERT_TRUE(PumpUntil([&] { return !dialog->Seen(WM_KEYDOWN).empty(); }));
    SignalWhenNestedLoopRuns();
    {
      // With the keyboard taken elsewhere, Right is released there and pressed again there, then
      // Escape closes the menu or dialog.
      Driver elsewhere([&] {
        if (!WaitForNestedLoop()) return;
        if (!c.window_title.empty()) Xdo({"windowfocus", "--sync", FindWindowByTitle(c.window_title)});
        Xdo({"keyup", "Right"});
        Xdo({"keydown", "Right"});
        Xdo({"key", "Escape"});
      });
      // Runs the menu or dialog loop on this thread; the block's end then joins the script.
      c.take_keyboard();
    }
    {
      // Back in the window, Right is released with no press of its own in the window, then Left is
      // tapped as a marker whose release must be the only one that arrives.
      Driver back([&] {
        Xdo({"windowfocus", "--sync", top});
        Xdo({"keyup", "Right"});
        Xdo({"key", "Left"});
      });
    }
    ASSERT_TRUE(PumpUntil([&] { return !dialog->Seen(WM_KEYUP).empty(); }));
    // Pumps 200 ms more so a stray release would have time to arrive.
    front->Pump(200);
    EXPECT_EQ(dialog->Seen(WM_KEYUP), (std::vector<UINT>{VK_LEFT})) << "a release whose press went elsewhere";
  }
  // Auto-repeat is a setting of the shared X server, so it is switched back on for the tests that
  // follow.
  XAutoRepeatOn(display);
  XSync(display, False);
}

// Counts the toolkit's critical warnings while it lives.
class CriticalCount {
 public:
  // One handler per domain for critical messages; ids_ keeps the same order as kDomains, so the
  // destructor removes each from its own domain.
  CriticalCount() {
    for (const char* domain : kDomains)
      ids_.push_back(g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, &CriticalCount::Count, this));
  }
  ~CriticalCount() {
    for (size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  int count = 0;
  std::string last;

 private:
  // Counts each critical message and keeps the text of the last one for the failure output.
  static void Count(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    auto* self = static_cast<CriticalCount*>(data);
    // The toolkit raises this one by itself now and then when typed keys race a popup's
    // realisation (a bare toolkit program with none of our code does too): not ours to count.
    if (message && std::strstr(message, "WIDGET_REALIZED_FOR_EVENT")) return;
    ++self->count;
    self->last = message ? message : "";
  }
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib"};
  std::vector<guint> ids_;
};

// With no window manager, only the front gives the keyboard back to the owner when its modal
// dialog ends. Left on the root window, the keys typed into a chooser opened next reach it
// without its focus, and its location field's completion trips the toolkit's assertions.
TEST_F(GtkFrontTest, OwnerHasTheKeyboardAgainWhenAModalDialogEnds) {
  HWND h = OpenMain("vorn-focus-owner");
  ASSERT_NE(h, nullptr);
  const std::string top = TopLevel(h);
  Display* display = front->GetNativeWindow(h).display;
  // The id of the window that holds the X input focus, in decimal, so it compares directly with
  // TopLevel.
  const auto focused = [&] {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return std::to_string(focus);
  };
  // A per-process folder with one file to pick; it is removed at the end of the test.
  const auto root = std::filesystem::temp_directory_path() / ("vorn-focus-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "pictures");
  const std::string picked = (root / "pictures" / "a.png").string();
  std::ofstream(picked) << "png";
  // Lives for both dialogs, so criticals from either are counted.
  CriticalCount criticals;
  ArmWatchdog();
  {
    // The block joins the focus script, then the pump waits until the server reports the top-level
    // as focused.
    Driver driver([&] { Xdo({"windowfocus", "--sync", top}); });
  }
  ASSERT_TRUE(PumpUntil([&] { return focused() == top; }));

  FormDialog form(*front);
  {
    // Escape in the form ends it with IDCANCEL.
    Driver driver([] {
      const std::string id = FindWindowByTitle("vorn-form");
      if (id.empty()) return;
      Xdo({"windowfocus", "--sync", id});
      Xdo({"key", "Escape"});
    });
    EXPECT_EQ(front->DoModal(FormTemplate(), &form, h), IDCANCEL);
  }
  // Up to 2 s for the keyboard to return to the top-level after the dialog.
  EXPECT_TRUE(PumpUntil([&] { return focused() == top; }, 2000)) << "the keyboard is left with window " << focused();
  EXPECT_EQ(criticals.count, 0) << "after the modal dialog: " << criticals.last;

  // A chooser opened next takes the path typed into its location field, and its end gives the
  // keyboard back too.
  RestartWatchdog();
  std::optional<std::string> chosen;
  {
    // The chooser is found by its title "Open"; Ctrl+L opens its location field, the full path of
    // the file is typed, and ConfirmChooser ends it.
    Driver driver([&] {
      const std::string id = FindWindowByTitle("Open");
      if (id.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      Xdo({"windowfocus", "--sync", id});
      Xdo({"key", "ctrl+l"});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the location field opens
      Xdo({"type", "--delay", "80", picked});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ConfirmChooser("Open");
    });
    chosen = front->ChooseFileToOpen(h);
  }
  // The chooser gives back exactly the typed path.
  EXPECT_EQ(chosen, std::optional<std::string>(picked));
  EXPECT_TRUE(PumpUntil([&] { return focused() == top; }, 2000)) << "the keyboard is left with window " << focused();
  EXPECT_EQ(criticals.count, 0) << criticals.last;
  std::filesystem::remove_all(root);
}

TEST_F(GtkFrontTest, ModalDialogFilledAndConfirmedWhilePostedMessagesKeepTheirOrder) {
  HWND h = OpenMain("vorn-modal-owner");
  ASSERT_NE(h, nullptr);
  FormDialog form(*front);
  std::unique_ptr<Driver> driver;
  // Runs inside WM_INITDIALOG: messages 1 to 3 are posted while the dialog opens, and a driver
  // types "1920" into the focused edit and presses Return, which the default button turns into
  // IDOK.
  form.on_init = [&](HWND) {
    // Posted while the dialog opens: they must run inside its loop, in order.
    for (UINT i = 1; i <= 3; ++i) queue.Post(h, WM_USER + 7, i, 0);
    driver = std::make_unique<Driver>([] {
      std::string xid = FindWindowByTitle("vorn-form");
      if (xid.empty()) return;
      Xdo({"windowfocus", "--sync", xid});
      Xdo({"type", "--delay", "50", "1920"});
      Xdo({"key", "Return"});
    });
  };
  // Marker 0 is dispatched by the main loop and opens the modal dialog from inside its handler.
  queue.Post(h, WM_USER + 7, 0, 0);
  std::vector<UINT> order_at_end;
  std::intptr_t result = 0;
  dialog->on_message = [&](UINT message, WPARAM wParam) {
    if (message == WM_USER + 7 && wParam == 0) {
      // DoModal runs a nested loop inside this handler; only after it returns are the seen markers
      // read and the main loop ended with 5.
      result = front->DoModal(FormTemplate(), &form, h);
      order_at_end = dialog->Seen(WM_USER + 7);
      queue.PostQuit(5);
    }
  };
  EXPECT_EQ(RunBounded(), 5);
  // The driver was created inside on_init; resetting it joins its thread.
  driver.reset();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(form.width, "1920");
  EXPECT_EQ(form.name, "kept");
  EXPECT_EQ(form.format, 14);
  // Markers 1 to 3 were seen before DoModal returned, so the modal loop dispatched them, after 0
  // and in the order they were posted.
  EXPECT_EQ(order_at_end, (std::vector<UINT>{0, 1, 2, 3}));
  // Only marker 0 passed through the main loop's filter; the modal loop dispatched 1 to 3 without
  // it.
  EXPECT_EQ(dialog->filtered_user_messages, 1) << "the modal loop does not ask the main filter";
}

TEST_F(GtkFrontTest, CancelledFolderDialogGivesNothing) {
  HWND h = OpenMain("vorn-folder-owner");
  ASSERT_NE(h, nullptr);
  ArmWatchdog();
  Driver driver([] {
    std::string id = FindWindowByTitle("vorn pick a folder");
    if (id.empty()) return;
    Xdo({"windowfocus", "--sync", id});
    Xdo({"key", "Escape"});
  });
  // Escape cancels, and the result is empty.
  EXPECT_EQ(front->ChooseFolder(h, "vorn pick a folder", "/tmp"), std::nullopt);
}

// A folder is chosen by typing its path, whether the chooser starts in a given folder or
// in none (it must not open on "Recent", where a typed path cannot be confirmed).
TEST_F(GtkFrontTest, FolderTypedIntoTheLocationFieldIsChosen) {
  HWND h = OpenMain("vorn-folder-typed");
  ASSERT_NE(h, nullptr);
  auto root = std::filesystem::temp_directory_path() / ("vorn-pick-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "start");
  // The space in the name makes the typed path contain one.
  std::filesystem::create_directories(root / "typed one");
  struct Case {
    std::string initial;
    std::string typed;  // empty: confirm the folder the chooser starts in
    std::optional<std::string> expected;
  };
  // No start folder with a typed path, a start folder with a typed path, and a start folder
  // confirmed with nothing typed.
  const Case cases[] = {
      {"", (root / "typed one").string(), (root / "typed one").string()},
      {(root / "start").string(), (root / "typed one").string(), (root / "typed one").string()},
      {(root / "start").string(), "", (root / "start").string()},
  };
  ArmWatchdog();
  for (const Case& c : cases) {
    RestartWatchdog();
    Driver driver([&] {
      std::string id = FindWindowByTitle("vorn pick a folder");
      if (id.empty()) return;
      // Half a second for the chooser to settle before keys reach it.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Xdo({"windowfocus", "--sync", id});
      if (!c.typed.empty()) {
        Xdo({"key", "ctrl+l"});
        Xdo({"type", "--delay", "10", c.typed});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      ConfirmChooser("vorn pick a folder");
    });
    // The iteration's driver is joined when the loop body ends, after ChooseFolder has returned.
    EXPECT_EQ(front->ChooseFolder(h, "vorn pick a folder", c.initial), c.expected)
        << "start " << (c.initial.empty() ? "(none)" : c.initial) << ", typed " << c.typed;
  }
  std::filesystem::remove_all(root);
}

TEST_F(GtkFrontTest, FileDroppedFromAnotherProgramArrivesAsItsPath) {
  HWND h = OpenMain("vorn-drop");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(front->RegisterDropTarget(h, dialog.get()));
  // Spaces in the file name: the path must arrive exactly as written.
  auto file = std::filesystem::temp_directory_path() / ("vorn drop " + std::to_string(getpid()) + ".png");
  std::ofstream(file) << "x";
  // The helper program is expected next to the test executable.
  auto helper = std::filesystem::canonical("/proc/self/exe").parent_path() / "gui_drag_source_helper";
  pid_t pid = 0;
  std::string helper_path = helper.string(), file_path = file.string();
  char* args[] = {helper_path.data(), file_path.data(), nullptr};
  // The helper gets the file's path as its only argument; the script waits for its window, titled
  // "vorn-drag-source".
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args, environ), 0);
  Point target = ClientOrigin(h);
  {
    Driver driver([&] {
      if (FindWindowByTitle("vorn-drag-source").empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Xdo({"mousemove", "100", "100"});
      Xdo({"mousedown", "1"});
      for (int step = 1; step <= 10; ++step) {
        // Moves in ten straight steps from (100, 100) to the client area's centre, origin plus
        // (160, 120); for an origin of (480, 392), step 5 gives x = 100 + (640 - 100) * 5 / 10 =
        // 370.
        int x = 100 + (target.x + 160 - 100) * step / 10, y = 100 + (target.y + 120 - 100) * step / 10;
        Xdo({"mousemove", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Xdo({"mouseup", "1"});
    });
    // This thread pumps the GUI while the drag runs, so the drop can be handled; up to 12 s.
    EXPECT_TRUE(PumpUntil([&] { return !dialog->dropped.empty(); }, 12000));
  }
  // The helper is stopped and reaped before the file is removed.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove(file);
  EXPECT_EQ(dialog->dropped, std::vector<std::string>{file.string()});
}

TEST_F(GtkFrontTest, TimerTicksOnTheMainLoopUntilKilled) {
  HWND h = OpenMain("vorn-timer");
  ASSERT_NE(h, nullptr);
  int ticks = 0;
  // Only timer 1000 counts; the third tick kills it and ends the loop with 3.
  dialog->on_message = [&](UINT message, WPARAM wParam) {
    if (message != WM_TIMER || wParam != 1000) return;
    if (++ticks == 3) {
      EXPECT_TRUE(queue.KillTimer(h, 1000));
      queue.PostQuit(3);
    }
  };
  // A 30 ms period, so three ticks take about 90 ms.
  queue.SetTimer(h, 1000, 30);
  EXPECT_EQ(RunBounded(), 3);
  // Another 200 ms, some six periods, in which a timer still running would tick again.
  front->Pump(200);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace platform::gui

namespace platform::gui {
namespace {

TEST_F(GtkFrontTest, WindowCannotBeMadeSmallerThanItsMinimumClientSize) {
  HWND h = OpenMain("vorn-min-size");
  ASSERT_NE(h, nullptr);
  // The minimum is set first, so the 100 x 80 request below is held at 320 x 240 or more.
  front->SetMinClientSize(h, {320, 240});
  front->SetClientSize(h, {100, 80});
  front->Pump(300);
  Size small = front->GetClientSize(h);
  EXPECT_GE(small.width, 320);
  EXPECT_GE(small.height, 240);
  dialog->seen.clear();
  // The record is cleared before this resize, so the first WM_SIZE found comes from it; its lParam
  // carries width and height.
  front->SetClientSize(h, {400, 300});
  ASSERT_TRUE(PumpUntil([&] { return front->GetClientSize(h) == Size{400, 300}; }, 5000));
  auto size = std::find_if(dialog->seen.begin(), dialog->seen.end(),
                           [](const Message& m) { return m.message == WM_SIZE; });
  ASSERT_NE(size, dialog->seen.end());
  EXPECT_EQ(GET_X_LPARAM(size->lParam), 400);
  EXPECT_EQ(GET_Y_LPARAM(size->lParam), 300);
}

TEST_F(GtkFrontTest, ChangeInAWatchedFolderPostsTheRegisteredMessage) {
  HWND h = OpenMain("vorn-watch");
  ASSERT_NE(h, nullptr);
  auto folder = std::filesystem::temp_directory_path() / ("vorn-watch-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "sub");
  const UINT kFileModify = WM_USER + 200;
  // Recursive, so changes in subfolders count; a nonzero id means the watch is registered.
  unsigned long id = front->ShellChangeNotifyRegister(h, folder.string(), true, kFileModify);
  ASSERT_NE(id, 0u);
  auto notified = [&] { return !dialog->Seen(kFileModify).empty(); };
  // A new file one level down, in "sub", must post the message.
  std::ofstream(folder / "sub" / "a.png") << "x";
  EXPECT_TRUE(PumpUntil(notified, 5000)) << "a change below the folder";
  EXPECT_TRUE(front->ShellChangeNotifyDeregister(id));
  dialog->seen.clear();
  // A change directly in the folder after deregistration must post nothing within 200 ms.
  std::ofstream(folder / "b.png") << "x";
  front->Pump(200);
  EXPECT_FALSE(notified()) << "nothing after deregistration";
  // A folder that does not exist gives 0.
  EXPECT_EQ(front->ShellChangeNotifyRegister(h, (folder / "missing").string(), false, kFileModify), 0u);
  EXPECT_NE(front->ShellChangeNotifyRegister(h, "", true, kFileModify), 0u) << "the whole namespace: nothing to watch";
  std::filesystem::remove_all(folder);
}

// Display tests connect and leave all the time. A server that resets once its last client
// has gone drops the connections made meanwhile, and a test then finds no display.
TEST(PrivateXServerTest, ClientsComingAndGoingAllGetConnected) {
  ASSERT_TRUE(PrivateXServer::running()) << "Xvfb did not start";
  // Xlib requires this call before several threads use it at once.
  XInitThreads();
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  // Four threads of 100 connections each, 400 in all; each refusal is counted.
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
          ++refused;
          continue;
        }
        XCloseDisplay(d);
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(refused.load(), 0) << "of 400 connections";
}

}  // namespace
}  // namespace platform::gui
