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
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ProjectSaver::set_on_outcome(std::function<void()> on_outcome) {
  std::lock_guard lock(mu_);
  on_outcome_ = std::move(on_outcome);
}

void ProjectSaver::queue(core::Project project, std::filesystem::path file, Kind kind) {
  {
    std::unique_lock lock(mu_);
    // The waiting save of this file would be overwritten at once by this one.
    std::erase_if(queue_, [&](const Request& r) { return r.file == file && r.kind == kind; });
    queue_.push_back(Request{std::move(project), std::move(file), kind});
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] {
          (void)pthread_setname_np(pthread_self(), "project-save");
          run();
        });
      } catch (const std::system_error&) {
        // No thread to be had: this save runs here, as it did before there was one.
        Request request = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        Outcome outcome{request.file, request.kind, write_project(request.project, request.file)};
        lock.lock();
        outcomes_.push_back(std::move(outcome));
        return;
      }
    }
  }
  wake_.notify_one();
}

void ProjectSaver::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and every save asked for has been written
    std::optional<Request> request(std::move(queue_.front()));
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    Outcome outcome{request->file, request->kind, write_project(request->project, request->file)};
    request.reset();  // the copy is freed here, off the UI thread
    lock.lock();
    outcomes_.push_back(std::move(outcome));
    running_ = false;
    const auto notify = on_outcome_;
    if (queue_.empty()) idle_.notify_all();
    if (notify) {
      lock.unlock();
      notify();
      lock.lock();
    }
  }
}

void ProjectSaver::wait_idle() {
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

}  // namespace ve::app
