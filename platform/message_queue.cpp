/*
 * Messages posted from any thread go into a mutex-guarded deque, next to a pending-quit flag and a
 * list of timers. TakeLocked alone chooses the next message: posted ones first, then the quit,
 * then the earliest due timer. The eventfd is written once when posted work or a quit appears and
 * read back once neither is left. Its readability thus tracks that state for poll or a GUI main
 * loop. Timers never raise the eventfd; Wait derives its poll timeout from the next due time
 * instead.
 */
#include "message_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::uint64_t SteadyClock::NowMs() const {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

SteadyClock& SteadyClock::Instance() {
  static SteadyClock clock;
  return clock;
}

MessageQueue::MessageQueue(const Clock* clock) : clock_(clock ? clock : &SteadyClock::Instance()) {
  // Non-blocking, so the drain read cannot block.
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) {
    // Without it nothing could ever wake the UI thread.
    std::perror("eventfd");
    std::abort();
  }
}

MessageQueue::~MessageQueue() { ::close(event_fd_); }

MessageQueue& MessageQueue::Default() {
  static MessageQueue queue;
  return queue;
}

void MessageQueue::SignalLocked() {
  // signalled_ mirrors a nonzero counter, so there is at most one write between drains.
  if (signalled_) return;
  std::uint64_t one = 1;
  // The counter cannot overflow: it is read back to 0 before the next write.
  if (::write(event_fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) signalled_ = true;
}

void MessageQueue::DrainSignalLocked() {
  if (!signalled_) return;
  std::uint64_t value;
  // A plain eventfd read resets the counter to 0; only an interrupted read is retried.
  while (::read(event_fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
  signalled_ = false;
}

bool MessageQueue::Post(const Message& message) {
  // Refusing WM_QUIT here keeps the quit behind every posted message.
  if (message.message == WM_QUIT) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(message);
  SignalLocked();
  return true;
}

void MessageQueue::PostQuit(int exit_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second quit before the first is taken only replaces the code; one quit is delivered.
  quit_pending_ = true;
  quit_code_ = exit_code;
  SignalLocked();
}

UINT_PTR MessageQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT interval_ms) {
  if (id == 0) return 0;
  // An interval of 0 becomes 10 ms.
  interval_ms = std::max(interval_ms, USER_TIMER_MINIMUM);
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t due = clock_->NowMs() + interval_ms;
  for (Timer& t : timers_) {
    // A timer is keyed by window and id together; restarting one replaces its interval and counts
    // the new due time from now.
    if (t.hwnd == hwnd && t.id == id) {
      t.interval = interval_ms;
      t.due = due;
      return id;
    }
  }
  timers_.push_back({hwnd, id, interval_ms, due});
  return id;
}

bool MessageQueue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void MessageQueue::KillWindowTimers(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

bool MessageQueue::TakeLocked(Message* out) {
  if (!posted_.empty()) {
    *out = posted_.front();
    posted_.pop_front();
    // The signal is cleared only when no posted message or quit is left, so the fd stays readable
    // while one is.
    if (posted_.empty() && !quit_pending_) DrainSignalLocked();
    return true;
  }
  if (quit_pending_) {
    *out = Message{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<LPARAM>(quit_code_)), 0};
    quit_pending_ = false;
    DrainSignalLocked();
    return true;
  }
  // Reaching this point means no posted message or quit waits, so the signal must be clear.
  DrainSignalLocked();
  // Timers are not queued: a late timer yields one message, however many intervals passed.
  std::uint64_t now = clock_->NowMs();
  Timer* next = nullptr;
  for (Timer& t : timers_)
    if (t.due <= now && (!next || t.due < next->due)) next = &t;
  if (!next) return false;
  // The next due time counts from now, not from the missed one: at interval 10, a timer due at
  // 1010 and taken at 2010 is next due at 2020.
  next->due = now + next->interval;
  *out = Message{next->hwnd, WM_TIMER, next->id, 0};
  return true;
}

bool MessageQueue::Peek(Message* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TakeLocked(out);
}

int MessageQueue::MsUntilNextTimerLocked() const {
  if (timers_.empty()) return -1;
  std::uint64_t now = clock_->NowMs();
  std::uint64_t due = timers_.front().due;
  for (const Timer& t : timers_) due = std::min(due, t.due);
  if (due <= now) return 0;
  // Clamped to the largest int so it fits poll's timeout.
  return static_cast<int>(std::min<std::uint64_t>(due - now, 0x7FFFFFFF));
}

int MessageQueue::MsUntilNextTimer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return MsUntilNextTimerLocked();
}

bool MessageQueue::HasReady() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses the same order as TakeLocked but consumes nothing.
  return !posted_.empty() || quit_pending_ || MsUntilNextTimerLocked() == 0;
}

bool MessageQueue::Wait(Message* out, int timeout_ms) {
  using namespace std::chrono;
  // The deadline is used only when timeout_ms is 0 or more. With -1 and no timer, poll waits with
  // -1, which means forever.
  const auto deadline = steady_clock::now() + milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait_ms;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (TakeLocked(out)) return true;
      wait_ms = MsUntilNextTimerLocked();
    }
    if (timeout_ms >= 0) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      // For example, a timer due in 40 ms with 25 ms left polls for 25 ms.
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min<int>(wait_ms, static_cast<int>(left));
    }
    pollfd p{event_fd_, POLLIN, 0};
    ::poll(&p, 1, wait_ms);
  }
}

// The free functions act on the process-wide Default queue.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return MessageQueue::Default().Post(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exit_code) { MessageQueue::Default().PostQuit(exit_code); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT interval_ms) {
  return MessageQueue::Default().SetTimer(hwnd, id, interval_ms);
}

bool KillTimer(HWND hwnd, UINT_PTR id) { return MessageQueue::Default().KillTimer(hwnd, id); }

}  // namespace platform
