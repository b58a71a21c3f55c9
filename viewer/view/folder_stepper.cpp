#include "viewer/view/folder_stepper.h"

#include "platform/string_format.h"
#include "viewer/view/fit.h"

namespace vorn {

std::string folder_frame_title(const std::string& caption, const std::string& folder, int64_t index) {
  const double shown = static_cast<float>(index);
  return platform::StringPrintf("%s-[%s][%f]", caption.c_str(), folder.c_str(), shown);
}

void FolderStepper::set_transitions(std::shared_ptr<RenderTransition> prev, std::shared_ptr<RenderTransition> next,
                                    uint32_t tick_ms) {
  prev_transition_ = std::move(prev);
  next_transition_ = std::move(next);
  transition_tick_ = tick_ms;
}

void FolderStepper::open_folder(std::shared_ptr<IFrameSource> source, int64_t frame_count, std::string folder) {
  end_transition();
  source_ = std::move(source);
  frame_range_ = FrameRange{0, frame_count > 0 ? frame_count : 0};
  frame_index_ = frame_range_.first;
  source_folder_ = std::move(folder);
  show_frame(frame_range_.first);
  // The folder's first frame replaces whatever was shown, at once.
  if (host_.incoming_image()) host_.promote_incoming_image();
}

void FolderStepper::on_key_up(uint32_t key) {
  if (!view_.is_active()) return;
  if (key != platform::VK_LEFT && key != platform::VK_RIGHT) return;
  if (is_running()) return;
  // An empty folder (or none) has no frame to step to.
  const int64_t first = frame_range_.first, count = frame_range_.count;
  if (count <= 0) return;
  int64_t index = frame_index_;
  // An index left from an earlier, larger folder wraps like one that ran off an end.
  if (key == platform::VK_LEFT) {
    --index;
    if (index < first || index > count - 1) index = count - 1;
  } else {
    ++index;
    if (index > count - 1 || index < first) index = first;
  }
  frame_index_ = index;
  show_frame(frame_index_);
  transition_clock_ = 0;
  if (host_.current_image() && host_.incoming_image()) {
    start_transition(key == platform::VK_LEFT ? prev_transition_ : next_transition_);
  }
}

void FolderStepper::start_transition(const std::shared_ptr<RenderTransition>& transition) {
  active_transition_ = transition;
  // Without a transition, or with a clock that never advances, nothing would ever
  // end the run: show the new frame at once instead.
  if (!active_transition_ || transition_tick_ == 0) {
    finish_transition();
    return;
  }
  host_.set_timer(TIMER_TRANSITION, transition_tick_);
}

bool FolderStepper::on_timer(uint32_t id) {
  if (id != TIMER_TRANSITION) return false;
  transition_clock_ += transition_tick_;
  int done = 1;
  const ImageSlot current = host_.current_image();
  const ImageSlot incoming = host_.incoming_image();
  if (active_transition_ && current && incoming) {
    TransitionQuad front_quad, back_quad;
    front_quad.image = current;
    back_quad.image = incoming;
    const std::vector<TransitionLayer> inputs = {
        TransitionLayer{0, "front.layer", {front_quad}},
        TransitionLayer{1, "back.layer", {back_quad}},
    };
    transition_layers_.clear();
    done = active_transition_->step(view_.view_size(), &transition_layers_, &inputs,
                                    static_cast<int>(transition_clock_));
    host_.post_paint(PAINT_TRANSITION_LAYERS);
  }
  // A tick that finds nothing to animate ends the run too, so the arrows never lock.
  if (done != 0) finish_transition();
  return true;
}

void FolderStepper::finish_transition() {
  host_.kill_timer(TIMER_TRANSITION);
  transition_clock_ = 0;
  // The layers point at the images: drop them before an image goes.
  transition_layers_.clear();
  if (host_.incoming_image()) host_.promote_incoming_image();
  active_transition_.reset();
  host_.post_paint(PAINT_CURRENT_IMAGE);
}

void FolderStepper::end_transition() {
  if (!is_running()) return;
  host_.kill_timer(TIMER_TRANSITION);
  transition_clock_ = 0;
  transition_layers_.clear();
  active_transition_.reset();
}

int FolderStepper::show_frame(int64_t index) {
  if (!source_) return 0;
  // The incoming image is about to be replaced: a running transition must not keep it.
  end_transition();
  const bool delivered = source_->visit_frame(index, [this](const vornImage* frame) {
    if (frame == nullptr) return;
    const ImageSlot image = host_.replace_incoming_image();
    // A frame's pixels are the decoder's bitmap: bottom row first.
    describe_image(image, *frame, RowOrder::bottom_up, host_.flip_horizontal(), host_.flip_vertical(),
                   view_.view_size(), IMAGE_DIRTY_POSITIONS | IMAGE_DIRTY_TEXCOORDS | IMAGE_DIRTY_TEXTURE);
    host_.upload_incoming_image();
  });
  if (!delivered) return 0;
  // The folder stays in the title of every step, so the user still sees where the frames come from.
  host_.set_frame_title(folder_frame_title(caption_, source_folder_, index));
  host_.post_paint(PAINT_CURRENT_IMAGE);
  return 0;
}

}  // namespace vorn
