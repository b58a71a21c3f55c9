// The message loop of the UI thread: takes messages from a queue, lets the
// message filters claim them, dispatches the rest.
#pragma once

#include <functional>
#include <vector>

#include "platform/message_queue.h"

namespace platform {

class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  // True claims the message: it is not dispatched and no further filter sees it.
  virtual bool PreTranslateMessage(Message* message) = 0;
};

// Delivers a message to its window's handler (unknown windows drop it).
using MessageDispatcher = std::function<void(const Message&)>;

class MessageLoop {
 public:
  MessageLoop(MessageQueue& queue, MessageDispatcher dispatcher);
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Filters are asked the last added first; each may be added once.
  bool AddMessageFilter(MessageFilter* filter);
  bool RemoveMessageFilter(MessageFilter* filter);

  // Asks the filters, then dispatches when none claimed it. Never sees WM_QUIT.
  void ProcessMessage(Message message);
  // Runs until WM_QUIT and returns its exit code.
  int Run();
  // A nested loop (modal dialog, popup menu): runs until done() holds, checked
  // after each message. Returns false when a quit message ended it; the quit is
  // posted again so the outer loops end too. The filters of this loop are asked
  // only when ask_filters is set.
  bool RunUntil(const std::function<bool()>& done, bool ask_filters = false);

  MessageQueue& queue() { return queue_; }

 private:
  void Dispatch(const Message& message);

  MessageQueue& queue_;
  MessageDispatcher dispatcher_;
  std::vector<MessageFilter*> filters_;
};

}  // namespace platform
