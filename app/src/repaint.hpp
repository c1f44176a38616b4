#pragma once
// Repaint requests for an event-driven frame loop. Any thread may ask for a
// frame now or after a delay; the UI thread sleeps until the earliest request
// is due or input arrives, so an idle window costs no CPU.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace ve::app {

class RepaintScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake` interrupts the UI thread's wait (for SDL: pushing a user event).
  // It is called without the internal lock held, from the requesting thread.
  explicit RepaintScheduler(std::function<void()> wake);

  RepaintScheduler(const RepaintScheduler&) = delete;
  RepaintScheduler& operator=(const RepaintScheduler&) = delete;

  // Thread-safe. Several requests fold into one frame at the earliest deadline;
  // the UI thread is woken only when a request moves that deadline earlier.
  void request_repaint();
  void request_repaint_after(std::chrono::milliseconds delay);

  // UI thread: true when a requested frame is due at `now`; the request is consumed.
  bool take_due(Clock::time_point now);

  // UI thread: how long the loop may sleep before the next requested frame,
  // rounded up to whole milliseconds; nullopt when nothing is requested.
  std::optional<std::chrono::milliseconds> time_until_due(Clock::time_point now) const;

  std::optional<Clock::time_point> deadline() const;

  // How many immediate requests were made, folded or not.
  std::uint64_t immediate_requests() const { return immediate_requests_.load(std::memory_order_relaxed); }

 private:
  void request_at(Clock::time_point when);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> deadline_;
  std::atomic<std::uint64_t> immediate_requests_{0};
};

}  // namespace ve::app
