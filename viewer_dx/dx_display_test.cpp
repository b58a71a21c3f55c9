// VornViewerDx under X as a user drives it: started from another folder, an image chosen
// through LoadFromImage, a folder stepped with the arrows, a child process's memory read
// through the process submenu and saved with SaveToRawFile, Esc to close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "viewer/app/tests/gray_child.h"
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
  // Starts the program from another folder and waits for its window.
  void start(const std::string& folder, std::unique_ptr<Viewer>& viewer) {
    std::filesystem::create_directories(folder);
    viewer = std::make_unique<Viewer>(VORN_VIEWER_DX_PROGRAM, folder, "detect_leaks=0");
    // On the screen, so clicks and keys reach it: the window exists before it is shown.
    ASSERT_TRUE(wait_until([&] { return window_shown("^Dialog$"); }, kShowLimit)) << "no window";
    window_ = main_window();
    EXPECT_TRUE(sh("xdotool search --onlyvisible --name '^Direct3D'").empty()) << "the set-up failed";
  }
  Rect geometry() { return geometry_of(window_); }
  Rect geometry_of(const std::string& id) { return window_geometry(id); }
  // The colour at a fraction of the window's client area.
  Rgb at(double fx, double fy) {
    const Rect r = geometry();
    Screenshot shot(dir / "screen.ppm");
    return shot.at(r.x + static_cast<int>(fx * r.w), r.y + static_cast<int>(fy * r.h));
  }
  // Right click in the window; keys then walk the popup menu once it is on the screen.
  void open_menu() {
    const Rect r = geometry();
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + " click 3");
    ASSERT_TRUE(wait_popup_menus(1)) << "the context menu did not open";
  }
  void menu(int downs) {
    open_menu();
    repeat_key("Down", downs);
    keys("Return");
  }

  // The description dialog (titled like the main window): its fields are reached by their
  // places in the template, scaled by the dialog's size on the screen.
  void describe_gray(int width, int height, const std::string& address) {
    std::string id;
    ASSERT_TRUE(wait_until(
        [&] {
          std::istringstream in(sh("xdotool search --onlyvisible --name '^Dialog$'"));
          std::string w;
          while (in >> w)
            if (w != window_) id = w;
          return !id.empty();
        },
        kShowLimit))
        << "no description dialog";
    std::this_thread::sleep_for(500ms);
    const Rect d = geometry_of(id);
    ASSERT_GT(d.w, 0);
    const auto t = vorn_dx_tex_info_size;
    const auto at = [&](int dlu_x, int dlu_y) {
      sh("xdotool mousemove " + std::to_string(d.x + dlu_x * d.w / t[0]) + " " +
         std::to_string(d.y + dlu_y * d.h / t[1]) + " click 1");
      std::this_thread::sleep_for(150ms);
    };
    const auto fill = [&](int dlu_x, int dlu_y, const std::string& text) {
      at(dlu_x, dlu_y);
      keys("ctrl+a BackSpace");
      sh("xdotool type --delay 20 '" + text + "'");
    };
    fill(80, 14, std::to_string(width));
    fill(200, 14, std::to_string(height));
    keys("Tab Home");  // the format combo follows the height
    repeat_key("Down", 12);  // gray8, the last of the thirteen
    fill(105, 52, address);
    fill(217, 52, std::to_string(width));
    at(155, 153);  // Ok
  }

  // The template's size in dialog units (tex_info_template: 260 x 170).
  static constexpr int vorn_dx_tex_info_size[2] = {260, 170};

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
  std::unique_ptr<Viewer> viewer;
  ASSERT_NO_FATAL_FAILURE(start(elsewhere, viewer));

  menu(8);  // LoadFromImage (the greyed LoadFromFile is skipped)
  ASSERT_TRUE(choose_path(png, "^Open", "alt+o"));
  EXPECT_TRUE(wait_until([&] { return near(at(0.25, 0.25), 20, 220, 30); }, kShowLimit)) << "top left not green";
  EXPECT_TRUE(near(at(0.75, 0.25), 220, 30, 20)) << "top right not red";
  EXPECT_TRUE(near(at(0.5, 0.75), 20, 20, 220)) << "bottom not blue";

  menu(7);  // LoadFromFolder
  ASSERT_TRUE(choose_path(folder, "^LoadFromFolder", "alt+s"));
  Rgb first{};
  ASSERT_TRUE(wait_until(
      [&] {
        first = at(0.5, 0.5);
        return near(first, 200, 200, 20) || near(first, 20, 200, 200);
      },
      kShowLimit))
      << "no folder frame";
  keys("Right");
  EXPECT_TRUE(wait_until([&] { const Rgb c = at(0.5, 0.5); return !near(c, first.r, first.g, first.b); }, kShowLimit))
      << "Right did not step";
  keys("Right");  // two frames: wraps back to the first
  EXPECT_TRUE(wait_until([&] { return near(at(0.5, 0.5), first.r, first.g, first.b); }, kShowLimit)) << "no wrap";

  keys("Escape");
  EXPECT_EQ(viewer->wait_exit(kShowLimit), 0);
}

TEST_F(DxOnX, ReadsAChildProcessThroughTheProcessSubmenuAndSavesItsBytesAsARawFile) {
  const std::string elsewhere = dir / "cwd";
  std::unique_ptr<Viewer> viewer;
  ASSERT_NO_FATAL_FAILURE(start(elsewhere, viewer));

  GrayChild child;
  ASSERT_GT(child.pid(), 0);
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(child.address()));
  // The child's entry is found where the list puts it right before the keys walk there. Other
  // programs come and go meanwhile: a choice that names another process (whose read fails with
  // a message naming it, as only the child holds the plane) is dismissed and made again.
  const std::string child_message = "^Reading from Process\\[" + std::to_string(child.pid()) + "\\]";
  const auto drawn = [&] {
    Screenshot shot(dir / "screen.ppm");
    const Rect r = geometry();
    const Rgb dark = shot.at(r.x + r.w / 4, r.y + r.h / 2), bright = shot.at(r.x + 3 * r.w / 4, r.y + r.h / 2);
    return near(dark, 30, 30, 30) && near(bright, 220, 220, 220);
  };
  bool read = false;
  for (int attempt = 0; attempt < 5 && !read; ++attempt) {
    open_menu();
    repeat_key("Down", 6);  // LoadFromProcess (the greyed LoadFromFile is skipped)
    const int index = child.listed_index();
    ASSERT_GE(index, 0);
    keys("Right");
    if (!wait_popup_menus(2)) ADD_FAILURE() << "the process submenu did not open";
    repeat_key("Down", index);
    keys("Return");
    describe_gray(GrayChild::kWidth, GrayChild::kHeight, address);
    bool other = false;
    read = wait_until(
               [&] {
                 if (!sh("xdotool search --onlyvisible --name '^Reading from Process'").empty()) {
                   EXPECT_TRUE(sh("xdotool search --onlyvisible --name '" + child_message + "'").empty())
                       << "the child's memory could not be read";
                   keys("Return");
                   other = true;
                   return true;
                 }
                 return drawn();
               },
               kShowLimit) &&
           !other;
    if (other)
      wait_until([&] { return sh("xdotool search --onlyvisible --name '^Reading from Process'").empty(); }, kShowLimit);
  }
  ASSERT_TRUE(read) << "the child's plane was not drawn";

  // SaveToRawFile, into the chooser's first folder (the viewer's own): a short name, and the file
  // found by what it holds.
  const std::vector<uint8_t> want = GrayChild::bytes();
  const auto saved_file = [&]() -> std::string {
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
      if (entry.is_regular_file() && entry.path().filename() != "viewer.log" && entry.file_size() == want.size())
        return entry.path();
    return "";
  };
  menu(10);  // SaveToRawFile
  ASSERT_TRUE(choose_path("saved", "^Save As", "alt+s"));
  std::string raw;
  ASSERT_TRUE(wait_until([&] { return !(raw = saved_file()).empty(); }, kShowLimit))
      << "no file of " << want.size() << " bytes";
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(got == want) << "the saved bytes differ from the child's";

  keys("Escape");
  EXPECT_EQ(viewer->wait_exit(kShowLimit), 0) << std::ifstream(elsewhere + "/viewer.log").rdbuf();
}

}  // namespace
