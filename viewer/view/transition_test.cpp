/*
 * Exercises transition creation by name, the mapping from clock to progress, and stepping of every
 * named transition against fake 640 x 480 images in an 800 x 600 view. Each step test builds fresh
 * front and back input layers that hold one quad each. It runs step at chosen clocks and reads the
 * appended output layers and the positions the images were fitted into. The parameter test reads
 * the stored times back through a cast to EffectTransitionImpl.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "viewer/view/fit.h"
#include "viewer/view/test_image.h"
#include "viewer/view/transition.h"

namespace vorn {
namespace {

using testing::FakeImage;

// The seven names the creators accept, used by every loop that must cover each transition.
constexpr const char* kAllNames[] = {"front_in.left_out", "front_in.right_out", "front_in.top_out",
                                     "front_in.bottom_out", "left_in.right_out", "right_in.left_out",
                                     "transition.cricle.2d"};

TEST(TransitionCreate, ByNameWithoutRegardToCase) {
  // make_shared_transition is used wherever an object is built, so it is freed through release().
  // Lookup ignores ASCII case, so the upper and mixed case spellings below succeed too.
  for (const char* name : kAllNames) EXPECT_NE(make_shared_transition(name), nullptr) << name;
  EXPECT_NE(make_shared_transition("RIGHT_IN.LEFT_OUT"), nullptr);
  EXPECT_NE(make_shared_transition("Transition.Cricle.2D"), nullptr);
  // A trailing space, a name without its out part, and "transition.circle.2d" spelled differently
  // from the table's name all fail: matching is exact apart from case.
  for (const char* bad : {"", "right_in.left_out ", "right_in", "transition.circle.2d"}) {
    // Failed lookups return null, so nothing here needs release().
    EXPECT_EQ(create_transition(bad), nullptr) << bad;
  }
  EXPECT_EQ(create_transition(nullptr), nullptr);
  // The table is asked in order; each creator refuses the other's names.
  EXPECT_EQ(transition_creators[0]("transition.cricle.2d"), nullptr);
  EXPECT_EQ(transition_creators[1]("front_in.left_out"), nullptr);
}

// One row of the progress table: the clock and both times in milliseconds, with the expected t and
// done.
struct ProgressCase {
  int clock, time_in, time_out;
  float t;
  bool done;
};

TEST(TransitionClock, ProgressOverTime) {
  for (const ProgressCase& c : {
           // t is the clock clamped to [time_in, time_out], minus time_in, over the span: 350 in
           // 200..600 gives 150 / 400 = 0.375. The last row's span of 2^32 - 1 exceeds int, so 0.5
           // only comes out if the difference is formed in a wider type.
           ProgressCase{-5, 0, 1000, 0.0f, false},   // before the start: clamped
           ProgressCase{0, 0, 1000, 0.0f, false},    // start
           ProgressCase{500, 0, 1000, 0.5f, false},  // middle
           ProgressCase{999, 0, 1000, 0.999f, false},
           ProgressCase{1000, 0, 1000, 1.0f, true},  // end
           ProgressCase{4000, 0, 1000, 1.0f, true},  // past the end: clamped
           ProgressCase{350, 200, 600, 0.375f, false},
           ProgressCase{0, 300, 300, 1.0f, true},    // equal times: over at once
           ProgressCase{300, 300, 300, 1.0f, true},
           ProgressCase{900, 300, 300, 1.0f, true},
           ProgressCase{500, 1000, 0, 0.0f, true},   // reversed times: over at the first call
           ProgressCase{2000, 1000, 0, 1.0f, true},
           ProgressCase{0, INT_MIN, INT_MAX, 0.5f, false},
       }) {
    const TransitionProgress p = transition_progress(c.clock, c.time_in, c.time_out);
    // Finiteness is checked on its own so that a zero or overflowing span that yields NaN or
    // infinity fails with a clear message, not just a failed near comparison.
    EXPECT_TRUE(std::isfinite(p.t)) << c.clock << " in " << c.time_in << ".." << c.time_out;
    EXPECT_NEAR(p.t, c.t, 1e-6f) << c.clock << " in " << c.time_in << ".." << c.time_out;
    EXPECT_EQ(p.done, c.done) << c.clock << " in " << c.time_in << ".." << c.time_out;
  }
}

// Fixture with an 800 x 600 view and two 640 x 480 fake images whose slots feed the front and back
// input layers.
class TransitionStep : public ::testing::Test {
 protected:
  // set_view_extent reports success as a bool; a refusal stops the test before any step.
  void SetUp() override { ASSERT_TRUE(set_view_extent(view)); }

  // Built fresh on every call: one quad per layer with only its image slot set and dirty 0, under
  // the input names "front.layer" and "back.layer".
  std::vector<TransitionLayer> inputs() {
    TransitionQuad f, b;
    f.image = outgoing.slot();
    b.image = incoming.slot();
    return {TransitionLayer{0, "front.layer", {f}}, TransitionLayer{1, "back.layer", {b}}};
  }

  // Steps t once at clock and appends to out. The inputs are rebuilt each time, so nothing carries
  // between steps except what the transition itself keeps.
  int run(RenderTransition& t, int clock, std::vector<TransitionLayer>& out) {
    const std::vector<TransitionLayer> in = inputs();
    return t.step(view, &out, &in, clock);
  }

  // aspect scales unit window x coordinates; it is 4/3 for this view.
  const vec2 view{800, 600};
  const float aspect = 800.0f / 600.0f;
  FakeImage outgoing{640, 480};
  FakeImage incoming{640, 480};
};

// Clock 500 in 0..1000 gives t = 0.5. Stretch mode makes the image positions equal the quad
// corners, so the two can be compared exactly.
TEST_F(TransitionStep, HalfwayCorners) {
  auto t = make_shared_transition("front_in.left_out");
  t->set_time(0, 1000);
  outgoing.fit_mode = incoming.fit_mode = FIT_STRETCH;
  std::vector<TransitionLayer> out;
  EXPECT_EQ(run(*t, 500, out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].index, 0u);
  EXPECT_STREQ(out[0].name, "front");
  EXPECT_EQ(out[1].index, 1u);
  EXPECT_STREQ(out[1].name, "back");
  const TransitionQuad& f = out[0].quads.at(0);
  const TransitionQuad& b = out[1].quads.at(0);
  EXPECT_EQ(f.dirty, 1);
  EXPECT_EQ(b.dirty, 1);
  // Outgoing: half of the way to one window width left; incoming: z halfway from -15.
  EXPECT_NEAR(f.corners[0].x, (-1 - 1) * aspect, 1e-5f);
  // The outgoing left edge ends at (-1 - 2) * aspect, so at t = 0.5 the right edge, which starts
  // at aspect, has reached 0.
  EXPECT_NEAR(f.corners[2].x, (1 - 1) * aspect, 1e-5f);
  // Incoming z at t = 0.5 is -15 + 0.5 * (-1 - -15) = -8, while its x extent already spans the
  // whole window.
  EXPECT_NEAR(b.corners[0].z, -8.0f, 1e-5f);
  EXPECT_NEAR(b.corners[2].x, aspect, 1e-5f);
  // Stretched images take the quads' corners; their dirty bits become exactly 1.
  EXPECT_EQ(outgoing.positions[0].x, f.corners[0].x);
  EXPECT_EQ(incoming.positions[1].z, b.corners[1].z);
  EXPECT_EQ(outgoing.dirty, 1u);
  EXPECT_EQ(incoming.dirty, 1u);
}

// Expected endpoints per name. The outgoing quad always starts on the full window, and the
// incoming quad always ends on the full window at z -1, so only the differing offsets are listed.
struct PathCase {
  const char* name;
  float out_dx, out_dy;  // end offset of the outgoing quad, in window widths / heights
  float in_dx, in_z;     // start offset and depth of the incoming quad
};

TEST_F(TransitionStep, EachNamedPathFromStartToEnd) {
  // left_in and right_in start one window width beside the window at z -1. Every front_in path,
  // and transition.cricle.2d, which uses the left_out paths, starts centred at z -15.
  for (const PathCase& c : {PathCase{"front_in.left_out", -2, 0, 0, -15}, PathCase{"front_in.right_out", 2, 0, 0, -15},
                            PathCase{"front_in.top_out", 0, 2, 0, -15}, PathCase{"front_in.bottom_out", 0, -2, 0, -15},
                            PathCase{"left_in.right_out", 2, 0, -2, -1}, PathCase{"right_in.left_out", -2, 0, 2, -1},
                            PathCase{"transition.cricle.2d", -2, 0, 0, -15}}) {
    auto t = make_shared_transition(c.name);
    // Times 100..900: clock 0 is before the start, so it clamps to t = 0 and step returns 0. Clock
    // 900 reaches time_out, so step returns 1 at t = 1.
    t->set_time(100, 900);
    std::vector<TransitionLayer> start, end;
    EXPECT_EQ(run(*t, 0, start), 0) << c.name;
    EXPECT_EQ(run(*t, 900, end), 1) << c.name;
    const TransitionQuad& f0 = start[0].quads[0];
    const TransitionQuad& b0 = start[1].quads[0];
    const TransitionQuad& f1 = end[0].quads[0];
    const TransitionQuad& b1 = end[1].quads[0];
    EXPECT_NEAR(f0.corners[0].x, -aspect, 1e-5f) << c.name;  // outgoing fills the window
    EXPECT_NEAR(f1.corners[0].x, (-1 + c.out_dx) * aspect, 1e-5f) << c.name;
    EXPECT_NEAR(f1.corners[0].y, -1 + c.out_dy, 1e-5f) << c.name;
    // Before the start the incoming quad sits at its start offset; for right_in.left_out its left
    // edge is (-1 + 2) * aspect = aspect.
    EXPECT_NEAR(b0.corners[0].x, (-1 + c.in_dx) * aspect, 1e-5f) << c.name;
    EXPECT_NEAR(b0.corners[0].z, c.in_z, 1e-5f) << c.name;
    EXPECT_NEAR(b1.corners[0].x, -aspect, 1e-5f) << c.name;  // incoming fills the window
    EXPECT_NEAR(b1.corners[2].y, 1.0f, 1e-5f) << c.name;
    EXPECT_NEAR(b1.corners[0].z, -1.0f, 1e-5f) << c.name;
  }
}

// With 16 ms ticks from 0, 62 ticks reach only 992, so the 63rd step is the first to report done.
// The cap of 1000 ticks keeps a transition that never ends from looping forever.
TEST_F(TransitionStep, EveryTransitionEndsOnARisingClock) {
  for (const char* name : kAllNames) {
    auto t = make_shared_transition(name);
    t->set_time(0, 1000);
    int clock = 0, done = 0, ticks = 0;
    while (done == 0 && ticks < 1000) {
      clock += 16;
      ++ticks;
      std::vector<TransitionLayer> out;
      done = run(*t, clock, out);
    }
    EXPECT_EQ(done, 1) << name;
    EXPECT_EQ(ticks, 63) << name;  // 63 * 16 = 1008 >= 1000
  }
}

// Times 250..250 give a zero span. The step at clock 16, before both times, must still report done
// at t = 1, and no corner or fitted position may become infinite or NaN.
TEST_F(TransitionStep, EqualTimesEndAtOnceWithFiniteCorners) {
  for (const char* name : kAllNames) {
    auto t = make_shared_transition(name);
    t->set_time(250, 250);
    std::vector<TransitionLayer> out;
    EXPECT_EQ(run(*t, 16, out), 1) << name;
    for (const TransitionLayer& layer : out) {
      for (const vec4& c : layer.quads.at(0).corners) EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.z)) << name;
    }
    for (const vec4& p : incoming.positions) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << name;
    // Ended means the incoming image fills its final place.
    EXPECT_NEAR(out[1].quads[0].corners[0].z, -1.0f, 1e-6f) << name;
  }
}

// Two steps into the same vector leave four layers, because step appends its front and back layers
// and never clears outputs.
TEST_F(TransitionStep, AppendsToTheOutputsAndCopesWithMissingLayers) {
  auto t = make_shared_transition("right_in.left_out");
  t->set_time(0, 100);
  std::vector<TransitionLayer> out;
  run(*t, 10, out);
  run(*t, 20, out);
  EXPECT_EQ(out.size(), 4u);
  // Front only: the front quad still moves and the clock still ends the run.
  std::vector<TransitionLayer> front_only = inputs();
  // Without the back input, the back output layer is still appended but holds no quads.
  front_only.pop_back();
  out.clear();
  // Clock 100 equals time_out, so the run reports done even with only one layer.
  EXPECT_EQ(t->step(view, &out, &front_only, 100), 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].quads.size(), 1u);
  EXPECT_TRUE(out[1].quads.empty());
  EXPECT_EQ(out[0].quads[0].dirty, 1);
  // Nothing to move: 0, and nothing touched.
  const std::vector<TransitionLayer> none;
  out.clear();
  // 7 is a sentinel: any fit of the incoming image would overwrite it.
  incoming.dirty = 7;
  // With no input layers the result is 0 even at time_out, yet both output layers are still
  // appended.
  EXPECT_EQ(t->step(view, &out, &none, 100), 0);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(incoming.dirty, 7u);
}

// A 300 x 600 back image checks that each image is fitted inside its moving quad in its own mode,
// not stretched over the quad.
TEST_F(TransitionStep, ImagesFitIntoTheirMovingQuads) {
  auto t = make_shared_transition("left_in.right_out");
  t->set_time(0, 1000);
  FakeImage tall(300, 600);  // Auto: Vertical, half the window height wide
  TransitionQuad f, b;
  f.image = outgoing.slot();
  b.image = tall.slot();
  const std::vector<TransitionLayer> in = {TransitionLayer{0, "front.layer", {f}}, TransitionLayer{1, "back.layer", {b}}};
  std::vector<TransitionLayer> out;
  t->step(view, &out, &in, 500);
  // Halfway in from the left: the quad spans x in [-2a, 0]; the image is centred in it.
  const float centre = (tall.positions[0].x + tall.positions[2].x) / 2;
  EXPECT_NEAR(centre, -aspect, 1e-4f);
  // The quad is 2 units high, and an image of aspect 1:2 fitted to that height is 1 unit wide with
  // its top at y = 1.
  EXPECT_NEAR(tall.positions[2].x - tall.positions[0].x, 1.0f, 0.06f);
  EXPECT_NEAR(tall.positions[1].y, 1.0f, 1e-5f);
}

// Times start at 0. set_params stores them only when both keys are present and both hold an int,
// and the key lookup ignores case, as "TIME.IN" and "Time.Out" show.
TEST(TransitionParamsTest, BothTimesOrNothing) {
  auto t = make_shared_transition("front_in.top_out");
  auto* impl = dynamic_cast<EffectTransitionImpl*>(t.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->time_in(), 0);
  EXPECT_EQ(impl->time_out(), 0);
  TransitionParams only_in{{"time.in", 5}};
  // With "time.out" missing nothing is stored, yet the call still returns 0.
  EXPECT_EQ(t->set_params(only_in), 0);
  EXPECT_EQ(impl->time_in(), 0);
  TransitionParams caps{{"TIME.IN", 10}, {"Time.Out", 700}};
  t->set_params(caps);
  EXPECT_EQ(impl->time_in(), 10);
  EXPECT_EQ(impl->time_out(), 700);
  // A string under "time.out" rejects the pair, so time_in stays 10 rather than taking 1.
  TransitionParams wrong_type{{"time.in", 1}, {"time.out", std::string("900")}};
  t->set_params(wrong_type);
  EXPECT_EQ(impl->time_in(), 10);
  EXPECT_EQ(impl->time_out(), 700);
  EXPECT_EQ(t->set_time(3, 4), 0);
  EXPECT_EQ(impl->time_out(), 4);
  // The keys themselves compare without regard to case.
  TransitionParams dup{{"time.in", 1}, {"TIME.IN", 2}};
  // ci_less makes the two keys equivalent, so the map keeps the first inserted pair and holds one
  // entry.
  EXPECT_EQ(dup.size(), 1u);
}

}  // namespace
}  // namespace vorn
