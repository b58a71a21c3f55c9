// VornViewer as a user drives it under X: started from another folder, a PNG opened, a raw
// NV12 file described in the dialog, a child process's memory read through the process
// submenu, a flip toggled, closed with Escape. Pictures are checked by sampled pixels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pixel_format.h"
#include "platform/gui/testing/private_x_server.h"
#include "platform/process/process_list.h"
#include "viewer/dialog/tex_info_resource.h"
#include "test_images.h"

namespace {

using namespace std::chrono_literals;
using platform::gui::testing::PrivateXServer;

// Pointer, keyboard and screenshots of this program are not shared with parallel tests.
const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

// Output of a shell command, bounded in time.
std::string sh(const std::string& command) {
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

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

void keys(const std::string& list) { sh("xdotool key --delay 30 " + list); }
void repeat_key(const std::string& key, int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += key + " ";
  if (n > 0) keys(list);
}

struct Rgb {
  int r, g, b;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The program under test; killed when it outlives the test.
class Viewer {
 public:
  Viewer(const std::string& program, const std::string& folder, const std::string& lsan_options) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::setenv("LSAN_OPTIONS", lsan_options.c_str(), 1);
      const int log = ::open((folder + "/viewer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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

// A process holding a 64 x 48 gray plane: dark left half, bright right half.
class GrayChild {
 public:
  static constexpr int kWidth = 64, kHeight = 48;
  GrayChild() {
    void* p = ::mmap(nullptr, kWidth * kHeight, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto* bytes = static_cast<uint8_t*>(p);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) bytes[y * kWidth + x] = x < kWidth / 2 ? 30 : 220;
    address_ = reinterpret_cast<uint64_t>(p);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      // The viewer is no ancestor of this child: let it read where ptrace is restricted.
      ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
      ::alarm(120);
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
  }
  ~GrayChild() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  uint64_t address() const { return address_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  uint64_t address_ = 0;
};

class ViewerOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrivateXServer::running()) << "Xvfb did not start";
    if (sh("which xdotool").empty() || sh("which import").empty()) GTEST_SKIP() << "xdotool or import missing";
    // Toolkit caches that live until exit are not ours to report.
    const std::string merged = dir / "lsan.supp";
    std::ofstream(merged) << std::ifstream(VORN_PROJECT_LSAN_SUPP).rdbuf() << "\n"
                          << std::ifstream(APP_DISPLAY_LSAN_SUPP).rdbuf();
    lsan_options = "suppressions=" + merged + ":print_suppressions=0";
  }

  std::string window_id() { return sh("xdotool search --name '^PixelScope'"); }
  std::string title() { return sh("xdotool getwindowname " + window_id()); }
  Rect geometry() { return geometry_of(window_id()); }
  Rect geometry_of(const std::string& id) {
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
  bool wait_title(const std::string& want) {
    return wait_until([&] { return title() == want; }, 20s);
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
  // Right click in the window, then the keys that walk the menu.
  void menu(int downs, const std::string& then = "Return") {
    const Rect r = geometry();
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + " click 3");
    std::this_thread::sleep_for(500ms);
    repeat_key("Down", downs);
    keys(then);
  }
  // The shell's file chooser: type the path into its location field.
  void choose_file(const std::string& path) {
    std::this_thread::sleep_for(1000ms);
    keys("ctrl+l");
    sh("xdotool type --delay 10 '" + path + "'");
    std::this_thread::sleep_for(300ms);
    keys("Return");
    std::this_thread::sleep_for(300ms);
    // The location field may have taken the first Return for its completion.
    if (!sh("xdotool search --onlyvisible --name '^Open'").empty()) keys("Return");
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
    ASSERT_TRUE(wait_until([&] { return !(id = sh("xdotool search --onlyvisible --name '^Dialog$'")).empty(); }, 20s));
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
  std::string lsan_options;
};

bool is_red(Rgb c) { return c.r > 150 && c.g < 90 && c.b < 90; }
bool is_green(Rgb c) { return c.g > 150 && c.r < 90 && c.b < 90; }
int brightness(Rgb c) { return c.r + c.g + c.b; }

::testing::AssertionResult looks(bool ok, Rgb c, const char* what) {
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " expected, got (" << c.r << "," << c.g << "," << c.b << ")";
}

TEST_F(ViewerOnX, OpensImagesRawFilesAndProcessMemoryThenClosesWithEscape) {
  const std::string png = dir / "halves.png";
  // Green left half, red right half.
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(220,30,20)' -fill 'rgb(20,220,30)' -draw 'rectangle 0,0 31,47' '" +
                         png + "'").c_str()),
            0);
  // 64 x 48 NV12: red left half, green right half.
  {
    std::ofstream raw(dir / "frame.nv12", std::ios::binary);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) raw.put(static_cast<char>(x < 32 ? 81 : 145));
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 64; x += 2) {
        raw.put(static_cast<char>(x < 32 ? 90 : 54));
        raw.put(static_cast<char>(x < 32 ? 240 : 34));
      }
  }
  const std::string elsewhere = dir / "cwd";
  std::filesystem::create_directories(elsewhere);

  Viewer viewer(VORN_VIEWER_PROGRAM, elsewhere, lsan_options);
  ASSERT_TRUE(wait_until([&] { return !window_id().empty(); }, 30s)) << "no window";
  ASSERT_TRUE(wait_title("PixelScope"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(brightness(left()), 0) << "nothing loaded: black";

  // LoadFromImage, the tenth item.
  menu(10);
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(looks(is_green(left()), left(), "green"));
  EXPECT_TRUE(looks(is_red(right()), right(), "red"));

  // LoadFromFile, the seventh item, described as 64 x 48 nv12 from offset 0.
  const std::string raw = dir / "frame.nv12";
  menu(7);
  choose_file(raw);
  describe(64, 48, "nv12", "");
  ASSERT_TRUE(wait_title("PixelScope-[" + raw + "]")) << title();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(looks(is_red(left()), left(), "red"));
  EXPECT_TRUE(looks(is_green(right()), right(), "green"));

  // HorizontalFlip, the second item: the halves change sides.
  menu(2);
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(looks(is_green(left()), left(), "green"));
  EXPECT_TRUE(looks(is_red(right()), right(), "red"));
  menu(2);
  std::this_thread::sleep_for(800ms);

  // LoadFromProcess, the eighth item: the child's entry, found where the list puts it. Other
  // programs come and go meanwhile, so a choice that names another process (which the viewer
  // reports and does not read) is dismissed and made again.
  GrayChild child;
  ASSERT_GT(child.pid(), 0);
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(child.address()));
  const std::string child_title = "PixelScope-[pid:" + std::to_string(child.pid()) + "]";
  bool read = false;
  for (int attempt = 0; attempt < 5 && !read; ++attempt) {
    menu(8, "Right");
    std::vector<platform::ProcessEntry> listed;
    platform::EnumUserProcesses(listed);
    int index = -1;
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i].process_id == static_cast<uint32_t>(child.pid())) index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    std::this_thread::sleep_for(300ms);
    repeat_key("Down", index);
    keys("Return");
    describe(GrayChild::kWidth, GrayChild::kHeight, "gray8", address);
    read = wait_until(
        [&] {
          if (!sh("xdotool search --onlyvisible --name '^Reading from Process'").empty()) {
            keys("Return");
            return true;
          }
          return title() == child_title;
        },
        20s) &&
           title() == child_title;
  }
  ASSERT_TRUE(read) << title();
  std::this_thread::sleep_for(500ms);
  const Rgb dark = left(), bright = right();
  EXPECT_LT(brightness(dark), 150) << dark.r << "," << dark.g << "," << dark.b;
  EXPECT_GT(brightness(bright), 450) << bright.r << "," << bright.g << "," << bright.b;

  // Escape closes; the program ends with 0 and nothing of it is left.
  const Rect r = geometry();
  sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
  keys("Escape");
  const int code = viewer.wait_exit(30s);
  EXPECT_EQ(code, 0) << std::ifstream(elsewhere + "/viewer.log").rdbuf();
  EXPECT_EQ(::kill(viewer.pid(), 0), -1);
  EXPECT_TRUE(sh("xdotool search --name '^PixelScope'").empty());
}

}  // namespace
