// VornViewer as a user drives it under X: started from another folder, a PNG opened, a raw
// NV12 file described in the dialog, a child process's memory read through the process
// submenu, a flip toggled, closed with Escape. Pictures are checked by sampled pixels.

#include "gray_child.h"
#include "viewer_on_x.h"

namespace {

using namespace viewer_on_x;
using namespace std::chrono_literals;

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

  Viewer viewer(VORN_VIEWER_PROGRAM, elsewhere);
  ASSERT_TRUE(wait_window());
  Rgb start{};
  EXPECT_TRUE(wait_until([&] { return std::abs(brightness(start = left()) - (26 + 51 + 77)) <= 12; }, kShowLimit))
      << "nothing loaded: the background (0.1, 0.2, 0.3) expected, got " << start.r << "," << start.g << "," << start.b;

  // LoadFromImage, the tenth item.
  menu(10);
  choose_file(png);
  ASSERT_TRUE(wait_title("PixelScope-[" + png + "]")) << title();
  EXPECT_TRUE(shows_halves(is_green, "green", is_red, "red"));

  // LoadFromFile, the seventh item, described as 64 x 48 nv12 from offset 0.
  const std::string raw = dir / "frame.nv12";
  menu(7);
  choose_file(raw);
  describe(64, 48, "nv12", "");
  ASSERT_TRUE(wait_title("PixelScope-[" + raw + "]")) << title();
  EXPECT_TRUE(shows_halves(is_red, "red", is_green, "green"));

  // HorizontalFlip, the second item: the halves change sides.
  menu(2);
  EXPECT_TRUE(shows_halves(is_green, "green", is_red, "red"));
  menu(2);
  EXPECT_TRUE(shows_halves(is_red, "red", is_green, "green"));

  // LoadFromProcess, the eighth item: the child's entry, found in the submenu by its label.
  GrayChild child;
  ASSERT_GT(child.pid(), 0);
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(child.address()));
  const std::string child_title = "PixelScope-[pid:" + std::to_string(child.pid()) + "]";
  menu(8, "Right");
  ASSERT_TRUE(choose_shown_item(child.menu_label_end()));
  describe(GrayChild::kWidth, GrayChild::kHeight, "gray8", address);
  const auto refused = [] { return window_shown("^Reading from Process"); };
  ASSERT_TRUE(wait_until([&] { return title() == child_title || refused(); }, kShowLimit)) << title();
  ASSERT_FALSE(refused()) << "the child's memory could not be read";
  Rgb dark{}, bright{};
  EXPECT_TRUE(wait_until([&] { return brightness(dark = left()) < 150 && brightness(bright = right()) > 450; }, kShowLimit))
      << "dark left, bright right expected, got " << dark.r << "," << dark.g << "," << dark.b << " and " << bright.r << ","
      << bright.g << "," << bright.b;

  // Escape closes; the program ends with 0 and nothing of it is left.
  const Rect r = geometry();
  sh("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2));
  keys("Escape");
  const int code = viewer.wait_exit(kShowLimit);
  EXPECT_EQ(code, 0) << std::ifstream(elsewhere + "/viewer.log").rdbuf();
  EXPECT_EQ(::kill(viewer.pid(), 0), -1);
  EXPECT_TRUE(sh("xdotool search --name '^PixelScope'").empty());
}

TEST_F(ViewerOnX, OddWidthNv12FileDrawsItsColoursWithTheDefaultPitches) {
  // Seven pixels a row: the chroma rows hold four U, V pairs, the last a half pair.
  // Red columns 0 to 3, green 4 and 5, blue 6.
  const std::string odd = dir / "odd.nv12";
  {
    std::ofstream out(odd, std::ios::binary);
    const auto luma = [](int x) { return x < 4 ? 81 : (x < 6 ? 145 : 41); };
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) out.put(static_cast<char>(luma(x)));
    const int pairs[4][2] = {{90, 240}, {90, 240}, {54, 34}, {240, 110}};
    for (int y = 0; y < 3; ++y)
      for (const auto& uv : pairs) {
        out.put(static_cast<char>(uv[0]));
        out.put(static_cast<char>(uv[1]));
      }
  }
  Viewer viewer(VORN_VIEWER_PROGRAM, dir.path());
  ASSERT_TRUE(wait_window());
  menu(7);
  choose_file(odd);
  describe(7, 5, "nv12", "");
  ASSERT_TRUE(wait_title("PixelScope-[" + odd + "]")) << title();
  const Rect window = geometry();
  Rgb first{}, fifth{}, last{};
  const auto is_blue = [](Rgb c) { return c.b > 150 && c.r < 90 && c.g < 90; };
  wait_until(
      [&] {
        const Screenshot screen(dir / "shot.ppm");
        first = screen.at(window.x + window.w / 4, window.y + window.h / 2);
        fifth = screen.at(window.x + window.w * 9 / 14, window.y + window.h / 2);
        last = screen.at(window.x + window.w * 13 / 14, window.y + window.h / 2);
        return is_red(first) && is_green(fifth) && is_blue(last);
      },
      kShowLimit);
  EXPECT_TRUE(looks(is_red(first), first, "red"));
  EXPECT_TRUE(looks(is_green(fifth), fifth, "green"));
  EXPECT_TRUE(looks(is_blue(last), last, "blue"));
  keys("Escape");
  EXPECT_EQ(viewer.wait_exit(kShowLimit), 0) << std::ifstream(dir / "viewer.log").rdbuf();
}

}  // namespace
