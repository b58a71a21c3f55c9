// What the view decides, on the screen of the real program: where each fit mode puts an image
// (sampled pixels against the quad of viewer/view), and a folder step with the arrow keys,
// whose transition layers are seen between the two pictures before the next image stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/view/fit.h"
#include "viewer/view/folder_stepper.h"
#include "viewer_on_x.h"

namespace {

using namespace viewer_on_x;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const Rgb kBackground{26, 51, 77};  // the window around an image: (0.1, 0.2, 0.3)

bool near(Rgb a, Rgb b, int tolerance = 6) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

Rgb rgb_of(fixture::Bgra c) { return {c.r, c.g, c.b}; }

std::string text_of(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The program's folder tree with a configuration of its own: everything of the build tree
// linked, the program itself linked hard (it finds its files beside its real path).
class ProgramTree {
 public:
  ProgramTree(const fs::path& root, const std::string& config_yaml) : root_(root) {
    const fs::path program(VORN_VIEWER_PROGRAM);
    const fs::path bin = program.parent_path(), build = bin.parent_path();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "res");
    for (const auto& entry : fs::directory_iterator(bin)) {
      const fs::path to = root / "bin" / entry.path().filename();
      if (entry.path().filename() == program.filename()) {
        std::error_code error;
        fs::create_hard_link(entry.path(), to, error);
        if (error) fs::copy_file(entry.path(), to);
      } else {
        fs::create_symlink(entry.path(), to);
      }
    }
    fs::create_directory_symlink(build / "glsl_shader", root / "glsl_shader");
    std::ofstream(root / "res" / "config.yaml") << config_yaml;
  }
  std::string program() const { return (root_ / "bin" / fs::path(VORN_VIEWER_PROGRAM).filename()).string(); }

 private:
  fs::path root_;
};

class ViewOnX : public ViewerOnX {
 protected:
  Screenshot shot() { return Screenshot(dir / "shot.ppm"); }
  // Screen point of a point in view units (y up, x in [-w/h, w/h], y in [-1, 1]).
  static int to_x(const Rect& r, float x) {
    const float hw = static_cast<float>(r.w) / static_cast<float>(r.h);
    return r.x + static_cast<int>((x + hw) / (2 * hw) * static_cast<float>(r.w));
  }
  static int to_y(const Rect& r, float y) { return r.y + static_cast<int>((1 - y) / 2 * static_cast<float>(r.h)); }
  void open_window(const std::string& program) {
    viewer = std::make_unique<Viewer>(program, dir.str());
    ASSERT_TRUE(wait_window());
  }
  void close_window() {
    // Escape reaches the window only once no menu holds the keyboard.
    ASSERT_TRUE(wait_popup_menus_gone()) << "a menu stays open";
    const Rect r = geometry();
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
    keys("Escape");
    EXPECT_EQ(viewer->wait_exit(kShowLimit), 0) << std::ifstream(dir / "viewer.log").rdbuf();
  }
  // The X window GL draws into: the child of the top-level that covers it.
  std::string client_window() {
    const Rect top = geometry();
    const std::string size = std::to_string(top.w) + "x" + std::to_string(top.h) + "+0+0";
    std::istringstream in(sh("xwininfo -children -id " + window_id()));
    std::string line;
    while (std::getline(in, line))
      if (line.find(size) != std::string::npos) return line.substr(line.find("0x"), line.find(' ', line.find("0x")) - line.find("0x"));
    return {};
  }
  std::unique_ptr<Viewer> viewer;
};

TEST_F(ViewOnX, TimesOutOfTheirRangesStopTheStartWithTheKeyAndStatus2) {
  struct Case {
    const char* time;
    const char* message;
  } cases[] = {
      {"{int: 0, out: 400, unit: -16}", "cannot read ../res/config.yaml: transition.time.unit: -16 ms is outside"},
      {"{unit: 0}", "cannot read ../res/config.yaml: transition.time.unit: 0 ms is outside"},
      {"{out: 100000000}", "cannot read ../res/config.yaml: transition.time.out: 100000000 ms is outside"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ProgramTree tree(dir / ("bad" + std::to_string(n++)),
                     std::string("transition: {prev: left_in.right_out, next: right_in.left_out, time: ") + c.time + "}\n");
    Viewer program(tree.program(), dir.str());
    // The reason is shown in a box before the program ends; Enter closes it (again, should a
    // key arrive before the box takes input).
    bool boxed = false;
    int status = -1;
    wait_until(
        [&] {
          const std::string box = sh("xdotool search --onlyvisible --name '^VornViewer$'");
          if (!box.empty()) {
            boxed = true;
            // Keys go where the pointer is: there is no window manager to give the box focus.
            const Rect r = geometry_of(box.substr(0, box.find('\n')));
            sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
            keys("Return");
          }
          return (status = program.wait_exit(1s)) != -1;
        },
        kShowLimit);
    EXPECT_TRUE(boxed) << c.time;
    EXPECT_EQ(status, 2) << c.time;
    std::stringstream log;
    log << std::ifstream(dir / "viewer.log").rdbuf();
    EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
  }
}

TEST_F(ViewOnX, EachFitModePutsTheImageWhereTheViewsGeometrySays) {
  // Wider than square, narrower than the window (so that every mode looks different): a blue
  // band over the top quarter of the picture, the rest a green left half and a red right half.
  constexpr int kWidth = 120, kHeight = 100;
  const Rgb blue{30, 40, 220}, green{20, 220, 30}, red{220, 30, 20};
  const std::string png = dir / "picture.png";
  ASSERT_EQ(std::system(("convert -size 120x100 xc:'rgb(220,30,20)' -fill 'rgb(20,220,30)' -draw 'rectangle 0,0 59,99' "
                         "-fill 'rgb(30,40,220)' -draw 'rectangle 0,0 119,24' '" +
                         png + "'").c_str()),
            0);
  open_window(VORN_VIEWER_PROGRAM);
  menu(10);  // LoadFromImage
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();

  const Rect r = geometry();
  const vorn::vec2 view_size(static_cast<float>(r.w), static_cast<float>(r.h));
  ASSERT_TRUE(vorn::set_view_extent(view_size));
  for (int mode = vorn::FIT_NONE; mode <= vorn::FIT_STRETCH; ++mode) {
    SCOPED_TRACE(vorn::fit_mode_label(mode));
    menu(3, "Right");  // the "Adp" submenu, its items in mode order
    ASSERT_TRUE(wait_popup_menus(2)) << "the Adp submenu did not open";
    repeat_key("Down", mode - vorn::FIT_NONE);
    keys("Return");

    vorn::vec4 quad[4];
    vorn::fit_quad(quad, mode, view_size, vorn::vec2(kWidth, kHeight));
    const int left = to_x(r, quad[0].x), right = to_x(r, quad[2].x);
    const int top = to_y(r, quad[1].y), bottom = to_y(r, quad[0].y);
    const int mid_y = top + 5 * (bottom - top) / 8, band_y = top + (bottom - top) / 4;
    const int green_x = left + (right - left) / 4, red_x = left + 3 * (right - left) / 4;
    // Samples 4 pixels either side of each edge, of the quad and of the band, that lies in the window.
    struct Sample {
      int x, y;
      Rgb want;
    };
    std::vector<Sample> samples = {{green_x, mid_y, green}, {red_x, mid_y, red}};
    const auto in_window = [&](int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; };
    for (const Sample& s : std::vector<Sample>{{left + 4, mid_y, green},
                                               {left - 4, mid_y, kBackground},
                                               {right - 4, mid_y, red},
                                               {right + 4, mid_y, kBackground},
                                               {green_x, top + 4, blue},
                                               {green_x, top - 4, kBackground},
                                               {green_x, band_y - 4, blue},
                                               {green_x, band_y + 4, green},
                                               {red_x, bottom - 4, red},
                                               {red_x, bottom + 4, kBackground}})
      if (in_window(s.x, s.y)) samples.push_back(s);
    std::string mismatch;
    const bool placed = wait_until(
        [&] {
          const Screenshot screen = shot();
          mismatch.clear();
          for (const Sample& s : samples)
            if (!near(screen.at(s.x, s.y), s.want))
              mismatch += " at (" + std::to_string(s.x - r.x) + "," + std::to_string(s.y - r.y) + ") " +
                          text_of(screen.at(s.x, s.y)) + " for " + text_of(s.want);
          return mismatch.empty();
        },
        kShowLimit);
    EXPECT_TRUE(placed) << "quad " << left - r.x << "," << top - r.y << " to " << right - r.x << "," << bottom - r.y
                        << " in " << r.w << "x" << r.h << ":" << mismatch;
  }
  close_window();
}

TEST_F(ViewOnX, ImageFilesAndFolderFramesShowTheirTopRowAtTheTop) {
  // Top half green, bottom half red, as any picture viewer shows the file.
  constexpr int kWidth = 64, kHeight = 48;
  const Rgb green{20, 220, 30}, red{220, 30, 20};
  const std::string folder = dir / "upright";
  fs::create_directories(folder);
  const std::string png = folder + "/halves.png";
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(220,30,20)' -fill 'rgb(20,220,30)' -draw 'rectangle 0,0 63,23' '" +
                         png + "'").c_str()),
            0);
  open_window(VORN_VIEWER_PROGRAM);
  const Rect r = geometry();
  const vorn::vec2 view_size(static_cast<float>(r.w), static_cast<float>(r.h));
  ASSERT_TRUE(vorn::set_view_extent(view_size));
  // A fresh image is fitted Auto: sample the middle of its upper and lower quarters.
  vorn::vec4 quad[4];
  vorn::fit_quad(quad, vorn::FIT_AUTO, view_size, vorn::vec2(kWidth, kHeight));
  const int x = to_x(r, (quad[0].x + quad[2].x) / 2);
  const int top = to_y(r, quad[1].y), bottom = to_y(r, quad[0].y);
  const int upper = top + (bottom - top) / 4, lower = top + 3 * (bottom - top) / 4;
  const auto shows = [&](Rgb above, Rgb below, const char* what) {
    Rgb seen_above{}, seen_below{};
    const bool ok = wait_until(
        [&] {
          const Screenshot screen = shot();
          seen_above = screen.at(x, upper);
          seen_below = screen.at(x, lower);
          return near(seen_above, above) && near(seen_below, below);
        },
        kShowLimit);
    EXPECT_TRUE(ok) << what << ": " << text_of(seen_above) << " above, " << text_of(seen_below) << " below; wanted "
                    << text_of(above) << " and " << text_of(below);
  };

  // The folder first: its first frame becomes the current image only in an empty window.
  menu(9);  // LoadFromFolder
  choose_file(folder, "选择图片序列目录");
  ASSERT_TRUE(wait_title(vorn::folder_frame_title("PixelScope", folder, 0))) << title();
  shows(green, red, "folder frame");
  menu(1);  // VerticalFlip turns it upside down, and back
  shows(red, green, "folder frame flipped");
  menu(1);
  shows(green, red, "folder frame flipped back");

  menu(10);  // LoadFromImage: the same picture from its file
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();
  shows(green, red, "image file");
  menu(1);
  shows(red, green, "image file flipped");
  close_window();
}

TEST_F(ViewOnX, ArrowKeysStepThroughAFolderWithAVisibleTransitionAndEndOnTheNextImage) {
  // Two frames filling the window's width, listed in name order: img0 before img17.
  const std::string folder = dir / "frames";
  fs::create_directories(folder);
  const int ids[2] = {0, 17};
  for (int id : ids) fixture::WriteImage(folder + "/img" + std::to_string(id) + ".png", id, 64, 40);
  // A long transition, so that screenshots see it under way on a slow machine too.
  ProgramTree tree(dir / "tree",
                   "transition:\n  prev: left_in.right_out\n  next: right_in.left_out\n"
                   "  time:\n    int: 0\n    out: 1500\n    unit: 16\n");
  open_window(tree.program());

  menu(9);  // LoadFromFolder
  choose_file(folder, "选择图片序列目录");
  ASSERT_TRUE(wait_title(vorn::folder_frame_title("PixelScope", folder, 0))) << title();

  const Rect r = geometry();
  // A row across the middle of the window.
  std::vector<int> xs;
  for (int i = 1; i < 16; ++i) xs.push_back(r.x + r.w * i / 16);
  const int y = r.y + r.h / 2;
  // Which frame each sample shows: 0 or 1 by the ids' colours, -1 for anything else.
  const auto frames_in = [&](const Screenshot& screen) {
    std::vector<int> seen;
    for (int x : xs) {
      const Rgb c = screen.at(x, y);
      seen.push_back(near(c, rgb_of(fixture::ColourOf(ids[0]))) ? 0 : near(c, rgb_of(fixture::ColourOf(ids[1]))) ? 1 : -1);
    }
    return seen;
  };
  const auto all = [](const std::vector<int>& seen, int frame) {
    return std::all_of(seen.begin(), seen.end(), [&](int f) { return f == frame; });
  };
  int first = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::vector<int> seen = frames_in(shot());
        first = seen.front();
        return first >= 0 && all(seen, first);
      },
      kShowLimit))
      << "the first frame fills the row";
  EXPECT_EQ(first, 0) << "frames come in name order";

  struct Step {
    const char* key;
    const char* title_index;
  };
  const Step steps[] = {{"Right", "1.000000"}, {"Left", "0.000000"}};
  int shown = first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    const int next = 1 - shown;
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(y));
    keys(step.key);
    // The frame is loaded and titled at the key; the title keeps naming the folder.
    EXPECT_TRUE(wait_title("PixelScope-[" + folder + "][" + step.title_index + "]")) << title();
    bool between = false, ended = false;
    ended = wait_until(
        [&] {
          const std::vector<int> seen = frames_in(shot());
          // Both pictures in one screenshot: the layers of the running transition.
          if (std::count(seen.begin(), seen.end(), shown) > 0 && std::count(seen.begin(), seen.end(), next) > 0)
            between = true;
          return all(seen, next);
        },
        kShowLimit);
    EXPECT_TRUE(between) << "no screenshot showed the transition under way";
    EXPECT_TRUE(ended) << "the next frame does not fill the row";
    // It stays: the transition has ended and the incoming image is the current one.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(all(frames_in(shot()), next));
    shown = next;
  }
  close_window();
}

// What a first user meets: the window painted from the start and after a minimise, a folder
// opened over a picture, a picture shown pixel for pixel, and a menu that Esc closes.
TEST_F(ViewOnX, WindowShowsTheClearColourAtStartAndItsPictureAfterUnmapAndMap) {
  // Taller than wide: fitted to the height, with the background beside it.
  const std::string png = dir / "red.png";
  ASSERT_EQ(std::system(("convert -size 48x64 xc:'rgb(220,30,20)' '" + png + "'").c_str()), 0);
  open_window(VORN_VIEWER_PROGRAM);
  const Rect r = geometry();
  const int corner_x = r.x + 10, corner_y = r.y + 10, mid_x = r.x + r.w / 2, mid_y = r.y + r.h / 2;
  Rgb seen{};
  EXPECT_TRUE(wait_until([&] { return near(seen = shot().at(mid_x, mid_y), kBackground); }, kShowLimit))
      << "at start " << text_of(seen);

  menu(10);  // LoadFromImage
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();
  const Rgb red{220, 30, 20};
  ASSERT_TRUE(wait_until([&] { return near(seen = shot().at(mid_x, mid_y), red); }, kShowLimit)) << text_of(seen);

  // Minimise and restore, as far as the client window sees it: unmapped and mapped again.
  const std::string client = client_window();
  ASSERT_FALSE(client.empty());
  sh("xdotool windowunmap --sync " + client);
  std::this_thread::sleep_for(300ms);
  sh("xdotool windowmap --sync " + client);
  Rgb around{};
  EXPECT_TRUE(wait_until(
      [&] {
        const Screenshot screen = shot();
        seen = screen.at(mid_x, mid_y);
        around = screen.at(corner_x, corner_y);
        return near(seen, red) && near(around, kBackground);
      },
      kShowLimit))
      << "after the map: " << text_of(seen) << " in the middle, " << text_of(around) << " around";
  close_window();
}

// The window exists with its title for a while before it is shown centred (the viewer makes its
// GL contexts in between, long on a busy machine). Its place is read once it is on the screen:
// read before, it is the corner where the window was made, and every colour sampled from it is
// the screen's black around the window.
TEST_F(ViewOnX, WhatIsSampledIsWhereTheWindowIsShownNotWhereItWasTitled) {
  open_window(VORN_LATE_WINDOW_HELPER);
  const Rect r = geometry();
  Rgb seen{};
  EXPECT_TRUE(wait_until([&] { return near(seen = shot().at(r.x + r.w / 2, r.y + r.h / 2), Rgb{220, 30, 20}); },
                         kShowLimit))
      << "the window's middle at " << r.x + r.w / 2 << "," << r.y + r.h / 2 << " shows " << text_of(seen);
}

TEST_F(ViewOnX, FolderOpenedOverAShownImageShowsItsFirstFrame) {
  const std::string png = dir / "red.png";
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(220,30,20)' '" + png + "'").c_str()), 0);
  const std::string folder = dir / "greens";
  fs::create_directories(folder);
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(20,220,30)' '" + folder + "/a.png'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 64x48 xc:'rgb(30,40,220)' '" + folder + "/b.png'").c_str()), 0);
  open_window(VORN_VIEWER_PROGRAM);
  const Rect r = geometry();
  const int mid_x = r.x + r.w / 2, mid_y = r.y + r.h / 2;
  menu(10);  // LoadFromImage
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();
  Rgb seen{};
  ASSERT_TRUE(wait_until([&] { return near(seen = shot().at(mid_x, mid_y), Rgb{220, 30, 20}); }, kShowLimit))
      << text_of(seen);

  menu(9);  // LoadFromFolder
  choose_file(folder, "选择图片序列目录");
  ASSERT_TRUE(wait_title(vorn::folder_frame_title("PixelScope", folder, 0))) << title();
  EXPECT_TRUE(wait_until([&] { return near(seen = shot().at(mid_x, mid_y), Rgb{20, 220, 30}); }, kShowLimit))
      << "frame 0 (a.png) expected, got " << text_of(seen);
  close_window();
}

TEST_F(ViewOnX, OddWidthImageInFitNoneMatchesTheFilePixelForPixel) {
  // 1-pixel columns and rows: any sampling between two image pixels shows as grey.
  constexpr int kWidth = 961, kHeight = 121;
  const std::string ppm = dir / "lines.ppm", png = dir / "lines.png";
  const auto file_pixel = [](int x, int y) -> Rgb {
    const bool on = ((x % 2) ^ (y % 3 == 0)) != 0;
    return on ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  };
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb c = file_pixel(x, y);
        out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
      }
  }
  ASSERT_EQ(std::system(("convert '" + ppm + "' '" + png + "'").c_str()), 0);
  open_window(VORN_VIEWER_PROGRAM);
  menu(10);  // LoadFromImage
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();
  menu(3, "Right");  // the "Adp" submenu: None is its first item
  ASSERT_TRUE(wait_popup_menus(2)) << "the Adp submenu did not open";
  keys("Return");

  const Rect r = geometry();
  const vorn::vec2 view_size(static_cast<float>(r.w), static_cast<float>(r.h));
  ASSERT_TRUE(vorn::set_view_extent(view_size));
  vorn::vec4 quad[4];
  vorn::fit_quad(quad, vorn::FIT_NONE, view_size, vorn::vec2(kWidth, kHeight));
  const int left = static_cast<int>(std::lround((quad[0].x + vorn::view_half_width) / (2 * vorn::view_half_width) * r.w));
  const int top = static_cast<int>(std::lround((1 - quad[1].y) / 2 * r.h));
  std::string mismatch;
  const bool exact = wait_until(
      [&] {
        const Screenshot screen = shot();
        mismatch.clear();
        int wrong = 0;
        for (int wy = std::max(top, 0); wy < std::min(top + kHeight, r.h); ++wy)
          for (int wx = std::max(left, 0); wx < std::min(left + kWidth, r.w); ++wx) {
            const Rgb want = file_pixel(wx - left, wy - top);
            const Rgb got = screen.at(r.x + wx, r.y + wy);
            if (!near(got, want, 8) && ++wrong <= 4)
              mismatch += " window (" + std::to_string(wx) + "," + std::to_string(wy) + ") " + text_of(got) +
                          " for " + text_of(want);
          }
        if (wrong > 4) mismatch += " and " + std::to_string(wrong - 4) + " more";
        return wrong == 0;
      },
      kShowLimit);
  EXPECT_TRUE(exact) << "image at " << left << "," << top << " in " << r.w << "x" << r.h << ":" << mismatch;
  close_window();
}

// Four quadrants that any flip moves apart: red and green above, blue and white below, as YUV
// codes. Each format's pipeline mirrors them in the window pass and in the outgoing layer of a
// folder transition alike.
TEST_F(ViewOnX, Nv12AndYuv420ImagesFlipBothWaysAlsoInTheOutgoingTransitionLayer) {
  constexpr int kWidth = 32, kHeight = 64;
  struct Yuv {
    uint8_t y, u, v;
  };
  const Yuv quadrant[2][2] = {{{81, 90, 240}, {145, 54, 34}}, {{41, 240, 110}, {235, 128, 128}}};
  const char names[2][2] = {{'r', 'g'}, {'b', 'w'}};
  const auto code_at = [&](int x, int y) { return quadrant[y * 2 / kHeight][x * 2 / kWidth]; };
  const auto write_raw = [&](const std::string& path, bool interleaved_chroma) {
    std::ofstream out(path, std::ios::binary);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) out.put(static_cast<char>(code_at(x, y).y));
    const auto chroma = [&](auto&& put) {
      for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) put(code_at(x, y));
    };
    if (interleaved_chroma) {
      chroma([&](Yuv c) { out.put(static_cast<char>(c.u)).put(static_cast<char>(c.v)); });
    } else {
      chroma([&](Yuv c) { out.put(static_cast<char>(c.u)); });
      chroma([&](Yuv c) { out.put(static_cast<char>(c.v)); });
    }
  };
  // Names that differ in their first letter: the chooser completes a unique prefix cleanly.
  const std::string nv12 = dir / "nv12-quadrants", yuv420 = dir / "yuv420-quadrants";
  write_raw(nv12, true);
  write_raw(yuv420, false);
  // The folder the transitions step into: orange frames of the same shape.
  const Rgb orange{200, 120, 30};
  const std::string folder = dir / "orange";
  fs::create_directories(folder);
  for (const char* name : {"a.png", "b.png"})
    ASSERT_EQ(std::system(("convert -size 32x64 xc:'rgb(200,120,30)' '" + folder + "/" + name + "'").c_str()), 0);
  // What a sample shows: a quadrant's letter, 'o' for the folder frame, '.' for anything else.
  const auto name_of = [&](Rgb c) {
    if (near(c, orange, 10)) return 'o';
    if (c.r > 200 && c.g > 200 && c.b > 200) return 'w';
    if (is_red(c)) return 'r';
    if (is_green(c)) return 'g';
    if (c.b > 150 && c.r < 90 && c.g < 90) return 'b';
    return '.';
  };

  // A slow transition that moves the outgoing layer sideways only, so its rows stay where they were.
  ProgramTree tree(dir / "tree",
                   "transition:\n  prev: left_in.right_out\n  next: left_in.right_out\n"
                   "  time:\n    int: 0\n    out: 4500\n    unit: 16\n");
  // Each format and flip of the outgoing layer in a program run of its own: the shell's chooser
  // garbles typed paths from its third opening in one process on, as its completions speed up.
  struct Case {
    const char* format;
    const std::string* file;
    bool horizontal, vertical;
  };
  const Case cases[] = {{"nv12", &nv12, true, false},
                        {"nv12", &nv12, false, true},
                        {"yuv420", &yuv420, true, false},
                        {"yuv420", &yuv420, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.horizontal ? " horizontal" : " vertical"));
    open_window(tree.program());
    menu(9);  // LoadFromFolder
    choose_file(folder, "选择图片序列目录");
    ASSERT_TRUE(wait_title(vorn::folder_frame_title("PixelScope", folder, 0))) << title();
    menu(7);  // LoadFromFile
    choose_file(*c.file);
    describe(kWidth, kHeight, c.format, "");
    ASSERT_TRUE(wait_title("PixelScope-[" + *c.file + "]")) << title();

    const Rect r = geometry();
    const vorn::vec2 view_size(static_cast<float>(r.w), static_cast<float>(r.h));
    ASSERT_TRUE(vorn::set_view_extent(view_size));
    vorn::vec4 quad[4];
    vorn::fit_quad(quad, vorn::FIT_AUTO, view_size, vorn::vec2(kWidth, kHeight));
    const int left = to_x(r, quad[0].x), right = to_x(r, quad[2].x);
    const int top = to_y(r, quad[1].y), bottom = to_y(r, quad[0].y);
    const int xs[2] = {left + (right - left) / 4, left + 3 * (right - left) / 4};
    const int ys[2] = {top + (bottom - top) / 4, top + 3 * (bottom - top) / 4};
    // The screen's quadrant (column, row) shows the image's mirrored one.
    bool horizontal = false, vertical = false;
    const auto want = [&](int column, int row) { return names[vertical ? 1 - row : row][horizontal ? 1 - column : column]; };

    // Still: every flip state, one menu step at a time, ending on the case's own.
    const bool states[][2] = {{false, false}, {true, false}, {true, true}, {false, true}, {c.horizontal, c.vertical}};
    for (const auto& state : states) {
      if (horizontal != state[0]) menu(2);  // HorizontalFlip
      if (vertical != state[1]) menu(1);    // VerticalFlip
      horizontal = state[0];
      vertical = state[1];
      const std::string wanted{want(0, 0), want(1, 0), want(0, 1), want(1, 1)};
      std::string seen;
      EXPECT_TRUE(wait_until(
          [&] {
            const Screenshot screen = shot();
            seen.clear();
            for (int row : {0, 1})
              for (int column : {0, 1}) seen += name_of(screen.at(xs[column], ys[row]));
            return seen == wanted;
          },
          kShowLimit))
          << "flips " << horizontal << vertical << ": quadrants " << seen << " for " << wanted;
    }

    // Mid-transition: the folder frame coming in on the left, the whole outgoing image still in view.
    // The letters along a row of the screen, left to right: each run of two or more samples, once.
    const auto row_names = [&](const Screenshot& screen, int y) {
      std::string runs;
      char last = '.';
      int length = 0;
      for (int x = r.x; x < r.x + r.w; x += 2) {
        const char n = name_of(screen.at(x, y));
        length = n == last ? length + 1 : 1;
        last = n;
        if (length == 2 && n != '.' && (runs.empty() || runs.back() != n)) runs += n;
      }
      return runs;
    };
    const auto outgoing = [](std::string runs) {
      runs.erase(std::remove(runs.begin(), runs.end(), 'o'), runs.end());
      return runs;
    };
    sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
    keys("Right");
    bool between = false;
    const bool ended = wait_until(
        [&] {
          const Screenshot screen = shot();
          const std::string above = row_names(screen, ys[0]), below = row_names(screen, ys[1]);
          if (above.find('o') != std::string::npos && outgoing(above).size() == 2 && outgoing(below).size() == 2) {
            between = true;
            EXPECT_EQ(outgoing(above), std::string({want(0, 0), want(1, 0)})) << "upper row " << above;
            EXPECT_EQ(outgoing(below), std::string({want(0, 1), want(1, 1)})) << "lower row " << below;
          }
          return above == "o" && below == "o";
        },
        kShowLimit);
    EXPECT_TRUE(between) << "no screenshot showed both layers";
    EXPECT_TRUE(ended) << "the folder frame does not stay";
    close_window();
  }
}

TEST_F(ViewOnX, EscapeOnAnOpenMenuLeavesTheViewerRunning) {
  open_window(VORN_VIEWER_PROGRAM);
  // Into the "Adp" submenu, then Esc twice: the submenu closes, then the menu.
  menu(3, "Right");
  ASSERT_TRUE(wait_popup_menus(2)) << "the Adp submenu did not open";
  keys("Escape");
  std::this_thread::sleep_for(300ms);
  keys("Escape");
  EXPECT_EQ(viewer->wait_exit(2s), -1) << "the viewer closed";
  ASSERT_FALSE(window_id().empty());
  // A menu closed by one Esc: the key ends there too.
  menu(0, "Escape");
  EXPECT_EQ(viewer->wait_exit(2s), -1) << "the viewer closed";
  close_window();
}

}  // namespace
