#include "reclaimer.hpp"

#include <pthread.h>

#include <system_error>

namespace ve::app {

Reclaimer::Reclaimer() {
  auto [tx, rx] = base::Channel<std::vector<std::shared_ptr<void>>>::unbounded();
  try {
    worker_ = std::thread([rx = std::move(rx)] {
      (void)pthread_setname_np(pthread_self(), "reclaim");
      while (auto garbage = rx.recv()) garbage->clear();
    });
    tx_.emplace(std::move(tx));
  } catch (const std::system_error&) {
    // No worker: `release` frees on the caller's thread instead.
  }
}

Reclaimer::~Reclaimer() {
  release();
  tx_.reset();  // the worker's recv ends once the queue is empty
  if (worker_.joinable()) worker_.join();
}

void Reclaimer::release() {
  if (held_.empty()) return;
  if (tx_) (void)tx_->send(std::exchange(held_, {}));
  held_.clear();
}

}  // namespace ve::app
