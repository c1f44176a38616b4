#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ve::base {

// Linux keeps 15 bytes of a thread name; longer names are cut on a character boundary.
std::string thread_name_for_os(std::string_view name);

// Starts a detached thread carrying `name`. A naming failure is ignored; a thread
// that cannot be started is fatal ("failed to spawn thread", std::runtime_error).
void spawn_named(std::string_view name, std::function<void()> fn);

// The current thread's OS-visible name.
std::string current_thread_name();

// Named threads that their owner waits for: the owner first closes what the
// bodies wait on (a channel, a stop flag, a pipeline), then joins. Finished
// threads are joined as new ones start, so a long-lived owner holds only the
// ones still running. Destroying or assigning over the group joins them all.
// Thread-safe.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ThreadGroup(ThreadGroup&& other) noexcept;
  ThreadGroup& operator=(ThreadGroup&& other) noexcept;
  ~ThreadGroup();

  // Starts `fn` on a thread named `name`; std::runtime_error ("failed to spawn
  // thread") when none can be started.
  void spawn(std::string_view name, std::function<void()> fn);

  // Waits for every thread started so far.
  void join_all();

  // Waits at most `limit` for every thread started so far and joins those that
  // ended; any still running is then left to end on its own, no longer held.
  // True when every one ended in time.
  bool join_all_within(std::chrono::milliseconds limit);

  // Threads started and not yet joined (finished ones are joined first).
  std::size_t running();

 private:
  struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  struct Entry {
    std::thread thread;
    std::shared_ptr<Ended> ended;
  };
  void join_finished_locked();
  std::mutex mutex_;
  std::vector<Entry> threads_;
};

}  // namespace ve::base
