#pragma once
// What the export window and the export progress window show and do, apart
// from drawing: the choices with their defaults, the save-panel request, the
// start of an export on its own thread, the draining of its events and the
// texts of the progress window. The application shell draws them.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/core/project.hpp"
#include "ve/tools/export_ops.hpp"
#include "ve/tools/export_params.hpp"

namespace ve::tools {

// One entry of a choice list: what the control shows and what it means.
template <class T>
struct ExportChoice {
  std::string_view label;
  T value;
};

using Resolution = std::pair<std::uint32_t, std::uint32_t>;  // width, height

inline constexpr std::array<ExportChoice<VideoCodec>, 5> video_codec_choices{{
    {"H.264 (MP4)", VideoCodec::H264},
    {"H.265/HEVC (MP4)", VideoCodec::H265},
    {"ProRes 422 (MOV)", VideoCodec::ProRes},
    {"VP9 (WebM)", VideoCodec::Vp9},
    {"AV1 (WebM)", VideoCodec::Av1},
}};
// None: the sequence's own resolution.
inline constexpr std::array<ExportChoice<std::optional<Resolution>>, 5> resolution_choices{{
    {"Original", std::nullopt},
    {"4K (3840×2160)", Resolution{3840, 2160}},
    {"1080p (1920×1080)", Resolution{1920, 1080}},
    {"720p (1280×720)", Resolution{1280, 720}},
    {"480p (854×480)", Resolution{854, 480}},
}};
// None: the sequence's own frame rate.
inline constexpr std::array<ExportChoice<std::optional<double>>, 5> frame_rate_choices{{
    {"Original", std::nullopt},
    {"60 fps", 60.0},
    {"30 fps", 30.0},
    {"24 fps", 24.0},
    {"25 fps", 25.0},
}};
// WAV is not offered for a video's sound.
inline constexpr std::array<ExportChoice<AudioCodec>, 4> audio_codec_choices{{
    {"AAC", AudioCodec::Aac},
    {"MP3", AudioCodec::Mp3},
    {"FLAC", AudioCodec::Flac},
    {"Opus", AudioCodec::Opus},
}};

inline constexpr std::uint32_t min_video_bitrate_kbps = 1000;
inline constexpr std::uint32_t max_video_bitrate_kbps = 50000;
inline constexpr std::uint32_t min_audio_bitrate_kbps = 64;
inline constexpr std::uint32_t max_audio_bitrate_kbps = 320;

// The export window's choices: indices into the lists above. Kept for the
// application's life, never saved.
struct ExportSettings {
  std::size_t video_codec_choice = 0;
  std::size_t resolution_choice = 2;
  std::size_t frame_rate_choice = 0;
  std::size_t audio_codec_choice = 0;
  std::uint32_t video_bitrate_kbps = 10000;
  std::uint32_t audio_bitrate_kbps = 192;

  // The meaning of each choice; an index past its list counts as the first entry.
  VideoCodec video_codec() const noexcept;
  std::optional<Resolution> resolution() const noexcept;
  std::optional<double> frame_rate() const noexcept;
  AudioCodec audio_codec() const noexcept;

  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// ---------------------------------------------------------------- the save panel

struct SaveFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const SaveFilter&, const SaveFilter&) = default;
};

struct ExportSaveRequest {
  std::string file_name;  // project name, ".", extension
  std::vector<SaveFilter> filters;
  friend bool operator==(const ExportSaveRequest&, const ExportSaveRequest&) = default;
};

// The output file extension of the chosen video codec: "mp4", "mov" or "webm".
std::string_view export_extension(const ExportSettings& settings) noexcept;
ExportSaveRequest export_save_request(const ExportSettings& settings, std::string_view project_name);

// ---------------------------------------------------------------- starting an export

// The final name component of the output path, or "export" when it has none.
std::string export_display_name(std::string_view path);
// The latest clip end of the active sequence, at least 0; 0 without one.
double export_duration(const core::Project& project);
// Duration × the chosen frame rate, truncated. "Original" counts at
// `sequence_rate`, the rate the export will then run at.
std::uint64_t export_total_frames(const ExportSettings& settings, double duration, double sequence_rate);
// The active sequence's frame rate; 30 without an active sequence.
double export_sequence_frame_rate(const core::Project& project);
ExportVideoParams export_video_params(const ExportSettings& settings, std::string_view path);

// A running editor export (the progress window's data).
struct ExportJob {
  std::string display_name;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::uint64_t frame = 0;
  std::uint64_t total_frames = 0;
  double fps = 0;
  float progress = 0;
};

struct StartedExport {
  ExportJob job;
  base::Receiver<export_ops::ExportMessage> events;
};

// Starts a detached thread running `body`; throws when the thread cannot start.
using ExportThreadStarter = std::function<void(std::function<void()> body)>;

// Starts the export thread on a copy of `project` and returns the job record
// with the receiving end of its events. The ffmpeg check comes before this.
// `after_event` runs on the export thread after each event is sent (the
// editor wakes its frame loop with it). A thread that cannot be started is
// logged and returned as "Failed to start the export: {}"; nothing runs then.
std::expected<StartedExport, std::string> start_export_job(const ExportSettings& settings, const core::Project& project,
                                                           std::string_view path,
                                                           std::function<void()> after_event = {},
                                                           const ExportThreadStarter& start_thread = {});

// ---------------------------------------------------------------- following it

enum class ExportEnd { Running, Finished, Failed };

struct DrainOutcome {
  ExportEnd end = ExportEnd::Running;
  std::string error;  // the failure text when `end` is Failed
};

// Takes every waiting event without blocking and applies it to `job`. When
// the job's last event arrived, or its thread ended without one ("export
// worker disconnected"), the outcome is logged and both `job` and `events`
// are cleared. Progress arriving without a job is dropped.
DrainOutcome drain_export_events(std::optional<ExportJob>& job,
                                 std::optional<base::Receiver<export_ops::ExportMessage>>& events);

// "{m}m {s}s" from 60 seconds on, "{s}s" below; fractions dropped.
std::string export_time_text(double seconds);

// The progress window's texts at `now`.
struct ExportProgressView {
  std::string file;                // display name
  float bar = 0;                   // 0 … 1
  std::string frames;              // "Frame 150 / 600"
  std::optional<std::string> fps;  // "48.3 fps" once a speed is known
  std::string elapsed;             // "Elapsed: 1m 15s"
  std::optional<std::string> eta;  // "ETA: 2m 0s" once progress passes 1 %
};
ExportProgressView export_progress_view(const ExportJob& job, std::chrono::steady_clock::time_point now);

}  // namespace ve::tools
