// The main window's roads on the scripted front: what each load, its Cancel variants and
// the close leave behind, and the calls made through the colour-space tables.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/process/testing/pattern_child.h"
#include "image_decoding/decoder_processes_for_tests.h"
#include "image_decoding/hostile_images_for_tests.h"
#include "test_images.h"
#include "viewer/app/start_failure.h"
#include "viewer/app/tests/dialog_fixture.h"

namespace vorn::testing {
namespace {

// Writes bytes under name in dir and returns the full path. The ofstream is a temporary, so it is
// closed and flushed at the end of that statement, before any load reads the file; writing an
// existing name again replaces its contents, which the refresh tests rely on.
std::string write_file(const fixture::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Copies n bytes starting at from, so the caller keeps from + n within v. For example,
// slice(kNv12, 8, 4) gives the chroma bytes 90, 240, 100, 200.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

// 4 x 2 NV12: eight luma bytes, then one row of four chroma bytes.
const std::vector<uint8_t> kNv12 = {16, 32, 48, 64, 80, 96, 112, 128, 90, 240, 100, 200};

// Each test gets a main window opened before its body and its own temporary folder for the files
// it writes.
class LoadRoads : public DialogFixture {
 protected:
  // Because open() runs first, every LoadRoads test starts with the initialisation calls already
  // in the proxy log, so later kind strings begin with "VVVI".
  void SetUp() override { open(); }
  fixture::TempDir dir;
};

// Checks what open() alone leaves: the proxy kinds, the stage steps in the listed order, the bare
// title, vertical fit and one registration with the front.
TEST_F(LoadRoads, InitialisationBindsTheProxyAndBuildsTheStageInOrder) {
  EXPECT_EQ(log().kinds(), "VVVI");
  EXPECT_EQ(stage.log, (std::vector<std::string>{"contexts", "view_size", "viewport", "screen_image", "render_context",
                                                  "effects"}));
  EXPECT_EQ(title(), "PixelScope");
  EXPECT_EQ(dlg->fit_mode, FIT_VERTICAL);
  EXPECT_EQ(front.registrations().size(), 1u);
}

// A 12-byte file described as nv12 4 x 2 uploads two planes, bytes 0 to 7 as luma and 8 to 11 as
// chroma. The load then posts an adapt command and a paint.
TEST_F(LoadRoads, RawFileReadsEveryPlaneOfTheDescription) {
  const std::string path = write_file(dir, "frame.nv12", kNv12);
  // Both answers are queued before the command so they are waiting when the load asks the picker
  // and then the description dialog.
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);

  EXPECT_EQ(dlg->source_name, path);
  EXPECT_EQ(dlg->source_folder, "");
  EXPECT_EQ(dlg->process_id, 0u);
  EXPECT_NE(dlg->data_transfer, nullptr);
  EXPECT_EQ(title(), "PixelScope-[" + path + "]");
  // 11 is the number the "cxx.nv12" description yields here; the table-call test finds the same
  // number in the proxy log.
  EXPECT_EQ(dlg->host_image.pixel_format, 11u);
  EXPECT_EQ(dlg->host_image.width, 4u);
  ASSERT_TRUE(stage.current);
  EXPECT_EQ(stage.current->image.pixel_format, 11u);
  EXPECT_EQ(stage.current->image.height, 2u);
  // The stage image is set to automatic fit even though the dialog itself opened in vertical fit.
  EXPECT_EQ(stage.current->fit_mode, FIT_AUTO);
  ASSERT_EQ(stage.uploads.size(), 1u);
  ASSERT_EQ(stage.uploads[0].planes.size(), 2u);
  EXPECT_EQ(stage.uploads[0].planes[0], slice(kNv12, 0, 8));
  EXPECT_EQ(stage.uploads[0].planes[1], slice(kNv12, 8, 4)) << "the chroma plane follows the luma plane";
  EXPECT_EQ(posted, (std::vector<Posted>{command_msg(ID_ADAPT, 0), paint_msg()}));
}

// Every Cancel leaves what was shown before: source, description, title and name.
struct CancelCase {
  // Names the instantiated case; PrintTo prints it in failure output.
  const char* label;
  uint32_t command;
  bool picks_file;         // the picker gives a path
  bool cancels_dialog;     // the description dialog is cancelled
  // Read only when picks_file is true, and then exactly 16 bytes are copied. Such strings must
  // hold at least 16 characters, as "0123456789abcdef" and "not an image...." each do.
  const char* file_bytes;  // what the picked file holds
  // Only the messages the cancelled command posts, since posted is cleared after the first load.
  std::vector<Posted> expect_posted;
};
// Lets gtest show the label instead of a byte dump of the struct.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.label; }

class CancelledLoads : public LoadRoads, public ::testing::WithParamInterface<CancelCase> {};

// A good nv12 load comes first; its data transfer, description, title, created-image count and
// proxy call count are kept, and the case's cancelled command must leave every one unchanged.
TEST_P(CancelledLoads, LeaveTheEarlierImage) {
  const CancelCase& c = GetParam();
  const std::string first = write_file(dir, "first.nv12", kNv12);
  front.QueuePickerAnswer(first);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  const DataTransferPtr source = dlg->data_transfer;
  // Kept whole so it can be compared with memcmp rather than field by field.
  const tag_TexSrcInfo info = dlg->source_info;
  const std::string shown_title = title();
  const int images = stage.created_images;
  const int proxy_calls = log().count;
  posted.clear();

  // Without a pick, an empty answer stands for the picker's Cancel; otherwise a second 16-byte
  // file is written so the picker returns its path.
  if (c.picks_file) {
    front.QueuePickerAnswer(write_file(dir, "second.bin", std::vector<uint8_t>(c.file_bytes, c.file_bytes + 16)));
  } else {
    front.QueuePickerAnswer(std::nullopt);
  }
  // Only the raw-file description case queues a Cancel for the description dialog.
  if (c.cancels_dialog) cancel_description();
  command(c.command);

  EXPECT_EQ(dlg->data_transfer, source);
  EXPECT_EQ(0, std::memcmp(&dlg->source_info, &info, sizeof info));
  EXPECT_EQ(title(), shown_title);
  EXPECT_EQ(dlg->source_name, first);
  EXPECT_EQ(stage.created_images, images);
  // Equal proxy call counts mean no colour-space call was made, so the host image was not
  // allocated again.
  EXPECT_EQ(log().count, proxy_calls) << "no host image was re-allocated";
  EXPECT_EQ(posted, c.expect_posted);
  // Every queued answer was consumed, so the command asked exactly the questions the case prepared
  // for.
  EXPECT_EQ(front.unused_answers(), 0u);
}

// The four cases are a cancelled raw picker, a cancelled raw description, a cancelled image picker
// and an image that fails to decode. Both raw-file cases still post adapt and paint, the
// image-picker Cancel posts nothing, and the undecodable file posts only the image-file command.
INSTANTIATE_TEST_SUITE_P(
    MainDlg, CancelledLoads,
    ::testing::Values(
        CancelCase{"raw_file_picker", ID_LOAD_FROM_FILE, false, false, "", {command_msg(ID_ADAPT, 0), paint_msg()}},
        CancelCase{"raw_file_description", ID_LOAD_FROM_FILE, true, true, "0123456789abcdef",
                   {command_msg(ID_ADAPT, 0), paint_msg()}},
        CancelCase{"image_picker", ID_LOAD_FROM_IMAGE, false, false, "", {}},
        CancelCase{"image_that_does_not_decode", ID_LOAD_FROM_IMAGE, true, false, "not an image....",
                   {command_msg(ID_LOAD_IMAGE_FILE)}}),
    [](const auto& info) { return std::string(info.param.label); });

// Sixty-four bytes of 7 are no image. One box names the file, and since nothing was loaded before,
// the name and title stay bare.
TEST_F(LoadRoads, ImageFileThatDoesNotDecodeIsReported) {
  front.QueuePickerAnswer(write_file(dir, "broken.png", std::vector<uint8_t>(64, 7)));
  command(ID_LOAD_FROM_IMAGE);
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_NE(front.message_boxes()[0].text.find("broken.png"), std::string::npos);
  EXPECT_EQ(dlg->source_name, "");
  EXPECT_EQ(title(), "PixelScope");
}

// A good 6 x 4 PNG is shown first, then each hostile file is picked in turn. boxes counts the
// boxes expected so far, so each file must add exactly one, naming its path and its reason, while
// name, description and title stay the good image's.
TEST_F(LoadRoads, HostileImageFilesAreReportedWithTheReasonAndChangeNothing) {
  const std::string good = dir / "img03.png";
  fixture::WriteImage(good, 3, 6, 4);
  front.QueuePickerAnswer(good);
  command(ID_LOAD_FROM_IMAGE);
  ASSERT_EQ(dlg->source_name, good);
  const tag_TexSrcInfo shown = dlg->source_info;
  const std::string shown_title = title();
  size_t boxes = 0;
  for (const fixture::HostileImage& image : fixture::kHostileImages) {
    const std::string path = fixture::HostileImagePath(image);
    front.QueuePickerAnswer(path);
    command(ID_LOAD_FROM_IMAGE);
    ASSERT_EQ(front.message_boxes().size(), ++boxes) << image.file;
    const std::string text = front.message_boxes().back().text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(image.why), std::string::npos) << text;
    EXPECT_EQ(dlg->source_name, good);
    EXPECT_EQ(std::memcmp(&dlg->source_info, &shown, sizeof shown), 0) << image.file;
    EXPECT_EQ(title(), shown_title);
  }
}

// Among them files that looped FreeImage for ever or took it gigabytes: each is reported with
// its reason within seconds, no process takes 1 GiB, and a good picture loads after.
TEST_F(LoadRoads, ImageFilesThatDefeatFreeImageAreReportedAndAGoodOneLoadsAfter) {
  // Each hostile file alternates with the good PNG: the hostile load must finish within 20 seconds
  // and add one box, and the good load after it must add none and show width 6. After the loop,
  // both the reaped children's peak and this process's own peak must stay under
  // kLoaderTreePeakBytes.
  const std::string good = dir / "img03.png";
  fixture::WriteImage(good, 3, 6, 4);
  size_t boxes = 0;
  for (const fixture::HostileImage& image : fixture::kHostileImages) {
    const std::string path = fixture::HostileImagePath(image);
    front.QueuePickerAnswer(path);
    const auto start = std::chrono::steady_clock::now();
    command(ID_LOAD_FROM_IMAGE);
    // The time spans the whole command, decoding included, so a file that keeps the decoder busy
    // past the limit fails here under its own name.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << image.file;
    ASSERT_EQ(front.message_boxes().size(), ++boxes) << image.file;
    const std::string text = front.message_boxes().back().text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(image.why), std::string::npos) << text;

    front.QueuePickerAnswer(good);
    command(ID_LOAD_FROM_IMAGE);
    EXPECT_EQ(front.message_boxes().size(), boxes) << image.file;
    EXPECT_EQ(dlg->source_name, good);
    EXPECT_EQ(dlg->source_info.width, 6u);
  }
  EXPECT_LT(fixture::ReapedChildrenPeakBytes(), fixture::kLoaderTreePeakBytes);
  EXPECT_LT(fixture::OwnPeakBytes(), fixture::kLoaderTreePeakBytes);
}

// For a 6 x 4 PNG, a single plane with 6 pixels of 4 bytes gives the line size of 24 checked
// below.
TEST_F(LoadRoads, ImageFileBecomesOneBgraPlane) {
  const std::string path = dir / "img03.png";
  fixture::WriteImage(path, 3, 6, 4);
  dlg->process_id = 0;
  front.QueuePickerAnswer(path);
  command(ID_LOAD_FROM_IMAGE);

  EXPECT_EQ(dlg->source_name, path);
  EXPECT_EQ(title(), "PixelScope-[" + path + "]");
  // 15 is the number image files get here; the table-call test finds it again in the proxy log.
  EXPECT_EQ(dlg->source_info.pixel_format, 15u);
  EXPECT_EQ(dlg->source_info.width, 6u);
  EXPECT_EQ(dlg->source_info.line_size[0], 24u);
  ASSERT_EQ(stage.uploads.size(), 1u);
  // Bottom row first; the top-left marker sits in the last row.
  const fixture::Bgra colour = fixture::ColourOf(3);
  const auto& plane = stage.uploads[0].planes[0];
  EXPECT_EQ(plane[0], colour.b);
  EXPECT_EQ(plane[2], colour.r);
  // The image road posts its image-file command ahead of the adapt and paint that the raw road
  // also posts.
  EXPECT_EQ(posted, (std::vector<Posted>{command_msg(ID_LOAD_IMAGE_FILE), command_msg(ID_ADAPT, 0), paint_msg()}));
}

TEST_F(LoadRoads, DropOfALocalImageLoadsItAndAnythingElseIsRefused) {
  const std::string path = dir / "img05.png";
  fixture::WriteImage(path, 5, 4, 4);
  EXPECT_FALSE(front.Drop(hwnd, "text/uri-list", "http://example.com/img05.png\r\n"));
  front.Drop(hwnd, "text/plain", dir.str());  // a folder
  front.Drop(hwnd, "text/plain", dir / "missing.png");
  // pump delivers whatever the drops posted, so an empty posted list also shows nothing was left
  // queued for later.
  pump();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(dlg->source_name, "");

  EXPECT_TRUE(front.Drop(hwnd, "text/uri-list", "file://" + path + "\r\n"));
  pump();
  EXPECT_EQ(dlg->source_name, path);
  EXPECT_EQ(stage.uploads.size(), 1u);
}

// The menu lists init first and the child second, so ID_PROCESS_FIRST + 1 picks the child. A 16 x
// 4 gray8 description reads 64 bytes at the child's address, each compared with byte_at.
TEST_F(LoadRoads, ProcessChosenInTheMenuIsReadAfterTheDescription) {
  platform::testing::PatternChild child;
  ASSERT_TRUE(child.ok());
  processes = {{1, "init"}, {static_cast<uint32_t>(child.pid()), "pattern"}};
  char address[32];
  // The address goes into the description as 0x-prefixed hexadecimal text; 32 characters hold any
  // 64-bit value written this way.
  std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(child.address()));
  answer_description({16, 4, "cxx.gray8", address});
  right_click_choose(ID_PROCESS_FIRST + 1);

  EXPECT_EQ(dlg->process_id, static_cast<uint32_t>(child.pid()));
  EXPECT_EQ(title(), "PixelScope-[pid:" + std::to_string(child.pid()) + "]");
  EXPECT_EQ(dlg->source_name, "");
  ASSERT_EQ(stage.uploads.size(), 1u);
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(stage.uploads[0].planes[0][i], child.byte_at(i)) << i;
  ASSERT_TRUE(stage.current);
  EXPECT_FALSE(stage.current->rows_bottom_up) << "process memory is read top row first";
  EXPECT_TRUE(front.message_boxes().empty());
  // Choosing from the menu posts texture info, the process read, refresh, adapt and then two
  // paints, in that order.
  EXPECT_EQ(posted, (std::vector<Posted>{command_msg(ID_TEXTURE_INFO), command_msg(ID_READ_PROCESS),
                                         command_msg(ID_REFRESH), command_msg(ID_ADAPT, 0), paint_msg(), paint_msg()}));

  // An image load afterwards keeps the process: TextureInfo's OK reads it again.
  const std::string png = dir / "img01.png";
  // The PNG is loaded after the process was chosen, to check that process_id survives an image
  // load.
  fixture::WriteImage(png, 1, 4, 4);
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  EXPECT_EQ(dlg->process_id, static_cast<uint32_t>(child.pid()));
}

// The raw file holds 12 bytes while the process description asks for 64, so no box may appear once
// the source is a process rather than the file.
TEST_F(LoadRoads, ProcessChosenAfterARawFileIsNotMeasuredAgainstTheFile) {
  const std::string path = write_file(dir, "frame.nv12", kNv12);  // 12 bytes
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  platform::testing::PatternChild child;
  ASSERT_TRUE(child.ok());
  processes = {{static_cast<uint32_t>(child.pid()), "pattern"}};
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(child.address()));
  answer_description({16, 4, "cxx.gray8", address});  // 64 bytes, more than the file holds
  right_click_choose(ID_PROCESS_FIRST);
  // gtest evaluates the streamed text only when the expectation fails, that is when a box exists,
  // so index 0 is then in range.
  EXPECT_TRUE(front.message_boxes().empty()) << front.message_boxes()[0].text;
  EXPECT_EQ(title(), "PixelScope-[pid:" + std::to_string(child.pid()) + "]");
}

// A process that is gone, or whose id another program now holds, is never read silently.
struct GoneCase {
  const char* label;
  bool exits;           // the chosen process ends before the read
  bool id_changed_hands;  // its id now names another process
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.label; }

class GoneProcess : public LoadRoads, public ::testing::WithParamInterface<GoneCase> {};

// The child is chosen with the description cancelled; then it either ends, or its recorded start
// time is shifted. The next TextureInfo must show one box captioned with the pid and containing
// error_code[3], and upload one plane of zeros.
TEST_P(GoneProcess, ReadFailsWithTheProcessMessage) {
  platform::testing::PatternChild child;
  ASSERT_TRUE(child.ok());
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  processes = {{pid, "pattern"}};
  // With the description cancelled, choosing the process reads nothing; the only read is the
  // TextureInfo further down.
  cancel_description();
  right_click_choose(ID_PROCESS_FIRST);
  ASSERT_EQ(dlg->process_id, pid);
  if (GetParam().exits) child.finish();
  // Only the dialog's record changes: the live child no longer matches its start time, as if
  // another process now held the id.
  if (GetParam().id_changed_hands) dlg->chosen_process.start_time += 1;

  answer_description({16, 4, "cxx.gray8", "0x1000"});
  command(ID_TEXTURE_INFO);
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_EQ(front.message_boxes()[0].caption, "Reading from Process[" + std::to_string(pid) + "]");
  EXPECT_NE(front.message_boxes()[0].text.find("error_code[3]"), std::string::npos) << front.message_boxes()[0].text;
  ASSERT_EQ(stage.uploads.size(), 1u);
  for (uint8_t b : stage.uploads[0].planes[0]) ASSERT_EQ(b, 0);
}

INSTANTIATE_TEST_SUITE_P(MainDlg, GoneProcess,
                         ::testing::Values(GoneCase{"exited", true, false}, GoneCase{"id_reused", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Two 8 x 6 frames in a folder: the first becomes the current image with no data pointer, no data
// transfer and no file name. The frame range counts 2, rows are bottom-up, and no colour-space
// call follows open()'s.
TEST_F(LoadRoads, FolderShowsItsFirstFrameAndLeavesTheFileSource) {
  fixture::TempDir folder;
  fixture::WriteImage(folder / "img00.png", 0, 8, 6);
  fixture::WriteImage(folder / "img01.png", 1, 8, 6);
  front.QueuePickerAnswer(folder.str());
  command(ID_LOAD_FROM_FOLDER);

  ASSERT_EQ(front.pickers().size(), 1u);
  EXPECT_EQ(front.pickers()[0].title, "选择图片序列目录");
  ASSERT_TRUE(stage.current) << "the first frame becomes the current image";
  EXPECT_EQ(stage.current->image.width, 8u);
  EXPECT_EQ(stage.current->image.pixel_format, 15u);
  EXPECT_EQ(stage.current->image.data[0], nullptr) << "no pointer into a handed-back frame";
  EXPECT_EQ(dlg->data_transfer, nullptr);
  EXPECT_EQ(dlg->source_name, "");
  EXPECT_EQ(dlg->stepper.frame_range().count, 2);
  EXPECT_TRUE(stage.current->rows_bottom_up) << "folder frames come bottom row first";
  EXPECT_EQ(title(), folder_frame_title("PixelScope", folder.str(), 0));
  EXPECT_EQ(log().kinds(), "VVVI") << "the folder road makes no colour-space calls";

  // The folder browser starts where the last folder was.
  front.QueuePickerAnswer(std::nullopt);
  // The second folder command, answered with Cancel, is there to record the folder the picker
  // starts in.
  command(ID_LOAD_FROM_FOLDER);
  ASSERT_EQ(front.pickers().size(), 2u);
  EXPECT_EQ(front.pickers()[1].initial_folder, folder.str());
}

// A raw nv12 load, a PNG load and a raw gray8 load each add F then M at indices 4 to 9. calls[5],
// [7] and [9] carry 11, 15 and 1, and all six name the dialog's host_image.
TEST_F(LoadRoads, ThreeLoadsThenCloseMakeTheTableCallsInOrder) {
  const std::string path = write_file(dir, "frame.nv12", kNv12);
  const std::string png = dir / "img02.png";
  fixture::WriteImage(png, 2, 4, 4);
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.gray8"});
  command(ID_LOAD_FROM_FILE);
  // Adjacent literals join, so the whole string reads "VVVIFMFMFM".
  EXPECT_EQ(log().kinds(), "VVVI" "FM" "FM" "FM");
  EXPECT_EQ(log().calls[5].format, 11);
  EXPECT_EQ(log().calls[7].format, 15);
  EXPECT_EQ(log().calls[9].format, 1);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(log().calls[i].image, &dlg->host_image);

  // Exit appends F and U, unloads the colour-space module, destroys the window, quits with 0 and
  // leaves release as the stage's last step.
  command(ID_EXIT);
  EXPECT_EQ(log().kinds(), "VVVI" "FMFMFM" "FU");
  EXPECT_FALSE(dlg->color_space.module.loaded());
  EXPECT_FALSE(front.IsWindow(hwnd));
  EXPECT_EQ(quit_code, 0);
  EXPECT_EQ(stage.log.back(), "release");
}

// Every close road ends the loop with 0 after the same tear-down.
class CloseRoads : public DialogFixture, public ::testing::WithParamInterface<int> {};

// Each parameter posts one close: Escape, Return, the system close command, WM_CLOSE, Alt+F4 as a
// system key, or Exit from the context menu. The message loop must return 0, the window must be
// gone, the log must read "VVVIFU" and no registration may remain.
TEST_P(CloseRoads, EndWithCodeZero) {
  open();
  platform::MessageLoop loop(queue, [this](const platform::Message& m) { front.DispatchMessage(m); });
  ASSERT_TRUE(loop.AddMessageFilter(dlg.get()));
  switch (GetParam()) {
    case 0:
      queue.Post(hwnd, platform::WM_KEYDOWN, platform::VK_ESCAPE, 0);
      break;
    case 1:
      queue.Post(hwnd, platform::WM_KEYDOWN, platform::VK_RETURN, 0);
      break;
    case 2:
      queue.Post(hwnd, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);
      break;
    case 3:
      queue.Post(hwnd, platform::WM_CLOSE, 0, 0);
      break;
    case 4:
      queue.Post(hwnd, platform::WM_SYSKEYDOWN, platform::VK_F4, 0);
      break;
    case 5:
      // The menu choice is queued before the context-menu message, so the menu shown for that
      // message answers ID_EXIT.
      front.QueueMenuChoice(ID_EXIT);
      queue.Post(hwnd, platform::WM_CONTEXTMENU, 0, 0);
      break;
  }
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_FALSE(front.IsWindow(hwnd));
  EXPECT_EQ(log().kinds(), "VVVI" "FU");
  EXPECT_TRUE(front.registrations().empty());
}

// Range(0, 6) yields 0 to 5, one value for each switch case.
INSTANTIATE_TEST_SUITE_P(MainDlg, CloseRoads, ::testing::Range(0, 6));

// After an nv12 load, a 4 x 3 gray8 description allocates again. The log holds exactly F and M,
// with format 1 and height 3, and the single upload is the whole 12-byte file, since 4 x 3 is 12.
TEST_F(LoadRoads, RefreshAfterANewDescriptionReallocatesFromIt) {
  const std::string path = write_file(dir, "frame.bin", kNv12);
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  // Clearing here makes the indices and counts below refer only to the new description.
  log().clear();
  stage.uploads.clear();

  answer_description({4, 3, "cxx.gray8"});
  command(ID_TEXTURE_INFO);
  EXPECT_EQ(log().kinds(), "FM");
  EXPECT_EQ(log().calls[1].format, 1);
  EXPECT_EQ(log().calls[1].height, 3);
  ASSERT_TRUE(stage.current);
  EXPECT_EQ(stage.current->image.pixel_format, 1u);
  EXPECT_EQ(stage.current->image.height, 3u);
  ASSERT_EQ(stage.uploads.size(), 1u);
  EXPECT_EQ(stage.uploads[0].info.pixel_format, 1u);
  EXPECT_EQ(stage.uploads[0].planes[0], slice(kNv12, 0, 12));
}

// With no source loaded, Refresh posts only a paint and creates no image.
TEST_F(LoadRoads, RefreshWithoutAFileOnlyRepaints) {
  command(ID_REFRESH);
  EXPECT_EQ(posted, (std::vector<Posted>{paint_msg()}));
  EXPECT_EQ(stage.created_images, 0);
}

// A raw file cut short after it was shown is refused on Refresh as on the load, and the
// picture read before stays; once the file is whole again Refresh reads it.
TEST_F(LoadRoads, RefreshOfARawFileCutShortIsRefusedAndKeepsThePicture) {
  // The 12-byte file is cut to 8 bytes after the load, so Refresh must refuse with an error box
  // giving 8 held, 12 needed and the description. The same image object, upload count, title, name
  // and kept planes stay. Once bytes 1 to 12 are written back, Refresh uploads 1 to 8 and 9 to 12
  // with no new box.
  const std::string path = write_file(dir, "frame.nv12", kNv12);
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  ASSERT_TRUE(stage.current);
  const FakeImage* shown = stage.current.get();
  const int images = stage.created_images;
  const std::string shown_title = title();
  // Kept so the planes can be compared byte for byte after the refusal, which keeps a later save
  // equal to what was shown.
  const std::vector<PlaneSnapshot::Chunk> kept_planes = dlg->host_planes.chunks();
  std::filesystem::resize_file(path, 8);

  command(ID_REFRESH);
  ASSERT_EQ(front.message_boxes().size(), 1u);
  const std::string& text = front.message_boxes()[0].text;
  for (const char* part : {"holds 8 bytes", "reads 12 bytes", "nv12 4 x 2"})
    EXPECT_NE(text.find(part), std::string::npos) << text;
  // 0xF0 masks the icon bits of the message-box type, so only the icon is compared.
  EXPECT_EQ(front.message_boxes()[0].type & 0xF0u, platform::gui::MB_ICONERROR);
  EXPECT_EQ(stage.current.get(), shown) << "the picture shown was replaced";
  EXPECT_EQ(stage.created_images, images) << "refused before anything was read";
  EXPECT_EQ(stage.uploads.size(), 1u);
  EXPECT_EQ(title(), shown_title);
  EXPECT_EQ(dlg->source_name, path);
  ASSERT_EQ(dlg->host_planes.chunks().size(), kept_planes.size());
  for (size_t i = 0; i < kept_planes.size(); ++i) EXPECT_EQ(dlg->host_planes.chunks()[i].bytes, kept_planes[i].bytes);

  const std::vector<uint8_t> whole = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  write_file(dir, "frame.nv12", whole);
  command(ID_REFRESH);
  EXPECT_EQ(front.message_boxes().size(), 1u);
  ASSERT_EQ(stage.uploads.size(), 2u);
  EXPECT_EQ(stage.uploads[1].planes[0], slice(whole, 0, 8));
  EXPECT_EQ(stage.uploads[1].planes[1], slice(whole, 8, 4));
}

// Each flip command toggles its own flag on the current image: vertical on, then horizontal on,
// then vertical off again.
TEST_F(LoadRoads, FlipsFollowTheCommandsOnTheCurrentImage) {
  const std::string png = dir / "img02.png";
  fixture::WriteImage(png, 2, 4, 4);
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  command(ID_VERTICAL_FLIP);
  EXPECT_TRUE(dlg->flip_vertical);
  EXPECT_TRUE(stage.current->flip_vertical);
  EXPECT_FALSE(stage.current->flip_horizontal);
  command(ID_HORIZONTAL_FLIP);
  command(ID_VERTICAL_FLIP);
  EXPECT_FALSE(stage.current->flip_vertical);
  EXPECT_TRUE(stage.current->flip_horizontal);
}

// The wheel delta of 240 is two notches of 120, hence zoom step 2. A cancelled TextureInfo keeps
// step 2, while OK resets it to 0, takes width 4 and posts Refresh first.
TEST_F(LoadRoads, TextureInfoOkResetsTheZoomAndCancelChangesNothing) {
  // MAKEWPARAM(0, 240) puts the delta in the high word, where the wheel message carries it.
  front.SendMessage(hwnd, platform::WM_MOUSEWHEEL, platform::MAKEWPARAM(0, 240), 0);
  ASSERT_EQ(dlg->view.zoom_step(), 2);
  pump();
  posted.clear();
  cancel_description();
  command(ID_TEXTURE_INFO);
  EXPECT_EQ(dlg->view.zoom_step(), 2);
  answer_description({4, 2, "cxx.gray8"});
  command(ID_TEXTURE_INFO);
  EXPECT_EQ(dlg->view.zoom_step(), 0);
  EXPECT_EQ(dlg->source_info.width, 4u);
  EXPECT_EQ(posted.front(), command_msg(ID_REFRESH));
}

// The option index rides in the low word above ID_PIPELINE_OPTION_FIRST, and lParam is always
// 0x1234. Index 0 on an empty list, and index 1 with one entry, call nothing; index 0 with the
// entry calls it, and it sees 7.
TEST_F(LoadRoads, PipelineOptionCommandsTrustNothingInTheMessage) {
  int called = 0;
  // A forged object pointer in lParam and an index past the list reach nothing.
  command(platform::MAKEWPARAM(ID_PIPELINE_OPTION_FIRST, 3), static_cast<platform::LPARAM>(0x1234));
  dlg->pipeline_options.push_back({7, [&called](int id) {
                                     called = id;
                                     return 0;
                                   }});
  command(platform::MAKEWPARAM(ID_PIPELINE_OPTION_FIRST + 1, 3), static_cast<platform::LPARAM>(0x1234));
  EXPECT_EQ(called, 0);
  command(platform::MAKEWPARAM(ID_PIPELINE_OPTION_FIRST, 7), static_cast<platform::LPARAM>(0x1234));
  EXPECT_EQ(called, 7);
}

// Erasing 11, the nv12 number, from stage.drawn leaves the stage without a way to draw nv12, so
// nothing is uploaded and the box names nv12.
TEST_F(LoadRoads, FormatWithoutAPipelineIsReportedAndNothingIsDrawnFromIt) {
  const std::string path = write_file(dir, "frame.bin", kNv12);
  stage.drawn.erase(11);
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  EXPECT_TRUE(stage.uploads.empty());
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_NE(front.message_boxes()[0].text.find("nv12"), std::string::npos);
}

// Gray8 3 x 2 with pitch 4 gives eight bytes, with 99 as each row's padding. The file is zeroed
// after the load, yet the save writes 1 to 6 from the held planes without padding, and no box
// appears.
TEST_F(LoadRoads, SaveToRawFileWritesThePlanesShownWithoutPadding) {
  // 3 x 2 gray8 with a pitch of 4: one padding byte a row.
  const std::vector<uint8_t> bytes = {1, 2, 3, 99, 4, 5, 6, 99};
  const std::string path = write_file(dir, "padded.gray", bytes);
  front.QueuePickerAnswer(path);
  // The script fills the dialog control by control and clicks OK, setting pitch 0 together with
  // size and colour space.
  front.QueueDialogScript([](platform::gui::ScriptedDialog& d) {
    d.SetText(IDC_WIDTH, "3");
    d.SetText(IDC_HEIGHT, "2");
    d.SetText(IDC_PITCH0, "4");
    d.SelectText(IDC_COLOR_SPACE, "cxx.gray8");
    d.Click(::IDOK);
  });
  command(ID_LOAD_FROM_FILE);
  // The file changes on disk after the load: the save holds what is on screen.
  write_file(dir, "padded.gray", std::vector<uint8_t>(8, 0));

  const std::string out = dir / "out.raw";
  front.QueuePickerAnswer(out);
  command(ID_SAVE_TO_RAW_FILE);
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(front.message_boxes().empty());
}

// Image files are bottom-up and mark the texture coordinates dirty. A new description over the
// same file keeps that order, and a cancelled raw description leaves it alone. A raw load and its
// refresh are top-down, and a PNG again is bottom-up with the user's vertical flip kept as its own
// flag.
TEST_F(LoadRoads, RowOrderOfTheCurrentImageFollowsItsSource) {
  const std::string png = dir / "img02.png";
  fixture::WriteImage(png, 2, 4, 4);
  const std::string raw = write_file(dir, "frame.nv12", kNv12);
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  ASSERT_TRUE(stage.current);
  EXPECT_TRUE(stage.current->rows_bottom_up) << "image files come bottom row first";
  EXPECT_NE(stage.current->dirty & IMAGE_DIRTY_TEXCOORDS, 0u);

  // Read again from the same file (a new description): still the decoder's order.
  answer_description({4, 4, "cxx.bgra32"});
  command(ID_TEXTURE_INFO);
  // The count of 2 is the PNG load plus this re-read under the new description.
  ASSERT_EQ(stage.created_images, 2);
  EXPECT_TRUE(stage.current->rows_bottom_up);

  // A raw file whose description is cancelled leaves the image and its order alone.
  front.QueuePickerAnswer(raw);
  cancel_description();
  command(ID_LOAD_FROM_FILE);
  EXPECT_TRUE(stage.current->rows_bottom_up);

  front.QueuePickerAnswer(raw);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  EXPECT_FALSE(stage.current->rows_bottom_up) << "raw files are read top row first";
  command(ID_REFRESH);
  EXPECT_FALSE(stage.current->rows_bottom_up);

  // Flips stay the user's, whatever the row order.
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  command(ID_VERTICAL_FLIP);
  EXPECT_TRUE(stage.current->rows_bottom_up);
  EXPECT_TRUE(stage.current->flip_vertical);
}

// A 3 x 2 PNG of image 4 saves as 3 x 2 x 4 = 24 bytes, with the marker as pixel 0 and image 4's
// colour in the other five. Reopened as raw bgra32 it is top-down, and saving it again gives
// identical bytes.
TEST_F(LoadRoads, SaveToRawFileAfterAnImageFileWritesTheTopRowFirstAndReopensUpright) {
  // The decoder holds the rows bottom row first; the file gets them top row first, so the
  // marker of the top-left corner is the first pixel written.
  const std::string png = dir / "img04.png";
  fixture::WriteImage(png, 4, 3, 2);
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  const std::string out = dir / "out.raw";
  front.QueuePickerAnswer(out);
  command(ID_SAVE_TO_RAW_FILE);
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(saved.size(), 3u * 2u * 4u);
  const fixture::Bgra colour = fixture::ColourOf(4);
  for (size_t pixel = 0; pixel < 6; ++pixel) {
    // Only pixel 0, the top-left one, must hold the marker. Blue, green and red are compared; the
    // fourth byte is not.
    const fixture::Bgra want = pixel == 0 ? fixture::kMarker : colour;
    EXPECT_EQ(saved[pixel * 4 + 0], want.b) << pixel;
    EXPECT_EQ(saved[pixel * 4 + 1], want.g) << pixel;
    EXPECT_EQ(saved[pixel * 4 + 2], want.r) << pixel;
  }
  EXPECT_TRUE(front.message_boxes().empty());

  // Reopened as a raw frame it is read top row first, and saved again it is the same file.
  front.QueuePickerAnswer(out);
  answer_description({3, 2, "cxx.bgra32"});
  command(ID_LOAD_FROM_FILE);
  ASSERT_TRUE(stage.current);
  EXPECT_FALSE(stage.current->rows_bottom_up);
  const std::string again = dir / "again.raw";
  front.QueuePickerAnswer(again);
  command(ID_SAVE_TO_RAW_FILE);
  std::ifstream in_again(again, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in_again)), std::istreambuf_iterator<char>()), saved);
}

// With nothing loaded, Save refuses before asking for a file: the caption is SaveToRawFile, the
// file keeps its 3 bytes and the queued answer stays unused.
TEST_F(LoadRoads, SaveToRawFileWithNothingShownRefusesAndKeepsTheFile) {
  const std::string out = write_file(dir, "keep.raw", {9, 9, 9});
  front.QueuePickerAnswer(out);
  command(ID_SAVE_TO_RAW_FILE);
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_EQ(front.message_boxes()[0].caption, "SaveToRawFile");
  EXPECT_EQ(std::filesystem::file_size(out), 3u);
  EXPECT_EQ(front.unused_answers(), 1u) << "no file was asked for";
}

// One notch of 120 gives step 1. Reset offset sets the x scale to 1.0 while the step stays 1, and
// its first two posted messages are Refresh then Adapt.
TEST_F(LoadRoads, ResetOffsetRefitsAndAsksForRefreshThenFit) {
  front.SendMessage(hwnd, platform::WM_MOUSEWHEEL, platform::MAKEWPARAM(0, 120), 0);
  pump();
  posted.clear();
  command(ID_RESET_OFFSET);
  EXPECT_EQ(dlg->view.zoom_scale().x, 1.0f);
  EXPECT_EQ(dlg->view.zoom_step(), 1);
  EXPECT_EQ(std::vector<Posted>(posted.begin(), posted.begin() + 2),
            (std::vector<Posted>{command_msg(ID_REFRESH), command_msg(ID_ADAPT, 0)}));
}

// ProcessWindowMessage returns false for the listed ids and for 40100, leaving them to default
// handling, and true for Save to PNG.
TEST_F(LoadRoads, UnlistedCommandsReachTheDefaultHandling) {
  for (uint32_t id : {uint32_t{ID_LOAD_FROM_PROCESS}, uint32_t{ID_CONVERT_PIPELINE}, uint32_t{ID_RENDER_PIPELINE}, 40100u}) {
    platform::LRESULT result = 0;
    EXPECT_FALSE(dlg->ProcessWindowMessage(hwnd, platform::WM_COMMAND, id, 0, result)) << id;
  }
  platform::LRESULT result = 0;
  EXPECT_TRUE(dlg->ProcessWindowMessage(hwnd, platform::WM_COMMAND, ID_SAVE_TO_PNG, 0, result));
}

}  // namespace
}  // namespace vorn::testing

namespace vorn::testing {
namespace {

// Each load that cannot be shown says why, with the numbers, in a box the user sees; the
// picture, its description and the title stay as they were.
struct RefusedLoad;

// The parameter type is only declared above it. The using declarations make the fixture's
// protected members public, because the case lambdas and load_raw live outside the class.
class RefusedLoads : public LoadRoads, public ::testing::WithParamInterface<RefusedLoad> {
 public:
  // Lets the table's actions reach the fixture.
  using LoadRoads::answer_description;
  using LoadRoads::command;
  using LoadRoads::front;
  using LoadRoads::processes;
  using LoadRoads::right_click_choose;
  using LoadRoads::stage;
};

// Defined after RefusedLoads because act takes a RefusedLoads&, while the fixture needs only the
// name, hence the declaration ahead of it.
struct RefusedLoad {
  const char* label;
  std::function<void(RefusedLoads&, const fixture::TempDir&)> act;
  std::vector<std::string> message_parts;
  // Selects one created image and one upload more than the earlier refusals, because the planes
  // were read before the refusal.
  bool refused_by_the_pipeline = false;  // found only while the planes were read
};

void PrintTo(const RefusedLoad& c, std::ostream* os) { *os << c.label; }

// Planes the refusing cases read from this process.
const std::vector<uint8_t> kOwnGray(16 * 4, 0x5a);

// Each case starts from a shown 4 x 4 PNG and keeps its title, image count, description, name,
// image pointer and planes. It then runs its act and expects one error box with every listed part,
// with everything kept left intact.
TEST_P(RefusedLoads, ShowTheirReasonAndKeepThePicture) {
  const std::string png = dir / "img03.png";
  fixture::WriteImage(png, 3, 4, 4);
  front.QueuePickerAnswer(png);
  command(ID_LOAD_FROM_IMAGE);
  ASSERT_TRUE(stage.current);
  const std::string shown_title = title();
  const int images = stage.created_images;
  const tag_TexSrcInfo shown_info = dlg->source_info;
  const std::string shown_name = dlg->source_name;
  const FakeImage* shown_image = stage.current.get();
  const std::vector<PlaneSnapshot::Chunk> kept_planes = dlg->host_planes.chunks();

  GetParam().act(*this, dir);

  ASSERT_EQ(front.message_boxes().size(), 1u);
  const std::string& text = front.message_boxes()[0].text;
  for (const std::string& part : GetParam().message_parts) EXPECT_NE(text.find(part), std::string::npos) << text;
  EXPECT_EQ(front.message_boxes()[0].type & 0xF0u, platform::gui::MB_ICONERROR);
  EXPECT_EQ(title(), shown_title);
  if (GetParam().refused_by_the_pipeline) {
    EXPECT_EQ(stage.created_images, images + 1) << "the planes were read into a new image";
  } else {
    EXPECT_EQ(stage.created_images, images) << "refused before anything was read";
  }
  EXPECT_EQ(stage.current.get(), shown_image) << "the picture shown was replaced";
  EXPECT_EQ(stage.uploads.size(), GetParam().refused_by_the_pipeline ? 2u : 1u);
  // The current image's row flag must still agree with the dialog's source_rows, which belong to
  // the kept PNG.
  EXPECT_EQ(stage.current->rows_bottom_up, dlg->source_rows == RowOrder::bottom_up) << "row order follows the picture";
  EXPECT_EQ(dlg->source_name, shown_name);
  EXPECT_EQ(std::memcmp(&dlg->source_info, &shown_info, sizeof shown_info), 0);
  // What is shown can still be saved, byte for byte.
  ASSERT_EQ(dlg->host_planes.chunks().size(), kept_planes.size());
  for (size_t i = 0; i < kept_planes.size(); ++i) {
    // Address and bytes are both compared, so the chunks are the same memory still holding the
    // same bytes.
    EXPECT_EQ(dlg->host_planes.chunks()[i].address, kept_planes[i].address);
    EXPECT_EQ(dlg->host_planes.chunks()[i].bytes, kept_planes[i].bytes);
  }
}

// Queues the path and the description, then runs the raw-file command, in the order the load asks
// for them.
void load_raw(RefusedLoads& t, const std::string& path, Description d) {
  t.front.QueuePickerAnswer(path);
  t.answer_description(d);
  t.command(ID_LOAD_FROM_FILE);
}

INSTANTIATE_TEST_SUITE_P(
    MainDlg, RefusedLoads,
    ::testing::Values(
        RefusedLoad{"RawFileShorterThanItsDescription",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // nv12 4 x 4 needs 16 luma and 8 chroma bytes, 24 in all, against the 12 the
                      // file holds.
                      load_raw(t, write_file(dir, "short.nv12", kNv12), {4, 4, "cxx.nv12"});
                    },
                    {"holds 12 bytes", "reads 24 bytes", "4 x 4"}},
        RefusedLoad{"RawFilePlanesPastTheEndOfTheAddressSpace",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // gray8 16 x 32 is 512 bytes; starting 256 bytes below the top of a 64-bit
                      // address space, they would run past its end.
                      load_raw(t, write_file(dir, "top.gray", kNv12), {16, 32, "cxx.gray8", "0xFFFFFFFFFFFFFF00"});
                    },
                    {"holds 12 bytes", "gray8 16 x 32", "run past the end of the address space"}},
        RefusedLoad{"PitchBelowTheRow",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // A row of 8 gray8 bytes does not fit a pitch of 5. The 64-byte file is
                      // large enough, so only the pitch causes the refusal.
                      load_raw(t, write_file(dir, "g.gray", std::vector<uint8_t>(64, 1)),
                               {8, 2, "cxx.gray8", "", "5"});
                    },
                    {"gray8 8 x 2", "pitch 5 is smaller than its row of 8 bytes"}},
        RefusedLoad{"ImageLargerThanTheLargestTexture",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // The 8 x 6 image is 8 wide, more than the limit of 6.
                      t.stage.texture_limit = 6;
                      const std::string big = dir / "img05.png";
                      fixture::WriteImage(big, 5, 8, 6);
                      t.front.QueuePickerAnswer(big);
                      t.command(ID_LOAD_FROM_IMAGE);
                    },
                    {"8 x 6", "exceed the largest texture (6)"}},
        RefusedLoad{"DescriptionLargerThanTheLargestTexture",
                    [](RefusedLoads& t, const fixture::TempDir&) {
                      // A 4 x 4 description against a limit of 3 is refused on TextureInfo before
                      // anything is read.
                      t.stage.texture_limit = 3;
                      t.answer_description({4, 4, "cxx.bgra32"});
                      t.command(ID_TEXTURE_INFO);
                    },
                    {"bgra32 4 x 4", "exceed the largest texture (3)"}},
        RefusedLoad{"PlanesThatCannotBeStaged",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // The limit is raised to 1 << 20 so the texture check passes. 70000 rows at
                      // pitch 70000 make 4,900,000,000 bytes, above 4294967295, the largest 32-bit
                      // unsigned value.
                      t.stage.texture_limit = 1 << 20;
                      load_raw(t, write_file(dir, "tall.gray", std::vector<uint8_t>(16, 1)),
                               {1, 70000, "cxx.gray8", "", "70000"});
                    },
                    {"4900000000 bytes", "4294967295"}},
        RefusedLoad{"EmptyFolder",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // The folder holds only a text file, so no image file is found in it.
                      const std::string folder = dir / "empty";
                      std::filesystem::create_directories(folder);
                      write_file(dir, "empty/notes.txt", {1, 2, 3});
                      t.front.QueuePickerAnswer(folder);
                      t.command(ID_LOAD_FROM_FOLDER);
                    },
                    {"holds no image files", "empty"}},
        // The pipeline refuses while it reads (a staging buffer it cannot allocate, a texture
        // GL will not make, a script pipeline that made no textures): each road keeps the picture.
        RefusedLoad{"RawFileThePipelineRefuses",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      // refuse_uploads makes the stage refuse each upload, so the refusal comes
                      // only after the planes were read.
                      t.stage.refuse_uploads = true;
                      load_raw(t, write_file(dir, "frame.nv12", kNv12), {4, 2, "cxx.nv12"});
                    },
                    {"refused the planes of the nv12 4 x 2 image"},
                    true},
        RefusedLoad{"ImageFileThePipelineRefuses",
                    [](RefusedLoads& t, const fixture::TempDir& dir) {
                      t.stage.refuse_uploads = true;
                      const std::string other = dir / "img05.png";
                      fixture::WriteImage(other, 5, 8, 6);
                      t.front.QueuePickerAnswer(other);
                      t.command(ID_LOAD_FROM_IMAGE);
                    },
                    {"refused the planes of the bgra32 8 x 6 image"},
                    true},
        RefusedLoad{"NewDescriptionThePipelineRefuses",
                    [](RefusedLoads& t, const fixture::TempDir&) {
                      t.stage.refuse_uploads = true;
                      t.answer_description({4, 2, "cxx.bgra32"});
                      t.command(ID_TEXTURE_INFO);
                    },
                    {"refused the planes of the bgra32 4 x 2 image"},
                    true},
        RefusedLoad{"ProcessReadThePipelineRefuses",
                    [](RefusedLoads& t, const fixture::TempDir&) {
                      t.stage.refuse_uploads = true;
                      // The process list holds this process under its own pid, and the address is
                      // kOwnGray's, so 16 x 4 = 64 readable bytes of 0x5a are there.
                      t.processes = {{static_cast<uint32_t>(::getpid()), "self"}};
                      char address[32];
                      std::snprintf(address, sizeof address, "0x%llx",
                                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(kOwnGray.data())));
                      t.answer_description({16, 4, "cxx.gray8", address});
                      t.right_click_choose(ID_PROCESS_FIRST);
                    },
                    {"refused the planes of the gray8 16 x 4 image"},
                    true}),
    [](const auto& info) { return std::string(info.param.label); });

// When the pipeline refuses a first load, the box names the image and host_planes stays empty.
TEST_F(LoadRoads, UploadThePipelineRefusesIsReported) {
  const std::string path = write_file(dir, "frame.nv12", kNv12);
  stage.refuse_uploads = true;
  front.QueuePickerAnswer(path);
  answer_description({4, 2, "cxx.nv12"});
  command(ID_LOAD_FROM_FILE);
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_NE(front.message_boxes()[0].text.find("refused the planes of the nv12 4 x 2 image"), std::string::npos)
      << front.message_boxes()[0].text;
  EXPECT_TRUE(dlg->host_planes.empty()) << "nothing the pipeline refused is kept to save";
}

}  // namespace
}  // namespace vorn::testing

namespace vorn::testing {
namespace {

// The text must reach one unowned box unchanged, under kStartFailureCaption; called with no front,
// report_start_failure must still return.
TEST(StartFailure, ShownInABoxWhenADisplayIsThere) {
  platform::MessageQueue queue;
  platform::gui::ScriptedFront front(queue);
  const std::string text = "cannot read ../res/config.yaml: transition: not a map";
  // The text is only a sample, to check that it passes through unchanged.
  report_start_failure(&front, text);
  ASSERT_EQ(front.message_boxes().size(), 1u);
  EXPECT_EQ(front.message_boxes()[0].text, text);
  EXPECT_EQ(front.message_boxes()[0].caption, kStartFailureCaption);
  EXPECT_EQ(front.message_boxes()[0].owner, nullptr);
  report_start_failure(nullptr, text);  // no display: stderr only, and no crash
}

}  // namespace
}  // namespace vorn::testing
