#include "repaint.hpp"

#include <utility>

namespace ve::app {

RepaintScheduler::RepaintScheduler(std::function<void()> wake) : wake_(std::move(wake)) {}

void RepaintScheduler::request_repaint() {
  immediate_requests_.fetch_add(1, std::memory_order_relaxed);
  request_at(Clock::now());
}

void RepaintScheduler::request_repaint_after(std::chrono::milliseconds delay) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  request_at(Clock::now() + delay);
}

void RepaintScheduler::request_at(Clock::time_point when) {
  bool earlier = false;
  {
    std::lock_guard lock(mutex_);
    if (!deadline_ || when < *deadline_) {
      deadline_ = when;
      earlier = true;
    }
  }
  // A later or equal request is already covered by the wait the UI thread is in.
  if (earlier && wake_) wake_();
}

bool RepaintScheduler::take_due(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (deadline_ && *deadline_ <= now) {
    deadline_.reset();
    return true;
  }
  return false;
}

std::optional<std::chrono::milliseconds> RepaintScheduler::time_until_due(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!deadline_) return std::nullopt;
  if (*deadline_ <= now) return std::chrono::milliseconds(0);
  // Rounding up keeps the loop from waking a fraction early and spinning.
  return std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now);
}

std::optional<RepaintScheduler::Clock::time_point> RepaintScheduler::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

}  // namespace ve::app
