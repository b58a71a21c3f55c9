/*
 * Tests posting order, quit handling, the eventfd signal, timer scheduling on a ManualClock, and
 * blocking Wait across threads with real time. Further tests cover filter order and removal,
 * nested loops, the default-queue free functions and the packing helpers. The QueueTest fixture
 * builds a clock, a queue on it and a loop whose dispatcher records messages in seen. Member order
 * matters because the queue points to the clock and the loop to the queue.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/message_queue.h"

namespace platform {
namespace {

// Fake handles made from small integers; nothing dereferences them.
HWND Window(std::uintptr_t n) { return reinterpret_cast<HWND>(n); }

// A zero timeout makes poll report only whether the fd is readable right now.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A queue on a manual clock and a loop that records what it dispatches.
class QueueTest : public ::testing::Test {
 protected:
  // Starting at 1000 ms, due times in these tests are 1000 plus the intervals.
  ManualClock clock{1000};
  MessageQueue queue{&clock};
  std::vector<Message> seen;
  // The dispatcher records instead of routing to windows, so tests can inspect exactly what
  // reached dispatch.
  MessageLoop loop{queue, [this](const Message& m) { seen.push_back(m); }};

  std::vector<UINT> SeenNumbers() const {
    std::vector<UINT> v;
    for (const Message& m : seen) v.push_back(m.message);
    return v;
  }
};

TEST_F(QueueTest, PostedMessagesRunInPostingOrderThenQuitEndsTheLoopWithItsCode) {
  queue.Post(Window(1), WM_USER + 1, 10, -20);
  queue.Post(Window(2), WM_PAINT, 0, 0);
  queue.PostQuit(-7);
  // Posted after the quit, still ahead of it: the quit comes once the queue is empty.
  queue.Post(Window(1), WM_COMMAND, MAKEWPARAM(40026, 0), 0);
  EXPECT_EQ(loop.Run(), -7);
  // Three messages are dispatched, all ahead of the quit, including the one posted after it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].hwnd, Window(1));
  EXPECT_EQ(seen[0].wParam, 10u);
  EXPECT_EQ(seen[0].lParam, -20);
  EXPECT_EQ(SeenNumbers(), (std::vector<UINT>{WM_USER + 1, WM_PAINT, WM_COMMAND}));
  Message m;
  // Peek finds nothing left after the loop ends.
  EXPECT_FALSE(queue.Peek(&m)) << "the quit is consumed";
}

TEST_F(QueueTest, QuitCannotBePostedAsAnOrdinaryMessage) {
  EXPECT_FALSE(queue.Post(Window(1), WM_QUIT, 3, 0));
  Message m;
  EXPECT_FALSE(queue.Peek(&m));
}

// Each thread posts wParam 0 to 1999 on its own window; only each thread's own order is checked,
// since threads may interleave. Wait's 5000 ms limit turns a lost message into a failure instead
// of a hang.
TEST(MessageQueueThreads, PostingFromManyThreadsKeepsEachThreadsOrder) {
  MessageQueue queue;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) queue.Post(Window(t + 1), WM_USER, static_cast<WPARAM>(i), 0);
    });
  std::vector<int> next(kThreads, 0);
  int total = 0;
  Message m;
  while (total < kThreads * kEach) {
    ASSERT_TRUE(queue.Wait(&m, 5000)) << "a posted message was lost";
    // The window number, minus 1, recovers the posting thread.
    int t = static_cast<int>(reinterpret_cast<std::uintptr_t>(m.hwnd)) - 1;
    ASSERT_EQ(m.wParam, static_cast<WPARAM>(next[t])) << "thread " << t << " out of order";
    ++next[t];
    ++total;
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(queue.Peek(&m));
}

// Two posts make the fd readable, and it stays readable after the first Peek. It clears after the
// last Peek, and a quit raises it again.
TEST_F(QueueTest, EventFdIsReadableExactlyWhileSomethingIsPosted) {
  EXPECT_FALSE(Readable(queue.fd()));
  queue.Post(Window(1), WM_PAINT, 0, 0);
  queue.Post(Window(1), WM_PAINT, 0, 0);
  EXPECT_TRUE(Readable(queue.fd()));
  Message m;
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_TRUE(Readable(queue.fd())) << "one message still waits";
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_FALSE(Readable(queue.fd()));
  queue.PostQuit(0);
  EXPECT_TRUE(Readable(queue.fd()));
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_FALSE(Readable(queue.fd()));
}

// The timer is due at 1040. At that time the two posted messages still come first, and taking the
// timer reschedules it 40 ms on.
TEST_F(QueueTest, TimerFiresOnlyWhenDueAndNothingElseIsQueued) {
  EXPECT_EQ(queue.MsUntilNextTimer(), -1);
  EXPECT_EQ(queue.SetTimer(Window(1), 1000, 40), 1000u);
  EXPECT_EQ(queue.MsUntilNextTimer(), 40);
  Message m;
  EXPECT_FALSE(queue.Peek(&m));
  clock.Advance(40);
  EXPECT_EQ(queue.MsUntilNextTimer(), 0);
  queue.Post(Window(1), WM_PAINT, 0, 0);
  queue.Post(Window(1), WM_USER, 0, 0);
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.hwnd, Window(1));
  EXPECT_EQ(m.wParam, 1000u);
  EXPECT_FALSE(queue.Peek(&m));
  EXPECT_EQ(queue.MsUntilNextTimer(), 40);
}

// After 1000 ms at a 10 ms interval, only one WM_TIMER comes, and the next is due 10 ms after that
// Peek.
TEST_F(QueueTest, LateTimerDeliversOneMessageNotOnePerMissedInterval) {
  queue.SetTimer(Window(1), 5, 10);
  clock.Advance(1000);
  Message m;
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_FALSE(queue.Peek(&m));
  clock.Advance(10);
  EXPECT_TRUE(queue.Peek(&m));
}

// Timeline: both timers are due at 1050. Window 1 is restarted at 1030, so it is due at 1080; only
// window 2 fires at 1050. After window 2's timer is killed, window 1 fires at 1080.
TEST_F(QueueTest, KilledTimerNeverFiresAndRestartingItResetsItsDueTime) {
  queue.SetTimer(Window(1), 7, 50);
  queue.SetTimer(Window(2), 7, 50);  // same id, other window: another timer
  clock.Advance(30);
  queue.SetTimer(Window(1), 7, 50);  // restarted: due at +80 now
  clock.Advance(20);
  Message m;
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.hwnd, Window(2));
  EXPECT_FALSE(queue.Peek(&m));
  EXPECT_TRUE(queue.KillTimer(Window(2), 7));
  EXPECT_FALSE(queue.KillTimer(Window(2), 7));
  clock.Advance(30);
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.hwnd, Window(1));
  queue.KillWindowTimers(Window(1));
  clock.Advance(1000);
  EXPECT_FALSE(queue.Peek(&m));
  EXPECT_EQ(queue.MsUntilNextTimer(), -1);
}

// Interval 0 is raised to USER_TIMER_MINIMUM, so the next timer is due in 10 ms.
TEST_F(QueueTest, TimerIdZeroIsRefusedAndTinyIntervalsAreRaised) {
  EXPECT_EQ(queue.SetTimer(Window(1), 0, 10), 0u);
  queue.SetTimer(Window(1), 3, 0);
  EXPECT_EQ(queue.MsUntilNextTimer(), static_cast<int>(USER_TIMER_MINIMUM));
}

// At 1030 both timers are due; id 2 (due 1020) comes before id 1 (due 1030).
TEST_F(QueueTest, EarliestDueTimerComesFirst) {
  queue.SetTimer(Window(1), 1, 30);
  queue.SetTimer(Window(1), 2, 20);
  clock.Advance(30);
  Message m;
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(queue.Peek(&m));
  EXPECT_EQ(m.wParam, 1u);
}

// A real steady clock: 20 ms with nothing ready times out, and the 15 ms timer then wakes the
// waiting poll.
TEST(MessageQueueWait, WaitTimesOutWhenNothingComesAndWakesForATimer) {
  MessageQueue queue;
  Message m;
  EXPECT_FALSE(queue.Wait(&m, 20));
  queue.SetTimer(Window(1), 9, 15);
  ASSERT_TRUE(queue.Wait(&m, 5000));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
}

// The post from the other thread writes the eventfd, which ends the main thread's poll.
TEST(MessageQueueWait, WaitWakesForAMessagePostedFromAnotherThread) {
  MessageQueue queue;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Post(Window(3), WM_USER + 5, 0, 0);
  });
  Message m;
  bool got = queue.Wait(&m, 5000);
  poster.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
}

// Filter that records the messages it sees and claims the ones it is told to.
class RecordingFilter : public MessageFilter {
 public:
  RecordingFilter(std::vector<std::string>* log, std::string name, UINT claims)
      : log_(log), name_(std::move(name)), claims_(claims) {}
  bool PreTranslateMessage(Message* m) override {
    log_->push_back(name_);
    // on_message lets a test act, for instance removing filters, while the loop is still walking
    // them.
    if (on_message) on_message();
    return m->message == claims_;
  }
  std::function<void()> on_message;

 private:
  std::vector<std::string>* log_;
  std::string name_;
  UINT claims_;
};

// Filter second was added last, so it is asked first. WM_PAINT is claimed by neither and is
// dispatched; WM_KEYUP stops at second; WM_KEYDOWN passes second and is claimed by first.
TEST_F(QueueTest, FiltersAreAskedLastAddedFirstAndAClaimStopsTheMessage) {
  std::vector<std::string> log;
  RecordingFilter first(&log, "first", WM_KEYDOWN), second(&log, "second", WM_KEYUP);
  EXPECT_TRUE(loop.AddMessageFilter(&first));
  EXPECT_TRUE(loop.AddMessageFilter(&second));
  EXPECT_FALSE(loop.AddMessageFilter(&second));

  struct Case {
    UINT message;
    std::vector<std::string> asked;
    bool dispatched;
  };
  const Case cases[] = {
      {WM_PAINT, {"second", "first"}, true},
      {WM_KEYUP, {"second"}, false},
      {WM_KEYDOWN, {"second", "first"}, false},
  };
  for (const Case& c : cases) {
    log.clear();
    seen.clear();
    loop.ProcessMessage({Window(1), c.message, 0, 0});
    EXPECT_EQ(log, c.asked) << "message " << c.message;
    EXPECT_EQ(seen.size(), c.dispatched ? 1u : 0u) << "message " << c.message;
  }
  EXPECT_TRUE(loop.RemoveMessageFilter(&second));
  EXPECT_FALSE(loop.RemoveMessageFilter(&second));
  log.clear();
  loop.ProcessMessage({Window(1), WM_KEYUP, 0, 0});
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

// The remover, added last, is asked first; it unregisters and deletes the victim, which the loop
// then skips. The message is still dispatched.
TEST_F(QueueTest, FilterRemovedByAnotherFilterIsNotAskedAfterwards) {
  std::vector<std::string> log;
  auto victim = std::make_unique<RecordingFilter>(&log, "victim", WM_NULL);
  RecordingFilter remover(&log, "remover", WM_NULL);
  loop.AddMessageFilter(victim.get());
  loop.AddMessageFilter(&remover);
  remover.on_message = [&] {
    loop.RemoveMessageFilter(victim.get());
    victim.reset();
  };
  loop.ProcessMessage({Window(1), WM_PAINT, 0, 0});
  EXPECT_EQ(log, (std::vector<std::string>{"remover"}));
  EXPECT_EQ(seen.size(), 1u);
}

// Trace: the outer loop dispatches 1, whose handler posts 3 and 4 behind the already queued 2. The
// nested loop then dispatches 2, 3 and 4 and stops at 4, the WM_COMMAND. The quit posted
// afterwards ends the outer loop. Only message 1 passed the outer filter.
TEST_F(QueueTest, NestedLoopKeepsPostingOrderAndSkipsTheOuterFilters) {
  std::vector<std::string> log;
  RecordingFilter filter(&log, "outer", WM_NULL);
  std::vector<int> order;
  bool modal_done = false;
  std::unique_ptr<MessageLoop> nested;
  // One window handler, whichever loop dispatches to it.
  auto window = [&](const Message& m) {
    order.push_back(static_cast<int>(m.wParam));
    if (m.message == WM_COMMAND) modal_done = true;
    if (m.wParam == 1) {
      // A modal dialog opens: messages posted before and during it keep their order.
      queue.Post(Window(1), WM_USER, 3, 0);
      queue.Post(Window(1), WM_COMMAND, 4, 0);
      EXPECT_TRUE(nested->RunUntil([&] { return modal_done; }));
      queue.PostQuit(0);
    }
  };
  // Assigned before any message runs, since the handler calls through this pointer.
  nested = std::make_unique<MessageLoop>(queue, window);
  MessageLoop outer(queue, window);
  outer.AddMessageFilter(&filter);
  queue.Post(Window(1), WM_USER, 1, 0);
  queue.Post(Window(1), WM_USER, 2, 0);
  EXPECT_EQ(outer.Run(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(log.size(), 1u) << "only the outer loop asks its filters";
}

// The nested loop takes the quit, re-posts it and returns false; the outer loop then takes it and
// returns 42.
TEST_F(QueueTest, QuitInsideANestedLoopEndsItAndThenTheOuterLoop) {
  MessageLoop nested(queue, [](const Message&) {});
  bool nested_result = true;
  MessageLoop outer(queue, [&](const Message& m) {
    if (m.message == WM_USER) {
      queue.PostQuit(42);
      nested_result = nested.RunUntil([] { return false; });
    }
  });
  queue.Post(Window(1), WM_USER, 0, 0);
  EXPECT_EQ(outer.Run(), 42);
  EXPECT_FALSE(nested_result);
}

// Uses the process-wide queue. The 100000 ms timer cannot fire during the test, and KillTimer
// returning true shows it was set on that queue.
TEST(MessageQueueDefault, FreeFunctionsUseTheDefaultQueue) {
  MessageQueue& q = MessageQueue::Default();
  EXPECT_TRUE(PostMessage(Window(9), WM_CLOSE, 0, 0));
  PostQuitMessage(3);
  EXPECT_EQ(SetTimer(Window(9), 77, 100000), 77u);
  Message m;
  ASSERT_TRUE(q.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_CLOSE));
  ASSERT_TRUE(q.Peek(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(static_cast<int>(m.wParam), 3);
  EXPECT_TRUE(KillTimer(Window(9), 77));
}

TEST(MessageParams, PackingHelpersRoundTripSignedValues) {
  // The low word 0xFFFB is sign-extended back to -5 by GET_X_LPARAM; the wheel delta -120 returns
  // in the same way through HIWORD.
  LPARAM l = MAKELPARAM(static_cast<UINT>(-5), 300);
  EXPECT_EQ(GET_X_LPARAM(l), -5);
  EXPECT_EQ(GET_Y_LPARAM(l), 300);
  WPARAM w = MAKEWPARAM(MK_LBUTTON, static_cast<UINT>(-WHEEL_DELTA));
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w), -120);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(w), static_cast<UINT>(MK_LBUTTON));
  EXPECT_EQ(LOWORD(MAKEWPARAM(40026, 0)), 40026u);
  EXPECT_EQ(HIWORD(MAKEWPARAM(40026, 1)), 1u);
}

}  // namespace
}  // namespace platform
