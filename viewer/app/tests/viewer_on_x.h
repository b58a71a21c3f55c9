// The viewer program under X for the display tests: started and killed, driven with xdotool,
// looked at through sampled screenshot pixels. The program gets an X server of its own, so
// nothing of another test disturbs its pointer, keyboard or screen.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pixel_format.h"
#include "platform/gui/testing/private_x_server.h"
#include "platform/gui/testing/shown_menus.h"
#include "test_images.h"
#include "viewer/dialog/tex_info_resource.h"

namespace viewer_on_x {

using namespace std::chrono_literals;
using platform::gui::testing::PrivateXServer;

// One server for the whole test program, however many of its files include this.
inline ::testing::Environment* const kXServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

// Output of a shell command, bounded in time.
inline std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(("timeout 20 " + command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// How long the program may take to show what a step asks for (a window, a title, a colour).
// The tests run beside the rest of the suite, on a machine that may be loaded to twice its
// cores: a wait ends as soon as the thing is seen, so the limit costs nothing when all is well.
inline constexpr std::chrono::milliseconds kShowLimit = 60s;

inline void keys(const std::string& list) { sh("xdotool key --delay 30 " + list); }
inline void repeat_key(const std::string& key, int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += key + " ";
  if (n > 0) keys(list);
}

inline std::vector<std::string> visible_windows(const std::string& name_regex) {
  std::istringstream in(sh("xdotool search --onlyvisible --name '" + name_regex + "'"));
  std::vector<std::string> ids;
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}
inline bool window_shown(const std::string& name_regex) { return !visible_windows(name_regex).empty(); }

// Popup menus on the screen. A shown menu holds the keyboard, so keys then walk it; keys sent
// before would reach the main window, where Return closes the program.
inline int popup_menus() {
  int menus = 0;
  for (const std::string& id : visible_windows(""))
    if (sh("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos)
      ++menus;
  return menus;
}

// Waits for count popup menus on the screen, then a moment: a menu takes the keyboard right
// after it is mapped.
inline bool wait_popup_menus(int count) {
  if (!wait_until([&] { return popup_menus() >= count; }, kShowLimit)) return false;
  std::this_thread::sleep_for(300ms);
  return true;
}

// Waits until no popup menu is on the screen. A menu holds the pointer and the keyboard until the
// program, having read the key that closed it, takes it down: a click or key sent before that goes
// to the closing menu and is lost there, not to the window under the pointer.
inline bool wait_popup_menus_gone() { return wait_until([] { return popup_menus() == 0; }, kShowLimit); }

// In a submenu just opened by keys (Right on its item), the entry whose label ends in label_end,
// found among the items the menu on the screen shows, then chosen with Down and Return. Its place
// is never counted from anything but that menu: programs come and go while the menu is open.
inline ::testing::AssertionResult choose_shown_item(const std::string& label_end) {
  if (!wait_popup_menus(2)) return ::testing::AssertionFailure() << "the submenu did not open";
  std::optional<int> place;
  if (!wait_until([&] { return (place = platform::gui::testing::ShownItemPlace(label_end)).has_value(); }, kShowLimit))
    return ::testing::AssertionFailure() << "no menu on the screen shows an item ending in \"" << label_end << "\"";
  repeat_key("Down", *place);
  keys("Return");
  return ::testing::AssertionSuccess();
}

// The shell's file or folder chooser titled like chooser_title: the path typed into its location
// field once it is on the screen, then its accept button by its mnemonic (accept: alt+o for
// "_Open", alt+s for "_Save" and "_Select"). The chooser is modal and takes every key from its
// showing on, wherever the keyboard focus lies; but it settles its view (recent files, the
// folder, the location field) for a while after that, and keys typed meanwhile may land in a
// field it then replaces. So the path is typed again, whole, while the chooser stays open. The
// keys are harmless where a chooser that was only slow to close passes them on: the mnemonic
// means nothing to the main window, where Return would close the program.
inline ::testing::AssertionResult choose_path(const std::string& path, const std::string& chooser_title,
                                              const std::string& accept) {
  const auto open = [&] { return window_shown(chooser_title); };
  if (!wait_until(open, kShowLimit)) return ::testing::AssertionFailure() << "no chooser " << chooser_title;
  std::this_thread::sleep_for(1s);
  const auto end = std::chrono::steady_clock::now() + kShowLimit;
  do {
    keys("ctrl+l ctrl+a BackSpace");
    sh("xdotool type --delay 10 '" + path + "'");
    std::this_thread::sleep_for(300ms);
    keys(accept);
    if (wait_until([&] { return !open(); }, 5s)) return ::testing::AssertionSuccess();
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the chooser " << chooser_title << " stays open";
}

struct Rgb {
  int r, g, b;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// One screenshot of the whole screen, for several samples of the same moment.
class Screenshot {
 public:
  explicit Screenshot(const std::string& scratch_ppm) {
    sh("import -window root -depth 8 'ppm:" + scratch_ppm + "'");
    std::ifstream in(scratch_ppm, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> width_ >> height_ >> max;
    in.get();
    if (magic != "P6" || max != 255 || width_ <= 0 || height_ <= 0) {
      width_ = height_ = 0;
      return;
    }
    pixels_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    if (!in.read(reinterpret_cast<char*>(pixels_.data()), static_cast<std::streamsize>(pixels_.size()))) {
      width_ = height_ = 0;
      pixels_.clear();
    }
  }
  bool valid() const { return width_ > 0; }
  // (-1, -1, -1) outside the screen.
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {-1, -1, -1};
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> pixels_;
};

// The program under test; killed when it outlives the test. It keeps the test's environment, the
// leak check included: a leak at its exit fails the test.
class Viewer {
 public:
  // Everything the child needs is made before the fork: between fork and exec it may not allocate,
  // since another thread of the test could hold an allocator lock then.
  Viewer(const std::string& program, const std::string& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VORN_DEBUG_OUTPUT=", 18) != 0) env.emplace_back(*e);
    }
    // The program's debugger output joins its log, for the failure messages.
    env.emplace_back("VORN_DEBUG_OUTPUT=stderr");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* const argv[] = {path.data(), nullptr};
    const std::string log_path = folder + "/viewer.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~Viewer() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or -1 when it had to be killed.
  int wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Where a window lies on the screen, as xdotool reports it.
inline Rect window_geometry(const std::string& id) {
  Rect r;
  std::istringstream in(sh("xdotool getwindowgeometry --shell " + id));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int v = std::atoi(line.c_str() + eq + 1);
    const std::string key = line.substr(0, eq);
    if (key == "X") r.x = v;
    if (key == "Y") r.y = v;
    if (key == "WIDTH") r.w = v;
    if (key == "HEIGHT") r.h = v;
  }
  return r;
}

class ViewerOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrivateXServer::running()) << "Xvfb did not start";
    if (sh("which xdotool").empty() || sh("which import").empty()) GTEST_SKIP() << "xdotool or import missing";
  }

  std::string window_id() { return sh("xdotool search --name '^PixelScope'"); }
  // The main window on the screen with its first title: mapped, so clicks and keys reach it
  // (the window is titled before it is shown).
  ::testing::AssertionResult wait_window() {
    if (!wait_until([&] { return window_shown("^PixelScope$"); }, kShowLimit))
      return ::testing::AssertionFailure() << "no window";
    return ::testing::AssertionSuccess();
  }
  std::string title() { return sh("xdotool getwindowname " + window_id()); }
  Rect geometry() { return geometry_of(window_id()); }
  Rect geometry_of(const std::string& id) { return window_geometry(id); }
  bool wait_title(const std::string& want) {
    return wait_until([&] { return title() == want; }, kShowLimit);
  }
  // The pixel at a screen point, from a screenshot of the whole screen.
  Rgb pixel(int x, int y) {
    const std::string out = sh("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                               " -depth 8 txt:-");
    int r = -1, g = -1, b = -1;
    const auto paren = out.find("(", out.find('\n'));
    if (paren != std::string::npos) std::sscanf(out.c_str() + paren, "(%d,%d,%d", &r, &g, &b);
    return {r, g, b};
  }
  Rgb left() {
    const Rect r = geometry();
    return pixel(r.x + r.w / 4, r.y + r.h / 2);
  }
  Rgb right() {
    const Rect r = geometry();
    return pixel(r.x + 3 * r.w / 4, r.y + r.h / 2);
  }
  // Waits for the left and right halves of the window to look as named, seen in one screenshot.
  // The window is looked up on every try: one lookup that fails under load costs only that try.
  ::testing::AssertionResult shows_halves(bool (*is_left)(Rgb), const char* left_name, bool (*is_right)(Rgb),
                                          const char* right_name) {
    Rgb l{}, rt{};
    const bool shown = wait_until(
        [&] {
          const Rect r = geometry();
          const Screenshot screen(dir / "halves.ppm");
          l = screen.at(r.x + r.w / 4, r.y + r.h / 2);
          rt = screen.at(r.x + 3 * r.w / 4, r.y + r.h / 2);
          return is_left(l) && is_right(rt);
        },
        kShowLimit);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << left_name << " left and " << right_name << " right expected, got (" << l.r
                                         << "," << l.g << "," << l.b << ") and (" << rt.r << "," << rt.g << "," << rt.b
                                         << ")";
  }
  // Right click in the window, once the menu of a step before is down, then, once the new menu is
  // on the screen, the keys that walk it.
  void menu(int downs, const std::string& then = "Return") {
    ASSERT_TRUE(wait_popup_menus_gone()) << "an earlier menu stays open";
    const Rect r = geometry();
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + " click 3");
    ASSERT_TRUE(wait_popup_menus(1)) << "the context menu did not open";
    repeat_key("Down", downs);
    keys(then);
  }
  void choose_file(const std::string& path, const std::string& chooser_title = "^Open") {
    ASSERT_TRUE(choose_path(path, chooser_title, chooser_title == "^Open" ? "alt+o" : "alt+s"));
  }
  // Index of a format in the description dialog's list: the built-in pipelines in registry
  // order (rgb, planar YUV, packed YUV, nv12, gray), each base name with its 10-bit forms.
  static int format_index(const char* wanted) {
    int index = 0;
    for (const char* base : {"bgra32", "rgba32", "bgr24", "rgb24", "yuv444", "yuv422", "yuv420", "yuv411", "yuv",
                             "yuva", "yuyv", "uyvy", "nv12", "gray8"})
      for (const char* suffix : {"", "_10", "_10LE"}) {
        const std::string name = std::string(base) + suffix;
        if (!pixel_format_from_name(name)) continue;
        if (name == wanted) return index;
        ++index;
      }
    return -1;
  }
  void click(int x, int y) { sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
  // Fills the description dialog: width, height, format, address 0, default pitches; then Ok. Fields are
  // reached by their places in the dialog template.
  void describe(int width, int height, const char* format, const std::string& address0) {
    std::string id;
    ASSERT_TRUE(wait_until([&] { return !(id = sh("xdotool search --onlyvisible --name '^Dialog$'")).empty(); }, kShowLimit));
    std::this_thread::sleep_for(500ms);
    const Rect d = geometry_of(id);
    // The front scales dialog units to its font and controls: the window's size tells how.
    ASSERT_GT(d.w, 0);
    const double unit_x = static_cast<double>(d.w) / kTexInfoLayout.width;
    const double unit_y = static_cast<double>(d.h) / kTexInfoLayout.height;
    const auto at = [&](int dlu_x, int dlu_y) {
      click(d.x + static_cast<int>(dlu_x * unit_x), d.y + static_cast<int>(dlu_y * unit_y));
      std::this_thread::sleep_for(150ms);
    };
    const auto fill = [&](int dlu_x, int dlu_y, const std::string& text) {
      at(dlu_x, dlu_y);
      keys("ctrl+a BackSpace");
      if (!text.empty()) sh("xdotool type --delay 20 '" + text + "'");
    };
    fill(80, 13, std::to_string(width));
    fill(158, 13, std::to_string(height));
    keys("Tab Home");  // the format list follows the height
    repeat_key("Down", format_index(format));
    fill(119, 31, address0);
    at(154, 108);  // Clear Pitch: the pitches of the earlier image do not fit this one
    at(258, 108);  // Ok
  }

  fixture::TempDir dir;
};

inline bool is_red(Rgb c) { return c.r > 150 && c.g < 90 && c.b < 90; }
inline bool is_green(Rgb c) { return c.g > 150 && c.r < 90 && c.b < 90; }
inline int brightness(Rgb c) { return c.r + c.g + c.b; }

inline ::testing::AssertionResult looks(bool ok, Rgb c, const char* what) {
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " expected, got (" << c.r << "," << c.g << "," << c.b << ")";
}

}  // namespace viewer_on_x
