#pragma once
// Frees what the UI thread lets go of on a thread of its own. Replacing a
// project of thousands of clips (and its committed baseline) would otherwise
// spend milliseconds of the frame that opened the next one in the allocator.
//
//   reclaimer.drop(std::move(old_project));   // returns at once
//
// The destructor frees everything still queued before it returns.
#include <memory>
#include <optional>
#include <thread>
#include <utility>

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
    push(std::shared_ptr<void>(new V(std::forward<T>(value)), [](void* p) { delete static_cast<V*>(p); }));
  }

 private:
  void push(std::shared_ptr<void> garbage);
  std::optional<base::Sender<std::shared_ptr<void>>> tx_;
  std::thread worker_;
};

}  // namespace ve::app
