/*
 * Tests thread naming, detached spawning and the thread group that joins what it starts. Promises
 * and shared futures hold threads at known points, so the counts can be checked while one is
 * certainly still running. The group is tested through an explicit join, assignment, destruction
 * and a bounded wait, with a shared counter showing which bodies have finished.
 */
#include "ve/base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using ve::base::thread_name_for_os;

TEST(Thread, NamesAreCutToFifteenBytesOnCharacterBoundaries) {
  // The expected names follow the Linux limit of 16 bytes including the terminating null.
  // "welcome-thumb-" takes 14 bytes and é needs two, so the cut falls back to 14.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ges-engine", "ges-engine"},
      {"thumb-on-demand-0", "thumb-on-demand"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"welcome-thumb-éé", "welcome-thumb-"},  // é would straddle byte 15
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_name_for_os(c.in), c.out) << c.in;
}

TEST(Thread, SpawnNamedRunsDetachedWithItsName) {
  std::promise<std::string> name;
  auto f = name.get_future();
  ve::base::spawn_named("waveform-extract", [&] { name.set_value(ve::base::current_thread_name()); });
  // The given name has 16 bytes, so the thread reports it without the final 't'.
  EXPECT_EQ(f.get(), "waveform-extrac");
}

TEST(Thread, AGroupJoinsItsThreadsAndCountsOnlyThoseStillRunning) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  std::promise<std::string> name;
  auto named = name.get_future();
  {
    ve::base::ThreadGroup group;
    group.spawn("quick", [&] {
      name.set_value(ve::base::current_thread_name());
      ++finished;
    });
    EXPECT_EQ(named.get(), "quick");
    // The future is captured by value, so the thread waits on its own copy.
    group.spawn("held", [&, released] {
      released.wait();
      ++finished;
    });
    // The quick one is joined once it has ended; the held one is still counted.
    for (int i = 0; i < 2000 && group.running() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The polling above gives up after about 10 seconds, so a group that never drops the ended
    // thread fails here and does not hang.
    EXPECT_EQ(group.running(), 1u);
    release.set_value();
    group.join_all();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(group.running(), 0u);

    // Destroying or assigning over a group waits for what it holds.
    std::promise<void> second;
    std::shared_future<void> go = second.get_future().share();
    group.spawn("assigned-over", [&, go] {
      go.wait();
      ++finished;
    });
    // The assignment below blocks this thread until the held one ends, so the release has to come
    // from another thread.
    std::thread opener([&] { second.set_value(); });
    group = ve::base::ThreadGroup{};
    // A count of 3 right after the assignment shows that it waited for the old group's thread.
    EXPECT_EQ(finished.load(), 3);
    opener.join();
    group.spawn("at-destruction", [&] { ++finished; });
  }
  EXPECT_EQ(finished.load(), 4);
}

// The editor's exit waits a bounded time: what ended is joined, and what has
// not is let go rather than holding the exit.
TEST(Thread, AGroupWaitsABoundedTimeAndLetsGoOfAThreadStillRunning) {
  ve::base::ThreadGroup group;
  std::atomic<int> finished{0};
  group.spawn("quick", [&] { ++finished; });
  // Thirty seconds is only an upper limit; the call returns true once the quick thread is joined.
  EXPECT_TRUE(group.join_all_within(std::chrono::seconds(30)));
  EXPECT_EQ(finished.load(), 1);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> left_ended;
  group.spawn("held", [&, released] {
    released.wait();
    ++finished;
    left_ended.set_value();
  });
  EXPECT_FALSE(group.join_all_within(std::chrono::milliseconds(100)));
  // The held thread is still waiting, yet the group no longer counts it, because the timed-out
  // join gave it up.
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(finished.load(), 1);
  release.set_value();
  // The group will not join the released thread any more, so the test waits for its signal before
  // reading the counter, which is a local that must outlive the increment.
  left_ended.get_future().wait();
  EXPECT_EQ(finished.load(), 2);
}
