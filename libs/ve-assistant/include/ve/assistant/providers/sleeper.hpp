#pragma once
// The waits of the polling clients. The editor sleeps for real; a test hands
// in a recording sleeper and reads back what the client asked for.
//
//   auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
//   client.sleeper = Sleeper::recording(waits);    // polls run at once
//   ...
//   EXPECT_EQ(waits->size(), 3u);
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace ve::assistant::providers {

class Sleeper {
 public:
  using Wait = std::function<void(std::chrono::milliseconds)>;

  // Sleeps the calling thread.
  Sleeper() : wait_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }), real_(true) {}
  explicit Sleeper(Wait wait) : wait_(std::move(wait)) {}

  static Sleeper real() { return Sleeper(); }
  // Returns at once and appends each requested wait to `waits`.
  static Sleeper recording(std::shared_ptr<std::vector<std::chrono::milliseconds>> waits) {
    return Sleeper([waits = std::move(waits)](std::chrono::milliseconds d) { waits->push_back(d); });
  }

  void sleep_for(std::chrono::milliseconds d) const { wait_(d); }
  // Whether this is the plain sleep of the calling thread (which an owner
  // that must stop the wait early replaces with one it can wake).
  bool sleeps_for_real() const { return real_; }

 private:
  Wait wait_;
  bool real_ = false;
};

}  // namespace ve::assistant::providers
