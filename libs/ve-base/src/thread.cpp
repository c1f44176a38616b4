/*
 * Starts named threads, either detached or held by a ThreadGroup that waits for them. Each held
 * thread shares an Ended record with its group: the thread sets done once its body has returned,
 * and the group reads it to pick out finished threads or to wait with a time limit. The group's
 * mutex guards the list of threads, and each record's own mutex guards its flag.
 */
#include "ve/base/thread.hpp"

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "ve/base/utf8.hpp"

namespace ve::base {

std::string thread_name_for_os(std::string_view name) { return std::string(utf8::truncate_to_bytes(name, 15)); }

namespace {
std::thread start_named(std::string_view name, std::function<void()> fn) {
  std::string os_name = thread_name_for_os(name);
  try {
    // The thread names itself, so the naming is done before fn runs.
    return std::thread([os_name = std::move(os_name), fn = std::move(fn)]() mutable {
      (void)pthread_setname_np(pthread_self(), os_name.c_str());
      fn();
    });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}
}  // namespace

void spawn_named(std::string_view name, std::function<void()> fn) { start_named(name, std::move(fn)).detach(); }

ThreadGroup::ThreadGroup(ThreadGroup&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  threads_ = std::move(other.threads_);
}

ThreadGroup& ThreadGroup::operator=(ThreadGroup&& other) noexcept {
  if (this == &other) return *this;
  // Comes before the locks, as join_all takes mutex_ itself.
  join_all();
  std::scoped_lock lock(mutex_, other.mutex_);
  threads_ = std::move(other.threads_);
  return *this;
}

ThreadGroup::~ThreadGroup() { join_all(); }

void ThreadGroup::spawn(std::string_view name, std::function<void()> fn) {
  auto ended = std::make_shared<Ended>();
  std::thread t = start_named(name, [fn = std::move(fn), ended]() mutable {
    fn();
    fn = nullptr;  // what the body holds goes before the owner learns it ended
    {
      std::lock_guard lock(ended->mutex);
      ended->done = true;
    }
    ended->cv.notify_all();
  });
  std::lock_guard lock(mutex_);
  join_finished_locked();
  threads_.push_back({std::move(t), std::move(ended)});
}

// The caller must hold mutex_. The join is short, as done is set only after the body has returned.
void ThreadGroup::join_finished_locked() {
  std::erase_if(threads_, [](Entry& e) {
    {
      std::lock_guard lock(e.ended->mutex);
      if (!e.ended->done) return false;
    }
    e.thread.join();
    return true;
  });
}

void ThreadGroup::join_all() {
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined outside it, so that bodies still running can use the
    // group meanwhile.
    taken = std::move(threads_);
    threads_.clear();
  }
  for (auto& e : taken)
    if (e.thread.joinable()) e.thread.join();
}

bool ThreadGroup::join_all_within(std::chrono::milliseconds limit) {
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::move(threads_);
    threads_.clear();
  }
  // One deadline serves all: with 100 ms and three stuck threads the wait is about 100 ms, not
  // 300.
  const auto until = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (auto& e : taken) {
    bool done = false;
    {
      std::unique_lock lock(e.ended->mutex);
      done = e.ended->cv.wait_until(lock, until, [&] { return e.ended->done; });
    }
    if (done) {
      e.thread.join();
    } else {
      // The thread keeps its own share of the Ended record, so it can still set the flag after the
      // group is gone.
      e.thread.detach();
      all = false;
    }
  }
  return all;
}

std::size_t ThreadGroup::running() {
  std::lock_guard lock(mutex_);
  join_finished_locked();
  return threads_.size();
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace ve::base
