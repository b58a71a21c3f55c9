// Stepping through a folder's frames with the arrow keys: each step loads the next
// frame as the incoming image, runs the direction's transition on the window's
// timer and, at its end, makes the incoming image the current one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "viewer/view/frame_source.h"
#include "viewer/view/image_slot.h"
#include "viewer/view/transition.h"
#include "viewer/view/view_controller.h"
#include "viewer/view/view_sinks.h"

namespace vorn {

// The main window's caption, the base of every title.
inline constexpr const char* window_caption = "PixelScope";

// The window that owns the images.
class IFolderViewHost : public IPaintSink, public ITimerSink {
 public:
  virtual ImageSlot current_image() = 0;   // empty slot when none
  virtual ImageSlot incoming_image() = 0;  // empty slot when none
  // A new image in place of the incoming one (the previous one is destroyed).
  virtual ImageSlot replace_incoming_image() = 0;
  // Uploads the incoming image's planes now, while its frame is still held.
  virtual void upload_incoming_image() = 0;
  // Exchanges the incoming and the current image and destroys the one now incoming.
  virtual void promote_incoming_image() = 0;
  // Window title after a frame was shown; the host forgets its file source name and keeps the folder.
  virtual void set_frame_title(const std::string& title) = 0;
  // The window's flips, given to every new frame image.
  virtual bool flip_horizontal() const = 0;
  virtual bool flip_vertical() const = 0;

 protected:
  ~IFolderViewHost() = default;
};

struct FrameRange {
  int64_t first = 0;
  int64_t count = 0;
};

class FolderStepper {
 public:
  FolderStepper(IFolderViewHost& host, const ViewController& view) : host_(host), view_(view) {}

  // Base of every title ("PixelScope").
  void set_caption(std::string caption) { caption_ = std::move(caption); }
  // The left- and right-arrow transitions (either may be empty) and the timer
  // interval, which is also the clock step.
  void set_transitions(std::shared_ptr<RenderTransition> prev, std::shared_ptr<RenderTransition> next,
                       uint32_t tick_ms);

  // A newly opened folder: shows its first frame, which becomes the current image.
  void open_folder(std::shared_ptr<IFrameSource> source, int64_t frame_count, std::string folder);
  // WM_KEYUP: the arrows step while the window is active and no transition runs
  // (from the arrow that starts one until its end).
  void on_key_up(uint32_t key);
  // WM_TIMER: false for ids other than TIMER_TRANSITION.
  bool on_timer(uint32_t id);
  // Loads one frame as the incoming image, titles the window and asks for a paint.
  int show_frame(int64_t index);
  // Stops a running transition without exchanging the images: call before any
  // image is replaced or destroyed, so nothing draws a freed image.
  void end_transition();

  bool is_running() const { return transition_clock_ != 0 || active_transition_ != nullptr; }
  const std::vector<TransitionLayer>& transition_layers() const { return transition_layers_; }
  int64_t frame_index() const { return frame_index_; }
  const FrameRange& frame_range() const { return frame_range_; }
  uint32_t transition_clock() const { return transition_clock_; }
  const std::string& source_folder() const { return source_folder_; }

 private:
  void start_transition(const std::shared_ptr<RenderTransition>& transition);
  void finish_transition();

  IFolderViewHost& host_;
  const ViewController& view_;
  std::string caption_ = window_caption;
  std::string source_folder_;
  std::shared_ptr<IFrameSource> source_;
  FrameRange frame_range_;
  int64_t frame_index_ = 0;
  uint32_t transition_clock_ = 0;
  uint32_t transition_tick_ = 0;
  std::shared_ptr<RenderTransition> prev_transition_, next_transition_, active_transition_;
  std::vector<TransitionLayer> transition_layers_;
};

// "%s-[%s][%f]": caption, folder, frame index as a float.
std::string folder_frame_title(const std::string& caption, const std::string& folder, int64_t index);

}  // namespace vorn
