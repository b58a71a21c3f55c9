// What the view code asks of the window it serves: repaints and the one timer.
#pragma once

#include <cstdint>

namespace vorn {

// First parameter of a posted paint message. 0 draws the current image.
inline constexpr uint32_t PAINT_CURRENT_IMAGE = 0;
inline constexpr uint32_t PAINT_TRANSITION_LAYERS = 0x8000;
inline constexpr uint32_t PAINT_IMAGE = 0x8001;  // the dialog's paint_mode

// The dialog's transition timer.
inline constexpr uint32_t TIMER_TRANSITION = 1000;

class IPaintSink {
 public:
  // Posts WM_PAINT (code, 0) to the window; the paint runs later in the loop.
  virtual void post_paint(uint32_t code) = 0;

 protected:
  ~IPaintSink() = default;
};

class ITimerSink {
 public:
  // (Re)starts the window's timer id with the interval.
  virtual void set_timer(uint32_t id, uint32_t interval_ms) = 0;
  virtual void kill_timer(uint32_t id) = 0;

 protected:
  ~ITimerSink() = default;
};

}  // namespace vorn
