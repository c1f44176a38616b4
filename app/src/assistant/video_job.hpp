#pragma once
// A video the assistant asked for, generated off the UI thread: the request
// the "veo-generate" thread owns, the one outcome it sends back, and the job
// the App keeps while it waits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "assistant/job_progress.hpp"
#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/veo.hpp"
#include "ve/base/channel.hpp"
#include "ve/core/timeline.hpp"
#include "ve/json/value.hpp"

namespace ve::app {

namespace video_job_event {
// The saved file, probed; the item's name is the job's display name.
struct Ready {
  core::MediaItem media;
  std::string display_name;
  std::filesystem::path path;
};
// The service kept the video and returned only where.
struct RemoteVideo {
  std::string gcs_uri;
};
struct Failed {
  std::string message;
};
}  // namespace video_job_event
using VideoJobEvent = std::variant<video_job_event::Ready, video_job_event::RemoteVideo, video_job_event::Failed>;

// Which cloud project pays for the videos and where Google is reached
// (hosts, TLS trust, how the operation's polls wait).
struct VideoService {
  std::string cloud_project;
  assistant::providers::veo::VeoRun run;
};

struct VideoJobRequest {
  base::Sender<VideoJobEvent> reply;
  std::string prompt;
  std::filesystem::path output_folder;
  std::string file_stem;                    // file-name safe already
  std::string display_name;                 // at most 60 characters
  std::optional<std::string> aspect_ratio;  // as the assistant wrote it
  std::function<void()> repaint;
  std::int32_t duration_seconds = 5;
  // The folder is shared with other users' reach (the temporary folder): the
  // file is created new and never written through an existing name.
  bool exclusive_create = false;
  VideoService service;
  // When set, the job's owner can end its waits early, and hears of each of
  // the operation's stages on `progress`.
  std::shared_ptr<JobStop> stop;
  std::optional<base::Sender<JobProgress>> progress;
};

// "16:9"/"landscape", "9:16"/"portrait", "1:1"/"square", "4:3"; anything else none.
std::optional<assistant::providers::VeoAspectRatio> video_aspect_ratio(const std::optional<std::string>& text);

// The body of the "veo-generate" thread: exactly one event, then a repaint.
void video_generation_thread(VideoJobRequest request);

// The App's side of a running job.
struct VideoJob {
  base::Receiver<VideoJobEvent> result_rx;
  assistant::orchestrator::PendingEditorAction action;
  std::string prompt;
  double duration_seconds = 5.0;
  bool add_to_timeline = true;
  std::shared_ptr<JobStop> stop;
  std::optional<base::Receiver<JobProgress>> progress_rx;
  std::optional<JobProgress> progress;  // the latest the thread reported
};

}  // namespace ve::app
