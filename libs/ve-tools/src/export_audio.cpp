// The sound of an export: one chain per sound, the tempo chain, and the
// audio-only export.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_internal.hpp"
#include "export_process.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

using core::AudioClip;
using core::VideoClip;

namespace {

auto log() { return base::logger("ve_tools::export_ops"); }

// Delay of a sound that starts later on the timeline, on every channel.
std::string delay_part(double timeline_start) {
  // Written as a negated comparison so that NaN gives no delay either, just like negative starts
  // and starts within 10 ms of zero.
  if (!(timeline_start > 0.01)) return {};
  // adelay takes milliseconds; the fraction is dropped, so a start of 1.2345 s gives 1234.
  const double ms = std::floor(timeline_start * 1000);
  return fmt::format(",adelay=delays={}:all=1", number_text(ms));
}

// Reversal and tempo of a sound played at `speed`.
std::string speed_parts(double speed) {
  // Each part begins with a comma, so the text can be put straight after another filter. A speed
  // of -2 gives ",areverse,atempo=2.0000".
  std::string out;
  if (speed < 0) out += ",areverse";
  const double magnitude = std::abs(speed);
  if (std::abs(magnitude - 1) > 0.01) {
    const std::string chain = atempo_chain(magnitude);
    // The chain is empty for a speed of zero or infinity; without this test a lone comma would be
    // left in the graph.
    if (!chain.empty()) out += "," + chain;
  }
  return out;
}

std::string volume_pan_parts(const AudioClip& clip) {
  std::string out;
  if (std::abs(clip.volume - 1) > 0.01f) out += fmt::format(",volume={}", number_text(clip.volume));
  if (std::abs(clip.pan) > 0.01f) {
    // Pan works as a balance: it lowers the far channel and leaves the near one at full level. Pan
    // 0.5 gives left 0.5 and right 1; pan -0.25 gives left 1 and right 0.75.
    const float left = 1 - std::max(clip.pan, 0.0f);
    const float right = std::min(clip.pan, 0.0f) + 1;
    out += fmt::format(",pan=stereo|c0={}*c0|c1={}*c1", number_text(left), number_text(right));
  }
  return out;
}

// Times are relative to the cut, which holds because the callers reset timestamps before the fades
// and delay the sound after them. A cut from 10 to 18 with a fade-out of 2 starts fading at 6.
std::string fade_parts(const AudioClip& clip) {
  std::string out;
  if (clip.fade_in > 0) out += fmt::format(",afade=t=in:d={}", number_text(clip.fade_in));
  if (clip.fade_out > 0)
    out += fmt::format(",afade=t=out:st={}:d={}", number_text((clip.source_out - clip.source_in) - clip.fade_out),
                       number_text(clip.fade_out));
  return out;
}

}  // namespace

std::string atempo_chain(double speed) {
  // Defined for positive finite speeds only; anything else must not loop.
  if (!std::isfinite(speed) || speed <= 0) return {};
  // One atempo stage does not go below 0.5, and this code keeps each within 0.5 to 2, so the speed
  // is split into stages whose product is the speed. Speed 5 gives 2.0, 2.0 and 1.2500; speed 0.2
  // gives 0.5, 0.5 and 0.8000.
  double x = speed;
  if (std::abs(x - 1) < 0.01) return {};
  std::vector<std::string> parts;
  if (x > 1) {
    while (x > 2) {
      parts.emplace_back("atempo=2.0");
      x /= 2;
    }
    // A remainder within one percent of 1 is dropped: 2.01 leaves 1.005 and so gives just one
    // stage of 2.0.
    if (x > 1.01) parts.push_back(fmt::format("atempo={:.4f}", x));
  } else {
    while (x < 0.5) {
      parts.emplace_back("atempo=0.5");
      x *= 2;
    }
    if (x < 0.99) parts.push_back(fmt::format("atempo={:.4f}", x));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(',');
    out += parts[i];
  }
  return out;
}

// The delay comes last. Placed before the tempo stage, the silence would be stretched or shortened
// with the sound and the clip would start at the wrong time.
std::string build_timeline_video_embedded_audio_filter(std::size_t input_index, const VideoClip& clip,
                                                       std::string_view label) {
  return fmt::format("[{}:a]atrim=start={}:end={},asetpts=PTS-STARTPTS{}{}[{}]", input_index,
                     number_text(clip.source_in), number_text(clip.source_out), speed_parts(clip.speed),
                     delay_part(clip.timeline_start), label);
}

std::string build_timeline_audio_clip_filter(std::size_t input_index, const AudioClip& clip, std::string_view label) {
  std::string chain = fmt::format("[{}:a]atrim=start={}:end={},asetpts=PTS-STARTPTS", input_index,
                                  number_text(clip.source_in), number_text(clip.source_out));
  chain += volume_pan_parts(clip);
  for (const core::Effect& e : clip.effects) {
    if (!e.enabled) continue;
    // Effects that concern the picture give no filter here and are passed over.
    if (auto filter = audio_effect_filter(e)) chain += "," + *filter;
  }
  chain += fade_parts(clip);
  chain += delay_part(clip.timeline_start);
  chain += fmt::format("[{}]", label);
  return chain;
}

std::expected<std::vector<std::string>, std::string> audio_export_arguments(const core::Project& project,
                                                                            const ExportAudioParams& params) {
  const core::Sequence* seq = project.active_sequence();
  if (!seq) return std::unexpected(std::string("No active sequence"));

  // Two passes follow: the first collects the input files, the second builds the chains and looks
  // their positions up. Both must choose clips by the same conditions, because the second
  // dereferences the lookups.
  std::vector<AudioClip> audio;
  for (const AudioClip& clip : seq->audio_clips)
    if (!clip.is_muted) audio.push_back(clip);
  // Stable, so sounds with equal starts keep their order in the sequence.
  std::stable_sort(audio.begin(), audio.end(),
                   [](const AudioClip& a, const AudioClip& b) { return a.timeline_start < b.timeline_start; });
  const std::vector<VideoClip>& video = seq->video_clips;
  if (audio.empty() && video.empty()) return std::unexpected(std::string("No audio to export"));

  // True only if the project knows the media item, which is also what media_path_text needs; this
  // is why its result is dereferenced without a test for these clips.
  const auto has_sound = [&](const VideoClip& clip) {
    const core::MediaItem* item = project.get_media(clip.media_id);
    return item && !item->audio_streams.empty();
  };
  InputTable inputs;
  for (const VideoClip& clip : video)
    if (has_sound(clip)) inputs.add(*media_path_text(project, clip.media_id));
  for (const AudioClip& clip : audio)
    if (!clip.linked_video_id)
      if (auto path = media_path_text(project, clip.media_id)) inputs.add(std::move(*path));
  // Stops here because a mix of zero inputs cannot be built.
  if (inputs.paths.empty()) return std::unexpected(std::string("No audio sources found"));

  std::vector<std::string> filters;
  std::string labels;
  // Must equal the number of labels collected, as amix expects exactly that many inputs.
  std::size_t count = 0;
  double end = 0;
  for (std::size_t i = 0; i < video.size(); ++i) {
    const VideoClip& clip = video[i];
    if (!has_sound(clip)) continue;
    if (auto ok = detail::check_speed(clip); !ok) return std::unexpected(ok.error());
    const std::size_t at = *inputs.find(*media_path_text(project, clip.media_id));
    filters.push_back(fmt::format("[{}:a]atrim=start={}:duration={},asetpts=PTS-STARTPTS{}{}[va{}]", at,
                                  number_text(clip.source_in), number_text(clip.source_out - clip.source_in),
                                  speed_parts(clip.speed), delay_part(clip.timeline_start), i));
    labels += fmt::format("[va{}]", i);
    ++count;
    // The latest end on the timeline, handed to export_range as the length of the material.
    end = std::max(end, clip.timeline_start + clip.timeline_duration);
  }
  for (std::size_t j = 0; j < audio.size(); ++j) {
    const AudioClip& clip = audio[j];
    // A linked sound is left to the chain of its video clip; adding it here would mix it twice.
    if (clip.linked_video_id) continue;
    const auto path = media_path_text(project, clip.media_id);
    if (!path) continue;
    filters.push_back(fmt::format("[{}:a]atrim=start={}:duration={},asetpts=PTS-STARTPTS{}{}{}[a{}]",
                                  *inputs.find(*path), number_text(clip.source_in),
                                  number_text(clip.source_out - clip.source_in), volume_pan_parts(clip),
                                  fade_parts(clip), delay_part(clip.timeline_start), j));
    labels += fmt::format("[a{}]", j);
    ++count;
    end = std::max(end, clip.timeline_start + clip.timeline_duration);
  }

  auto range = detail::export_range(params.range_start, params.range_end, end);
  if (!range) return std::unexpected(range.error());
  // Summed, not averaged: sounds that follow each other keep their level.
  filters.push_back(
      fmt::format("{}amix=inputs={}:duration=longest:normalize=0[{}]", labels, count, *range ? "afull" : "aout"));
  // With a range the mix is named afull and cut to aout; without one it is aout already, so the
  // mapping below fits both cases.
  if (*range)
    filters.push_back(fmt::format("[afull]atrim=start={}:end={},asetpts=PTS-STARTPTS[aout]",
                                  number_text((*range)->start), number_text((*range)->end)));

  std::vector<std::string> args{"-y"};
  // The order must be that of the table, since the filters address inputs by position.
  for (const auto& p : inputs.paths) {
    args.push_back("-i");
    args.push_back(p);
  }
  std::string graph;
  for (std::size_t k = 0; k < filters.size(); ++k) {
    if (k) graph.push_back(';');
    graph += filters[k];
  }
  args.push_back("-filter_complex");
  args.push_back(std::move(graph));
  args.push_back("-map");
  args.push_back("[aout]");
  args.push_back("-c:a");
  args.emplace_back(audio_encoder(params.codec));
  if (params.bitrate) {
    args.push_back("-b:a");
    args.push_back(fmt::format("{}k", *params.bitrate));
  }
  if (params.sample_rate) {
    args.push_back("-ar");
    args.push_back(fmt::format("{}", *params.sample_rate));
  }
  args.push_back(params.output_path);
  return args;
}

ExportResult export_audio(const core::Project& project, const ExportAudioParams& params) {
  if (!project.active_sequence()) return std::unexpected(std::string("No active sequence"));
  log()->info("Exporting audio to '{}' with codec {}", params.output_path, detail::codec_text(params.codec));
  if (auto ok = check_tool_output_path(project, params.output_path); !ok) return ok;

  auto args = audio_export_arguments(project, params);
  if (!args) return std::unexpected(args.error());
  // Looks at the finished list, so anything that adds arguments belongs before this step.
  if (auto ok = detail::secure_tool_inputs(*args); !ok) return ok;
  auto program = ffmpeg_program();
  if (!program) return std::unexpected(program.error());
  log()->info("Audio export command: {}", process::command_text(*program, *args));

  auto run = process::run_captured(*program, *args);
  if (!run) return std::unexpected(fmt::format("Failed to run ffmpeg: {}", run.error()));
  // The message carries what ffmpeg wrote to its error stream, converted because those bytes need
  // not be valid UTF-8.
  if (!process::exited_cleanly(run->wait_status))
    return std::unexpected(fmt::format("FFmpeg audio export failed: {}", base::utf8::from_lossy(run->err)));
  log()->info("Audio export completed successfully");
  return {};
}

}  // namespace ve::tools::export_ops
