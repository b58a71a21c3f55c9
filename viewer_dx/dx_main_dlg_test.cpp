// VornViewerDx's dialog on the scripted front: no display, so the Direct3D set-up fails and
// the commands are checked on what they leave in the dialog's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/scripted_front.h"
#include "test_images.h"
#include "viewer/app/command_ids.h"
#include "viewer_dx/dx_main_dlg.h"
#include "viewer_dx/dx_tex_info.h"

namespace {

using platform::gui::ScriptedDialog;

// Each test starts with a new dialog whose process enumeration copies `processes` when the menu
// opens, so a test can set the list after SetUp. Creating the main dialog runs the Direct3D
// set-up, which fails on the scripted front and leaves one message box.
class DxDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn_dx::CMainDlg::Hooks hooks;
    // The lambda captures this and reads `processes` at call time, not when the hooks are built.
    hooks.enum_processes = [this](std::vector<platform::ProcessEntry>& out) { out = processes; };
    dlg = std::make_unique<vorn_dx::CMainDlg>(front, hooks);
    hwnd = front.CreateMainDialog({"Dialog", {700, 432}, {}}, dlg.get());
    ASSERT_NE(hwnd, nullptr);
  }
  void TearDown() override {
    // The window is destroyed only if it still exists, since the Exit and Escape tests close it
    // themselves.
    if (front.IsWindow(hwnd)) front.DestroyWindow(hwnd);
  }
  // Dispatches at most 200 queued messages, so a message that keeps posting cannot hang the test.
  // It stops at WM_QUIT and keeps its wParam as quit_code.
  void pump() {
    platform::Message m;
    for (int n = 0; n < 200 && queue.Peek(&m); ++n) {
      if (m.message == platform::WM_QUIT) {
        quit_code = static_cast<int>(m.wParam);
        break;
      }
      front.DispatchMessage(m);
    }
  }
  void menu(uint32_t id) {
    // The choice is queued before the context menu is sent, so the scripted front answers the menu
    // the dialog pops up with this id; pump then runs the commands that choice posts.
    front.QueueMenuChoice(id);
    front.SendMessage(hwnd, platform::WM_CONTEXTMENU, 0, 0);
    pump();
  }

  // Declared before `front`, which keeps a reference to it, because members are built in
  // declaration order.
  platform::MessageQueue queue;
  platform::gui::ScriptedFront front{queue};
  std::vector<platform::ProcessEntry> processes;
  // Destroyed before `front` and `queue`, since members go in reverse order.
  std::unique_ptr<vorn_dx::CMainDlg> dlg;
  platform::HWND hwnd = nullptr;
  // Stays -1 until a WM_QUIT is dispatched, so 0 proves the quit message arrived.
  int quit_code = -1;
};

// The failed set-up leaves exactly one box, and the context menu still changes the fit mode and
// still exits.
TEST_F(DxDialogTest, AFailedSetUpShowsOneMessageAndTheMenuStillWorksUpToExit) {
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_EQ(front.message_boxes()[0].caption, "Direct3D");
  EXPECT_FALSE(dlg->drawing);
  EXPECT_EQ(front.GetWindowText(hwnd), "Dialog");
  menu(vorn::ID_FIT_STRETCH);
  EXPECT_EQ(dlg->fit_mode, 1005);
  ASSERT_EQ(front.menus().size(), 1u);
  // This is the menu as it was shown for the first choice, before the stretch took effect, so the
  // starting mode is the one checked.
  const auto& shown = front.menus()[0].menu;
  EXPECT_EQ(shown[2].text, "Adp");
  EXPECT_TRUE(shown[2].submenu[2].checked);  // Vertical, the start mode
  menu(vorn::ID_EXIT);
  EXPECT_EQ(quit_code, 0);
  EXPECT_FALSE(front.IsWindow(hwnd));
  // Closing adds no box of its own.
  EXPECT_EQ(front.message_boxes().size(), 1u);
}

// The process road reads three yuv420p planes from this test's own memory, using the addresses of
// local vectors.
TEST_F(DxDialogTest, AChosenProcessIsReadThroughTheDescriptionAndSavedByteForByte) {
  // An 8 x 4 luma plane, with 4 x 2 chroma planes because 4:2:0 halves both sides.
  std::vector<uint8_t> y(8 * 4), u(4 * 2), v(4 * 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(3 * i + 1);
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i), v[i] = static_cast<uint8_t>(200 + i);
  processes = {{static_cast<uint32_t>(getpid()), "self"}};
  auto address = [](const std::vector<uint8_t>& p) { return vorn_dx::format_plane_address(reinterpret_cast<uint64_t>(p.data())); };
  front.QueueDialogScript([&](ScriptedDialog& d) {
    d.SetText(vorn_dx::IDC_WIDTH, "8");
    d.SetText(vorn_dx::IDC_HEIGHT, "4");
    ASSERT_TRUE(d.SelectText(vorn_dx::IDC_COLOR_SPACE, "yuv420p"));
    // Plane 0's address gets a "0x" prefix and the others do not, so both spellings are exercised.
    d.SetText(vorn_dx::IDC_ADDRESS0, "0x" + address(y));
    // The fields two and four past IDC_ADDRESS0 take the U and V addresses here.
    d.SetText(vorn_dx::IDC_ADDRESS0 + 2, address(u));
    d.SetText(vorn_dx::IDC_ADDRESS0 + 4, address(v));
    d.Click(1);
  });
  // The first process entry is this process, and choosing it opens the scripted description dialog
  // above.
  menu(vorn::ID_PROCESS_FIRST);
  EXPECT_EQ(dlg->process_id, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(dlg->source_info.pixel_format, 6u);
  // The chroma line is 4 bytes, half the 8-pixel width.
  EXPECT_EQ(dlg->source_info.line_size[1], 4u);
  // Held buffers may be larger than the plane, so only the leading bytes are compared.
  ASSERT_GE(dlg->plane_buffers.planes[2].size(), v.size());
  EXPECT_TRUE(std::equal(v.begin(), v.end(), dlg->plane_buffers.planes[2].begin()));

  fixture::TempDir dir;
  // The picker's queued answer becomes the path the save writes to.
  front.QueuePickerAnswer(dir / "planes.raw");
  menu(vorn::ID_SAVE_TO_RAW_FILE);
  std::ifstream in(dir / "planes.raw", std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is expected to hold the planes back to back, Y then U then V: 32 + 8 + 8 = 48 bytes.
  std::vector<uint8_t> expected = y;
  expected.insert(expected.end(), u.begin(), u.end());
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(saved, expected);

  // A read that fails tells the user and keeps the planes read before.
  front.QueueDialogScript([](ScriptedDialog& d) {
    // Only plane 0's address is rewritten; the read from it fails, as the box checked below shows.
    d.SetText(vorn_dx::IDC_ADDRESS0, "0x1000");
    d.Click(1);
  });
  // The description command reads again from the process already chosen, so the box's caption
  // names this process's id.
  menu(vorn::ID_TEXTURE_INFO);
  ASSERT_EQ(front.message_boxes().size(), 2u);
  EXPECT_EQ(front.message_boxes()[1].caption, "Reading from Process[" + std::to_string(getpid()) + "]");
  // Plane 0 still holds the luma read before the failed attempt.
  EXPECT_TRUE(std::equal(y.begin(), y.end(), dlg->plane_buffers.planes[0].begin()));
}

TEST_F(DxDialogTest, ADroppedImageBecomesBgraPlaneZeroAndFoldersStepWithWrapping) {
  fixture::TempDir dir;
  // WriteImage takes the path, an id, a width and a height; here a 6 x 4 picture of id 3.
  fixture::WriteImage(dir / "one.png", 3, 6, 4);
  dlg->OnDropPath(hwnd, dir / "one.png");
  pump();
  EXPECT_EQ(dlg->source_name, dir / "one.png");
  // The same format number is asserted for folder frames, which also load as bgra.
  EXPECT_EQ(dlg->source_info.pixel_format, 15u);
  EXPECT_EQ(dlg->source_info.width, 6u);
  EXPECT_EQ(dlg->source_info.height, 4u);
  const fixture::Bgra c = fixture::ColourOf(3);
  ASSERT_GE(dlg->plane_buffers.planes[0].size(), 4u);
  EXPECT_EQ(dlg->plane_buffers.planes[0][0], c.b);  // bottom row first, away from the marker
  // Bytes go in b, g, r, a order, so byte 2 of the first pixel is red.
  EXPECT_EQ(dlg->plane_buffers.planes[0][2], c.r);

  fixture::TempDir folder;
  // Image i is 4 + i pixels wide, so the width tells which frame is shown.
  for (int i = 0; i < 5; ++i) fixture::WriteImage(folder / ("img0" + std::to_string(i) + ".png"), i, 4 + i, 4);
  front.QueuePickerAnswer(folder.str());
  menu(vorn::ID_LOAD_FROM_FOLDER);
  EXPECT_EQ(dlg->frame_count, 5);
  // The folder lists in the directory's order; the widths (4 to 8) tell the frames apart.
  const uint32_t first = dlg->source_info.width;
  EXPECT_GE(first, 4u);
  EXPECT_LE(first, 8u);
  // Left from frame 0 wraps around to the last of the five frames.
  front.SendMessage(hwnd, platform::WM_KEYUP, platform::VK_LEFT, 0);
  EXPECT_EQ(dlg->frame_index, 4);
  const uint32_t last = dlg->source_info.width;
  EXPECT_NE(last, first);
  // Right from the last frame wraps to frame 0, the one shown on opening.
  front.SendMessage(hwnd, platform::WM_KEYUP, platform::VK_RIGHT, 0);
  EXPECT_EQ(dlg->frame_index, 0);
  EXPECT_EQ(dlg->source_info.width, first);
}

// The process road with a bgra plane of 4 x 2 read from this process, for the refusals below.
class DxDescriptionTest : public DxDialogTest {
 protected:
  // Reads a 4 x 2 bgra plane from this process and keeps its description in `shown`, the state
  // each refusal below must leave in place.
  void SetUp() override {
    DxDialogTest::SetUp();
    // Bytes 7i + 1 for i < 32 stay below 256 and differ at every index, so a shifted or partial
    // copy shows up.
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(7 * i + 1);
    processes = {{static_cast<uint32_t>(getpid()), "self"}};
    front.QueueDialogScript([&](ScriptedDialog& d) {
      d.SetText(vorn_dx::IDC_WIDTH, "4");
      d.SetText(vorn_dx::IDC_HEIGHT, "2");
      ASSERT_TRUE(d.SelectText(vorn_dx::IDC_COLOR_SPACE, "bgra"));
      d.SetText(vorn_dx::IDC_ADDRESS0, vorn_dx::format_plane_address(reinterpret_cast<uint64_t>(plane.data())));
      d.Click(1);
    });
    menu(vorn::ID_PROCESS_FIRST);
    ASSERT_EQ(dlg->source_info.width, 4u);
    // No new box, so the read succeeded.
    ASSERT_EQ(front.message_boxes().size(), 1u);  // the set-up's
    shown = dlg->source_info;
  }
  // Nothing read, allocated or replaced: the description and the planes are those of the 4 x 2 plane.
  void expect_unchanged() {
    // Compares the whole struct byte for byte with the copy made in SetUp.
    EXPECT_EQ(std::memcmp(&dlg->source_info, &shown, sizeof shown), 0) << "the description was replaced";
    ASSERT_EQ(dlg->plane_buffers.planes[0].size(), plane.size());
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), dlg->plane_buffers.planes[0].begin()));
  }

  // 4 x 2 pixels at 4 bytes each gives 32 bytes.
  std::vector<uint8_t> plane = std::vector<uint8_t>(4 * 2 * 4);
  tag_TexSrcInfo shown{};
};

TEST_F(DxDescriptionTest, ASizePastTheLargestTextureIsRefusedBeforeAnythingIsReadOrAllocated) {
  // 100000 x 100000 bgra would be 40 GB of planes.
  front.QueueDialogScript([](ScriptedDialog& d) {
    d.SetText(vorn_dx::IDC_WIDTH, "100000");
    d.SetText(vorn_dx::IDC_HEIGHT, "100000");
    d.Click(1);
  });
  menu(vorn::ID_PROCESS_FIRST);
  ASSERT_EQ(front.message_boxes().size(), 2u);
  const auto& box = front.message_boxes()[1];
  EXPECT_EQ(box.caption, "TextureInfo");
  EXPECT_NE(box.text.find("100000 x 100000"), std::string::npos) << box.text;
  // The message names 16384, the largest texture edge.
  EXPECT_NE(box.text.find("16384"), std::string::npos) << box.text;
  expect_unchanged();
  EXPECT_TRUE(front.IsWindow(hwnd));
}

// Each row puts one bad text into one field. OK must keep the dialog open with focus on that
// field, and the box must quote the text; control 2 then closes the dialog with nothing changed.
TEST_F(DxDescriptionTest, TextThatIsNoNumberOrOverflowsIsRefusedAndTheDialogStaysOnIt) {
  struct row {
    int id;
    const char* text;
  };
  // Rows cover letters, 2^32 (one past the 32-bit range), a trailing letter, a minus sign, a
  // twenty-digit pitch beyond 64 bits, and a hex prefix in a pitch field.
  for (const row& r : {row{vorn_dx::IDC_WIDTH, "abc"}, row{vorn_dx::IDC_WIDTH, "4294967296"},
                       row{vorn_dx::IDC_HEIGHT, "12x"}, row{vorn_dx::IDC_HEIGHT, "-5"},
                       row{vorn_dx::IDC_PITCH0, "99999999999999999999"}, row{vorn_dx::IDC_PITCH0 + 2, "0x10"}}) {
    // Counted for each row, so each row must add exactly one box.
    const std::size_t boxes = front.message_boxes().size();
    bool open_after_ok = false;
    int focused = -1;
    front.QueueDialogScript([&](ScriptedDialog& d) {
      d.SetText(r.id, r.text);
      d.Click(1);
      // Read inside the script, so the check sees the dialog right after OK, before the closing
      // click.
      open_after_ok = front.IsWindow(d.hwnd());
      focused = front.focused_control(d.hwnd());
      d.Click(2);
    });
    menu(vorn::ID_TEXTURE_INFO);
    ASSERT_EQ(front.message_boxes().size(), boxes + 1) << r.text;
    EXPECT_EQ(front.message_boxes().back().caption, "TextureInfo");
    EXPECT_NE(front.message_boxes().back().text.find(r.text), std::string::npos) << front.message_boxes().back().text;
    EXPECT_TRUE(open_after_ok) << r.text;
    EXPECT_EQ(focused, r.id) << r.text;
    expect_unchanged();
  }
  // Blanks around a number are no fault.
  front.QueueDialogScript([](ScriptedDialog& d) {
    // A width of 2 gives a 2 x 2 bgra picture of 16 bytes, within the 32 bytes held.
    d.SetText(vorn_dx::IDC_WIDTH, " 2 ");
    d.Click(1);
  });
  const std::size_t boxes = front.message_boxes().size();
  menu(vorn::ID_TEXTURE_INFO);
  // No new box: the padded number was accepted.
  EXPECT_EQ(front.message_boxes().size(), boxes);
  EXPECT_EQ(dlg->source_info.width, 2u);
}

// The bytes a generated image of id at w x h holds as a bgra32 plane: bottom row first, the
// marker at the start of the last (top) row.
std::vector<uint8_t> generated_plane(int id, unsigned w, unsigned h) {
  const fixture::Bgra c = fixture::ColourOf(id);
  std::vector<uint8_t> bytes;
  // Rows run bottom first, so the marker at r == h - 1 lands in the last row written.
  for (unsigned r = 0; r < h; ++r) {
    for (unsigned x = 0; x < w; ++x) {
      const fixture::Bgra p = (r == h - 1 && x == 0) ? fixture::kMarker : c;
      // Four bytes a pixel with no row padding, so the pitch is 4 * w.
      bytes.insert(bytes.end(), {p.b, p.g, p.r, p.a});
    }
  }
  return bytes;
}

// After a 16 x 8 image, a folder frame is shown; Refresh and the raw save must use the frame's
// planes, not the larger image's.
TEST_F(DxDialogTest, AFolderFrameIsWhatRefreshUploadsAndSaveToRawFileWritesAfterAnImage) {
  fixture::TempDir dir;
  // 16 x 8 x 4 = 512 bytes, against at most 5 x 3 x 4 = 60 for a frame.
  fixture::WriteImage(dir / "big.png", 3, 16, 8);  // larger than the frames, so its bytes would cover them
  dlg->OnDropPath(hwnd, dir / "big.png");
  pump();
  ASSERT_EQ(dlg->source_info.width, 16u);

  fixture::TempDir folder;
  fixture::WriteImage(folder / "img04.png", 4, 4, 3);
  fixture::WriteImage(folder / "img05.png", 5, 5, 3);
  front.QueuePickerAnswer(folder.str());
  menu(vorn::ID_LOAD_FROM_FOLDER);
  ASSERT_EQ(dlg->frame_count, 2);
  // Either frame may come next, since the directory order is not fixed; the width tells which one
  // it is.
  front.SendMessage(hwnd, platform::WM_KEYUP, platform::VK_RIGHT, 0);
  pump();
  const unsigned width = dlg->source_info.width;  // the frame's id is its width
  ASSERT_TRUE(width == 4 || width == 5) << width;
  // Each frame was written with its id equal to its width, 4 or 5.
  const std::vector<uint8_t> frame = generated_plane(static_cast<int>(width), width, 3);

  // Refresh uploads the held planes with the description: they are the frame's.
  EXPECT_EQ(dlg->source_info.pixel_format, 15u);
  // A tight bgra line: 4 bytes a pixel, no padding.
  EXPECT_EQ(dlg->source_info.line_size[0], 4 * width);
  ASSERT_GE(dlg->plane_buffers.planes[0].size(), frame.size());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), dlg->plane_buffers.planes[0].begin()))
      << "the held planes are not the frame shown";
  // Refresh uploads again from the held state; the description must not change.
  menu(vorn::ID_REFRESH);
  EXPECT_EQ(dlg->source_info.width, width);

  front.QueuePickerAnswer(dir / "frame.raw");
  menu(vorn::ID_SAVE_TO_RAW_FILE);
  std::ifstream in(dir / "frame.raw", std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, frame) << "SaveToRawFile did not write the frame shown";
  // No box beyond the set-up's: neither the refresh nor the save failed.
  EXPECT_TRUE(front.message_boxes().size() == 1u) << "only the set-up's message";
}

// A 6 x 4 picture shown, then a road offers a 20000 x 64 one, wider than any texture (16384).
class DxWidePictureTest : public DxDialogTest {
 protected:
  // The wide picture is 20000 pixels wide, more than 16384; its height of 64 fits.
  void SetUp() override {
    DxDialogTest::SetUp();
    fixture::WriteImage(dir / "shown.png", 3, 6, 4);
    fixture::WriteImage(dir / "wide.png", 7, 20000, 64);
    dlg->OnDropPath(hwnd, dir / "shown.png");
    pump();
    ASSERT_EQ(dlg->source_info.width, 6u);
    ASSERT_EQ(front.message_boxes().size(), 1u);  // the set-up's
  }
  // What SaveToRawFile writes now.
  std::vector<uint8_t> saved() {
    // A new file name on each call, so a save that writes nothing cannot pass on an earlier file's
    // contents.
    const std::string path = dir / ("saved" + std::to_string(saves++) + ".raw");
    front.QueuePickerAnswer(path);
    menu(vorn::ID_SAVE_TO_RAW_FILE);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The road just taken was refused with the description's box, and the picture shown before
  // it (described by `before`, its bytes `bytes`) is still what is held, refreshed and saved.
  void expect_refused_and_kept(std::size_t boxes_before, const tag_TexSrcInfo& before,
                               const std::vector<uint8_t>& bytes) {
    // Exactly one new box for the refusal.
    ASSERT_EQ(front.message_boxes().size(), boxes_before + 1);
    const auto& box = front.message_boxes().back();
    EXPECT_EQ(box.caption, "TextureInfo");
    // This is the text texture_refusal builds for plane 0.
    EXPECT_NE(box.text.find("The bgra32 20000 x 64 image cannot be shown: plane 0 would be 20000 x 64 texels"),
              std::string::npos)
        << box.text;
    EXPECT_NE(box.text.find("16384"), std::string::npos) << box.text;
    EXPECT_EQ(std::memcmp(&dlg->source_info, &before, sizeof before), 0) << "the description was replaced";
    ASSERT_GE(dlg->plane_buffers.planes[0].size(), bytes.size());
    // Less than 20000 * 64 * 4 = 5,120,000 bytes, the size the wide picture would need.
    EXPECT_LT(dlg->plane_buffers.planes[0].size(), 20000u * 64 * 4) << "the wide picture was copied in";
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dlg->plane_buffers.planes[0].begin()));
    // Refresh after a refusal still uploads the earlier picture.
    menu(vorn::ID_REFRESH);
    EXPECT_EQ(dlg->source_info.width, before.width);
    EXPECT_EQ(saved(), bytes) << "SaveToRawFile did not write the picture shown";
  }

  fixture::TempDir dir;
  int saves = 0;
};

TEST_F(DxWidePictureTest, LoadFromImageRefusesItAndThePictureShownStays) {
  const tag_TexSrcInfo before = dlg->source_info;
  front.QueuePickerAnswer(dir / "wide.png");
  menu(vorn::ID_LOAD_FROM_IMAGE);
  expect_refused_and_kept(1, before, generated_plane(3, 6, 4));
  // A drop takes the same road.
  dlg->OnDropPath(hwnd, dir / "wide.png");
  pump();
  // The first refusal added a box, so this one starts from two.
  expect_refused_and_kept(2, before, generated_plane(3, 6, 4));
}

TEST_F(DxWidePictureTest, AFolderFrameIsRefusedWhetherOpenedOnOrSteppedOntoAndTheFrameShownStays) {
  fixture::TempDir folder;
  fixture::WriteImage(folder / "img05.png", 5, 5, 3);
  fixture::WriteImage(folder / "img07.png", 7, 20000, 64);
  front.QueuePickerAnswer(folder.str());
  // The folder lists in the directory's order, so the wide frame is met on opening or on the
  // first Right; either way Open, Right, Right meets it once stepped onto from the small frame.
  tag_TexSrcInfo before = dlg->source_info;
  // Before any frame is accepted, the picture to keep is the dropped 6 x 4 one.
  std::vector<uint8_t> bytes = generated_plane(3, 6, 4);
  int refusals = 0;
  // Each step either adds a box, and then the last accepted picture must still be held, or shows
  // the 5 x 3 frame, which becomes the picture a later refusal must keep.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    const std::size_t boxes = front.message_boxes().size();
    if (step == 0) {
      menu(vorn::ID_LOAD_FROM_FOLDER);
      ASSERT_EQ(dlg->frame_count, 2);
    } else {
      front.SendMessage(hwnd, platform::WM_KEYUP, platform::VK_RIGHT, 0);
      pump();
    }
    if (front.message_boxes().size() != boxes) {
      ++refusals;
      expect_refused_and_kept(boxes, before, bytes);
    } else {
      ASSERT_EQ(dlg->source_info.width, 5u);
      before = dlg->source_info;
      bytes = generated_plane(5, 5, 3);
      EXPECT_EQ(saved(), bytes);
    }
  }
  // With two frames and three steps, the wide frame is met at least once.
  EXPECT_GE(refusals, 1);
}

TEST_F(DxDialogTest, EscapeClosesTheDialogWithCodeZero) {
  platform::Message esc{hwnd, platform::WM_KEYDOWN, platform::VK_ESCAPE, 0};
  // Returning true means the key was consumed; closing then posts the quit with code 0.
  EXPECT_TRUE(dlg->PreTranslateMessage(&esc));
  pump();
  EXPECT_EQ(quit_code, 0);
  EXPECT_FALSE(front.IsWindow(hwnd));
}

}  // namespace
