// The filter graph and argument list of a video export.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_internal.hpp"
#include "ve/base/log.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

using core::AudioClip;
using core::TextClip;
using core::VideoClip;

namespace {

double clip_end(const VideoClip& c) { return c.timeline_start + c.timeline_duration; }

// The transition that joins `prev` to `next`, when they overlap and one is set.
std::optional<core::Transition> joining_transition(const VideoClip& prev, const VideoClip& next) {
  // An overlap of up to 1 ms counts as a plain cut, which absorbs rounding: a clip ending at 5.0
  // and one starting at 4.9995 are not joined.
  if (clip_end(prev) - next.timeline_start <= 0.001) return std::nullopt;
  // When both clips name a transition for the same cut, the outgoing clip's wins.
  if (prev.transition_out) return prev.transition_out;
  if (next.transition_in) return next.transition_in;
  return std::nullopt;
}

// Decoders of these streams never hand over an alpha channel, so a picture
// from one of them is opaque wherever it is not padded.
bool opaque_stream(const core::MediaItem& item) {
  static constexpr std::string_view kOpaque[] = {"video/x-h264", "video/x-h265", "video/x-av1",   "video/x-vp8",
                                                 "video/x-vp9",  "video/mpeg",   "video/x-theora"};
  // Only the first video stream is looked at, and a codec missing from the list counts as possibly
  // transparent, which merely costs the shortcut in fills_canvas.
  return !item.video_streams.empty() &&
         std::find(std::begin(kOpaque), std::end(kOpaque), item.video_streams.front().codec) != std::end(kOpaque);
}

// A track with fewer than two keyframes cannot change over time, so it does not count as animated.
bool keyframed(const VideoClip& clip, core::KeyframeProperty property) {
  return std::any_of(clip.keyframes.begin(), clip.keyframes.end(),
                     [&](const core::KeyframeTrack& k) { return k.property == property && k.keyframes.size() >= 2; });
}

// Whether `clip`, alone on the lowest track, paints every pixel of the
// W x H canvas from the first frame to `until`, so that laying it onto the
// black canvas would only copy it. Its padding is black and opaque, as the
// canvas is; a picture that may carry alpha, turn, fade or sit elsewhere
// keeps the canvas.
bool fills_canvas(const core::Project& project, const VideoClip& clip, std::uint32_t W, std::uint32_t H, double until) {
  const core::Transform& t = clip.transform;
  const core::MediaItem* item = project.get_media(clip.media_id);
  if (!item || !opaque_stream(*item)) return false;
  // The shortcut ends in yuv420p, whose chroma planes have half the width and height, so odd sizes
  // keep the ordinary canvas path.
  if (W % 2 != 0 || H % 2 != 0 || t.scale_x != 1.0f || t.scale_y != 1.0f) return false;
  if (t.position_x != 0.0f || t.position_y != 0.0f) return false;
  if (std::abs(t.rotation) > 0.1f || keyframed(clip, core::KeyframeProperty::Rotation)) return false;
  if (keyframed(clip, core::KeyframeProperty::Opacity)) return false;
  const auto opacity_track = std::find_if(clip.keyframes.begin(), clip.keyframes.end(),
                                          [](const auto& k) { return k.property == core::KeyframeProperty::Opacity; });
  // Animated opacity has already returned above, so a track found here holds at most one keyframe;
  // its value replaces the transform's opacity.
  const double opacity = opacity_track != clip.keyframes.end() && !opacity_track->keyframes.empty()
                             ? opacity_track->keyframes.front().value
                             : t.opacity;
  // Written as a negated comparison so that a NaN opacity is rejected too.
  if (!(opacity >= 0.999)) return false;
  // With until at 10, a clip from 0 to 10 passes, while one from 0 to 9.9 or from 0.1 to 10 leaves
  // canvas showing and fails.
  return clip.timeline_start == 0.0 && clip_end(clip) >= until;
}

}  // namespace

// Works in three steps: group the entries into runs, emit each clip's own chain, then emit one
// positioned stream per run. Entries must be sorted by timeline_start, because only neighbours are
// compared. The second member of each pair is the clip's ffmpeg input index. The returned streams
// still have to be overlaid by the caller.
TrackComposite build_track_video_composite(std::span<const std::pair<VideoClip, std::size_t>> entries,
                                           std::uint32_t width, std::uint32_t height, double frame_rate,
                                           std::uint64_t track_index) {
  TrackComposite out;
  if (entries.empty()) return out;
  // The track index goes into each label made here, which keeps the labels of different tracks
  // apart once they share one graph.
  const std::string base = fmt::format("trk{}", track_index);
  const std::string rate = number_text(frame_rate);

  // Runs of clips that cross-fade into each other; every run keeps its own
  // place on the timeline, so gaps between clips stay gaps.
  struct Join {
    // Index into entries of the clip being joined on; its left side is whatever the run has
    // accumulated so far.
    std::size_t entry;
    core::Transition transition;
    double duration;
  };
  struct Run {
    // Index into entries of the clip that opens the run. With no joins, the run is that single
    // clip.
    std::size_t first;
    std::vector<Join> joins;
  };
  std::vector<Run> runs;
  runs.push_back({0, {}});
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const VideoClip& prev = entries[i - 1].first;
    const VideoClip& next = entries[i].first;
    if (auto tr = joining_transition(prev, next)) {
      const double overlap = clip_end(prev) - next.timeline_start;
      // The fade can last no longer than the overlap or the incoming clip: a 1 s transition over a
      // 0.5 s overlap into a 3 s clip becomes 0.5 s.
      const double d = std::min({tr->duration, overlap, next.timeline_duration});
      // A zero, negative or non-finite length cannot be faded, so the clip opens a run of its own
      // below and is simply laid over its neighbour.
      if (std::isfinite(d) && d > 0) {
        runs.back().joins.push_back({i, *tr, d});
        continue;
      }
    }
    runs.push_back({i, {}});
  }

  // The clips' own chains, in entry order.
  std::vector<std::pair<std::string, std::string>> offsets(entries.size(), {"0", "0"});
  for (const Run& run : runs) {
    // Clips of a joined run are requested with on_canvas set, since xfade accepts only inputs of
    // equal size; a lone clip is not and relies on the x and y saved here when it is overlaid.
    const auto add = [&](std::size_t i, bool on_canvas) {
      auto c = detail::clip_chain(entries[i].second, entries[i].first, width, height, fmt::format("{}r{}", base, i),
                                  frame_rate, on_canvas);
      out.filters.push_back(std::move(c.chain));
      offsets[i] = {std::move(c.x), std::move(c.y)};
    };
    add(run.first, !run.joins.empty());
    for (const Join& join : run.joins) add(join.entry, true);
  }

  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Run& run = runs[k];
    const VideoClip& first = entries[run.first].first;
    const double start = first.timeline_start;
    double end = clip_end(first);
    const std::string positioned = fmt::format("{}p{}", base, k);
    if (run.joins.empty()) {
      // Timestamps are first reset to zero and then shifted, so a clip with start 2.5 shows its
      // first frame at 2.5 s of the sequence.
      out.filters.push_back(fmt::format("[{}r{}]fps={},setpts=PTS-STARTPTS+{}/TB[{}]", base, run.first, rate,
                                        number_text(start), positioned));
    } else {
      // xfade wants both sides at one frame rate and one pixel format
      // (with alpha, so that what the clips leave uncovered stays
      // transparent); its offset counts from the start of the stream
      // joined so far.
      out.filters.push_back(fmt::format("[{0}r{1}]fps={2},format=yuva420p[{0}f{1}]", base, run.first, rate));
      // Label of everything joined so far; each xfade takes it as its left input and replaces it
      // with its own output.
      std::string acc = fmt::format("{}f{}", base, run.first);
      for (std::size_t j = 0; j < run.joins.size(); ++j) {
        const Join& join = run.joins[j];
        const VideoClip& clip = entries[join.entry].first;
        out.filters.push_back(fmt::format("[{0}r{1}]fps={2},format=yuva420p[{0}f{1}]", base, join.entry, rate));
        const std::string joined =
            j + 1 == run.joins.size() ? fmt::format("{}mix{}", base, k) : fmt::format("{}x{}", base, join.entry);
        // The run is still on its own clock here, hence the subtraction. For a run starting at 2 s
        // and a clip starting at 6 s the offset is 4, and the setpts after the loop moves the
        // whole run back to 2 s.
        out.filters.push_back(fmt::format("[{}][{}f{}]xfade=transition={}:duration={}:offset={}[{}]", acc, base,
                                          join.entry, join.transition.ffmpeg_xfade_params(), number_text(join.duration),
                                          number_text(clip.timeline_start - start), joined));
        acc = joined;
        // A later clip may lie wholly inside an earlier one, so the furthest end is kept rather
        // than the last one.
        end = std::max(end, clip_end(clip));
      }
      out.filters.push_back(fmt::format("[{}]setpts=PTS-STARTPTS+{}/TB[{}]", acc, number_text(start), positioned));
    }
    // One overlay position serves the whole run, taken from its first clip; start and end later
    // become the overlay's enable window.
    out.streams.push_back({positioned, start, end, offsets[run.first].first, offsets[run.first].second});
  }
  return out;
}

namespace detail {

std::string codec_text(std::optional<VideoCodec> c) { return c ? std::string(core::json_name(*c)) : "none"; }
std::string codec_text(std::optional<AudioCodec> c) { return c ? std::string(core::json_name(*c)) : "none"; }
std::string codec_text(std::optional<FrameImageFormat> c) { return c ? std::string(core::json_name(*c)) : "none"; }

// Zero, NaN and infinite speeds are refused; a negative speed passes.
std::expected<void, std::string> check_speed(const VideoClip& clip) {
  if (std::isfinite(clip.speed) && clip.speed != 0) return {};
  return std::unexpected(fmt::format("Cannot export video clip {}: its speed {} cannot be played", clip.id.value,
                                     number_text(clip.speed)));
}

// An empty optional means the whole sequence. A missing bound is filled from 0 or the duration:
// with a duration of 10, an end of 4 alone gives 0 to 4, and 8 to 15 gives 8 to 10.
std::expected<std::optional<ExportRange>, std::string> export_range(std::optional<double> start,
                                                                    std::optional<double> end, double duration) {
  if (!start && !end) return std::nullopt;
  const double a = start.value_or(0.0);
  const double b = end.value_or(duration);
  // Tested before the general check so that a start of 12 with no end, in a 10 s sequence, gets
  // this clearer message instead of being reported as 12 to 10.
  if (std::isfinite(a) && a >= duration)
    return std::unexpected(fmt::format("Export range starts at {} s, after the end of the sequence ({} s)",
                                       number_text(a), number_text(duration)));
  if (!std::isfinite(a) || !std::isfinite(b) || a < 0 || b <= a)
    return std::unexpected(fmt::format("Invalid export range: {} to {}", number_text(a), number_text(b)));
  return ExportRange{a, std::min(b, duration)};
}

}  // namespace detail

// Builds the inputs and filters without running anything. The order matters: inputs are collected
// first because filters refer to them by index, and the duration and range are settled before the
// canvas is described. The finished streams must be labelled outv and outa, the names
// video_export_arguments maps.
std::expected<VideoExportPlan, std::string> plan_video_export(const core::Project& project,
                                                              const ExportVideoParams& params) {
  const core::Sequence* seq = project.active_sequence();
  if (!seq) return std::unexpected(std::string("No active sequence"));

  std::vector<VideoClip> video = prepare_video_clips_for_export(*seq);
  std::vector<AudioClip> audio = prepare_audio_clips_for_export(*seq);
  if (video.empty() && audio.empty() && seq->text_clips.empty())
    return std::unexpected(std::string("No clips to export"));
  for (const VideoClip& clip : video)
    if (auto ok = detail::check_speed(clip); !ok) return std::unexpected(ok.error());

  // Track order first, then time; the stable sort keeps the given order for clips that start
  // together. Positions in this list also number the va labels of the embedded sound.
  std::stable_sort(video.begin(), video.end(), [](const VideoClip& a, const VideoClip& b) {
    if (a.track_index != b.track_index) return a.track_index < b.track_index;
    return a.timeline_start < b.timeline_start;
  });
  std::stable_sort(audio.begin(), audio.end(),
                   [](const AudioClip& a, const AudioClip& b) { return a.timeline_start < b.timeline_start; });
  std::vector<TextClip> texts = seq->text_clips;
  std::stable_sort(texts.begin(), texts.end(),
                   [](const TextClip& a, const TextClip& b) { return a.timeline_start < b.timeline_start; });

  InputTable inputs;
  for (const VideoClip& clip : video)
    if (auto path = media_path_text(project, clip.media_id)) inputs.add(std::move(*path));
  // An audio clip linked to a video adds no input of its own; the sound loop below uses it only if
  // its path is already in the table.
  for (const AudioClip& clip : audio)
    if (!clip.linked_video_id)
      if (auto path = media_path_text(project, clip.media_id)) inputs.add(std::move(*path));

  VideoExportPlan plan;
  plan.width = params.width.value_or(seq->resolution.first);
  plan.height = params.height.value_or(seq->resolution.second);
  plan.frame_rate = params.frame_rate.value_or(seq->frame_rate);
  if (plan.width == 0 || plan.height == 0)
    return std::unexpected(fmt::format("Invalid export size {}x{}", plan.width, plan.height));
  if (!std::isfinite(plan.frame_rate) || plan.frame_rate <= 0)
    return std::unexpected(fmt::format("Invalid export frame rate {}", number_text(plan.frame_rate)));

  // The prepared clips may reach past the length the sequence reports, so the longest end wins.
  double duration = seq->duration();
  for (const VideoClip& c : video) duration = std::max(duration, clip_end(c));
  for (const AudioClip& c : audio) duration = std::max(duration, c.timeline_start + c.timeline_duration);
  auto range = detail::export_range(params.range_start, params.range_end, duration);
  if (!range) return std::unexpected(range.error());
  // Nothing after the range's end is rendered at all.
  const double canvas_duration = *range ? (*range)->end : duration;
  // For a range of 5 to 8 s, the canvas lasts 8 s but the plan lasts 3 s: the first 5 s are
  // rendered and then cut off by the final trim.
  plan.duration = *range ? (*range)->end - (*range)->start : duration;

  const std::uint32_t W = plan.width, H = plan.height;
  // With a range the full-length streams get interim names, leaving outv and outa free for the
  // trimmed results.
  const std::string video_out = *range ? "vfull" : "outv";
  const std::string audio_out = *range ? "afull" : "outa";
  const std::string canvas = fmt::format("color=c=black:s={}x{}:r={}:d={}[vbase]", W, H, number_text(plan.frame_rate),
                                         number_text(canvas_duration));

  // Video: one group per track, in timeline order within the track.
  std::map<std::uint64_t, std::vector<std::pair<VideoClip, std::size_t>>> groups;
  // Clips whose media path or input cannot be found drop out of the picture here without failing
  // the export.
  for (const VideoClip& clip : video) {
    const auto path = media_path_text(project, clip.media_id);
    if (!path) continue;
    if (const auto at = inputs.find(*path)) groups[clip.track_index].emplace_back(clip, *at);
  }
  for (auto& [track, entries] : groups)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.timeline_start < b.first.timeline_start; });

  std::vector<std::string> filters;
  if (video.empty()) {
    if (!texts.empty()) {
      filters.push_back(canvas);
      std::string label = "[vbase]";
      append_text_clip_filters(filters, label, texts, W, H, "[" + video_out + "]");
      plan.has_video = true;
    }
  } else if (!groups.empty()) {
    // Held back from the main list because only after all tracks are done is it known whether the
    // canvas filter must precede them.
    std::vector<std::string> track_filters;
    // Label of the picture composed so far; each overlay reads it and puts its own output in its
    // place.
    std::string running = "vbase";
    bool on_black = true;
    // Track 0 is the top track: lower tracks are laid first.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      const auto& [track, entries] = *it;
      TrackComposite composite = build_track_video_composite(entries, W, H, plan.frame_rate, track);
      for (auto& f : composite.filters) track_filters.push_back(std::move(f));
      // Only the lowest track can stand in for the canvas, and only when it consists of a single
      // clip.
      if (it == groups.rbegin() && entries.size() == 1 && composite.streams.size() == 1 &&
          fills_canvas(project, entries.front().first, W, H, canvas_duration)) {
        // The clip is the canvas. Should its file end early, black
        // follows as it would on the canvas, which also sets the
        // length and the pixel format the overlays would give.
        running = fmt::format("vtrk{}", track);
        // Padding by the full length and trimming afterwards gives the exact length whatever the
        // file holds: 7 s of picture for a 10 s canvas grows to 17 s and is cut to 10.
        track_filters.push_back(fmt::format("[{}]tpad=stop_mode=add:stop_duration={},trim=end={},format=yuv420p[{}]",
                                            composite.streams.front().label, number_text(canvas_duration),
                                            number_text(canvas_duration), running));
        // Keeps the canvas filter out of the graph, where its output label would be left
        // unconnected and make ffmpeg fail.
        on_black = false;
        continue;
      }
      for (std::size_t k = 0; k < composite.streams.size(); ++k) {
        const PositionedStream& s = composite.streams[k];
        // The track's last overlay gets the plain name and earlier ones a suffix: three streams on
        // track 2 give vtrk2_0, vtrk2_1 and vtrk2.
        const std::string out =
            k + 1 == composite.streams.size() ? fmt::format("vtrk{}", track) : fmt::format("vtrk{}_{}", track, k);
        // The enable window shows the stream only during its own time, and eof_action=pass lets
        // the lower picture through once the stream ends, instead of repeating its last frame.
        track_filters.push_back(fmt::format("[{}][{}]overlay=x={}:y={}:enable='between(t,{},{})':eof_action=pass[{}]",
                                            running, s.label, s.x, s.y, number_text(s.start), number_text(s.end), out));
        running = out;
      }
    }
    if (on_black) filters.push_back(canvas);
    for (auto& f : track_filters) filters.push_back(std::move(f));
    if (!texts.empty()) {
      // The null filter changes no pixels; it only gives the running picture the fixed label the
      // text filters start from.
      filters.push_back(fmt::format("[{}]null[vpre]", running));
      std::string label = "[vpre]";
      append_text_clip_filters(filters, label, texts, W, H, "[" + video_out + "]");
    } else {
      filters.push_back(fmt::format("[{}]null[{}]", running, video_out));
    }
    plan.has_video = true;
  }

  // Sound: the embedded sound of each video clip, then each audio clip.
  std::string mix_inputs;
  std::size_t mix_count = 0;
  for (std::size_t i = 0; i < video.size(); ++i) {
    const VideoClip& clip = video[i];
    // Muting the linked audio clip also silences the sound embedded in the video. The link is
    // looked up in the sequence itself, not in the prepared list.
    if (clip.linked_audio_id) {
      const auto linked = std::find_if(seq->audio_clips.begin(), seq->audio_clips.end(),
                                       [&](const AudioClip& a) { return a.id == *clip.linked_audio_id; });
      if (linked != seq->audio_clips.end() && linked->is_muted) continue;
    }
    const core::MediaItem* item = project.get_media(clip.media_id);
    if (!item || item->audio_streams.empty()) continue;
    const auto at = inputs.find(*media_path_text(project, clip.media_id));
    if (!at) continue;
    const std::string label = fmt::format("va{}", i);
    filters.push_back(build_timeline_video_embedded_audio_filter(*at, clip, label));
    mix_inputs += "[" + label + "]";
    ++mix_count;
  }
  // Skipped clips leave gaps in the label numbers, which is harmless because mix_inputs and
  // mix_count grow together and amix needs just those two to agree.
  for (std::size_t j = 0; j < audio.size(); ++j) {
    const auto path = media_path_text(project, audio[j].media_id);
    if (!path) continue;
    const auto at = inputs.find(*path);
    if (!at) continue;
    const std::string label = fmt::format("a{}", j);
    filters.push_back(build_timeline_audio_clip_filter(*at, audio[j], label));
    mix_inputs += "[" + label + "]";
    ++mix_count;
  }
  if (mix_count > 0) {
    // By default amix scales its inputs down by their number; normalize=0 keeps each clip at the
    // level its own filter gave it, so adding a clip does not make the others quieter.
    filters.push_back(fmt::format("{}amix=inputs={}:duration=longest:dropout_transition=0:normalize=0[{}]", mix_inputs,
                                  mix_count, audio_out));
    plan.has_audio = true;
  }

  // Picture and sound are cut at the same two times and both restart at zero, which keeps them in
  // step.
  if (*range) {
    const std::string a = number_text((*range)->start), b = number_text((*range)->end);
    if (plan.has_video) filters.push_back(fmt::format("[vfull]trim=start={}:end={},setpts=PTS-STARTPTS[outv]", a, b));
    if (plan.has_audio) filters.push_back(fmt::format("[afull]atrim=start={}:end={},asetpts=PTS-STARTPTS[outa]", a, b));
  }

  // The order of the paths must stay as it is from here on, since the filters already contain
  // their indexes.
  plan.inputs = std::move(inputs.paths);
  plan.filters = std::move(filters);
  return plan;
}

// The order of arguments carries meaning: ffmpeg applies options to the next file named, so all
// inputs come first and the output options stand between them and the output path.
std::vector<std::string> video_export_arguments(const VideoExportPlan& plan, const ExportVideoParams& params) {
  // Overwrites an existing output without asking and writes machine-readable progress to standard
  // output in place of the usual status line.
  std::vector<std::string> args{"-y", "-progress", "pipe:1", "-nostats"};
  for (const auto& input : plan.inputs) {
    args.push_back("-i");
    args.push_back(input);
  }
  if (!plan.filters.empty()) {
    args.push_back("-filter_complex");
    std::string graph;
    // Filters are separated by semicolons, with none before the first; they connect through their
    // labels.
    for (std::size_t i = 0; i < plan.filters.size(); ++i) {
      if (i) graph.push_back(';');
      graph += plan.filters[i];
    }
    args.push_back(std::move(graph));
  }
  if (plan.has_video) {
    args.push_back("-map");
    args.push_back("[outv]");
  }
  if (plan.has_audio) {
    args.push_back("-map");
    args.push_back("[outa]");
  }
  args.push_back("-c:v");
  // Encoder names are passed even when the plan lacks that kind of stream. With no codec chosen,
  // the choice falls back to H264 here and Aac below.
  args.emplace_back(video_encoder(params.codec));
  if (params.video_bitrate) {
    args.push_back("-b:v");
    // The number is taken as kilobits per second, so 8000 becomes 8000k.
    args.push_back(fmt::format("{}k", *params.video_bitrate));
  }
  // Passed only for a rate the caller asked for; otherwise the output follows the graph, which
  // already runs at the plan's rate.
  if (params.frame_rate) {
    args.push_back("-r");
    args.push_back(number_text(*params.frame_rate));
  }
  args.push_back("-c:a");
  args.emplace_back(audio_encoder(params.audio_codec));
  if (params.audio_bitrate) {
    args.push_back("-b:a");
    args.push_back(fmt::format("{}k", *params.audio_bitrate));
  }
  args.push_back(params.output_path);
  return args;
}

}  // namespace ve::tools::export_ops
