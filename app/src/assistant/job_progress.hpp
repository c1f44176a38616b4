#pragma once
// What the assistant's long jobs share: the stop their owner requests, and
// the progress they report for the chat to show.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ve/assistant/providers/veo.hpp"
#include "ve/base/channel.hpp"

namespace ve::app {

// Set once by the owner of a job to end its waits and transfers early.
class JobStop {
 public:
  void request() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    woken_.notify_all();
  }
  bool requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // Waits `d`, or less when a stop is requested meanwhile.
  void wait_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, d, [&] { return requested_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  bool requested_ = false;
};

// How far a job is: bytes of a download, or the stage of a Veo operation.
struct JobProgress {
  std::string what;  // "Downloading generated media", "Outpainting clip", "Generating video"
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;  // when the server declared the length
  std::optional<assistant::providers::veo::VeoProgress> veo;
  friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// "Downloading generated media: 12.5 of 200.0 MB", "Generating video: waiting
// for Veo (poll 3 of 60)" and the like.
std::string job_progress_text(const JobProgress& p);
// The bar's fill, 0 to 1, when the whole is known.
std::optional<float> job_progress_fraction(const JobProgress& p);

// `run` made to end its waits and requests when `stop` is requested, and to
// report its stages on `progress` as `what`.
assistant::providers::veo::VeoRun stoppable_veo_run(assistant::providers::veo::VeoRun run,
                                                    std::shared_ptr<JobStop> stop, base::Sender<JobProgress> progress,
                                                    std::string what, std::function<void()> repaint);

}  // namespace ve::app
