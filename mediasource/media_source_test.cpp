// The library through its one export, as the viewers use it.
#include "media_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "image_decoding/hostile_images_for_tests.h"
#include "image_folder_listing.h"
#include "platform/child_memory_for_tests.h"
#include "test_images.h"

namespace {

using namespace fixture;
using Frames = std::vector<MediaFrame*>;

// Deleter that hands a source back through its own Release, so a SourcePtr never deletes the
// object directly.
struct ReleaseSource {
  void operator()(IMediaSource* s) const { s->Release(); }
};
using SourcePtr = std::unique_ptr<IMediaSource, ReleaseSource>;

// Every test creates sources with the same two trailing arguments; a null kind is passed through
// to CreateMediaSource unchanged.
SourcePtr Create(const char* kind) { return SourcePtr(CreateMediaSource(kind, 0, sizeof(void*))); }

// What a kind name must yield: a folder-listing source, a source whose GetInfo leaves the record
// as it was, or no source at all.
enum class Made { folder, placeholder, none };
struct KindCase {
  const char* kind;
  Made made;
};

class KindCases : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindCases, KindNameSelectsTheSource) {
  Watchdog watchdog(std::chrono::seconds(30), "KindNameSelectsTheSource");
  TempDir dir;
  WriteImage(dir / "img1.png", 1, 2, 2);
  SourcePtr source = Create(GetParam().kind);
  if (GetParam().made == Made::none) {
    EXPECT_EQ(source, nullptr);
    return;
  }
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Open(dir.str().c_str()), 0);
  // Sentinel values: a source that writes nothing into the record leaves these, and the
  // placeholder branch checks for them.
  MediaSourceInfo info{"untouched", -1.0, -1};
  EXPECT_EQ(source->GetInfo(&info), 0);
  if (GetParam().made == Made::folder) {
    EXPECT_EQ(info.folder_path, dir.str());
    EXPECT_EQ(info.frame_count, 1);
  } else {
    EXPECT_EQ(info.folder_path, "untouched");
    EXPECT_EQ(info.frame_count_real, -1.0);
    EXPECT_EQ(info.frame_count, -1);
  }
}

// Kind names match without regard to case but otherwise exactly: a trailing space or a near name
// such as "images" yields no source, and so do the empty string and null.
INSTANTIATE_TEST_SUITE_P(Kinds, KindCases,
                         ::testing::Values(KindCase{"image.list", Made::folder}, KindCase{"IMAGE.LIST", Made::folder},
                                           KindCase{"Image.List", Made::folder}, KindCase{"audio", Made::placeholder},
                                           KindCase{"Audio", Made::placeholder}, KindCase{"image.list ", Made::none},
                                           KindCase{"images", Made::none}, KindCase{"video", Made::none},
                                           KindCase{"", Made::none}, KindCase{nullptr, Made::none}),
                         [](const auto& info) {
                           // The index keeps the names unique and valid, e.g. case 5 becomes
                           // "5_image_list_" and case 9 becomes "9_null".
                           return std::to_string(info.index) + "_" + NamePart(info.param.kind);
                         });

// A raw pointer, because Release is called twice on purpose and a SourcePtr would call it a third
// time.
TEST(Placeholder, EveryOperationLeavesTheCallersDataAlone) {
  IMediaSource* source = CreateMediaSource("audio", 0, sizeof(void*));
  ASSERT_NE(source, nullptr);
  // A frame pointer the source never handed out: the vector must come back holding exactly it
  // after both GetFrame and ReleaseFrames.
  MediaFrame foreign{};
  Frames frames{&foreign};
  EXPECT_EQ(source->GetFrame(0, 0, &frames), 0);
  EXPECT_EQ(frames, Frames{&foreign});
  EXPECT_EQ(source->ReleaseFrames(&frames), 0);
  EXPECT_EQ(frames, Frames{&foreign});
  EXPECT_EQ(source->Close(), 0);
  EXPECT_EQ(source->Release(), 0);
  EXPECT_EQ(source->Release(), 0);  // harmless twice
}

TEST(FolderThroughTheExport, StepsThroughAFolderAndHandsFramesBack) {
  Watchdog watchdog(std::chrono::seconds(30), "StepsThroughAFolderAndHandsFramesBack");
  TempDir dir;
  for (int id : {3, 4, 5}) WriteImage(dir / ("img" + std::to_string(id) + ".bmp"), id, 6, 4, FIF_BMP);
  // A non-image file that the listing must skip, so the source reports three frames.
  WriteBytes(dir / "readme.txt", "not listed");
  // Frames come in name order.
  const std::vector<int> ids = {3, 4, 5};

  SourcePtr source = Create("image.list");
  ASSERT_NE(source, nullptr);
  source->Open(dir.str().c_str());
  MediaSourceInfo info{};
  source->GetInfo(&info);
  ASSERT_EQ(info.frame_count, 3);
  // Seven steps over three frames visit indices 0, 1, 2, 0, 1, 2, 0, so each frame is fetched
  // again after it was released.
  for (int64_t step = 0; step < 7; ++step) {
    const int64_t index = step % info.frame_count;
    Frames frames;
    ASSERT_EQ(source->GetFrame(index, 0, &frames), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(FrameShows(frames[0], ids[index], 6, 4)) << "index " << index;
    source->ReleaseFrames(&frames);
    EXPECT_TRUE(frames.empty());
  }
}

TEST(FolderThroughTheExport, HostileFilesGiveFailedFramesWithLittleMemory) {
  Watchdog watchdog(std::chrono::seconds(60), "HostileFilesGiveFailedFramesWithLittleMemory");
  TempDir dir;
  int64_t listed = 0;  // the folder lists only the usual image extensions
  for (const HostileImage& image : kHostileImages) {
    std::filesystem::copy_file(HostileImagePath(image), dir / image.file);
    // Only hostile files with a listed extension add to the expected frame count.
    listed += HostileImageNamed(image, kImageExtensions) ? 1 : 0;
  }
  // The one sound picture: over two rounds it must decode exactly twice, and the child then exits
  // with status 0.
  WriteImage(dir / "img7.png", 7, 6, 4);
  // In a child: its peak memory is measured, and a crash cannot take the test down.
  const platform::testing::ChildRun run = platform::testing::RunInChild([&] {
    SourcePtr source = Create("image.list");
    // Each failed check exits with its own status, 10 to 14, so a nonzero run.status names the
    // check that failed.
    if (!source) return 10;
    source->Open(dir.str().c_str());
    MediaSourceInfo info{};
    source->GetInfo(&info);
    if (info.frame_count != listed + 1) return 11;
    int pictures = 0;
    // Twice round, so that the neighbours decoded ahead are hostile too.
    for (int64_t step = 0; step < 2 * info.frame_count; ++step) {
      Frames frames;
      const int result = source->GetFrame(step % info.frame_count, 0, &frames);
      if (result == 0) {
        if (frames.size() != 1 || !FrameShows(frames[0], 7, 6, 4)) return 12;
        ++pictures;
        source->ReleaseFrames(&frames);
      } else if (result != -1 || !frames.empty()) {
        return 13;
      }
    }
    source->Close();
    return pictures == 2 ? 0 : 14;
  });
  EXPECT_TRUE(run.exited) << "a hostile file crashed the source";
  EXPECT_EQ(run.status, 0);
  // Bounds the child's peak resident growth, so a hostile file cannot make the source allocate
  // past the limit even when its decoding fails.
  EXPECT_LT(run.peak_rise_bytes, kHostileImagePeakBytes);
}

}  // namespace
