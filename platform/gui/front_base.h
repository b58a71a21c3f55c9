// What both fronts share: the table of windows and message delivery with the
// default dialog processing that unhandled messages get.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gui_front.h"

namespace platform::gui {

class FrontBase : public GuiFront {
 public:
  explicit FrontBase(MessageQueue& queue) : queue_(queue) {}

  MessageQueue& queue() override { return queue_; }
  void DispatchMessage(const Message& message) override;
  LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool IsWindow(HWND hwnd) const override { return windows_.count(hwnd) != 0; }

 protected:
  struct WindowRecord {
    WindowHandler* handler = nullptr;
    HWND owner = nullptr;
    bool modal = false;
    bool ended = false;  // modal dialogs: EndDialog was called
    std::intptr_t result = 0;
    virtual ~WindowRecord() = default;
  };

  // Handles are counters, never reused, so a message posted to a destroyed
  // window can never reach a newer one.
  HWND AddWindow(std::shared_ptr<WindowRecord> record);
  std::shared_ptr<WindowRecord> FindWindow(HWND hwnd) const;
  // Sends WM_DESTROY, stops the timers and forgets the window.
  bool RemoveWindow(HWND hwnd);
  bool EndModal(HWND dialog, std::intptr_t result);
  std::vector<HWND> OpenWindows() const;
  // Drops the record without any message.
  void ForgetWindow(HWND hwnd) { windows_.erase(hwnd); }

  // Default processing the front adds for system commands other than close.
  virtual void DefaultSystemCommand(HWND, WPARAM) {}

 private:
  LRESULT DefaultProcessing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  MessageQueue& queue_;
  std::uintptr_t next_handle_ = 0x1000;
  std::map<HWND, std::shared_ptr<WindowRecord>> windows_;
};

}  // namespace platform::gui
