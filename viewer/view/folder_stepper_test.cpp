/*
 * Tests FolderStepper against a fake window host and a fake frame source: opening a folder,
 * wrapping arrow steps, window titles, timer-driven transitions, and frames that are missing or
 * null. The fixture builds a ViewController with a paint sink that drops everything, a FakeWindow
 * and a FolderStepper over both. open() gives the stepper a fresh FakeFolder and gives the window
 * a pointer to it. FakeWindow logs replace, promote and timer calls in order, and records paint
 * codes and upload dirty values, so tests can check what happened and in which order. A frame is
 * identified by its width minus 100. A last test checks that MediaSourceFrames holds a media frame
 * only while the callback runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "viewer/view/folder_stepper.h"

#include "viewer/config/viewer_config.h"
#include "viewer/view/test_image.h"

namespace vorn {
namespace {

using testing::FakeImage;

// Frame i is a bgra32 record of width 100 + i, so an image tells which frame it came from.
class FakeFolder : public IFrameSource {
 public:
  // Holds count frames; any index outside [0, count) is refused.
  explicit FakeFolder(int64_t count) : count_(count) {}
  // Every request is recorded, even a refused one, so a test can tell whether the stepper asked at
  // all. An out-of-range or missing index returns false without calling use. null_entry still
  // returns true but hands use a null pointer.
  bool visit_frame(int64_t index, const std::function<void(const vornImage*)>& use) override {
    requested.push_back(index);
    if (index < 0 || index >= count_ || index == missing) return false;
    // A local record, valid only until visit_frame returns.
    vornImage frame{};
    frame.width = static_cast<uint32_t>(100 + index);
    frame.height = 50;
    frame.pixel_format = 15;
    // held is true only while use runs, so FakeWindow::upload_incoming_image can assert that
    // uploads happen inside the callback.
    held = true;
    use(index == null_entry ? nullptr : &frame);
    held = false;
    return true;
  }
  std::vector<int64_t> requested;
  // -1 never passes the range check, so by default no frame is missing or null.
  int64_t missing = -1;
  int64_t null_entry = -1;
  bool held = false;

 private:
  int64_t count_;
};

// Owns the current and incoming images that the stepper fills and swaps, and records its calls.
class FakeWindow : public IFolderViewHost {
 public:
  // With no image it returns an empty slot, which tests as false.
  ImageSlot current_image() override { return current ? current->slot() : ImageSlot{}; }
  ImageSlot incoming_image() override { return incoming ? incoming->slot() : ImageSlot{}; }
  // Always makes a new incoming image and drops any earlier one; the "replace" entry lets a test
  // check that it comes after kill_timer.
  ImageSlot replace_incoming_image() override {
    log.push_back("replace");
    incoming = std::make_unique<FakeImage>();
    return incoming->slot();
  }
  void upload_incoming_image() override {
    // ASSERT_TRUE returns from this void function on failure. incoming is dereferenced below, so
    // replace_incoming_image must come first.
    ASSERT_TRUE(folder != nullptr && folder->held) << "uploads only while the frame is held";
    // Records the image's dirty value at upload; a new FakeImage starts at 7.
    uploaded_dirty.push_back(incoming->dirty);
  }
  void promote_incoming_image() override {
    log.push_back("promote");
    // After the swap the old current sits in incoming, and the reset destroys it, so incoming ends
    // up null.
    std::swap(current, incoming);
    incoming.reset();
  }
  void set_frame_title(const std::string& t) override { title = t; }
  bool flip_horizontal() const override { return flips; }
  bool flip_vertical() const override { return false; }
  void post_paint(uint32_t code) override { paints.push_back(code); }
  void set_timer(uint32_t id, uint32_t interval) override {
    log.push_back("set_timer");
    timer_id = id;
    timer_interval = interval;
    timer_running = true;
  }
  void kill_timer(uint32_t id) override {
    log.push_back("kill_timer");
    // Only the id that was set stops the timer; other ids are logged but change nothing.
    if (id == timer_id) timer_running = false;
  }

  // Turns width 100 + i back into i, or -1 when there is no image.
  int current_frame() const { return current ? static_cast<int>(current->image.width) - 100 : -1; }
  int incoming_frame() const { return incoming ? static_cast<int>(incoming->image.width) - 100 : -1; }

  std::unique_ptr<FakeImage> current, incoming;
  FakeFolder* folder = nullptr;
  std::string title;
  std::vector<uint32_t> paints;
  std::vector<uint32_t> uploaded_dirty;
  std::vector<std::string> log;
  bool flips = false;
  uint32_t timer_id = 0, timer_interval = 0;
  bool timer_running = false;
};

// The view's paint sink; paints are checked through the window instead.
struct NullPaint : IPaintSink {
  void post_paint(uint32_t) override {}
};

class FolderStepperTest : public ::testing::Test {
 protected:
  // An 800x600 view; the corner check in the transition test uses this aspect.
  void SetUp() override { view.init({800, 600}); }

  // window.folder is set before open_folder so the upload assertion already sees the new folder.
  // The stepper shares ownership of the source, while folder_ is only a raw pointer to it.
  void open(int64_t count, std::string folder = "/pics") {
    auto source = std::make_shared<FakeFolder>(count);
    folder_ = source.get();
    window.folder = folder_;
    stepper.open_folder(source, count, std::move(folder));
  }
  // An unknown or empty name gives a null transition, and it is passed on as null. Each transition
  // that does exist runs from 0 to time_out.
  void use_transitions(const char* prev, const char* next, int time_out, uint32_t tick) {
    auto p = make_shared_transition(prev);
    auto n = make_shared_transition(next);
    if (p) p->set_time(0, time_out);
    if (n) n->set_time(0, time_out);
    stepper.set_transitions(p, n, tick);
  }
  // Ticks until the timer stops; bounded so a run that never ends fails instead of hanging.
  int run_to_end(int limit = 1000) {
    // Returns the ticks used; it returns limit if the timer was still running then.
    int ticks = 0;
    while (window.timer_running && ticks < limit) {
      stepper.on_timer(TIMER_TRANSITION);
      ++ticks;
    }
    return ticks;
  }

  // Members are built in declaration order: view needs view_paint, and stepper needs window and
  // view, so this order must stay.
  NullPaint view_paint;
  ViewController view{view_paint};
  FakeWindow window;
  FolderStepper stepper{window, view};
  FakeFolder* folder_ = nullptr;
};

// flips is set before opening so the first frame takes the host's horizontal flip. That frame is
// uploaded once with FakeImage's starting dirty value, 7, and the last paint code is 0.
TEST_F(FolderStepperTest, OpeningShowsTheFirstFrameAsCurrent) {
  window.flips = true;
  open(5);
  EXPECT_EQ(window.current_frame(), 0);
  EXPECT_EQ(window.incoming, nullptr);
  // The title is caption-[folder][index], with the index printed as a float with six decimals.
  EXPECT_EQ(window.title, "PixelScope-[/pics][0.000000]");
  EXPECT_EQ(stepper.frame_index(), 0);
  EXPECT_EQ(stepper.frame_range().count, 5);
  EXPECT_EQ(window.uploaded_dirty, std::vector<uint32_t>{7});
  EXPECT_EQ(window.current->fit_mode, FIT_AUTO);
  EXPECT_TRUE(window.current->flip_horizontal);
  EXPECT_TRUE(window.current->rows_bottom_up) << "folder frames come bottom row first";
  EXPECT_EQ(window.paints.back(), 0u);
  EXPECT_EQ(stepper.source_folder(), "/pics");
}

// A folder opened over a shown frame replaces it at once, without a transition.
TEST_F(FolderStepperTest, OpeningOverAShownImageShowsTheFirstFrameAtOnce) {
  open(5);
  stepper.on_key_up(platform::VK_RIGHT);
  stepper.on_key_up(platform::VK_RIGHT);
  ASSERT_EQ(window.current_frame(), 2);
  open(3, "/other");
  EXPECT_EQ(window.current_frame(), 0);
  EXPECT_EQ(window.incoming, nullptr);
  EXPECT_EQ(window.title, "PixelScope-[/other][0.000000]");
}

// keys is read as L or R per step, and indexes lists the index after each step. From frame 0, one
// L wraps to 4, and five R steps come back to 0.
TEST_F(FolderStepperTest, ArrowsWrapWithinTheFolder) {
  struct Case {
    const char* keys;
    std::vector<int64_t> indexes;
  };
  for (const Case& c : {Case{"L", {4}}, Case{"RRRRR", {1, 2, 3, 4, 0}}, Case{"LLLLL", {4, 3, 2, 1, 0}},
                        Case{"RRRL", {1, 2, 3, 2}}}) {
    open(5);
    std::vector<int64_t> seen;
    for (const char* k = c.keys; *k; ++k) {
      stepper.on_key_up(*k == 'L' ? platform::VK_LEFT : platform::VK_RIGHT);
      seen.push_back(stepper.frame_index());
      EXPECT_EQ(window.current_frame(), stepper.frame_index());  // no transition: swapped at once
    }
    EXPECT_EQ(seen, c.indexes) << c.keys;
  }
}

// A new caption shows from the next step on, and a long folder name is kept whole.
TEST_F(FolderStepperTest, TitleOfAStepNamesTheFolder) {
  open(5);
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(window.title, "PixelScope-[/pics][1.000000]");
  stepper.set_caption("Other");
  stepper.on_key_up(platform::VK_LEFT);
  EXPECT_EQ(window.title, "Other-[/pics][0.000000]");
  const std::string long_folder(1000, 'f');
  EXPECT_EQ(folder_frame_title("PixelScope", long_folder, 2), "PixelScope-[" + long_folder + "][2.000000]");
}

// With time_out 100 and tick 40 the clock reads 40, 80 and 120. Only at 120 is the clock at least
// 100, so the images swap on the third tick.
TEST_F(FolderStepperTest, TransitionRunsOnTheTimerAndSwapsAtTheEnd) {
  use_transitions("right_in.left_out", "left_in.right_out", 100, 40);
  open(5);
  window.paints.clear();
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(window.incoming_frame(), 1);
  EXPECT_EQ(window.current_frame(), 0);
  EXPECT_TRUE(window.timer_running);
  EXPECT_EQ(window.timer_id, 1000u);
  EXPECT_EQ(window.timer_interval, 40u);
  EXPECT_TRUE(stepper.is_running());

  // Arrows are ignored until the end, other timers are not ours.
  const size_t requests = folder_->requested.size();
  // The request count does not change, so arrows during a run never reach the source.
  stepper.on_key_up(platform::VK_LEFT);
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(folder_->requested.size(), requests);
  EXPECT_EQ(stepper.frame_index(), 1);
  // Timer 7 is not the transition timer: on_timer returns false and the clock stays at 0.
  EXPECT_FALSE(stepper.on_timer(7));
  EXPECT_EQ(stepper.transition_clock(), 0u);

  window.paints.clear();
  EXPECT_TRUE(stepper.on_timer(TIMER_TRANSITION));
  EXPECT_EQ(stepper.transition_clock(), 40u);
  ASSERT_EQ(stepper.transition_layers().size(), 2u);
  // Layer 0 (front) carries the outgoing current image and layer 1 (back) the incoming one.
  EXPECT_EQ(stepper.transition_layers()[0].quads.at(0).image, window.current_image());
  EXPECT_EQ(stepper.transition_layers()[1].quads.at(0).image, window.incoming_image());
  EXPECT_EQ(window.paints, std::vector<uint32_t>{PAINT_TRANSITION_LAYERS});
  EXPECT_EQ(window.current_frame(), 0);

  stepper.on_timer(TIMER_TRANSITION);  // 80
  EXPECT_EQ(window.current_frame(), 0);
  stepper.on_timer(TIMER_TRANSITION);  // 120: over
  EXPECT_FALSE(window.timer_running);
  EXPECT_EQ(stepper.transition_clock(), 0u);
  EXPECT_TRUE(stepper.transition_layers().empty());
  EXPECT_EQ(window.current_frame(), 1);
  EXPECT_EQ(window.incoming, nullptr);
  EXPECT_EQ(window.paints.back(), 0u);
  EXPECT_FALSE(stepper.is_running());
  // The incoming image keeps the corners of the last step: filling the window.
  EXPECT_NEAR(window.current->positions[0].y, -1.0f / (100.0f / 50) * (800.0f / 600), 0.05f);

  // Once the run ends, the next arrow starts a new transition at once.
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(stepper.frame_index(), 2);
  EXPECT_TRUE(window.timer_running);
}

// Both arrows wrap 0 to 0, so the incoming image is a copy of frame 0. With tick 50 and time_out
// 100 the clock reads 50 and then 100, so the run ends after 2 ticks.
TEST_F(FolderStepperTest, OneFrameFolderTransitionsToItsOwnCopy) {
  use_transitions("right_in.left_out", "left_in.right_out", 100, 50);
  open(1);
  for (uint32_t key : {platform::VK_LEFT, platform::VK_RIGHT}) {
    stepper.on_key_up(key);
    EXPECT_EQ(stepper.frame_index(), 0);
    EXPECT_EQ(window.incoming_frame(), 0);
    EXPECT_TRUE(window.timer_running);
    EXPECT_EQ(run_to_end(), 2);
    EXPECT_EQ(window.current_frame(), 0);
  }
}

TEST_F(FolderStepperTest, NoTransitionOrZeroTickSwapsAtOnce) {
  struct Case {
    const char* name;
    uint32_t tick;
  };
  // Case one is an empty name and case two an unknown name; both give null transitions. Case three
  // is a real transition with a zero tick. In all three the step swaps at once and no timer is
  // set.
  for (const Case& c : {Case{"", 40}, Case{"no.such.transition", 40}, Case{"left_in.right_out", 0}}) {
    use_transitions(c.name, c.name, 100, c.tick);
    open(3);
    window.log.clear();
    stepper.on_key_up(platform::VK_RIGHT);
    EXPECT_FALSE(window.timer_running) << c.name;
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "set_timer"), 0) << c.name;
    EXPECT_EQ(window.current_frame(), 1) << c.name;
    EXPECT_EQ(window.incoming, nullptr) << c.name;
    EXPECT_FALSE(stepper.is_running()) << c.name;
    stepper.on_key_up(platform::VK_RIGHT);  // never locked
    EXPECT_EQ(window.current_frame(), 2) << c.name;
  }
}

// tick is 16. A time_out of 0 or 16 ends on the first tick, since the clock is already 16. A
// time_out of 1000 needs 63 ticks: 62 * 16 = 992 is short of it, and 63 * 16 = 1008 passes it.
TEST_F(FolderStepperTest, EveryConfiguredTransitionEndsOnTheTimer) {
  for (const char* name : {"front_in.left_out", "front_in.bottom_out", "transition.cricle.2d"}) {
    for (int time_out : {0, 16, 1000}) {
      use_transitions(name, name, time_out, 16);
      open(4);
      stepper.on_key_up(platform::VK_LEFT);
      const int ticks = run_to_end();
      EXPECT_FALSE(window.timer_running) << name << " " << time_out;
      EXPECT_EQ(ticks, time_out <= 16 ? 1 : 63) << name << " " << time_out;
      EXPECT_EQ(window.current_frame(), 3) << name;
    }
  }
}

TEST_F(FolderStepperTest, EveryAcceptedTimingFreesTheArrowsWithinItsTimeOut) {
  // The corners of what the settings accept: the arrows wait no longer than the time out
  // plus one clock step.
  struct Case {
    int time_in, time_out;
    uint32_t tick;
  } cases[] = {{0, kMaxTransitionMs, 1},
               {0, kMaxTransitionMs, kMaxTransitionTickMs},
               {kMaxTransitionMs, kMaxTransitionMs, 1},
               {0, 0, 1},
               {5000, 5001, kMaxTransitionTickMs}};
  for (const Case& c : cases) {
    auto t = make_shared_transition("right_in.left_out");
    ASSERT_NE(t, nullptr);
    t->set_time(c.time_in, c.time_out);
    stepper.set_transitions(t, t, c.tick);
    open(3);
    stepper.on_key_up(platform::VK_RIGHT);
    // A limit of kMaxTransitionMs + 1 covers a tick of 1 running to the longest time out.
    const int ticks = run_to_end(kMaxTransitionMs + 1);
    EXPECT_FALSE(window.timer_running) << c.time_in << " " << c.time_out << " " << c.tick;
    // The product is taken in 64 bits so ticks * tick cannot overflow.
    EXPECT_LE(static_cast<int64_t>(ticks) * c.tick, c.time_out + static_cast<int64_t>(c.tick)) << c.time_out << " " << c.tick;
    stepper.on_key_up(platform::VK_RIGHT);  // taken: the previous run is over
    run_to_end(kMaxTransitionMs + 1);
    EXPECT_EQ(window.current_frame(), 2) << c.time_out << " " << c.tick;
  }
}

// With no folder the arrow changes nothing. open(0) asks for frame 0 once and gets nothing, so the
// title stays empty.
TEST_F(FolderStepperTest, EmptyOrMissingFolderIgnoresTheArrows) {
  stepper.on_key_up(platform::VK_RIGHT);  // no folder opened at all
  EXPECT_EQ(stepper.frame_index(), 0);
  EXPECT_EQ(window.current, nullptr);
  open(0);
  EXPECT_EQ(window.title, "");
  for (uint32_t key : {platform::VK_LEFT, platform::VK_RIGHT, platform::VK_LEFT}) stepper.on_key_up(key);
  EXPECT_EQ(stepper.frame_index(), 0);
  // Only the request made on opening; the arrows never asked the source for a frame.
  EXPECT_EQ(folder_->requested, std::vector<int64_t>{0});
  EXPECT_FALSE(window.timer_running);
}

// While the view is inactive, arrows are ignored, but ticks still run. With time_out 80 and tick
// 40 the run ends after 2 ticks and shows frame 1.
TEST_F(FolderStepperTest, InactiveWindowIgnoresArrowsButTicksGoOn) {
  use_transitions("right_in.left_out", "left_in.right_out", 80, 40);
  open(5);
  view.on_activate(0);
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(stepper.frame_index(), 0);
  view.on_activate(1);
  stepper.on_key_up(platform::VK_RIGHT);
  view.on_activate(0);
  EXPECT_EQ(run_to_end(), 2);
  EXPECT_EQ(window.current_frame(), 1);
}

// Frame 1 is missing: frame_index still advances to 1, but the title, the image, the timer and the
// paints stay as they were.
TEST_F(FolderStepperTest, UndeliveredFrameChangesNothing) {
  use_transitions("right_in.left_out", "left_in.right_out", 80, 40);
  open(5);
  folder_->missing = 1;
  window.paints.clear();
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(stepper.frame_index(), 1);
  EXPECT_EQ(window.title, "PixelScope-[/pics][0.000000]");
  EXPECT_EQ(window.current_frame(), 0);
  EXPECT_FALSE(window.timer_running);
  EXPECT_TRUE(window.paints.empty());
  // A null entry is handed back and titles the window, but makes no image.
  folder_->null_entry = 2;
  // Steps from index 1 to 2, and 2 is the null entry.
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(window.title, "PixelScope-[/pics][2.000000]");
  EXPECT_EQ(window.incoming, nullptr);
  EXPECT_FALSE(window.timer_running);
}

// With time_out 1000, one tick leaves the transition running. end_transition stops it without a
// swap, and the index keeps the 1 it took at the start.
TEST_F(FolderStepperTest, EndingARunningTransitionBeforeAReplacement) {
  use_transitions("right_in.left_out", "left_in.right_out", 1000, 40);
  open(5);
  stepper.on_key_up(platform::VK_RIGHT);
  stepper.on_timer(TIMER_TRANSITION);
  ASSERT_FALSE(stepper.transition_layers().empty());
  stepper.end_transition();
  EXPECT_FALSE(window.timer_running);
  EXPECT_EQ(stepper.transition_clock(), 0u);
  EXPECT_TRUE(stepper.transition_layers().empty());
  EXPECT_EQ(window.current_frame(), 0);  // nothing exchanged
  stepper.on_key_up(platform::VK_RIGHT);
  EXPECT_EQ(stepper.frame_index(), 2);

  // Opening another folder mid-run stops the timer before the incoming image goes.
  stepper.on_timer(TIMER_TRANSITION);
  window.log.clear();
  open(3, "/other");
  // kill_timer must come before replace, so that no tick reaches an incoming image that has been
  // dropped.
  ASSERT_GE(window.log.size(), 2u);
  EXPECT_EQ(window.log[0], "kill_timer");
  EXPECT_EQ(window.log[1], "replace");
  EXPECT_FALSE(window.timer_running);
  EXPECT_TRUE(stepper.transition_layers().empty());
  EXPECT_EQ(window.title, "PixelScope-[/other][0.000000]");
  EXPECT_EQ(stepper.frame_index(), 0);
  // A stray tick after that finds nothing to run and stops the timer again.
  window.timer_running = true;
  stepper.on_timer(TIMER_TRANSITION);
  EXPECT_FALSE(window.timer_running);
  EXPECT_EQ(stepper.transition_clock(), 0u);
}

// A media source shaped like the real one: frames appended, handed back through ReleaseFrames.
struct FakeMediaFrame {
  uint32_t frame_type = 3;
  vornImage image{};
};
// GetFrame appends the frame for index 0, a null pointer for index 1, and nothing for any other
// index. It bumps held on every call, and ReleaseFrames lowers it and empties the vector.
struct FakeMediaSource {
  int GetFrame(int64_t index, int, std::vector<FakeMediaFrame*>* frames) {
    if (index == 0) frames->push_back(&frame);
    if (index == 1) frames->push_back(nullptr);
    ++held;
    return 0;
  }
  int ReleaseFrames(std::vector<FakeMediaFrame*>* frames) {
    --held;
    frames->clear();
    return 0;
  }
  FakeMediaFrame frame;
  int held = 0;
};

// held is 1 inside the callback and 0 after it. Index 1 reaches the callback as null. Index 5
// delivers nothing, so the callback is never called. A null source returns false.
TEST(MediaSourceFramesTest, HoldsAFrameOnlyWhileItIsUsed) {
  auto source = std::make_shared<FakeMediaSource>();
  source->frame.image.width = 77;
  MediaSourceFrames<FakeMediaSource, FakeMediaFrame> frames(source);
  uint32_t width = 0;
  EXPECT_TRUE(frames.visit_frame(0, [&](const vornImage* f) {
    EXPECT_EQ(source->held, 1);
    width = f->width;
  }));
  EXPECT_EQ(width, 77u);
  EXPECT_EQ(source->held, 0);
  bool saw_null = false;
  EXPECT_TRUE(frames.visit_frame(1, [&](const vornImage* f) { saw_null = f == nullptr; }));
  EXPECT_TRUE(saw_null);
  EXPECT_FALSE(frames.visit_frame(5, [](const vornImage*) { ADD_FAILURE() << "nothing was delivered"; }));
  MediaSourceFrames<FakeMediaSource, FakeMediaFrame> empty(nullptr);
  EXPECT_FALSE(empty.visit_frame(0, [](const vornImage*) {}));
}

}  // namespace
}  // namespace vorn
