/*
 * Turns the choices of the export settings into encoder parameters, runs the export on its own
 * thread and reports how it goes. start_export_job hands the worker a project copy, a shared
 * cancel flag and the sending end of a channel, and gives the caller the job and the receiving
 * end. drain_export_events is then called repeatedly to move queued messages into the job, and
 * clears both once the export ends. export_progress_view formats the job for display without
 * changing it.
 */
#include "ve/tools/export_window.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/base/utf8.hpp"

namespace ve::tools {

namespace {

auto log() { return base::logger("ve_tools::export_ops"); }

// An index past the end falls back to the first entry, so a stale choice cannot read outside the
// array. Each list therefore needs at least one entry.
template <class T, std::size_t N>
const T& pick(const std::array<ExportChoice<T>, N>& list, std::size_t index) {
  return list[index < N ? index : 0].value;
}

}  // namespace

VideoCodec ExportSettings::video_codec() const noexcept { return pick(video_codec_choices, video_codec_choice); }
// An empty result leaves width and height unset in export_video_params.
std::optional<Resolution> ExportSettings::resolution() const noexcept {
  return pick(resolution_choices, resolution_choice);
}
// An empty result makes export_total_frames count with the sequence's own rate.
std::optional<double> ExportSettings::frame_rate() const noexcept {
  return pick(frame_rate_choices, frame_rate_choice);
}
AudioCodec ExportSettings::audio_codec() const noexcept { return pick(audio_codec_choices, audio_codec_choice); }

std::string_view export_extension(const ExportSettings& settings) noexcept {
  switch (settings.video_codec()) {
    case VideoCodec::H264:
    case VideoCodec::H265: return "mp4";
    case VideoCodec::ProRes: return "mov";
    case VideoCodec::Vp9:
    case VideoCodec::Av1: return "webm";
  }
  // Reached for a value that none of the cases names.
  return "mp4";
}

// The suggested name and first filter follow the chosen codec, so a project "Trip" set to ProRes
// gives "Trip.mov" under "MOV Video". The second filter accepts all three containers.
ExportSaveRequest export_save_request(const ExportSettings& settings, std::string_view project_name) {
  const std::string_view ext = export_extension(settings);
  const std::string_view filter = ext == "mov" ? "MOV Video" : ext == "webm" ? "WebM Video" : "MP4 Video";
  return ExportSaveRequest{
      fmt::format("{}.{}", project_name, ext),
      {SaveFilter{std::string(filter), {std::string(ext)}}, SaveFilter{"All Video", {"mp4", "mov", "webm"}}}};
}

std::string export_display_name(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::filesystem::path name = p.filename();
  // A path ending in a separator has an empty file name, and "." or ".." would tell the user
  // nothing, so a fixed word stands in.
  if (name.empty() || name == "." || name == "..") return "export";
  return base::utf8::from_lossy(name.native());
}

double export_duration(const core::Project& project) {
  if (project.active_sequence_index >= project.sequences.size()) return 0;
  const double d = project.sequences[static_cast<std::size_t>(project.active_sequence_index)].duration();
  // The comparison also fails for NaN, so callers get zero or a positive length.
  return d > 0 ? d : 0;
}

double export_sequence_frame_rate(const core::Project& project) {
  // Without an active sequence a rate of 30 is assumed; the duration is 0 in that case, so the
  // frame count is still 0.
  if (project.active_sequence_index >= project.sequences.size()) return 30.0;
  return project.sequences[static_cast<std::size_t>(project.active_sequence_index)].frame_rate;
}

std::uint64_t export_total_frames(const ExportSettings& settings, double duration, double sequence_rate) {
  const double rate = settings.frame_rate().value_or(sequence_rate);
  // The fraction of a frame is dropped later: 10.5 s at 29.97 is 314.685, giving 314.
  const double frames = duration * rate;
  // Written as a negation so that NaN ends up here too, along with zero and negative products.
  if (!(frames > 0)) return 0;
  // Casting a double beyond the 64-bit range is undefined, so huge counts are held at the maximum.
  if (frames >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

ExportVideoParams export_video_params(const ExportSettings& settings, std::string_view path) {
  ExportVideoParams params;
  params.output_path = std::string(path);
  params.codec = settings.video_codec();
  if (const auto res = settings.resolution()) {
    params.width = res->first;
    params.height = res->second;
  }
  params.frame_rate = settings.frame_rate();
  params.video_bitrate = settings.video_bitrate_kbps;
  params.audio_codec = settings.audio_codec();
  params.audio_bitrate = settings.audio_bitrate_kbps;
  return params;
}

std::expected<StartedExport, std::string> start_export_job(const ExportSettings& settings, const core::Project& project,
                                                           std::string_view path, std::function<void()> after_event,
                                                           const ExportThreadStarter& start_thread) {
  ExportJob job;
  job.display_name = export_display_name(path);
  log()->info("Exporting video to: {}", path);
  job.total_frames = export_total_frames(settings, export_duration(project), export_sequence_frame_rate(project));
  // Shared by the job and the worker, so setting it through the job is seen on the other thread,
  // and neither side has to outlive the other.
  job.cancel_flag = std::make_shared<std::atomic<bool>>(false);

  auto [tx, rx] = base::Channel<export_ops::ExportMessage>::unbounded();
  // The project is captured by value, so edits made while the export runs do not reach the worker.
  // The lambda is mutable because its captures are moved out when it runs, which makes it good for
  // a single call.
  std::function<void()> body = [params = export_video_params(settings, path), copy = project, flag = job.cancel_flag,
                                total = job.total_frames, tx = std::move(tx),
                                after_event = std::move(after_event)]() mutable {
    export_ops::export_thread(std::move(params), std::move(copy), std::move(flag), total, std::move(tx),
                              std::move(after_event));
  };
  try {
    // A caller may supply its own way of starting the thread; otherwise a named thread is spawned.
    // An exception from either becomes the returned error.
    if (start_thread)
      start_thread(std::move(body));
    else
      base::spawn_named("export", std::move(body));
  } catch (const std::exception& e) {
    std::string error = fmt::format("Failed to start the export: {}", e.what());
    log()->error("{}", error);
    return std::unexpected(std::move(error));
  }
  // Taken after the start succeeded; the elapsed time and the estimate are measured from here.
  job.started_at = std::chrono::steady_clock::now();
  return StartedExport{std::move(job), std::move(rx)};
}

// Reads messages until the queue has none left or the export ends. It is meant for polling: while
// the export runs, job and events stay in place for the next call.
DrainOutcome drain_export_events(std::optional<ExportJob>& job,
                                 std::optional<base::Receiver<export_ops::ExportMessage>>& events) {
  DrainOutcome outcome;
  if (!events) return outcome;
  for (;;) {
    auto next = events->try_recv();
    if (auto* err = std::get_if<base::RecvError>(&next)) {
      // A disconnect before a final message means the worker went away without reporting, which
      // counts as a failure. Another receive error just ends this round.
      if (*err == base::RecvError::Disconnected) {
        outcome = {ExportEnd::Failed, "export worker disconnected"};
        log()->error("Export failed: {}", outcome.error);
      }
      break;
    }
    auto& message = std::get<export_ops::ExportMessage>(next);
    if (auto* p = std::get_if<export_ops::ExportProgress>(&message)) {
      // When several progress messages are waiting, the last one wins. Frame 150 of 600 gives a
      // progress of 0.25, and a total of 0 gives 0 instead of a division by zero.
      if (job) {
        job->frame = p->frame;
        job->total_frames = p->total_frames;
        job->fps = p->fps;
        job->progress =
            p->total_frames == 0 ? 0.0f : static_cast<float>(p->frame) / static_cast<float>(p->total_frames);
      }
    } else if (std::holds_alternative<export_ops::ExportFinished>(message)) {
      log()->info("Export completed successfully");
      outcome = {ExportEnd::Finished, {}};
      break;
    } else {
      outcome = {ExportEnd::Failed, std::get<export_ops::ExportFailed>(message).error};
      log()->error("Export failed: {}", outcome.error);
      break;
    }
  }
  if (outcome.end != ExportEnd::Running) {
    // Once ended, both are cleared together, so a later call returns at the first check and the
    // end is reported once.
    job.reset();
    events.reset();
  }
  return outcome;
}

// Whole seconds, with minutes as the largest unit: 125.9 gives "2m 5s" and 3725 gives "62m 5s".
// Negative, infinite and NaN values give "0s".
std::string export_time_text(double seconds) {
  const std::uint64_t s = seconds > 0 && std::isfinite(seconds) ? static_cast<std::uint64_t>(seconds) : 0;
  if (s >= 60) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}s", s);
}

ExportProgressView export_progress_view(const ExportJob& job, std::chrono::steady_clock::time_point now) {
  ExportProgressView view;
  view.file = job.display_name;
  view.bar = std::clamp(job.progress, 0.0f, 1.0f);
  view.frames = fmt::format("Frame {} / {}", job.frame, job.total_frames);
  if (job.fps > 0) view.fps = fmt::format("{:.1f} fps", job.fps);
  double elapsed = std::chrono::duration<double>(now - job.started_at).count();
  if (!(elapsed > 0)) elapsed = 0;
  view.elapsed = "Elapsed: " + export_time_text(elapsed);
  // Below one percent the estimate would swing wildly, and at 0 it would divide by zero. At 30 s
  // elapsed and progress 0.25 the time left is 30 / 0.25 - 30 = 90, shown as "1m 30s".
  if (job.progress > 0.01f) {
    const double left = std::max(0.0, elapsed / static_cast<double>(job.progress) - elapsed);
    view.eta = "ETA: " + export_time_text(left);
  }
  return view;
}

}  // namespace ve::tools
