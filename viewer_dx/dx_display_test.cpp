// VornViewerDx under X as a user drives it: started from another folder, an image chosen
// through LoadFromImage, a folder stepped with the arrows, Esc to close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewer/app/tests/viewer_on_x.h"

namespace {

using namespace viewer_on_x;

class DxOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrivateXServer::running()) << "Xvfb did not start";
    if (sh("which xdotool").empty() || sh("which import").empty()) GTEST_SKIP() << "xdotool or import missing";
  }
  std::string main_window() { return sh("xdotool search --name '^Dialog$' | head -n1"); }
  Rect geometry() {
    Rect r;
    std::istringstream in(sh("xdotool getwindowgeometry --shell " + window_));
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
  // The colour at a fraction of the window's client area.
  Rgb at(double fx, double fy) {
    const Rect r = geometry();
    Screenshot shot(dir / "screen.ppm");
    return shot.at(r.x + static_cast<int>(fx * r.w), r.y + static_cast<int>(fy * r.h));
  }
  // Right click in the window until the popup menu is on the screen (keys sent before it is
  // would be lost).
  void open_menu() {
    const Rect r = geometry();
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string before = sh("xdotool search --onlyvisible --name '' | sort");
      sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + " click 3");
      if (wait_until([&] { return sh("xdotool search --onlyvisible --name '' | sort").size() > before.size(); }, 3s)) {
        std::this_thread::sleep_for(300ms);
        return;
      }
    }
    ADD_FAILURE() << "the context menu did not open";
  }
  void menu(int downs) {
    open_menu();
    repeat_key("Down", downs);
    keys("Return");
  }
  // Types the path into the chooser once it is on the screen.
  void choose(const std::string& path, const std::string& chooser_title) {
    const auto shown = [&] { return !sh("xdotool search --onlyvisible --name '" + chooser_title + "'").empty(); };
    if (!wait_until(shown, 15s)) ADD_FAILURE() << "no chooser " << chooser_title;
    std::this_thread::sleep_for(700ms);
    keys("ctrl+l ctrl+a BackSpace");
    sh("xdotool type --delay 10 '" + path + "'");
    std::this_thread::sleep_for(300ms);
    keys("Return");
    std::this_thread::sleep_for(500ms);
    // The location field may have taken the first Return for its completion.
    if (shown()) keys("Return");
  }

  fixture::TempDir dir;
  std::string window_;
};

bool near(Rgb c, int r, int g, int b) { return std::abs(c.r - r) < 12 && std::abs(c.g - g) < 12 && std::abs(c.b - b) < 12; }

TEST_F(DxOnX, ShowsAnImageUprightStepsThroughAFolderAndClosesWithEscape) {
  const std::string png = dir / "quarters.png";
  // Top left green, top right red, bottom half blue.
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(20,20,220)' -fill 'rgb(20,220,30)' -draw 'rectangle 0,0 31,23' "
                         "-fill 'rgb(220,30,20)' -draw 'rectangle 32,0 63,23' '" + png + "'").c_str()),
            0);
  const std::string folder = dir / "folder";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(std::system(("convert -size 40x30 xc:'rgb(200,200,20)' '" + folder + "/a.png'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 40x30 xc:'rgb(20,200,200)' '" + folder + "/b.png'").c_str()), 0);
  const std::string elsewhere = dir / "cwd";
  std::filesystem::create_directories(elsewhere);

  Viewer viewer(VORN_VIEWER_DX_PROGRAM, elsewhere, "detect_leaks=0");
  ASSERT_TRUE(wait_until([&] { return !(window_ = main_window()).empty(); }, 30s)) << "no window";
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(sh("xdotool search --onlyvisible --name '^Direct3D'").empty()) << "the set-up failed";

  menu(8);  // LoadFromImage (the greyed LoadFromFile is skipped)
  choose(png, "^Open");
  EXPECT_TRUE(wait_until([&] { return near(at(0.25, 0.25), 20, 220, 30); }, 10s)) << "top left not green";
  EXPECT_TRUE(near(at(0.75, 0.25), 220, 30, 20)) << "top right not red";
  EXPECT_TRUE(near(at(0.5, 0.75), 20, 20, 220)) << "bottom not blue";

  menu(7);  // LoadFromFolder
  choose(folder, "^LoadFromFolder");
  Rgb first{};
  ASSERT_TRUE(wait_until(
      [&] {
        first = at(0.5, 0.5);
        return near(first, 200, 200, 20) || near(first, 20, 200, 200);
      },
      10s))
      << "no folder frame";
  keys("Right");
  EXPECT_TRUE(wait_until([&] { const Rgb c = at(0.5, 0.5); return !near(c, first.r, first.g, first.b); }, 10s))
      << "Right did not step";
  keys("Right");  // two frames: wraps back to the first
  EXPECT_TRUE(wait_until([&] { return near(at(0.5, 0.5), first.r, first.g, first.b); }, 10s)) << "no wrap";

  keys("Escape");
  EXPECT_EQ(viewer.wait_exit(20s), 0);
}

}  // namespace
