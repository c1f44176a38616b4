#pragma once
// Export of the active sequence through the ffmpeg program: a video file with
// its sound, an audio file, or one still frame.
//
// Most of this module builds texts (ffmpeg's argument list and its filter
// graph) from a read-only project; the jobs then run ffmpeg once as a child
// process. Failures are error texts meant for the user.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/tools/export_params.hpp"

namespace ve::tools::export_ops {

using ExportResult = std::expected<void, std::string>;

// ---------------------------------------------------------------- the program

// The ffmpeg to run: `QUILLARO_FFMPEG` when it names an existing file, else a
// file "ffmpeg" beside the running executable, else one in the "Libraries"
// folder next to the executable's folder, else the bare name "ffmpeg" for the
// search path. Never fails; the result type lets callers pass errors on.
std::expected<std::string, std::string> ffmpeg_program();

// The search itself, given the variable's raw bytes (none when unset) and the
// executable's path (none when the system could not tell).
std::string ffmpeg_program_from(std::optional<std::string_view> env_value,
                                const std::optional<std::filesystem::path>& executable);

// Runs the program once with "-version" and reports whether it can serve.
ExportResult check_ffmpeg_available();

// ---------------------------------------------------------------- encoders

// Which encoder names to pass. The macOS names are the hardware encoders of
// that platform; elsewhere the software encoders this ffmpeg build offers.
enum class EncoderPlatform { MacOs, Other };
EncoderPlatform current_encoder_platform() noexcept;

std::string_view video_encoder(std::optional<VideoCodec> codec,
                               EncoderPlatform platform = current_encoder_platform()) noexcept;
std::string_view audio_encoder(std::optional<AudioCodec> codec) noexcept;
std::string_view image_encoder(std::optional<FrameImageFormat> format,
                               EncoderPlatform platform = current_encoder_platform()) noexcept;

// ---------------------------------------------------------------- number text

// The shortest decimal text that reads back to the same value at the value's
// own width, never in exponent form, without a fractional part when whole
// ("2", "0.5", "0.1" for 0.1f). Not-a-number and infinities give "nan",
// "inf" and "-inf"; the export refuses such values before writing them.
std::string number_text(double value);
std::string number_text(float value);

// ---------------------------------------------------------------- escaping

// Backslash-escapes what the filter-graph parser treats specially, so that
// `text` reaches the filter's option parser unchanged.
std::string escape_graph_level(std::string_view text);
// An option value that reaches the filter as `text`, whatever it holds: the
// option-level and graph-level escapes together. Plain words stay as they
// are inside single quotes ("'Arial'").
std::string quoted_option_value(std::string_view text);
// drawtext's own expansion escape ("\" and "%"), before the two above.
std::string escape_drawtext_expansion(std::string_view text);

// ---------------------------------------------------------------- clip preparation

// Video clips of the sequence as the export plays them: hidden tracks left
// out, transitions widened into their neighbours, keep ranges cut into pieces.
std::vector<core::VideoClip> prepare_video_clips_for_export(const core::Sequence& sequence);
// Audio clips that sound on their own: not muted, not on a muted track, not
// linked to a video clip; keep ranges cut into pieces.
std::vector<core::AudioClip> prepare_audio_clips_for_export(const core::Sequence& sequence);

// The distinct media files of an export in first-use order; position = the
// ffmpeg input index.
struct InputTable {
  std::vector<std::string> paths;
  std::map<std::string, std::size_t, std::less<>> index;

  std::size_t add(std::string path);
  std::optional<std::size_t> find(std::string_view path) const;
  friend bool operator==(const InputTable&, const InputTable&) = default;
};

// The media path text of a clip's item (invalid UTF-8 replaced), or none when
// the item is missing from the pool.
std::optional<std::string> media_path_text(const core::Project& project, const core::Id& media_id);

// ---------------------------------------------------------------- one clip's video chain

// The chain that cuts one clip out of input `input_index` and delivers it as
// a `width` x `height` picture with the clip placed on a transparent ground,
// labelled `label`. `frame_rate` is the export's rate, used where the chain
// has to make a canvas of its own. Effects, colour, crop, speed (negative:
// played backwards), rotation and opacity keyframes are all applied here.
std::string clip_video_filter(std::size_t input_index, const core::VideoClip& clip, std::uint32_t width,
                              std::uint32_t height, std::string_view label, double frame_rate);

// An ffmpeg expression in "t" that follows `keyframes` (times are seconds
// after `clip_start`), `default_value` without keyframes.
std::string keyframe_expression(std::span<const core::Keyframe> keyframes, double clip_start, double default_value);
// The same in another time variable (geq calls it "T").
std::string keyframe_expression_in(std::string_view variable, std::span<const core::Keyframe> keyframes,
                                   double clip_start, double default_value);

// The filter text of a video effect, or none when the effect has no video
// filter. `label_prefix` keeps the labels of multi-stream effects unique
// within the graph. Custom effects pass only when their name is one of a
// fixed set of filters with numeric options.
std::optional<std::string> video_effect_filter(const core::Effect& effect, std::string_view label_prefix);
// The filter text of an audio effect, or none.
std::optional<std::string> audio_effect_filter(const core::Effect& effect);

// A custom effect's name as a filter when it is allowed: an allowed filter
// name, optionally followed by "=" and ":"-separated options, each a number
// or a lower-case key "=" a number. Anything else gives none.
std::optional<std::string> allowed_custom_filter(std::string_view name);

// ---------------------------------------------------------------- one track

// A stream that the track contributes, labelled, covering [start, end) of the
// timeline, to be overlaid at (x, y): numbers, or quoted overlay expressions.
// Clips that cross-fade into each other form one canvas-sized stream at 0, 0.
struct PositionedStream {
  std::string label;
  double start{};
  double end{};
  std::string x = "0";
  std::string y = "0";
  friend bool operator==(const PositionedStream&, const PositionedStream&) = default;
};

struct TrackComposite {
  std::vector<std::string> filters;
  std::vector<PositionedStream> streams;  // in timeline order
  friend bool operator==(const TrackComposite&, const TrackComposite&) = default;
};

// One track's clips (each with its input index, in timeline order) as
// positioned streams. Clips keep their own places on the timeline; "xfade"
// joins a clip to the one before only where they overlap and a transition
// is set between them. A clip on its own keeps its own size and is placed by
// the overlay; cross-fading clips are first laid on canvas-sized pictures.
TrackComposite build_track_video_composite(std::span<const std::pair<core::VideoClip, std::size_t>> entries,
                                           std::uint32_t width, std::uint32_t height, double frame_rate,
                                           std::uint64_t track_index);

// ---------------------------------------------------------------- text overlays

// A colour "#RRGGBB" or "#RRGGBBAA" in ffmpeg's "0x…" form; anything else
// (other lengths, non-hexadecimal digits) gives opaque white "0xFFFFFFFF".
std::string ffmpeg_color(std::string_view color);

// Position and alpha of one character drawn on its own (masked text).
struct CharOverride {
  std::int64_t x{};
  std::int64_t y{};
  std::uint8_t alpha{};
  friend bool operator==(const CharOverride&, const CharOverride&) = default;
};

std::string drawtext_filter(const core::TextClip& clip, std::uint32_t width, std::uint32_t height,
                            std::string_view text, std::optional<CharOverride> override_char);

// Appends the drawtext chain of the text clips (sorted by start) from
// `input_label` to `final_label` (both with brackets); `input_label` follows
// the chain. Always ends at `final_label`, passing the picture through
// unchanged when no clip draws anything.
void append_text_clip_filters(std::vector<std::string>& filters, std::string& input_label,
                              std::span<const core::TextClip> clips, std::uint32_t width, std::uint32_t height,
                              std::string_view final_label);

// ---------------------------------------------------------------- sound

// "atempo" filters joined by "," that change the tempo by `speed`; "" when
// no change is needed and for speeds that are not a positive finite number.
std::string atempo_chain(double speed);

std::string build_timeline_video_embedded_audio_filter(std::size_t input_index, const core::VideoClip& clip,
                                                       std::string_view label);
std::string build_timeline_audio_clip_filter(std::size_t input_index, const core::AudioClip& clip,
                                             std::string_view label);

// ---------------------------------------------------------------- the video export

// Everything ffmpeg is given for a video export, before it runs.
struct VideoExportPlan {
  std::vector<std::string> inputs;   // media paths, in "-i" order
  std::vector<std::string> filters;  // joined with ";" into "-filter_complex"
  bool has_video{};
  bool has_audio{};
  std::uint32_t width{};
  std::uint32_t height{};
  double frame_rate{};
  double duration{};  // of the exported part of the timeline
};

// Builds the plan, or fails with "No active sequence", "No clips to export",
// a refused clip speed or an invalid range.
std::expected<VideoExportPlan, std::string> plan_video_export(const core::Project& project,
                                                              const ExportVideoParams& params);

// ffmpeg's argument list for a plan (everything after the program).
std::vector<std::string> video_export_arguments(const VideoExportPlan& plan, const ExportVideoParams& params);

// Called once per ffmpeg progress block with (frames written, frames per
// second); returns false to stop the export.
using ProgressCallback = std::function<bool(std::uint64_t frame, double fps)>;

// Runs a video export with progress and cancellation (the editor's export).
ExportResult export_video_with_progress(const core::Project& project, const ExportVideoParams& params,
                                        std::uint64_t total_frames, const ProgressCallback& on_progress);

// What ffmpeg's progress lines have told so far.
struct ProgressState {
  std::uint64_t frame{};
  double fps{};
};
// Takes one line of "-progress" output; true when it ends a progress block.
bool read_progress_line(std::string_view line, ProgressState& state);

// The error text of a failed export from everything ffmpeg wrote to its
// standard error: its last six non-blank lines.
std::string ffmpeg_failure_message(std::string_view stderr_text);

// ---------------------------------------------------------------- the editor's export thread

struct ExportProgress {
  std::uint64_t frame{};
  std::uint64_t total_frames{};
  double fps{};
  friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};
struct ExportFinished {
  friend bool operator==(const ExportFinished&, const ExportFinished&) = default;
};
struct ExportFailed {
  std::string error;
  friend bool operator==(const ExportFailed&, const ExportFailed&) = default;
};
// Events of a running export, in declaration order: progress, finished, failed.
using ExportMessage = std::variant<ExportProgress, ExportFinished, ExportFailed>;

// Body of the thread that runs an editor export: progress while ffmpeg runs,
// then `ExportFinished` or `ExportFailed`. Setting `cancel_flag` stops ffmpeg
// at its next progress block. `after_event`, when set, runs after each send.
void export_thread(ExportVideoParams params, core::Project project, std::shared_ptr<std::atomic<bool>> cancel_flag,
                   std::uint64_t total_frames, ve::base::Sender<ExportMessage> events,
                   std::function<void()> after_event = {});

// ---------------------------------------------------------------- tool-driven exports

// The assistant's export tools. Their output path must be an absolute local
// file path that cannot be read as an option or URL and does not touch the
// open project's history or project files; every input must be an existing
// regular file. They block until ffmpeg ends.
ExportResult export_video(const core::Project& project, const ExportVideoParams& params);
ExportResult export_audio(const core::Project& project, const ExportAudioParams& params);
ExportResult export_frame(const core::Project& project, const ExportFrameParams& params);

// The checks of the tool-driven exports, on their own.
ExportResult check_tool_output_path(const core::Project& project, std::string_view output_path);
ExportResult check_tool_input_paths(std::span<const std::string> inputs);

// The argument lists of the audio and frame exports (after the program).
std::expected<std::vector<std::string>, std::string> audio_export_arguments(const core::Project& project,
                                                                            const ExportAudioParams& params);
std::expected<std::vector<std::string>, std::string> frame_export_arguments(const core::Project& project,
                                                                            const ExportFrameParams& params);

}  // namespace ve::tools::export_ops
