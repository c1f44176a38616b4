/*
 * Checks how a repaint scheduler folds requests into one deadline and how often it calls its wake
 * function. Most tests ask for a repaint, then pass chosen time points to `take_due` and
 * `time_until_due`, so deadlines are checked without sleeping. A request wakes the loop when it
 * brings the deadline forward, and taking a due frame clears the deadline. The last test swaps the
 * counting wake for the SDL one and blocks in a real event wait.
 */
#include "repaint.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "native_window.hpp"

namespace ve::app {
namespace {

using namespace std::chrono_literals;
using Clock = RepaintScheduler::Clock;

struct Counted {
  // Atomic because the wake function also runs on requesting threads; declared before the
  // scheduler, whose callback uses it, so it is constructed first and destroyed last.
  std::atomic<int> wakes{0};
  RepaintScheduler scheduler{[this] { wakes.fetch_add(1); }};
};

TEST(AppRepaintScheduler, NothingRequestedMeansSleepWithoutTimeout) {
  Counted c;
  const auto now = Clock::now();
  EXPECT_FALSE(c.scheduler.take_due(now));
  EXPECT_FALSE(c.scheduler.time_until_due(now).has_value());
  EXPECT_EQ(c.wakes.load(), 0);
}

TEST(AppRepaintScheduler, ImmediateRequestIsDueOnceAndConsumed) {
  Counted c;
  c.scheduler.request_repaint();
  EXPECT_EQ(c.wakes.load(), 1);
  const auto now = Clock::now();
  EXPECT_EQ(c.scheduler.time_until_due(now), 0ms);
  EXPECT_TRUE(c.scheduler.take_due(now));
  EXPECT_FALSE(c.scheduler.take_due(now));
  EXPECT_FALSE(c.scheduler.time_until_due(now).has_value());

  // After the frame, a new request wakes the loop again.
  c.scheduler.request_repaint();
  EXPECT_EQ(c.wakes.load(), 2);
}

TEST(AppRepaintScheduler, DelayedRequestBecomesDueAtItsDeadline) {
  Counted c;
  const auto before = Clock::now();
  c.scheduler.request_repaint_after(250ms);
  // Read back from the scheduler, so the checks below are exact however long the request itself
  // took.
  const auto deadline = *c.scheduler.deadline();
  EXPECT_GE(deadline - before, 250ms);

  EXPECT_FALSE(c.scheduler.take_due(deadline - 1us));
  // The wait is rounded up so the loop never wakes a fraction of a millisecond early.
  EXPECT_EQ(c.scheduler.time_until_due(deadline - 10500us), 11ms);
  // A whole number of milliseconds is not rounded up further: 10 ms stays 10 ms, while 10.5 ms
  // above became 11 ms.
  EXPECT_EQ(c.scheduler.time_until_due(deadline - 10ms), 10ms);
  EXPECT_TRUE(c.scheduler.take_due(deadline));
  EXPECT_FALSE(c.scheduler.deadline().has_value());
}

TEST(AppRepaintScheduler, EarliestRequestWinsAndOnlyEarlierOnesWake) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> delays;  // negative: request_repaint()
    std::chrono::milliseconds expected_delay;
    int expected_wakes;
  };
  // For delays of 100 ms then 20 ms, the first request sets a deadline and wakes, and the second
  // moves it earlier and wakes again: two wakes.
  const Case cases[] = {
      {"later after earlier", {20ms, 100ms}, 20ms, 1}, {"earlier after later", {100ms, 20ms}, 20ms, 2},
      {"now after delayed", {500ms, -1ms}, 0ms, 2},    {"delayed after now", {-1ms, 500ms}, 0ms, 1},
      {"same delay twice", {300ms, 300ms}, 300ms, 1},  {"negative delay counts as now", {100ms, -1ms}, 0ms, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Counted c;
    const auto start = Clock::now();
    for (auto d : tc.delays) {
      if (d < 0ms) {
        c.scheduler.request_repaint();
      } else {
        c.scheduler.request_repaint_after(d);
      }
    }
    const auto deadline = *c.scheduler.deadline();
    EXPECT_GE(deadline - start, tc.expected_delay);
    // The scheduler reads the clock after `start`, so the deadline may land slightly late; 50 ms
    // is the slack allowed.
    EXPECT_LT(deadline - start, tc.expected_delay + 50ms);
    EXPECT_EQ(c.wakes.load(), tc.expected_wakes);
  }
}

TEST(AppRepaintScheduler, ManyThreadsRequestingFoldIntoOneWakeAndOneFrame) {
  Counted c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 2) {
          c.scheduler.request_repaint();
        } else {
          c.scheduler.request_repaint_after(std::chrono::milliseconds(i));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Later requests never move the deadline earlier than the first "now"; only
  // a request whose clock reading lost the race for the lock can wake again.
  EXPECT_GE(c.wakes.load(), 1);
  EXPECT_LT(c.wakes.load(), 200) << "16000 requests must not mean thousands of wake events";
  // Every thread made immediate requests before the join, so the shared deadline has already
  // passed.
  EXPECT_TRUE(c.scheduler.take_due(Clock::now()));
  EXPECT_FALSE(c.scheduler.take_due(Clock::now()));
}

// The wake function the window uses: a request from a worker thread ends an
// SDL wait that would otherwise sleep for seconds.
TEST(AppRepaintScheduler, SdlWakeInterruptsAWaitFromAnotherThread) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  const Uint32 type = SDL_RegisterEvents(1);
  ASSERT_NE(type, static_cast<Uint32>(-1));
  RepaintScheduler scheduler(sdl_wake(type));

  std::thread worker([&scheduler] {
    std::this_thread::sleep_for(50ms);
    scheduler.request_repaint();
  });
  SDL_Event ev{};
  const auto start = Clock::now();
  const int got = SDL_WaitEventTimeout(&ev, 10000);
  const auto waited = Clock::now() - start;
  // Joined before the assertions: a fatal one returns, and destroying a joinable thread would
  // terminate the program.
  worker.join();

  ASSERT_EQ(got, 1);
  EXPECT_EQ(ev.type, type);
  EXPECT_LT(waited, 5s);
  EXPECT_TRUE(scheduler.take_due(Clock::now()));
  SDL_Quit();
}

}  // namespace
}  // namespace ve::app
