// The UI thread's message queue: posted messages in posting order, timers that
// fire only when nothing else waits, and the quit message. Usable from a
// blocking headless loop or from a GUI main loop through an eventfd.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

// Window handles are opaque; 0 (nullptr) is "no window".
struct OpaqueWindow;
using HWND = OpaqueWindow*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// Message numbers, as the viewer code knows them.
enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_GETMINMAXINFO = 0x0024,
  WM_CONTEXTMENU = 0x007B,
  WM_SETICON = 0x0080,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_MOUSELEAVE = 0x02A3,
  WM_USER = 0x0400,
};

// WM_SYSCOMMAND wParam values.
enum : WPARAM {
  SC_SIZE = 0xF000,
  SC_MOVE = 0xF010,
  SC_MINIMIZE = 0xF020,
  SC_MAXIMIZE = 0xF030,
  SC_CLOSE = 0xF060,
  SC_RESTORE = 0xF120,
};

// WM_ACTIVATE low word.
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };

// WM_SIZE wParam.
enum : WPARAM { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };

// Mouse-message key state (wParam low word).
enum : WPARAM { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10 };

// Virtual-key codes (WM_KEYDOWN/WM_KEYUP wParam).
enum : WPARAM {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_DELETE = 0x2E,
  VK_F1 = 0x70,
  VK_F4 = 0x73,
  VK_F12 = 0x7B,
};

// Dialog command ids.
enum : int { IDOK = 1, IDCANCEL = 2 };

constexpr int WHEEL_DELTA = 120;
// Smallest timer interval; shorter ones are raised to it (as the original platform does).
constexpr UINT USER_TIMER_MINIMUM = 10;

constexpr UINT LOWORD(std::uintptr_t v) { return static_cast<UINT>(v & 0xFFFF); }
constexpr UINT HIWORD(std::uintptr_t v) { return static_cast<UINT>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return (low & 0xFFFF) | ((high & 0xFFFFu) << 16); }
constexpr LPARAM MAKELPARAM(UINT low, UINT high) {
  return static_cast<LPARAM>(static_cast<std::int32_t>((low & 0xFFFF) | ((high & 0xFFFFu) << 16)));
}
// Signed client coordinates packed into lParam (negative on multi-monitor set-ups).
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(l & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<std::int16_t>(HIWORD(w)); }
constexpr UINT GET_KEYSTATE_WPARAM(WPARAM w) { return LOWORD(w); }

struct Message {
  HWND hwnd = nullptr;
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Millisecond time source of the timers; tests inject a manual one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t NowMs() const = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint64_t NowMs() const override;
  static SteadyClock& Instance();
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_ms = 0) : now_(start_ms) {}
  std::uint64_t NowMs() const override { return now_.load(); }
  void Advance(std::uint64_t ms) { now_ += ms; }
  void Set(std::uint64_t ms) { now_ = ms; }

 private:
  std::atomic<std::uint64_t> now_;
};

class MessageQueue {
 public:
  // The clock must outlive the queue; null means the steady clock.
  explicit MessageQueue(const Clock* clock = nullptr);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The UI thread's queue that the free functions below use.
  static MessageQueue& Default();

  // Thread-safe. WM_QUIT cannot be posted this way (use PostQuit); returns false then.
  bool Post(const Message& message);
  bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) { return Post({hwnd, message, wParam, lParam}); }
  // Thread-safe. WM_QUIT with the code comes after every message posted before it.
  void PostQuit(int exit_code);

  // (Re)starts the timer (hwnd, id); returns id, or 0 when id is 0.
  UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT interval_ms);
  // False when no such timer runs.
  bool KillTimer(HWND hwnd, UINT_PTR id);
  // Stops every timer of a window (its destruction).
  void KillWindowTimers(HWND hwnd);

  // Takes the next message without waiting: posted ones in order, then the
  // quit message, then one due timer. False when nothing is ready.
  bool Peek(Message* out);
  // As Peek, but waits up to timeout_ms (-1: forever) for something to be ready.
  bool Wait(Message* out, int timeout_ms);
  // Readable while posted messages or a quit wait; for poll() or a GUI main loop.
  int fd() const { return event_fd_; }
  // Milliseconds until the earliest timer is due: 0 when due now, -1 when no timer runs.
  int MsUntilNextTimer() const;
  // True when Peek would return a message now.
  bool HasReady() const;

 private:
  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    std::uint64_t due;
  };

  bool TakeLocked(Message* out);
  void SignalLocked();
  void DrainSignalLocked();
  int MsUntilNextTimerLocked() const;

  const Clock* clock_;
  int event_fd_ = -1;
  mutable std::mutex mutex_;
  std::deque<Message> posted_;
  bool quit_pending_ = false;
  int quit_code_ = 0;
  bool signalled_ = false;
  std::vector<Timer> timers_;
};

// The original platform's calls, on the default queue.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT interval_ms);
bool KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace platform
