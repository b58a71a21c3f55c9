/*
 * Tests paint path selection over mode, code and state, and the order in which draw_layers updates
 * and renders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/view/paint_plan.h"
#include "viewer/view/test_image.h"

namespace vorn {
namespace {

// Each row is a mode, a code, whether a current image exists and whether layers exist, then the
// expected path. The rows cover each way the rules take priority, such as no image beating a
// transition code, and a layer code with no layers falling back to the mode.
TEST(PaintPlan, PathByModeCodeAndState) {
  struct Case {
    uint32_t mode, code;
    bool current, layers;
    PaintPath path;
  };
  for (const Case& c : {
           Case{PAINT_IMAGE, 0, false, false, PaintPath::background_only},
           Case{PAINT_IMAGE, PAINT_TRANSITION_LAYERS, false, true, PaintPath::background_only},
           Case{PAINT_IMAGE, 0, true, false, PaintPath::current_image},
           Case{PAINT_IMAGE, 0, true, true, PaintPath::current_image},  // a code-0 paint between two ticks
           Case{PAINT_IMAGE, PAINT_TRANSITION_LAYERS, true, true, PaintPath::transition_layers},
           Case{PAINT_IMAGE, PAINT_TRANSITION_LAYERS, true, false, PaintPath::current_image},
           Case{PAINT_TRANSITION_LAYERS, 0, true, true, PaintPath::transition_layers},
           Case{PAINT_TRANSITION_LAYERS, 0, true, false, PaintPath::swap_only},
       }) {
    EXPECT_EQ(choose_paint_path(c.mode, c.code, c.current, c.layers), c.path)
        << c.mode << " " << c.code << " " << c.current << " " << c.layers;
  }
}

// The front layer holds the outgoing image plus a quad with no image, which both callbacks must
// skip. Updates go front then back; renders go back then front, so the outgoing image is drawn
// last, on top.
TEST(PaintPlan, LayersUpdateInOrderAndDrawBackToFront) {
  testing::FakeImage outgoing, incoming;
  TransitionQuad f, b, empty;
  f.image = outgoing.slot();
  b.image = incoming.slot();
  // Layer 0 is "front" and layer 1 is "back", the same layout EffectTransitionImpl::step produces.
  const std::vector<TransitionLayer> layers = {TransitionLayer{0, "front", {f, empty}}, TransitionLayer{1, "back", {b}}};
  std::vector<std::string> calls;
  auto name = [&](const ImageSlot& s) { return s == outgoing.slot() ? std::string("out") : std::string("in"); };
  draw_layers(
      layers, [&](const ImageSlot& s) { calls.push_back("update " + name(s)); },
      [&](const ImageSlot& s) { calls.push_back("render " + name(s)); });
  EXPECT_EQ(calls, (std::vector<std::string>{"update out", "update in", "render in", "render out"}));
}

}  // namespace
}  // namespace vorn
