#pragma once
// The slow halves of the assistant's media actions, run on a "media-job"
// thread: a generated file fetched from its address, saved and probed; a
// clip outpainted by Veo and saved; a clip's frame decoded or its file read
// for the model. The thread reports its progress and one
// outcome on channels; the App places the result when the frame drains them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "assistant/generated_media.hpp"
#include "assistant/job_progress.hpp"
#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/veo.hpp"
#include "ve/base/channel.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

namespace media_job_event {
// A saved file: probed for an import, not for an outpainted copy (handed to the model by path).
struct Saved {
  std::filesystem::path path;
  std::optional<core::MediaItem> media;
};
struct Failed {
  std::string message;
  bool skip_preview_rebuild = false;
};
// The model's answer, whole: a clip's frame or video, or why there is none.
struct Answered {
  tools::ToolResponse response;
};
}  // namespace media_job_event
using MediaJobOutcome = std::variant<media_job_event::Saved, media_job_event::Failed, media_job_event::Answered>;

// A generated file to fetch: where from, and the name it is saved under.
struct DownloadWork {
  std::string url;
  std::filesystem::path folder;
  std::string stem;
  std::string extension;
  DownloadLimits limits;
};

// A clip's media file to outpaint, and Google's cloud project and hosts.
struct OutpaintWork {
  std::filesystem::path source;
  std::filesystem::path folder;
  std::string cloud_project;
  std::string prompt;
  std::string target_aspect_ratio;
};

// A clip's frame at `time` on the timeline (`source_time` in its file), as PNG.
struct ClipFrameWork {
  std::filesystem::path media;
  double source_time = 0.0;
  double time = 0.0;
};
// A clip's whole media file, in base64.
struct ClipVideoWork {
  std::filesystem::path media;
};

// The blocking bodies, shared by the job's thread and the answered route.
MediaJobOutcome run_download(const DownloadWork& work,
                             const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>& progress = {});
MediaJobOutcome run_outpaint(const OutpaintWork& work, const assistant::providers::veo::VeoRun& run);
// Decoding a frame takes a GStreamer pipeline's start; a file of up to
// 200 MiB is read and encoded: neither belongs in a frame.
tools::ToolResponse run_clip_frame(const ClipFrameWork& work);
tools::ToolResponse run_clip_video(const ClipVideoWork& work);

// What the App keeps while a job runs.
struct MediaJob {
  base::Receiver<MediaJobOutcome> outcome_rx;
  base::Receiver<JobProgress> progress_rx;
  std::shared_ptr<JobStop> stop;
  assistant::orchestrator::PendingEditorAction action;
  bool add_to_timeline = false;
  double position = 0.0;
  JobProgress progress;                        // the latest the thread reported
  std::optional<std::string> outpaint_prompt;  // set for an outpainting
};

}  // namespace ve::app

namespace ve::app {
// An outpainting's answer to the model: the saved file, or the failure.
tools::ToolResponse outpaint_response(MediaJobOutcome outcome, const std::string& prompt);
}  // namespace ve::app
