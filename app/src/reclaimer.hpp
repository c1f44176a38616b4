#pragma once
// Frees what the UI thread lets go of on a thread of its own. Replacing a
// project of thousands of clips (and its committed baseline) would otherwise
// spend milliseconds of the frame that opened the next one in the allocator.
// What is dropped is held until `release`, which the App calls once its frame
// is drawn: the frees then run while it waits for the next event, not beside
// the frame's own allocations, which they would slow down.
//
//   reclaimer.drop(std::move(old_project));   // returns at once
//   ...                                       // the frame is drawn
//   reclaimer.release();                      // the worker frees it
//
// The destructor frees everything still held or queued before it returns.
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ve/base/channel.hpp"

namespace ve::app {

class Reclaimer {
 public:
  Reclaimer();
  ~Reclaimer();
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  template <class T>
  void drop(T&& value) {
    using V = std::remove_cvref_t<T>;
    held_.push_back(std::shared_ptr<void>(new V(std::forward<T>(value)), [](void* p) { delete static_cast<V*>(p); }));
  }

  // Hands everything dropped so far to the worker.
  void release();

 private:
  std::vector<std::shared_ptr<void>> held_;
  std::optional<base::Sender<std::vector<std::shared_ptr<void>>>> tx_;
  std::thread worker_;
};

}  // namespace ve::app
