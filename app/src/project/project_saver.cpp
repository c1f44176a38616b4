#include "project/project_saver.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace {

std::expected<void, std::string> write_project(const core::Project& project, const std::filesystem::path& file) {
  if (auto saved = project::loro_serde::save_to_loro_file(project, file); !saved)
    return std::unexpected(saved.error().to_string());
  return {};
}

}  // namespace

ProjectSaver::ProjectSaver(std::function<void()> on_outcome) : on_outcome_(std::move(on_outcome)) {}

ProjectSaver::~ProjectSaver() {
  // Without a copier thread the writer would wait for this copy for ever.
  release_live();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  copy_wanted_.notify_all();
  wake_.notify_all();
  if (copier_.joinable()) copier_.join();
  if (writer_.joinable()) writer_.join();
}

void ProjectSaver::set_on_outcome(std::function<void()> on_outcome) {
  std::lock_guard lock(mu_);
  on_outcome_ = std::move(on_outcome);
}

bool ProjectSaver::start_threads() {
  try {
    if (!writer_.joinable())
      writer_ = std::thread([this] {
        (void)pthread_setname_np(pthread_self(), "project-save");
        run_writes();
      });
  } catch (const std::system_error&) {
    return false;
  }
  try {
    if (!copier_.joinable())
      copier_ = std::thread([this] {
        (void)pthread_setname_np(pthread_self(), "project-copy");
        run_copies();
      });
  } catch (const std::system_error&) {
    // The owner takes each copy when it releases the project, as before.
  }
  return true;
}

void ProjectSaver::queue(const core::Project& live, std::filesystem::path file, Kind kind) {
  std::unique_lock lock(mu_);
  if (!start_threads()) {
    // No thread to be had: this save runs here, as it did before there was one.
    lock.unlock();
    Outcome outcome{file, kind, write_project(live, file)};
    lock.lock();
    outcomes_.push_back(std::move(outcome));
    return;
  }
  // A waiting save of this file would be overwritten at once by this one. It
  // is only marked: its copy, if taken, is freed by the writer, off this thread.
  for (auto& request : queue_)
    if (request.file == file && request.kind == kind) request.dropped = true;
  queue_.push_back(Request{nullptr, std::move(file), kind});
  live_ = &live;
  lock.unlock();
  copy_wanted_.notify_one();
}

void ProjectSaver::share(const core::Project& live, std::function<void(std::shared_ptr<const core::Project>)> take) {
  std::unique_lock lock(mu_);
  if (!start_threads()) {
    lock.unlock();
    take(std::make_shared<const core::Project>(live));
    return;
  }
  takers_.push_back(std::move(take));
  live_ = &live;
  lock.unlock();
  copy_wanted_.notify_one();
}

void ProjectSaver::read(const core::Project& live, std::function<void(const core::Project&)> read) {
  std::unique_lock lock(mu_);
  if (!start_threads()) {
    lock.unlock();
    read(live);
    return;
  }
  readers_.push_back(std::move(read));
  live_ = &live;
  lock.unlock();
  copy_wanted_.notify_one();
}

void ProjectSaver::copy_live(std::unique_lock<std::mutex>& lock, bool owner) {
  copying_ = true;
  const core::Project* source = live_;
  std::shared_ptr<const core::Project> copy;
  const auto copy_wanted = [&] {
    return !copy && (!takers_.empty() || std::any_of(queue_.begin(), queue_.end(),
                                                     [](const Request& request) { return !request.project; }));
  };
  // Readers, saves and takers asked for meanwhile are of the same, still
  // unchanged project: all are served before it is released, so that once
  // `release_live` returns each has had it. Only saves and takers need a copy.
  while (!readers_.empty() || (copy && !takers_.empty()) || copy_wanted()) {
    auto readers = std::exchange(readers_, {});
    const bool take_copy = copy_wanted();
    lock.unlock();
    for (auto& read : readers) read(*source);
    if (take_copy) copy = std::make_shared<const core::Project>(*source);
    lock.lock();
    if (take_copy && owner) ++owner_copies_;
    // Every save asked for since the last release read the same, unchanged project.
    if (copy)
      for (auto& request : queue_)
        if (!request.project) request.project = copy;
    // A taker that came in after this round's copy was decided on waits for the next.
    if (copy && !takers_.empty()) {
      auto takers = std::exchange(takers_, {});
      lock.unlock();
      for (auto& take : takers) take(copy);
      lock.lock();
    }
  }
  live_ = nullptr;
  copying_ = false;
  released_.notify_all();
  copy_wanted_.notify_all();
  wake_.notify_one();
}

void ProjectSaver::release_live() {
  std::unique_lock lock(mu_);
  if (live_ == nullptr) return;
  if (!copying_) {
    copy_live(lock, true);
    return;
  }
  released_.wait(lock, [&] { return live_ == nullptr; });
}

void ProjectSaver::run_copies() {
  std::unique_lock lock(mu_);
  for (;;) {
    copy_wanted_.wait(lock, [&] { return (live_ != nullptr && !copying_) || (stopping_ && live_ == nullptr); });
    if (live_ == nullptr) return;  // stopping, and no save waits for a copy
    copy_live(lock, false);
  }
}

void ProjectSaver::run_writes() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return (stopping_ && queue_.empty()) || (!queue_.empty() && queue_.front().project); });
    if (queue_.empty()) return;  // stopping, and every save asked for has been written
    std::optional<Request> request(std::move(queue_.front()));
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    std::optional<Outcome> outcome;
    if (!request->dropped)
      outcome = Outcome{request->file, request->kind, write_project(*request->project, request->file)};
    request.reset();  // the copy is freed here, off the UI thread
    lock.lock();
    running_ = false;
    if (outcome) outcomes_.push_back(std::move(*outcome));
    const auto notify = outcome ? on_outcome_ : std::function<void()>{};
    if (queue_.empty()) idle_.notify_all();
    if (notify) {
      lock.unlock();
      notify();
      lock.lock();
    }
  }
}

void ProjectSaver::wait_idle() {
  release_live();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return queue_.empty() && !running_; });
}

std::vector<ProjectSaver::Outcome> ProjectSaver::take_outcomes() {
  std::lock_guard lock(mu_);
  return std::exchange(outcomes_, {});
}

bool ProjectSaver::busy() const {
  std::lock_guard lock(mu_);
  return !queue_.empty() || running_;
}

std::uint64_t ProjectSaver::copies_taken_by_owner() const {
  std::lock_guard lock(mu_);
  return owner_copies_;
}

}  // namespace ve::app
