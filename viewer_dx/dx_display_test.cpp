// VornViewerDx under X as a user drives it: started from another folder, an image chosen
// through LoadFromImage, a folder stepped with the arrows, a child process's memory read
// through the process submenu and saved with SaveToRawFile, Esc to close.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d11/testing/effect_variants.h"
#include "viewer/app/tests/gray_child.h"
#include "viewer/app/tests/viewer_on_x.h"

namespace {

using namespace viewer_on_x;

bool near(Rgb c, int r, int g, int b) { return std::abs(c.r - r) < 12 && std::abs(c.g - g) < 12 && std::abs(c.b - b) < 12; }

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
    viewer = std::make_unique<Viewer>(VORN_VIEWER_DX_PROGRAM, folder);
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
  // Right click in the window once the menu of a step before is down; keys then walk the new
  // popup menu once it is on the screen.
  void open_menu() {
    ASSERT_TRUE(wait_popup_menus_gone()) << "an earlier menu stays open";
    const Rect r = geometry();
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + " click 3");
    ASSERT_TRUE(wait_popup_menus(1)) << "the context menu did not open";
  }
  void menu(int downs) {
    open_menu();
    repeat_key("Down", downs);
    keys("Return");
  }
  // LoadFromFolder of a folder whose frames are (200,200,20) and (20,200,200); first is the
  // colour of the frame shown.
  void open_folder(const std::string& folder, Rgb& first) {
    menu(7);  // LoadFromFolder
    ASSERT_TRUE(choose_path(folder, "^LoadFromFolder", "alt+s"));
    ASSERT_TRUE(wait_until(
        [&] {
          first = at(0.5, 0.5);
          return near(first, 200, 200, 20) || near(first, 20, 200, 200);
        },
        kShowLimit))
        << "no folder frame";
  }

  // The description dialog (titled like the main window): its fields are reached by their
  // places in the template, scaled by the dialog's size on the screen.
  // The description dialog once it is on the screen, with the pointer over it: keys go where
  // the pointer is (there is no window manager to give it the focus).
  std::string description_dialog() {
    std::string id;
    const bool shown = wait_until(
        [&] {
          std::istringstream in(sh("xdotool search --onlyvisible --name '^Dialog$'"));
          std::string w;
          while (in >> w)
            if (w != window_) id = w;
          return !id.empty() && geometry_of(id).w > 0;
        },
        kShowLimit);
    if (!shown) return {};
    point_into(id);
    return id;
  }
  void point_into(const std::string& id) {
    const Rect r = geometry_of(id);
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
  }
  // A message box titled `caption` (a regular expression) once it is on the screen, or empty.
  std::string message_box(const std::string& caption, std::chrono::milliseconds limit = kShowLimit) {
    std::string id;
    wait_until([&] { return !(id = sh("xdotool search --onlyvisible --name '" + caption + "' | head -n1")).empty(); },
               limit);
    return id;
  }
  // Closes the box with Enter, pointing into it first, until it is gone.
  bool dismiss(const std::string& caption) {
    return wait_until(
        [&] {
          const std::string box = sh("xdotool search --onlyvisible --name '" + caption + "' | head -n1");
          if (box.empty()) return true;
          point_into(box);
          keys("Return");
          return false;
        },
        kShowLimit);
  }
  // Opens the process submenu and chooses the child's entry, found there by its label.
  void choose_process(const GrayChild& child) {
    open_menu();
    repeat_key("Down", 6);  // LoadFromProcess (the greyed LoadFromFile is skipped)
    keys("Right");
    ASSERT_TRUE(choose_shown_item(child.menu_label_end()));
  }

  void describe_gray(int width, int height, const std::string& address) {
    const std::string id = description_dialog();
    ASSERT_FALSE(id.empty()) << "no description dialog";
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

  // Width and height typed, the rest left as it is, then Ok.
  void describe_size(const std::string& width, const std::string& height) {
    const std::string id = description_dialog();
    ASSERT_FALSE(id.empty()) << "no description dialog";
    std::this_thread::sleep_for(500ms);
    const Rect d = geometry_of(id);
    const auto t = vorn_dx_tex_info_size;
    const auto at = [&](int dlu_x, int dlu_y) {
      sh("xdotool mousemove " + std::to_string(d.x + dlu_x * d.w / t[0]) + " " +
         std::to_string(d.y + dlu_y * d.h / t[1]) + " click 1");
      std::this_thread::sleep_for(150ms);
    };
    at(80, 14);
    keys("ctrl+a BackSpace");
    sh("xdotool type --delay 20 '" + width + "'");
    at(200, 14);
    keys("ctrl+a BackSpace");
    sh("xdotool type --delay 20 '" + height + "'");
    at(155, 153);  // Ok
  }

  // The template's size in dialog units (tex_info_template: 260 x 170).
  static constexpr int vorn_dx_tex_info_size[2] = {260, 170};

  fixture::TempDir dir;
  std::string window_;
};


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

  Rgb first{};
  ASSERT_NO_FATAL_FAILURE(open_folder(folder, first));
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
  // A read that fails names the process in its message box; only the child holds the plane.
  const auto refused = [] { return window_shown("^Reading from Process"); };
  const auto drawn = [&] {
    Screenshot shot(dir / "screen.ppm");
    const Rect r = geometry();
    const Rgb dark = shot.at(r.x + r.w / 4, r.y + r.h / 2), bright = shot.at(r.x + 3 * r.w / 4, r.y + r.h / 2);
    return near(dark, 30, 30, 30) && near(bright, 220, 220, 220);
  };
  ASSERT_NO_FATAL_FAILURE(choose_process(child));
  describe_gray(GrayChild::kWidth, GrayChild::kHeight, address);
  ASSERT_TRUE(wait_until([&] { return refused() || drawn(); }, kShowLimit)) << "the child's plane was not drawn";
  ASSERT_FALSE(refused()) << "the child's memory could not be read";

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

// The program beside an effect file and an effect compiler of our choosing: bin/ holds links to
// the built program and the compiler, and Effects.fx, which it reads from its own folder.
std::string program_with_effect(const std::filesystem::path& root, const std::string& effect_file,
                                const std::string& compiler) {
  namespace fs = std::filesystem;
  const fs::path program(VORN_VIEWER_DX_PROGRAM);
  fs::create_directories(root / "bin");
  const auto link = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to);
  };
  const fs::path to = root / "bin" / program.filename();
  link(program, to);
  link(compiler, root / "bin" / "vorn_effect_compiler");
  fs::copy_file(effect_file, root / "bin" / "Effects.fx");
  return to.string();
}

// Peak resident memory of a process in MB, -1 when it cannot be read.
long peak_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct HostileStart {
  const char* effect;       // a file of hostile_effects/, or nullptr for the shipped one
  const char* standin;      // how the stand-in compiler misbehaves, or nullptr for the real compiler
  const char* box;          // what the "Direct3D" box says, or nullptr when the effect compiles
  const char* global = nullptr;  // the shipped one with a global added: "unused" or "read"
};

void PrintTo(const HostileStart& start, std::ostream* out) {
  *out << (start.effect ? start.effect : "Effects.fx") << (start.global ? std::string(" with a global ") + start.global : "")
       << " through " << (start.standin ? start.standin : "the compiler");
}

// The effect file a start takes: a fixture, the shipped one, or the shipped one with a global
// added (written into `dir`).
std::string effect_of(const HostileStart& start, const std::filesystem::path& dir) {
  if (start.effect) return std::string(VORN_HOSTILE_EFFECTS_DIR "/") + start.effect;
  if (!start.global) return VORN_VIEWER_DX_EFFECT;
  const std::string shipped = read_file(VORN_VIEWER_DX_EFFECT);
  const std::string path = (dir / "Effects.fx").string();
  std::ofstream(path, std::ios::binary) << (std::string(start.global) == "read" ? effect_variants::with_read_global(shipped)
                                                                                : effect_variants::with_unused_global(shipped));
  return path;
}

class DxHostileEffect : public DxOnX, public ::testing::WithParamInterface<HostileStart> {};

// Whatever the effect file holds and however its compiler ends, the program starts: with the
// "Direct3D" box naming the reason, or drawing; the menu then works up to Exit (or Esc closes it).
TEST_P(DxHostileEffect, GivesTheDirect3DBoxOrDrawsAndTheMenuStillWorksUpToExit) {
  const HostileStart start = GetParam();
  const std::string effect = effect_of(start, dir.path());
  const std::string program = program_with_effect(dir.path() / "tree", effect,
                                                  start.standin ? VORN_EFFECT_COMPILER_STANDIN : VORN_EFFECT_COMPILER);
  const std::string elsewhere = dir / "cwd";
  std::filesystem::create_directories(elsewhere);
  if (start.standin) ::setenv("VORN_EFFECT_STANDIN", start.standin, 1);
  Viewer viewer(program, elsewhere);
  ::unsetenv("VORN_EFFECT_STANDIN");
  const auto log = [&] { return read_file(elsewhere + "/viewer.log"); };
  if (!start.box) {
    ASSERT_TRUE(wait_until([&] { return window_shown("^Dialog$"); }, kShowLimit)) << "no window";
    window_ = main_window();
    EXPECT_TRUE(sh("xdotool search --onlyvisible --name '^Direct3D'").empty()) << "the set-up failed";
    keys("Escape");
    EXPECT_EQ(viewer.wait_exit(kShowLimit), 0) << log();
    return;
  }
  const std::string box = message_box("^Direct3D$");
  ASSERT_FALSE(box.empty()) << "no Direct3D box; exit " << viewer.wait_exit(1s) << "\n" << log();
  // The box's text, as the program wrote it to its debugger output.
  EXPECT_TRUE(wait_until([&] { return read_file(elsewhere + "/viewer.log").find(start.box) != std::string::npos; }, kShowLimit))
      << "the box does not say \"" << start.box << "\":\n" << log();
  const long peak = peak_mb(viewer.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 1024) << "MB at the peak";
  ASSERT_TRUE(dismiss("^Direct3D$")) << "the box stays";
  ASSERT_TRUE(wait_until([&] { return !(window_ = main_window()).empty(); }, kShowLimit)) << "no window";
  menu(11);  // Exit, the last item (the greyed LoadFromFile is skipped)
  EXPECT_EQ(viewer.wait_exit(kShowLimit), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DxHostileEffect,
    ::testing::Values(HostileStart{"macro-doubling.fx", nullptr, "the effect file "},
                      HostileStart{"calls-split-by-newlines-22-deep.fx", nullptr, "the effect file "},
                      HostileStart{"undef-inside-arguments.fx", nullptr, "'macro expansion' : unexpected '#' SCALE"},
                      HostileStart{"nesting-10000-deep.fx", nullptr, nullptr},
                      HostileStart{nullptr, "crash", "the compiler crashed (signal 11)"},
                      HostileStart{nullptr, "killed", "the compiler was killed (signal 9)"},
                      HostileStart{nullptr, "out-of-memory", "the effect file needed more than 1024 MiB to compile"},
                      HostileStart{nullptr, "stage-too-large", "the effect file's compiled stage is larger than 16 MiB"},
                      HostileStart{nullptr, nullptr, nullptr, "unused"}, HostileStart{nullptr, nullptr, nullptr, "read"},
                      HostileStart{"outputs-64.fx", nullptr, "too many fragment shader outputs"},
                      HostileStart{"varyings-200.fx", nullptr, "insufficient contiguous locations available"},
                      HostileStart{"samplers-128.fx", nullptr, "Too many fragment shader texture samplers"}),
    [](const ::testing::TestParamInfo<HostileStart>& info) {
      std::string name = info.param.standin  ? std::string("compiler_") + info.param.standin
                         : info.param.global ? std::string("global_") + info.param.global
                                             : info.param.effect;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// An effect whose two shaders the GL driver will not link (the varyings past its limit): the
// "Direct3D" box with the driver's reason at start, then Esc closes the program.
TEST_F(DxOnX, AnEffectTheDriverRefusesToLinkGivesTheBoxAndEscapeThenCloses) {
  const std::string program = program_with_effect(dir.path() / "tree", VORN_HOSTILE_EFFECTS_DIR "/varyings-200.fx",
                                                  VORN_EFFECT_COMPILER);
  const std::string elsewhere = dir / "cwd";
  std::filesystem::create_directories(elsewhere);
  Viewer viewer(program, elsewhere);
  const auto log = [&] { return read_file(elsewhere + "/viewer.log"); };
  ASSERT_FALSE(message_box("^Direct3D$").empty()) << "no Direct3D box; exit " << viewer.wait_exit(1s) << "\n" << log();
  EXPECT_TRUE(wait_until([&] { return log().find("the GL driver does not link") != std::string::npos; }, kShowLimit))
      << log();
  ASSERT_TRUE(dismiss("^Direct3D$")) << "the box stays";
  ASSERT_TRUE(wait_until([&] { return !(window_ = main_window()).empty(); }, kShowLimit)) << "no window";
  point_into(window_);
  keys("Escape");
  EXPECT_EQ(viewer.wait_exit(kShowLimit), 0) << log();
}

TEST_F(DxOnX, ASizePastTheLargestTextureOnTheProcessRoadIsRefusedAndTheProgramLivesOn) {
  const std::string elsewhere = dir / "cwd";
  std::unique_ptr<Viewer> viewer;
  ASSERT_NO_FATAL_FAILURE(start(elsewhere, viewer));
  GrayChild child;  // a process of ours in the list; nothing of it is read
  ASSERT_GT(child.pid(), 0);
  ASSERT_NO_FATAL_FAILURE(choose_process(child));
  describe_size("100000", "100000");
  const std::string box = message_box("^TextureInfo$");
  EXPECT_FALSE(box.empty()) << "no refusal; exit " << viewer->wait_exit(1s);
  if (!box.empty()) {
    EXPECT_TRUE(dismiss("^TextureInfo$")) << "the box stays";
  }

  keys("Escape");
  EXPECT_EQ(viewer->wait_exit(kShowLimit), 0) << std::ifstream(elsewhere + "/viewer.log").rdbuf();
}

TEST_F(DxOnX, LoadFromImageOfAPicturePastTheLargestTextureGivesTheBoxAndThePictureShownStays) {
  const std::string png = dir / "quarters.png";
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(20,20,220)' -fill 'rgb(20,220,30)' -draw 'rectangle 0,0 31,23' "
                         "-fill 'rgb(220,30,20)' -draw 'rectangle 32,0 63,23' '" + png + "'").c_str()),
            0);
  const std::string wide = dir / "wide.png";  // wider than the largest texture (16384), and than convert makes
  fixture::WriteImage(wide, 7, 20000, 64);
  const std::string elsewhere = dir / "cwd";
  std::unique_ptr<Viewer> viewer;
  ASSERT_NO_FATAL_FAILURE(start(elsewhere, viewer));
  const auto quarters_shown = [&] {
    return near(at(0.25, 0.25), 20, 220, 30) && near(at(0.75, 0.25), 220, 30, 20) && near(at(0.5, 0.75), 20, 20, 220);
  };
  menu(8);  // LoadFromImage
  ASSERT_TRUE(choose_path(png, "^Open", "alt+o"));
  ASSERT_TRUE(wait_until(quarters_shown, kShowLimit)) << "no picture";

  menu(8);
  ASSERT_TRUE(choose_path(wide, "^Open", "alt+o"));
  const std::string box = message_box("^TextureInfo$");
  ASSERT_FALSE(box.empty()) << "no refusal; exit " << viewer->wait_exit(1s) << "\n"
                            << std::ifstream(elsewhere + "/viewer.log").rdbuf();
  ASSERT_TRUE(dismiss("^TextureInfo$")) << "the box stays";
  EXPECT_TRUE(wait_until(quarters_shown, kShowLimit)) << "the picture shown did not stay";

  // SaveToRawFile writes the picture shown: 64 x 48 bgra, bottom row (blue) first.
  const auto saved_file = [&]() -> std::string {
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
      if (entry.is_regular_file() && entry.path().filename() != "viewer.log" && entry.file_size() > 0)
        return entry.path();
    return "";
  };
  menu(10);  // SaveToRawFile
  ASSERT_TRUE(choose_path("saved", "^Save As", "alt+s"));
  std::string raw;
  ASSERT_TRUE(wait_until([&] { return !(raw = saved_file()).empty(); }, kShowLimit)) << "nothing saved";
  // The file is complete once its size stops at the picture's; a wide picture's would be 5120000 bytes.
  EXPECT_TRUE(wait_until([&] { return std::filesystem::file_size(raw) == 64u * 48 * 4; }, kShowLimit))
      << std::filesystem::file_size(raw) << " bytes saved";
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(got.size(), 64u * 48 * 4);
  EXPECT_TRUE(near(Rgb{got[2], got[1], got[0]}, 20, 20, 220)) << "the first row saved is not the blue bottom";
  const std::size_t top = 47u * 64 * 4;
  EXPECT_TRUE(near(Rgb{got[top + 2], got[top + 1], got[top]}, 20, 220, 30)) << "the last row saved is not the top";

  keys("Escape");
  EXPECT_EQ(viewer->wait_exit(kShowLimit), 0) << std::ifstream(elsewhere + "/viewer.log").rdbuf();
}

TEST_F(DxOnX, RefreshAfterAFolderFrameDrawsThatFrameAgain) {
  const std::string png = dir / "quarters.png";
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(20,20,220)' -fill 'rgb(20,220,30)' -draw 'rectangle 0,0 31,23' "
                         "-fill 'rgb(220,30,20)' -draw 'rectangle 32,0 63,23' '" + png + "'").c_str()),
            0);
  const std::string folder = dir / "folder";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(std::system(("convert -size 40x30 xc:'rgb(200,200,20)' '" + folder + "/a.png'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 40x30 xc:'rgb(20,200,200)' '" + folder + "/b.png'").c_str()), 0);
  std::unique_ptr<Viewer> viewer;
  ASSERT_NO_FATAL_FAILURE(start(dir / "cwd", viewer));

  menu(8);  // LoadFromImage
  ASSERT_TRUE(choose_path(png, "^Open", "alt+o"));
  ASSERT_TRUE(wait_until([&] { return near(at(0.25, 0.25), 20, 220, 30); }, kShowLimit)) << "no image";
  Rgb first{};
  ASSERT_NO_FATAL_FAILURE(open_folder(folder, first));
  keys("Right");
  Rgb second{};
  ASSERT_TRUE(wait_until(
      [&] {
        second = at(0.5, 0.5);
        return !near(second, first.r, first.g, first.b) && (near(second, 200, 200, 20) || near(second, 20, 200, 200));
      },
      kShowLimit))
      << "Right did not step";
  menu(4);  // Refresh
  // Stretch, chosen after Refresh, shows once Refresh has been done: the frame then fills the window.
  open_menu();
  repeat_key("Down", 3);  // Adp
  keys("Right");
  ASSERT_TRUE(wait_popup_menus(2)) << "no fit submenu";
  repeat_key("Down", 5);  // Stretch
  keys("Return");
  ASSERT_TRUE(wait_until([&] { return !near(at(0.03, 0.5), 0, 32, 77); }, kShowLimit)) << "Stretch did not show";
  for (const auto& p : {std::pair{0.5, 0.5}, std::pair{0.25, 0.25}, std::pair{0.75, 0.25}, std::pair{0.5, 0.8}}) {
    const Rgb c = at(p.first, p.second);
    EXPECT_TRUE(near(c, second.r, second.g, second.b))
        << "at " << p.first << ", " << p.second << ": " << c.r << " " << c.g << " " << c.b;
  }
  keys("Escape");
  EXPECT_EQ(viewer->wait_exit(kShowLimit), 0);
}

}  // namespace
