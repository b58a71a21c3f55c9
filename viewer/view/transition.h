// Animated changes from one image to the next: each transition moves the outgoing
// (front) and the incoming (back) image along straight paths between two quads,
// and each image is fitted, in its own fit mode, into its moving quad.
#pragma once

#include <boost/any.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/math/vec.h"
#include "viewer/view/image_slot.h"

namespace vorn {

struct TransitionQuad {
  uint8_t dirty = 0;  // set when a step moved the corners
  vec4 corners[4];    // bottom left, top left, top right, bottom right
  ImageSlot image;    // not owned; empty for a template quad
};

struct TransitionLayer {
  uint32_t index = 0;          // 0 front, 1 back
  const char* name = nullptr;  // "front.layer" / "back.layer" in, "front" / "back" out
  std::vector<TransitionQuad> quads;
};

// Keys compared without regard to ASCII case.
struct ci_less {
  bool operator()(const std::string& a, const std::string& b) const;
};
// "time.in" and "time.out", each an int of milliseconds.
using TransitionParams = std::map<std::string, boost::any, ci_less>;

// Where a run stands at a clock: t in [0, 1] along the paths, done once the
// clamped clock reaches time_out. Equal times are over at once (t = 1).
struct TransitionProgress {
  float t;
  bool done;
};
TransitionProgress transition_progress(int clock, int time_in, int time_out);

class RenderTransition {
 public:
  // Takes both times when both keys hold ints; otherwise changes nothing. 0.
  virtual int set_params(const TransitionParams& params) = 0;
  virtual int set_time(int time_in, int time_out) = 0;
  // Appends the layers {0, "front"} and {1, "back"} moved to the clock (outputs is
  // not cleared); the inputs' first two layers give the front and back quads.
  // view_size is the window's client size. Returns 1 when the run is over.
  virtual int step(const vec2& view_size, std::vector<TransitionLayer>* outputs,
                   const std::vector<TransitionLayer>* inputs, int clock) = 0;
  // Destroys the object. 0.
  virtual int release() = 0;

 protected:
  ~RenderTransition() = default;
};

class EffectTransitionImpl : public RenderTransition {
 public:
  int set_params(const TransitionParams& params) override;
  int set_time(int time_in, int time_out) override;
  int step(const vec2& view_size, std::vector<TransitionLayer>* outputs, const std::vector<TransitionLayer>* inputs,
           int clock) override;
  int release() override;
  // Moves the first quad of each list; non-zero once the run is over.
  virtual int animate(const vec2& view_size, std::vector<TransitionQuad>* front, std::vector<TransitionQuad>* back,
                      int clock) = 0;

  int time_in() const { return time_in_; }
  int time_out() const { return time_out_; }

 protected:
  virtual ~EffectTransitionImpl() = default;

  int time_in_ = 0;
  int time_out_ = 0;
};

// The start and end quads of both images, in unit window coordinates before the
// aspect correction. in_mode: 0 from the distance (z -15), 1 from the left, 2 from
// the right. out_mode: 0 to the left, 1 to the right, 2 upwards, 3 downwards.
struct TransitionPaths {
  TransitionPaths(int in_mode, int out_mode);
  TransitionQuad out_start, out_end;
  TransitionQuad in_start, in_end;
};

class EffectTransition_FrontIn_LROut : public EffectTransitionImpl {
 public:
  EffectTransition_FrontIn_LROut(int in_mode, int out_mode) : paths_(in_mode, out_mode) {}
  int animate(const vec2& view_size, std::vector<TransitionQuad>* front, std::vector<TransitionQuad>* back,
              int clock) override;
  const TransitionPaths& paths() const { return paths_; }

 private:
  TransitionPaths paths_;
};

// Runs the paths of "front_in.left_out", so that it too reaches its end.
class EffectTransition_Cricle2D : public EffectTransitionImpl {
 public:
  EffectTransition_Cricle2D() : paths_(0, 0) {}
  int animate(const vec2& view_size, std::vector<TransitionQuad>* front, std::vector<TransitionQuad>* back,
              int clock) override;

 private:
  TransitionPaths paths_;
};

// A creator returns a new transition for the names it knows, else null.
using TransitionCreator = RenderTransition* (*)(const char* name);
RenderTransition* create_front_in_transition(const char* name);
RenderTransition* create_cricle2d_transition(const char* name);
extern const TransitionCreator transition_creators[2];

// The first creator's answer, or null for an unknown, empty or null name. The
// caller destroys the object through release().
RenderTransition* create_transition(const char* name);
// The same, held by a shared pointer whose deleter calls release().
std::shared_ptr<RenderTransition> make_shared_transition(const char* name);

}  // namespace vorn
