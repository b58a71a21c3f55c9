// The look-ahead of the folder source: bounded by the bytes the source holds, and never in the
// way of a frame that is asked for (a folder switch, a closed source, another frame asked for).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "folder_source_test_util.h"

namespace {

using namespace fixture;
using Frames = std::vector<MediaFrame*>;

// A gate a decode hook waits at until the test opens it; the test can wait until it is reached.
class Gate {
 public:
  void Reach() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });  // the watchdog bounds this
    left_ = true;
  }
  void WaitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return reached_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Held() {  // reached and not left
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_ && !left_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false, left_ = false;
};

class LookAhead : public ::testing::Test {
 protected:
  Watchdog watchdog_{std::chrono::seconds(60), ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  TempDir dir_;

  void WritePngs(const TempDir& dir, int count, unsigned w, unsigned h, int first_id = 0) {
    for (int id = first_id; id < first_id + count; ++id) WriteImage(dir / ("img" + std::to_string(id) + ".png"), id, w, h);
  }
};

constexpr unsigned kSide = 2000;
constexpr uint64_t kPicture = uint64_t{kSide} * kSide * 4;  // one decoded picture

struct BudgetCase {
  const char* name;
  uint64_t budget;
  uint64_t held_after_first;  // the asked frame and the neighbours that fit beside it
};

class Budgets : public LookAhead, public ::testing::WithParamInterface<BudgetCase> {};

// 2000 x 2000 pictures of 16 MB: the asked frame always comes; neighbours are decoded ahead only
// while what the source holds stays within the budget, and stepping never holds more.
TEST_P(Budgets, SteppingThroughBigPicturesHoldsNoMoreThanTheBudget) {
  const BudgetCase& c = GetParam();
  WritePngs(dir_, 6, kSide, kSide);
  auto source = MakeSource();
  source->SetLookAheadBudget(c.budget);
  source->Open(dir_.str().c_str());
  const std::vector<int> ids = IdsOf(*source);

  Frames frames;
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  WaitLoaderIdle(*source);
  EXPECT_EQ(source->HeldBytes(), c.held_after_first);
  source->ReleaseFrames(&frames);

  const uint64_t bound = std::max(c.budget, kPicture);  // one asked frame may exceed a small budget
  std::vector<int64_t> walk = {1, 2, 3, 4, 5, 0, 5, 4, 2};
  for (int64_t i : walk) {
    ASSERT_EQ(source->GetFrame(i, 0, &frames), 0) << i;
    EXPECT_TRUE(FrameShows(frames.at(0), ids[i], kSide, kSide)) << i;
    source->ReleaseFrames(&frames);
    WaitLoaderIdle(*source);
    EXPECT_LE(source->HeldBytes(), bound) << "after frame " << i;
  }
  EXPECT_LE(source->PeakHeldBytes(), bound);
}

INSTANTIATE_TEST_SUITE_P(
    LookAhead, Budgets,
    ::testing::Values(BudgetCase{"below_one_picture", kPicture / 2, kPicture},
                      BudgetCase{"two_and_a_half_pictures", kPicture * 5 / 2, 2 * kPicture},
                      BudgetCase{"the_default", kLookAheadBudgetBytes, 4 * kPicture}),
    [](const auto& info) { return std::string(info.param.name); });

// The old folder's neighbour is held in its decode; the new folder's first frame comes anyway,
// and the old decode is abandoned once it asks.
TEST_F(LookAhead, AFolderSwitchDoesNotWaitForTheOldFoldersNeighbour) {
  TempDir other;
  WritePngs(dir_, 3, 5, 3);
  WritePngs(other, 3, 5, 3, 20);
  Gate neighbour;
  std::atomic<int> calls{0};
  auto source = MakeSource();
  source->SetDecodeHook([&](int32_t) {
    if (calls++ == 1) neighbour.Reach();  // the first neighbour decoded after frame 0
  });
  source->Open(dir_.str().c_str());
  Frames frames;
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  source->ReleaseFrames(&frames);
  neighbour.WaitReached();

  source->Open(other.str().c_str());
  const std::vector<int> ids = IdsOf(*source);
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  EXPECT_TRUE(neighbour.Held()) << "the first frame waited for the old folder's neighbour";
  EXPECT_TRUE(FrameShows(frames.at(0), ids[0], 5, 3));
  source->ReleaseFrames(&frames);

  neighbour.Open();
  WaitLoaderIdle(*source);
  EXPECT_EQ(source->AbandonedDecodes(), 1u);
  for (int64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(source->GetFrame(i, 0, &frames), 0);
    EXPECT_TRUE(FrameShows(frames.at(0), ids[i], 5, 3)) << "index " << i;
    source->ReleaseFrames(&frames);
  }
}

// A neighbour's decode in progress gives way to a frame asked for meanwhile: it is abandoned
// (its decoder ended) while the asked frame is being decoded.
TEST_F(LookAhead, ANeighboursDecodeIsAbandonedWhileAnotherFrameIsAskedFor) {
  WritePngs(dir_, 6, 5, 3);
  Gate asked_decoding;
  std::atomic<int> calls{0};
  std::atomic<int32_t> asked_index{-1};
  std::atomic<bool> neighbour_began{false};
  auto source = MakeSource();
  source->SetDecodeHook([&](int32_t index) {
    const int call = calls++;
    if (call == 1) {
      neighbour_began = true;
      asked_decoding.WaitReached();  // the neighbour asks on only once the frame is asked for
    } else if (index == asked_index) {
      asked_decoding.Reach();
    }
  });
  std::thread opener([&] {
    while (source->AbandonedDecodes() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    asked_decoding.Open();
  });
  source->Open(dir_.str().c_str());
  const std::vector<int> ids = IdsOf(*source);
  Frames frames;
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  // The loader is on a neighbour before the next frame is asked for.
  while (!neighbour_began) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Frame 3 is no neighbour of frame 0: nobody decodes it yet.
  asked_index = 3;
  ASSERT_EQ(source->GetFrame(3, 0, &frames), 0);
  opener.join();
  EXPECT_TRUE(FrameShows(frames.at(1), ids[3], 5, 3));
  source->ReleaseFrames(&frames);
  WaitLoaderIdle(*source);
  EXPECT_EQ(source->AbandonedDecodes(), 1u);
}

// Close while a decode is in progress: the decode is abandoned, nothing of it is kept, and the
// same source serves a folder again.
TEST_F(LookAhead, AClosedSourceAbandonsItsDecode) {
  WritePngs(dir_, 1, 5, 3);
  Gate decoding;
  std::atomic<int> calls{0};
  auto source = MakeSource();
  source->SetDecodeHook([&](int32_t) {
    if (calls++ == 0) decoding.Reach();
  });
  source->Open(dir_.str().c_str());
  Frames frames;
  int result = 1;
  std::thread caller([&] { result = source->GetFrame(0, 0, &frames); });
  decoding.WaitReached();
  source->Close();
  caller.join();  // a closed source has no frame to wait for
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(frames.empty());

  decoding.Open();
  WaitLoaderIdle(*source);
  EXPECT_EQ(source->AbandonedDecodes(), 1u);
  EXPECT_EQ(source->HeldBytes(), 0u);
  source->Open(dir_.str().c_str());
  ASSERT_EQ(source->GetFrame(0, 0, &frames), 0);
  EXPECT_TRUE(FrameShows(frames.at(0), IdsOf(*source)[0], 5, 3));
  source->ReleaseFrames(&frames);
}

}  // namespace
