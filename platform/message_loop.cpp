/*
 * MessageLoop takes messages from a shared MessageQueue, offers each to the registered filters
 * starting with the newest, and hands unclaimed ones to the dispatcher. Run is the outermost loop
 * and ends on WM_QUIT. RunUntil nests on the same queue and re-posts a quit it meets, so each
 * enclosing loop ends in turn. Filters are raw pointers the loop does not own.
 */
#include "message_loop.h"

#include <algorithm>
#include <utility>

namespace platform {

MessageLoop::MessageLoop(MessageQueue& queue, MessageDispatcher dispatcher)
    : queue_(queue), dispatcher_(std::move(dispatcher)) {}

bool MessageLoop::AddMessageFilter(MessageFilter* filter) {
  // Null and already-registered filters are refused with false.
  if (!filter || std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return false;
  filters_.push_back(filter);
  return true;
}

bool MessageLoop::RemoveMessageFilter(MessageFilter* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

void MessageLoop::Dispatch(const Message& message) {
  // An empty dispatcher drops the message.
  if (dispatcher_) dispatcher_(message);
}

void MessageLoop::ProcessMessage(Message message) {
  // Run and RunUntil handle the quit before calling here.
  if (message.message == WM_QUIT) return;
  // A filter may remove (and delete) itself or others while it runs: walk a
  // snapshot and skip any filter that is no longer registered.
  const std::vector<MessageFilter*> snapshot = filters_;
  // Walking in reverse asks the last-added filter first.
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
    if ((*it)->PreTranslateMessage(&message)) return;
  }
  Dispatch(message);
}

int MessageLoop::Run() {
  Message message;
  for (;;) {
    queue_.Wait(&message, -1);
    // PostQuit stores the code sign-extended, so casting back through LPARAM restores a negative
    // code such as -7.
    if (message.message == WM_QUIT) return static_cast<int>(static_cast<LPARAM>(message.wParam));
    ProcessMessage(message);
  }
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, bool ask_filters) {
  Message message;
  // done is checked before the first wait: when it already holds, no message is taken.
  while (!done()) {
    queue_.Wait(&message, -1);
    if (message.message == WM_QUIT) {
      // Re-posting marks the quit pending again; the outer loop gets it once the posted messages
      // ahead of it are taken.
      queue_.PostQuit(static_cast<int>(static_cast<LPARAM>(message.wParam)));
      return false;
    }
    // By default a nested loop bypasses the filters and dispatches directly.
    if (ask_filters)
      ProcessMessage(message);
    else
      Dispatch(message);
  }
  return true;
}

}  // namespace platform
