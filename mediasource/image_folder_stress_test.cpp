// Many callers and many sources at once, bounded so the run stays short under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "folder_source_test_util.h"

namespace {

using namespace fixture;
using Frames = std::vector<MediaFrame*>;

constexpr unsigned kW = 4, kH = 3;

void WriteFolder(const TempDir& dir, int count) {
  for (int id = 0; id < count; ++id) WriteImage(dir / ("img" + std::to_string(id) + ".png"), id, kW, kH);
}

// One caller: random GetFrame and ReleaseFrames; every frame's colour is checked when it comes
// and again just before it is handed back.
void RandomCaller(CImageFolderSource& source, const std::vector<int>& ids, unsigned seed, int operations) {
  std::mt19937 rng(seed);
  const int n = static_cast<int>(ids.size());
  std::uniform_int_distribution<int> index_of(-2, n + 1);
  std::vector<std::pair<MediaFrame*, int>> held;  // frame and the id it must show
  MediaFrame foreign{};
  for (int op = 0; op < operations; ++op) {
    if (held.empty() || rng() % 5 < 3) {
      const int64_t index = index_of(rng);
      Frames got;
      const int result = source.GetFrame(index, 0, &got);
      if (index < 0 || index >= n) {
        ASSERT_EQ(result, -1) << index;
        ASSERT_TRUE(got.empty());
      } else {
        ASSERT_EQ(result, 0) << index;
        ASSERT_EQ(got.size(), 1u);
        ASSERT_TRUE(FrameShows(got[0], ids[index], kW, kH)) << "index " << index;
        held.emplace_back(got[0], ids[index]);
      }
      continue;
    }
    // Hand back a random part of what is held, sometimes with a pointer the source never gave.
    std::shuffle(held.begin(), held.end(), rng);
    const size_t count = 1 + rng() % held.size();
    Frames back;
    if (rng() % 4 == 0) back.push_back(&foreign);
    for (size_t i = held.size() - count; i < held.size(); ++i) {
      ASSERT_TRUE(FrameShows(held[i].first, held[i].second, kW, kH)) << "a held frame changed";
      back.push_back(held[i].first);
    }
    held.resize(held.size() - count);
    const Frames sent = back;
    ASSERT_EQ(source.ReleaseFrames(&back), 0);
    // What comes back is a subsequence of what went in, and keeps the foreign pointer.
    auto it = sent.begin();
    for (MediaFrame* f : back) {
      it = std::find(it, sent.end(), f);
      ASSERT_NE(it, sent.end());
      ++it;
    }
    if (sent.front() == &foreign) {
      ASSERT_EQ(back.front(), &foreign);
    }
  }
  Frames rest;
  for (const auto& h : held) rest.push_back(h.first);
  source.ReleaseFrames(&rest);
}

TEST(FolderSourceStress, RandomGetAndReleaseFromTwoCallers) {
  Watchdog watchdog(std::chrono::seconds(120), "RandomGetAndReleaseFromTwoCallers");
  TempDir dir;
  WriteFolder(dir, 12);
  auto source = MakeSource();
  source->Open(dir.str().c_str());
  const std::vector<int> ids = IdsOf(*source);
  ASSERT_EQ(ids.size(), 12u);

  std::thread other([&] { RandomCaller(*source, ids, 7, 1500); });
  RandomCaller(*source, ids, 11, 1500);
  other.join();

  // Every GetFrame was handed back: a fresh one is released at once.
  for (int64_t i = 0; i < 12; ++i) {
    Frames frames;
    ASSERT_EQ(source->GetFrame(i, 0, &frames), 0);
    ASSERT_TRUE(FrameShows(frames[0], ids[i], kW, kH));
    source->ReleaseFrames(&frames);
    EXPECT_TRUE(frames.empty()) << "index " << i << " is still counted";
  }
}

TEST(FolderSourceStress, CreateAndReleaseDuringSlowDecodes) {
  Watchdog watchdog(std::chrono::seconds(120), "CreateAndReleaseDuringSlowDecodes");
  TempDir dir;
  WriteFolder(dir, 6);
  std::mt19937 rng(3);
  for (int cycle = 0; cycle < 60; ++cycle) {
    auto* source = new CImageFolderSource();
    const int delay_ms = static_cast<int>(rng() % 4);
    source->SetDecodeHook([delay_ms](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms)); });
    source->Open(dir.str().c_str());
    const std::vector<int> ids = IdsOf(*source);
    Frames frames;
    const int gets = static_cast<int>(rng() % 3);
    for (int g = 0; g < gets; ++g) {
      const int64_t index = rng() % ids.size();
      ASSERT_EQ(source->GetFrame(index, 0, &frames), 0);
      ASSERT_TRUE(FrameShows(frames.back(), ids[index], kW, kH));
    }
    if (rng() % 2) source->ReleaseFrames(&frames);
    // The loader is still decoding neighbours; frames may still be held.
    ASSERT_EQ(source->Release(), 0);
  }
}

}  // namespace
