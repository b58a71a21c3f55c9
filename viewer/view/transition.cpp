/*
 * Runs slide and zoom transitions between two images. A table of names, matched without regard to
 * case, picks a start and end quad path for the outgoing and incoming image. Each step turns the
 * clock into a fraction between time_in and time_out, moves each layer's first quad along its
 * path, stretches it to the window's aspect and fits the image into it. Transitions are heap
 * objects freed through release(), which the shared pointer's deleter calls.
 */
#include "viewer/view/transition.h"

#include <cctype>
#include <cstring>
#include <new>

#include "viewer/view/fit.h"

namespace vorn {

namespace {

// The unsigned char argument keeps tolower defined for bytes above 127.
int ascii_lower(unsigned char c) { return std::tolower(c); }

// Returns the difference at the first mismatch, or 0 when both strings end together.
int compare_ci(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = ascii_lower(static_cast<unsigned char>(*a));
    const int cb = ascii_lower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// The corners follow ImageSlot's order (bottom left, top left, top right, bottom right) on the
// plane z = -1, spanning -1 to 1.
constexpr vec4 kBaseQuad[4] = {{-1, -1, -1, 1}, {-1, 1, -1, 1}, {1, 1, -1, 1}, {1, -1, -1, 1}};

TransitionQuad base_quad() {
  TransitionQuad q;
  for (int i = 0; i < 4; ++i) q.corners[i] = kBaseQuad[i];
  return q;
}

void move_quad(TransitionQuad& q, float dx, float dy) {
  for (vec4& c : q.corners) {
    c.x += dx;
    c.y += dy;
  }
}

// One image's step: corners along its path, stretched to the window's aspect, and
// the image fitted into them.
void place_along(TransitionQuad& quad, const TransitionQuad& start, const TransitionQuad& end, float t, float aspect,
                 const vec2& view_size) {
  quad.dirty = 1;
  for (int i = 0; i < 4; ++i) {
    quad.corners[i] = lerp(start.corners[i], end.corners[i], t);
    // The path is interpolated in unit space and only then stretched. At 800x600 the aspect is
    // 1.333, so x runs over about -1.33 to 1.33, which fills the window.
    quad.corners[i].x *= aspect;
  }
  // A quad with no image still gets its corners.
  if (!quad.image) return;
  fit_into_quad(quad.image.positions, *quad.image.fit_mode, quad.corners, view_size, quad.image.size());
  *quad.image.dirty = IMAGE_DIRTY_POSITIONS;
}

int animate_along(const TransitionPaths& paths, int time_in, int time_out, const vec2& view_size,
                  std::vector<TransitionQuad>* front, std::vector<TransitionQuad>* back, int clock) {
  // A null or empty side is skipped, and only the first quad of each side is moved.
  const bool has_front = front != nullptr && !front->empty();
  const bool has_back = back != nullptr && !back->empty();
  if (!has_front && !has_back) return 0;
  const TransitionProgress progress = transition_progress(clock, time_in, time_out);
  const float aspect = view_size.y > 0.0f ? view_size.x / view_size.y : 1.0f;
  if (has_front) place_along(front->front(), paths.out_start, paths.out_end, progress.t, aspect, view_size);
  if (has_back) place_along(back->front(), paths.in_start, paths.in_end, progress.t, aspect, view_size);
  return progress.done ? 1 : 0;
}

}  // namespace

bool ci_less::operator()(const std::string& a, const std::string& b) const {
  return compare_ci(a.c_str(), b.c_str()) < 0;
}

// done is taken from the clock after clamp has bounded it by the two times. Equal times give t = 1
// and done at once. With 0 to 100, clock 40 gives t = 0.4; clock 120 gives done.
TransitionProgress transition_progress(int clock, int time_in, int time_out) {
  int c = clock;
  clamp(c, time_in, time_out);
  const bool done = c >= time_out;
  if (time_in == time_out) return {1.0f, true};
  // 64-bit differences: configured times may lie far apart.
  const auto elapsed = static_cast<int64_t>(c) - time_in;
  const auto span = static_cast<int64_t>(time_out) - time_in;
  return {static_cast<float>(elapsed) / static_cast<float>(span), done};
}

// If either key is missing or not an int, the times are left as they are; the result is 0 either
// way.
int EffectTransitionImpl::set_params(const TransitionParams& params) {
  const auto in = params.find("time.in");
  const auto out = params.find("time.out");
  if (in == params.end() || out == params.end()) return 0;
  const int* in_ms = boost::any_cast<int>(&in->second);
  const int* out_ms = boost::any_cast<int>(&out->second);
  if (in_ms == nullptr || out_ms == nullptr) return 0;
  time_in_ = *in_ms;
  time_out_ = *out_ms;
  return 0;
}

int EffectTransitionImpl::set_time(int time_in, int time_out) {
  time_in_ = time_in;
  time_out_ = time_out;
  return 0;
}

// The first input layer's quads become front (outgoing) and the second's back (incoming); a layer
// that is absent stays empty. The outputs always get both layers, named front and back. The return
// value is 1 on the step that finishes.
int EffectTransitionImpl::step(const vec2& view_size, std::vector<TransitionLayer>* outputs,
                               const std::vector<TransitionLayer>* inputs, int clock) {
  std::vector<TransitionQuad> front, back;
  if (inputs != nullptr && !inputs->empty()) front = (*inputs)[0].quads;
  if (inputs != nullptr && inputs->size() >= 2) back = (*inputs)[1].quads;
  const int done = animate(view_size, &front, &back, clock);
  if (outputs != nullptr) {
    outputs->push_back(TransitionLayer{0, "front", std::move(front)});
    outputs->push_back(TransitionLayer{1, "back", std::move(back)});
  }
  return done;
}

int EffectTransitionImpl::release() {
  // Frees the object, so it must have been made with new, as in create_transition.
  delete this;
  return 0;
}

// A shift of 2 is one full width of the base quad. In mode 0 the incoming image starts at z = -15;
// modes 1 and 2 start it a width to the left or right. Out modes 0 to 3 end the outgoing image
// left, right, up or down; any other mode leaves that end still.
TransitionPaths::TransitionPaths(int in_mode, int out_mode)
    : out_start(base_quad()), out_end(base_quad()), in_start(base_quad()), in_end(base_quad()) {
  switch (in_mode) {
    case 0:
      for (vec4& c : in_start.corners) c.z = -15.0f;
      break;
    case 1:
      move_quad(in_start, -2.0f, 0.0f);
      break;
    case 2:
      move_quad(in_start, 2.0f, 0.0f);
      break;
    default:
      break;
  }
  switch (out_mode) {
    case 0:
      move_quad(out_end, -2.0f, 0.0f);
      break;
    case 1:
      move_quad(out_end, 2.0f, 0.0f);
      break;
    case 2:
      move_quad(out_end, 0.0f, 2.0f);
      break;
    case 3:
      move_quad(out_end, 0.0f, -2.0f);
      break;
    default:
      break;
  }
}

int EffectTransition_FrontIn_LROut::animate(const vec2& view_size, std::vector<TransitionQuad>* front,
                                            std::vector<TransitionQuad>* back, int clock) {
  return animate_along(paths_, time_in_, time_out_, view_size, front, back, clock);
}

int EffectTransition_Cricle2D::animate(const vec2& view_size, std::vector<TransitionQuad>* front,
                                       std::vector<TransitionQuad>* back, int clock) {
  return animate_along(paths_, time_in_, time_out_, view_size, front, back, clock);
}

RenderTransition* create_front_in_transition(const char* name) {
  struct Entry {
    const char* name;
    int in_mode, out_mode;
  };
  static constexpr Entry kNames[] = {
      {"front_in.left_out", 0, 0}, {"front_in.right_out", 0, 1}, {"front_in.top_out", 0, 2},
      {"front_in.bottom_out", 0, 3}, {"left_in.right_out", 1, 1}, {"right_in.left_out", 2, 0},
  };
  for (const Entry& e : kNames) {
    // A failed nothrow new gives null, which create_transition treats as no match.
    if (compare_ci(name, e.name) == 0) return new (std::nothrow) EffectTransition_FrontIn_LROut(e.in_mode, e.out_mode);
  }
  return nullptr;
}

RenderTransition* create_cricle2d_transition(const char* name) {
  if (compare_ci(name, "transition.cricle.2d") != 0) return nullptr;
  return new (std::nothrow) EffectTransition_Cricle2D();
}

// Tried in order; the first creator that returns an object wins.
const TransitionCreator transition_creators[2] = {create_front_in_transition, create_cricle2d_transition};

RenderTransition* create_transition(const char* name) {
  if (name == nullptr) return nullptr;
  for (TransitionCreator creator : transition_creators) {
    if (RenderTransition* t = creator(name)) return t;
  }
  return nullptr;
}

std::shared_ptr<RenderTransition> make_shared_transition(const char* name) {
  RenderTransition* t = create_transition(name);
  if (t == nullptr) return {};
  // The deleter calls release() rather than delete, so the object frees itself.
  return std::shared_ptr<RenderTransition>(t, [](RenderTransition* p) { p->release(); });
}

}  // namespace vorn
