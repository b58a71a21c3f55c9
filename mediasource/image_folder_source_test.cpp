/*
 * Drives the image-folder source through its public interface, each test writing pictures into a
 * fresh temporary folder, opening a source on it and checking what GetFrame, ReleaseFrames and
 * GetInfo return. Tests that watch the loader set a decode hook before Open, which either logs
 * each decoded index or blocks one decode, and wait for the loader to go idle before reading the
 * log. The cases cover pixel layout, look-ahead order and caching, per-call frame counting, bad
 * indexes, empty folders, reopening, and files that fail for what they are or for the host's
 * state. Sources that are destroyed are created with new, since Release is the only way to end
 * one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "folder_source_test_util.h"
#include "image_decoding/decoder_processes_for_tests.h"
#include "image_decoding/hostile_images_for_tests.h"
#include "image_decoding/pict_overrun_for_tests.h"
#include "image_folder_listing.h"
#include "platform/debug_output.h"
#include "platform/process/testing/descriptor_limit.h"

namespace {

using namespace fixture;
using Frames = std::vector<MediaFrame*>;

// Every test is bounded: GetFrame must not wait for ever.
class FolderSource : public ::testing::Test {
 protected:
  // Declared before dir_, so it is destroyed after dir_ and still bounds the removal of the
  // temporary folder.
  Watchdog watchdog_{std::chrono::seconds(30), ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  TempDir dir_;

  // img<id>.png of 5 x 3 pixels for each id.
  void WritePngs(const TempDir& dir, std::initializer_list<int> ids) {
    for (int id : ids) WriteImage(dir / ("img" + std::to_string(id) + ".png"), id, 5, 3);
  }
};

TEST_F(FolderSource, FramesShowTheFilesPixelsBottomRowFirst) {
  struct File {
    int id;
    const char* name;
    FREE_IMAGE_FORMAT format;
    unsigned w, h;
    int tolerance;
  };
  // The extensions differ in case, and every file has its own size, so a frame taken from the
  // wrong file fails the width or height check; only the lossy JPEG gets a tolerance on its pixel
  // values.
  const File files[] = {{1, "img1.png", FIF_PNG, 7, 3, 0},   {2, "img2.BMP", FIF_BMP, 5, 6, 0},
                        {3, "img3.tga", FIF_TARGA, 3, 2, 0}, {4, "img4.jpg", FIF_JPEG, 24, 16, 6},
                        {5, "img5.Png", FIF_PNG, 1, 1, 0}};
  for (const File& f : files) WriteImage(dir_ / f.name, f.id, f.w, f.h, f.format);

  auto source = MakeSource();
  ASSERT_EQ(source->Open(dir_.str().c_str()), 0);
  const std::vector<int> ids = IdsOf(*source);
  ASSERT_EQ(ids.size(), std::size(files));
  for (size_t i = 0; i < ids.size(); ++i) {
    // The file for index i is found by the id the source reports there, not by its place in the
    // array, because the listing order is not assumed to match the order the files were written
    // in.
    const File& f = *std::find_if(std::begin(files), std::end(files), [&](const File& x) { return x.id == ids[i]; });
    Frames frames;
    ASSERT_EQ(source->GetFrame(static_cast<int64_t>(i), 0, &frames), 0) << f.name;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(FrameShows(frames[0], f.id, f.w, f.h, f.tolerance)) << f.name;
    source->ReleaseFrames(&frames);
    EXPECT_TRUE(frames.empty());
  }
}

TEST_F(FolderSource, GetInfoReportsThePathAsGivenAndTheCount) {
  WritePngs(dir_, {0, 1, 2});
  auto source = MakeSource();
  // Stale values are put in first, so the checks show that GetInfo overwrites the path and the
  // count even before any Open.
  MediaSourceInfo info{"stale", 9.0, 9};
  source->GetInfo(&info);
  EXPECT_EQ(info.folder_path, "");
  EXPECT_EQ(info.frame_count, 0);

  const std::string given = dir_.str() + "/";  // kept exactly, trailing slash and all
  source->Open(given.c_str());
  source->GetInfo(&info);
  EXPECT_EQ(info.folder_path, given);
  EXPECT_EQ(info.frame_count_real, 3.0);
  EXPECT_EQ(info.frame_count, 3);

  // Close keeps the path as given but drops the count to 0; GetFrame on the emptied source then
  // follows the empty-source rule, returning 0 and appending nothing.
  source->Close();
  source->GetInfo(&info);
  EXPECT_EQ(info.folder_path, given);
  EXPECT_EQ(info.frame_count, 0);
  Frames frames;
  EXPECT_EQ(source->GetFrame(0, 0, &frames), 0);
  EXPECT_TRUE(frames.empty());
}

struct QueueCase {
  int files;
  int64_t index;
  std::vector<int32_t> decoded;  // the wanted index first, then the neighbours not decoded yet
};

class QueueCases : public FolderSource, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueCases, WantedIndexThenPreviousNextAndAfterAreDecodedOnce) {
  const QueueCase& c = GetParam();
  for (int id = 0; id < c.files; ++id) WriteImage(dir_ / ("img" + std::to_string(id) + ".png"), id, 4, 2);
  DecodeLog log;
  auto source = MakeSource();
  source->SetDecodeHook(log.Hook());
  source->Open(dir_.str().c_str());
  const std::vector<int> ids = IdsOf(*source);

  Frames frames;
  ASSERT_EQ(source->GetFrame(c.index, 0, &frames), 0);
  EXPECT_TRUE(FrameShows(frames.at(0), ids[c.index], 4, 2));
  // Look-ahead decodes run after GetFrame returns, so the log is read only once the loader is
  // idle.
  WaitLoaderIdle(*source);
  EXPECT_EQ(log.Order(), c.decoded);

  // A neighbour decoded ahead is served from the cache, not decoded again.
  const int32_t ahead = c.decoded.back();
  // ahead is the last neighbour decoded; asking for it appends frames[1], and a decode count still
  // at 1 shows it came from the cache.
  ASSERT_EQ(source->GetFrame(ahead, 0, &frames), 0);
  EXPECT_TRUE(FrameShows(frames.at(1), ids[ahead], 4, 2));
  EXPECT_EQ(log.CountOf(ahead), 1);
  // In a one-file folder both results are the same frame: the first hand-back leaves it held.
  Frames first{frames[0]}, second{frames[1]};
  source->ReleaseFrames(&first);
  source->ReleaseFrames(&second);
  // first keeps its pointer exactly when the two results are the same frame, which happens only in
  // the one-file case where ahead equals the index asked for.
  EXPECT_EQ(first.empty(), frames[0] != frames[1]);
  EXPECT_TRUE(second.empty());
}

// Worked order: with 5 files and index 0, the wanted frame comes first, then the previous index
// wraps to 4, then the next two, 1 and 2; at index 4 the next wraps to 0, then 1. With 2 files at
// index 1, previous and next are both 0, decoded once; with 1 file only index 0 is decoded.
INSTANTIATE_TEST_SUITE_P(Neighbours, QueueCases,
                         ::testing::Values(QueueCase{5, 0, {0, 4, 1, 2}}, QueueCase{5, 4, {4, 3, 0, 1}},
                                           QueueCase{5, 2, {2, 1, 3, 4}}, QueueCase{2, 1, {1, 0}},
                                           QueueCase{1, 0, {0}}),
                         [](const auto& info) {
                           // Names each case by its parameters, for example files5_index0.
                           return "files" + std::to_string(info.param.files) + "_index" +
                                  std::to_string(info.param.index);
                         });

TEST_F(FolderSource, FramesAreCountedPerGetFrame) {
  WritePngs(dir_, {0, 1, 2});
  auto source = MakeSource();
  source->Open(dir_.str().c_str());

  Frames frames;
  ASSERT_EQ(source->GetFrame(1, 0, &frames), 0);
  // The same index asked twice hands back the same pointer, and each GetFrame adds one count to
  // it.
  ASSERT_EQ(source->GetFrame(1, 0, &frames), 0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frames[1]);
  MediaFrame* held = frames[0];

  Frames one{held};
  EXPECT_EQ(source->ReleaseFrames(&one), 0);
  EXPECT_EQ(one, Frames{held}) << "still held by the second GetFrame";
  EXPECT_TRUE(FrameShows(held, IdsOf(*source)[1], 5, 3)) << "a held frame stays valid";
  EXPECT_EQ(source->ReleaseFrames(&one), 0);
  EXPECT_TRUE(one.empty());

  // Unknown pointers stay, in order, beside the pointers not yet free.
  MediaFrame foreign{};
  Frames mixed;
  ASSERT_EQ(source->GetFrame(0, 0, &mixed), 0);
  ASSERT_EQ(source->GetFrame(0, 0, &mixed), 0);
  ASSERT_EQ(source->GetFrame(2, 0, &mixed), 0);
  MediaFrame* f0 = mixed[0];
  MediaFrame* f2 = mixed[2];
  // Trace: the foreign pointer is unknown and stays; the first f0 drops one of its two counts and
  // stays, still held; f2 had one count and is released; nullptr is unknown and stays; the second
  // f0 drops the last count and is released, leaving {&foreign, f0, nullptr}.
  mixed = {&foreign, f0, f2, nullptr, f0};
  EXPECT_EQ(source->ReleaseFrames(&mixed), 0);
  EXPECT_EQ(mixed, (Frames{&foreign, f0, nullptr}));
  // Every frame in the vector is now unknown, f0 included since its last count is gone, so nothing
  // changes.
  EXPECT_EQ(source->ReleaseFrames(&mixed), 0);
  EXPECT_EQ(mixed, (Frames{&foreign, f0, nullptr})) << "released frames are unknown now";

  Frames none;
  EXPECT_EQ(source->ReleaseFrames(&none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(FolderSource, ReleasedFrameIsServedAgainWithoutDecoding) {
  WritePngs(dir_, {7});
  DecodeLog log;
  auto source = MakeSource();
  source->SetDecodeHook(log.Hook());
  source->Open(dir_.str().c_str());
  for (int round = 0; round < 3; ++round) {
    Frames frames;
    ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
    EXPECT_TRUE(FrameShows(frames.at(0), 7, 5, 3));
    source->ReleaseFrames(&frames);
    EXPECT_TRUE(frames.empty());
  }
  WaitLoaderIdle(*source);
  EXPECT_EQ(log.Order(), std::vector<int32_t>{0});
}

TEST_F(FolderSource, IndexOutsideTheListFailsAtOnceAndIsNeverQueued) {
  WritePngs(dir_, {0, 1, 2});
  DecodeLog log;
  auto source = MakeSource();
  source->SetDecodeHook(log.Hook());
  source->Open(dir_.str().c_str());
  // Besides plain out-of-range values, 1<<32 and (1<<32)+1 would become 0 and 1 if cut to 32 bits,
  // and INT32_MIN is negative once narrowed, so each must be refused as a 64-bit index.
  for (int64_t index : {int64_t{-1}, int64_t{3}, int64_t{4}, int64_t{1} << 32, (int64_t{1} << 32) + 1,
                        int64_t{INT32_MIN}, INT64_MAX, INT64_MIN}) {
    Frames frames;
    EXPECT_EQ(source->GetFrame(index, 0, &frames), -1) << index;
    EXPECT_TRUE(frames.empty()) << index;
  }
  WaitLoaderIdle(*source);
  // An empty log shows no rejected index reached the loader.
  EXPECT_TRUE(log.Order().empty());
}

TEST_F(FolderSource, EmptyOrUnreadableFolderHasNoFrames) {
  TempDir only_text;
  WriteBytes(only_text / "notes.txt", "x");
  // An empty folder, a path that does not exist, a folder with only a non-image file, and an empty
  // path: each opens with 0, keeps the path as given and lists no frames.
  for (const std::string& folder : {dir_.str(), dir_ / "missing", only_text.str(), std::string()}) {
    auto source = MakeSource();
    EXPECT_EQ(source->Open(folder.c_str()), 0);
    MediaSourceInfo info{};
    source->GetInfo(&info);
    EXPECT_EQ(info.folder_path, folder);
    EXPECT_EQ(info.frame_count, 0);
    EXPECT_EQ(info.frame_count_real, 0.0);
    Frames frames;
    EXPECT_EQ(source->GetFrame(0, 0, &frames), 0) << folder;
    EXPECT_TRUE(frames.empty());
  }
  auto source = MakeSource();
  // A null folder opens the same way, and the source has no frames.
  EXPECT_EQ(source->Open(nullptr), 0);
  Frames frames;
  EXPECT_EQ(source->GetFrame(0, 0, &frames), 0);
  EXPECT_TRUE(frames.empty());
}

TEST_F(FolderSource, SecondOpenServesOnlyTheNewFolder) {
  TempDir other;
  WritePngs(dir_, {0, 1, 2});
  WritePngs(other, {10, 11, 12});
  auto source = MakeSource();
  source->Open(dir_.str().c_str());
  Frames frames;
  for (int64_t i = 0; i < 3; ++i) ASSERT_EQ(source->GetFrame(i, 0, &frames), 0);
  source->ReleaseFrames(&frames);
  // Frames of the first folder are decoded and cached before the second Open, so a cache matching
  // only on index would serve them.
  WaitLoaderIdle(*source);

  // Each index must now show the new folder's ids, so frames cached for the older list are never
  // served for this one.
  source->Open(other.str().c_str());
  const std::vector<int> ids = IdsOf(*source);
  for (int64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(source->GetFrame(i, 0, &frames), 0);
    EXPECT_TRUE(FrameShows(frames.back(), ids[i], 5, 3)) << "index " << i;
  }
  source->ReleaseFrames(&frames);
  EXPECT_TRUE(frames.empty());
}

TEST_F(FolderSource, DecodeOfTheOldFolderInProgressDuringOpenIsDiscarded) {
  TempDir other;
  WritePngs(dir_, {0});
  WritePngs(other, {20});
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, go = false;
  std::atomic<int> calls{0};
  auto source = MakeSource();
  source->SetDecodeHook([&](int32_t) {
    // Only the first decode blocks; with one file in dir_, that is index 0 of the old folder, and
    // later decodes run freely.
    if (calls++ != 0) return;
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });  // the watchdog bounds this
  });
  source->Open(dir_.str().c_str());

  Frames frames;
  int result = 1;
  // GetFrame runs on its own thread because it waits on the decode the hook holds.
  std::thread caller([&] { result = source->GetFrame(0, 0, &frames); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // The loader holds the old folder's path; the new folder replaces the list meanwhile.
  source->Open(other.str().c_str());
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();
  caller.join();
  ASSERT_EQ(result, 0);
  ASSERT_EQ(frames.size(), 1u);
  // Id 20 belongs to the new folder: the old folder's decode was discarded and index 0 decoded
  // again for the new list.
  EXPECT_TRUE(FrameShows(frames[0], 20, 5, 3));
  source->ReleaseFrames(&frames);
}

TEST_F(FolderSource, FileThatDoesNotDecodeFailsForItsIndexOnly) {
  WritePngs(dir_, {0, 3});
  WriteBytes(dir_ / "img1.png", "this is not a picture");
  {
    // A real PNG cut short after its header.
    TempDir scratch;
    WriteImage(scratch / "full.png", 2, 64, 64);
    std::ifstream in(scratch / "full.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 60 bytes only, so the file starts as a real PNG but holds no complete picture.
    WriteBytes(dir_ / "img2.png", bytes.substr(0, 60));
  }
  WriteBytes(dir_ / "img4.tga", "");
  // A directory with an image extension is listed like a file, so the source counts 7 entries, the
  // directory among them.
  std::filesystem::create_directory(dir_ / "img5.bmp");
  WritePngs(dir_, {6});

  platform::DebugCapture debug;
  auto source = MakeSource();
  source->Open(dir_.str().c_str());
  const std::vector<int> ids = IdsOf(*source);
  ASSERT_EQ(ids.size(), 7u);
  const auto good = [](int id) { return id == 0 || id == 3 || id == 6; };
  // Forwards, backwards and forwards again: failures are cached or decoded again, never stall.
  std::vector<int64_t> walk;
  for (int64_t i = 0; i < 7; ++i) walk.push_back(i);
  for (int64_t i = 6; i >= 0; --i) walk.push_back(i);
  for (int64_t i = 0; i < 7; ++i) walk.push_back(i);
  for (int64_t i : walk) {
    Frames frames;
    const int result = source->GetFrame(i, 0, &frames);
    if (good(ids[i])) {
      ASSERT_EQ(result, 0) << "id " << ids[i];
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_TRUE(FrameShows(frames[0], ids[i], 5, 3));
      source->ReleaseFrames(&frames);
    } else {
      EXPECT_EQ(result, -1) << "id " << ids[i];
      EXPECT_TRUE(frames.empty()) << "id " << ids[i];
    }
  }
  // Each failing file's name must appear in the debug output.
  for (const char* name : {"img1.png", "img2.png", "img4.tga", "img5.bmp"})
    EXPECT_NE(debug.text().find(name), std::string::npos) << name << " in: " << debug.text();
}

// A frame that failed for the host's state (no descriptor free for its picture) is not kept as
// its answer: asked for again once descriptors are free, it loads. A file refused for what it is
// stays refused, and is not decoded again.
TEST_F(FolderSource, AFrameThatFailedForWantOfADescriptorLoadsWhenAskedAgain) {
  WritePngs(dir_, {0});
  WriteBytes(dir_ / "img1.png", "this is not a picture");
  DecodeLog log;
  auto source = MakeSource();
  source->SetDecodeHook(log.Hook());
  source->Open(dir_.str().c_str());
  ASSERT_EQ(IdsOf(*source), (std::vector<int>{0, 1}));
  platform::DebugCapture debug;
  {
    // While only one descriptor is left free, frame 0 fails with -1; the loader is waited on
    // inside the scope so its decodes also run under the limit.
    platform::testing::DescriptorsLeftFree limit(1);
    ASSERT_TRUE(limit.ok());
    Frames frames;
    EXPECT_EQ(source->GetFrame(0, 0, &frames), -1);
    EXPECT_TRUE(frames.empty());
    WaitLoaderIdle(*source);
  }
  EXPECT_NE(debug.text().find("Too many open files"), std::string::npos) << debug.text();
  EXPECT_EQ(debug.text().find("answered out of turn"), std::string::npos) << debug.text();
  Frames frames;
  // With the limit lifted, frame 0 loads, so the failure caused by the host was not kept as the
  // frame's answer.
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(FrameShows(frames[0], 0, 5, 3));
  source->ReleaseFrames(&frames);
  // The bad file, whatever it met at the limit, is decoded once more and then kept as refused.
  EXPECT_EQ(source->GetFrame(1, 0, &frames), -1);
  WaitLoaderIdle(*source);
  // The number of decodes of index 1 after its second ask; asking once more must add none, since a
  // file refused for what it is stays refused.
  const int decodes = log.CountOf(1);
  EXPECT_EQ(source->GetFrame(1, 0, &frames), -1);
  WaitLoaderIdle(*source);
  EXPECT_EQ(log.CountOf(1), decodes);
  EXPECT_TRUE(frames.empty());
}

TEST_F(FolderSource, AFailedFrameSaysWhyItsFileWasRefused) {
  std::vector<HostileImage> listed;  // the folder lists only the usual image extensions
  for (const HostileImage& image : kHostileImages) {
    // Only hostile images whose names carry a listed extension are copied, since the others would
    // never be listed.
    if (!HostileImageNamed(image, kImageExtensions)) continue;
    std::filesystem::copy_file(HostileImagePath(image), dir_ / image.file);
    listed.push_back(image);
  }
  ASSERT_GE(listed.size(), 4u);
  platform::DebugCapture debug;
  auto source = MakeSource();
  source->Open(dir_.str().c_str());
  for (int64_t i = 0; i < static_cast<int64_t>(listed.size()); ++i) {
    Frames frames;
    EXPECT_EQ(source->GetFrame(i, 0, &frames), -1);
    EXPECT_TRUE(frames.empty());
  }
  WaitLoaderIdle(*source);
  for (const HostileImage& image : listed)
    EXPECT_NE(debug.text().find(std::string(image.file) + "\": " + image.why), std::string::npos)
        << image.file << " in: " << debug.text();
}

// Hostile files typed by content, among them files that looped FreeImage for ever or took it
// gigabytes, under an ordinary name: the frame fails with the reason within seconds, no process
// takes 1 GiB, and the good picture beside it loads from the same source.
TEST_F(FolderSource, AFileThatDefeatsFreeImageFailsItsFrameAndTheNextLoads) {
  for (const HostileImage& image : kHostileImages) {
    if (!HostileImageTypedByContent(image)) continue;
    TempDir dir;
    // The hostile content is named a.png whatever its real type, beside a good picture with id 7.
    std::filesystem::copy_file(HostileImagePath(image), dir / "a.png");
    WriteImage(dir / "img7.png", 7, 6, 4);
    platform::DebugCapture debug;
    auto source = MakeSource();
    source->Open(dir.str().c_str());
    const std::vector<int> ids = IdsOf(*source);
    ASSERT_EQ(ids.size(), 2u);
    // Which index is hostile depends on the listing order, so it is taken from where id 7 was
    // listed.
    const int64_t hostile = ids[0] == 7 ? 1 : 0;
    const auto start = std::chrono::steady_clock::now();
    Frames frames;
    EXPECT_EQ(source->GetFrame(hostile, 0, &frames), -1) << image.file;
    EXPECT_TRUE(frames.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << image.file;
    ASSERT_EQ(source->GetFrame(1 - hostile, 0, &frames), 0) << image.file;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(FrameShows(frames[0], 7, 6, 4));
    source->ReleaseFrames(&frames);
    WaitLoaderIdle(*source);
    EXPECT_NE(debug.text().find("a.png\": " + std::string(image.why)), std::string::npos)
        << image.file << " in: " << debug.text();
  }
  // Both the decoding children reaped so far and this process must have peaked below
  // kLoaderTreePeakBytes.
  EXPECT_LT(ReapedChildrenPeakBytes(), kLoaderTreePeakBytes);
  EXPECT_LT(OwnPeakBytes(), kLoaderTreePeakBytes);
}

// A PICT whose runs are longer than its rows, under an ordinary name: FreeImage writes past its
// bitmap and may still hand a picture back. Stepping onto it and on to the good picture beside it,
// again and again, always shows the good one's own pixels.
TEST_F(FolderSource, AFileThatCorruptsTheDecodersHeapCostsTheNextFileNothing) {
  const std::vector<unsigned char> pict = pict_with_long_runs();
  std::ofstream(dir_ / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(pict.data()),
                                                          static_cast<std::streamsize>(pict.size()));
  WriteImage(dir_ / "img7.png", 7, 6, 4);
  auto source = MakeSource();
  ASSERT_EQ(source->Open(dir_.str().c_str()), 0);
  const std::vector<int> ids = IdsOf(*source);
  ASSERT_EQ(ids.size(), 2u);
  const int64_t pict_at = ids[0] == 7 ? 1 : 0;
  for (int round = 0; round < 3; ++round) {
    Frames frames;
    // The PICT frame's result is not checked; only the good frame after it must still show its own
    // pixels, round after round.
    source->GetFrame(pict_at, 0, &frames);  // whatever becomes of it
    source->ReleaseFrames(&frames);
    ASSERT_EQ(source->GetFrame(1 - pict_at, 0, &frames), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(FrameShows(frames[0], 7, 6, 4));
    source->ReleaseFrames(&frames);
  }
}

TEST_F(FolderSource, ReleaseWaitsForTheDecodeInProgressAndLeavesNothing) {
  WritePngs(dir_, {0, 1, 2, 3});
  std::atomic<int> started{0}, finished{0};
  // Made with new because the destructor is private and Release destroys the source.
  auto* source = new CImageFolderSource();
  source->SetDecodeHook([&](int32_t) {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++finished;
  });
  source->Open(dir_.str().c_str());
  Frames frames;
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  // The neighbours are being decoded now; the held frame goes with the source.
  EXPECT_EQ(source->Release(), 0);
  // Equal counts mean Release returned only after every decode whose hook had started ran it to
  // the end.
  EXPECT_EQ(started.load(), finished.load());
  // At most four decodes for four files: no file was decoded twice.
  EXPECT_LT(started.load(), 4 + 1);
}

}  // namespace
