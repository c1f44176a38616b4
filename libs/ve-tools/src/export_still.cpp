// One still frame of the sequence, written as an image file.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_internal.hpp"
#include "export_process.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

namespace {
auto log() { return base::logger("ve_tools::export_ops"); }
}  // namespace

// Finds the clip under the requested time, maps that time into its source media and returns the
// FFmpeg arguments without running anything. A missing sequence, clip or media item, or a speed
// that check_speed refuses, comes back as error text.
std::expected<std::vector<std::string>, std::string> frame_export_arguments(const core::Project& project,
                                                                            const ExportFrameParams& params) {
  const core::Sequence* seq = project.active_sequence();
  if (!seq) return std::unexpected(std::string("No active sequence"));
  const auto at = seq->video_clips_at(params.time);
  if (at.empty()) return std::unexpected(std::string("No clip at specified time"));
  // Just the first clip returned for this time is exported; others overlapping it are not blended
  // in.
  const core::VideoClip& clip = *at.front();
  const core::MediaItem* item = project.get_media(clip.media_id);
  if (!item) return std::unexpected(std::string("Media not found"));
  if (auto ok = detail::check_speed(clip); !ok) return std::unexpected(ok.error());

  // A reversed clip runs from its source end backwards.
  const double elapsed = params.time - clip.timeline_start;
  // With timeline_start 5, time 7 and source_in 10, a speed of 2 gives 10 + 2 * 2 = 14. With speed
  // -1 and source_out 20 the result is 20 - 2 = 18.
  const double source_time =
      clip.speed < 0 ? clip.source_out + elapsed * clip.speed : clip.source_in + elapsed * clip.speed;

  // Placing -ss before -i makes FFmpeg seek in the input instead of decoding up to the time, and
  // -y overwrites an existing output without asking.
  std::vector<std::string> args{"-y", "-ss", number_text(source_time), "-i",
                                base::utf8::from_lossy(item->path.native()), "-vframes", "1", "-f", "image2",
                                // The path is a file name, not a numbered pattern.
                                "-update", "1", "-c:v", std::string(image_encoder(params.format))};
  // Scaling needs both dimensions; one given alone is ignored.
  if (params.width && params.height) {
    args.push_back("-s");
    args.push_back(fmt::format("{}x{}", *params.width, *params.height));
  }
  if (params.quality) {
    args.push_back("-q:v");
    args.push_back(fmt::format("{}", *params.quality));
  }
  // The output path goes last because FFmpeg applies the options before it to that output.
  args.push_back(params.output_path);
  return args;
}

ExportResult export_frame(const core::Project& project, const ExportFrameParams& params) {
  if (!project.active_sequence()) return std::unexpected(std::string("No active sequence"));
  log()->info("Exporting frame at {:.2f}s to '{}' as {}", params.time, params.output_path,
              detail::codec_text(params.format));
  // The output path is checked before any command is built or started.
  if (auto ok = check_tool_output_path(project, params.output_path); !ok) return ok;

  auto args = frame_export_arguments(project, params);
  if (!args) return std::unexpected(args.error());
  if (auto ok = detail::secure_tool_inputs(*args); !ok) return ok;
  auto program = ffmpeg_program();
  if (!program) return std::unexpected(program.error());
  log()->info("Frame export command: {}", process::command_text(*program, *args));

  auto run = process::run_captured(*program, *args);
  // An error here comes from running the process at all; a bad exit of FFmpeg itself is handled
  // below through its wait status.
  if (!run) return std::unexpected(fmt::format("Failed to run FFmpeg: {}", run.error()));
  if (!process::exited_cleanly(run->wait_status))
    return std::unexpected(fmt::format("Frame export failed: {}", base::utf8::from_lossy(run->err)));
  log()->info("Frame exported successfully: {}", params.output_path);
  return {};
}

}  // namespace ve::tools::export_ops
