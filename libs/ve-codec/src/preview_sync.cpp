/*
 * Turns a project's active sequence into clip specs and brings a GES engine into line with them.
 * plan_sync flattens the video clips and the sound-only clips, cut by their keep ranges, into a
 * SyncPlan. sync_ges_timeline clears the engine and sends a whole plan, while TimelineSync::sync
 * compares the new plan with the one it holds and sends the differences. Clips are matched by id,
 * so a plan that repeats an id cannot be compared and is rebuilt. The functions at the end map a
 * timeline time to clips, source times and seek targets without touching the engine.
 */
#include "ve/codec/preview_sync.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ve/core/keeplist.hpp"

namespace ve::codec::preview_sync {

using ve::core::AudioClip;
using ve::core::Project;
using ve::core::Sequence;
using ve::core::VideoClip;

namespace {

// An index past the end of the track list counts as not muted, so a clip on a track the list lacks
// still plays.
bool track_muted(const std::vector<ve::core::Track>& tracks, std::uint64_t index) {
  return index < tracks.size() && tracks[index].is_muted;
}

// The sound that belongs to a video clip: the audio clip it names, else the
// first that names it.
const AudioClip* linked_audio(const Sequence& sequence, const VideoClip& clip) {
  // An id that matches no audio clip falls through to the second search instead of ending without
  // sound.
  if (clip.linked_audio_id) {
    for (const auto& a : sequence.audio_clips)
      if (a.id == *clip.linked_audio_id) return &a;
  }
  for (const auto& a : sequence.audio_clips)
    if (a.linked_video_id && *a.linked_video_id == clip.id) return &a;
  return nullptr;
}

bool audio_silenced(const Sequence& sequence, const AudioClip& clip) {
  return clip.is_muted || track_muted(sequence.audio_tracks, clip.track_index);
}

// Track indices have 64 bits and layers 32. Clamping keeps an oversized index at the far end,
// where a plain cast would turn 2^32 into layer 0, among the first track's clips.
std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Sound-only clips sit on layers of their own below every video layer, one
// per audio track, so overlapping sounds never share a GES layer.
std::uint64_t first_audio_layer(const Sequence& sequence) {
  std::uint64_t base = sequence.video_tracks.size();
  // Clips may name tracks beyond the list: two tracks and a clip at index 4 give base 5. The
  // largest index is left out because adding one would wrap it to 0.
  for (const auto& v : sequence.video_clips)
    if (v.track_index != std::numeric_limits<std::uint64_t>::max()) base = std::max(base, v.track_index + 1);
  return base;
}

}  // namespace

const Sequence* active_sequence(const Project& project) { return project.active_sequence(); }

// Gives no spec when the media is unknown or the track is muted, and the clip then drops out of
// the plan.
std::optional<GesClipSpec> next_ges_clip_spec(const Project& project, const Sequence& sequence, const VideoClip& clip) {
  const ve::core::MediaItem* media = project.get_media(clip.media_id);
  if (!media) return std::nullopt;
  if (track_muted(sequence.video_tracks, clip.track_index)) return std::nullopt;  // hidden track

  double start = clip.timeline_start, length = clip.timeline_duration, in = clip.source_in;
  // An incoming transition starts the clip earlier and leaves its end in place: start 10, length 5
  // and d 1 become 9 and 6. When start is below d nothing is shifted, so the start never turns
  // negative through this.
  if (clip.transition_in) {
    const double d = clip.transition_in->duration;
    if (start >= d) {
      start -= d;
      length += d;
      if (in >= d) in -= d;
    }
  }
  // An outgoing transition moves only the end: length 6 with 2 s out becomes 8.
  if (clip.transition_out) length += clip.transition_out->duration;

  GesClipSpec spec;
  spec.clip_id = clip.id.str();
  spec.path = media->path.string();
  spec.timeline_start = start;
  spec.duration = length;
  spec.source_in = in;
  spec.source_out = clip.source_out;
  spec.layer = saturate_u32(clip.track_index);
  spec.transform = GesClipTransform::from(clip.transform);
  spec.filters = clip.filters;
  spec.speed = clip.speed;
  // An audio clip with a linked_video_id gets no spec of its own in plan_sync, so its mute, or its
  // track's, reaches the engine through this flag. Without a linked clip the flag keeps its
  // default.
  if (const AudioClip* audio = linked_audio(sequence, clip)) spec.mute_audio = audio_silenced(sequence, *audio);
  return spec;
}

// Lays the played segments end to end from the spec's start, closing the gaps between them.
// Segments 0 to 2 and 5 to 8 at speed 2 from start 10 give pieces at 10 (1 s long) and 11 (1.5 s
// long). No keep ranges return the spec whole under its own id; ranges that yield no segment
// return an empty list, and the clip is not shown.
std::vector<GesClipSpec> split_ges_clip_by_keep_ranges(GesClipSpec spec,
                                                       std::span<const ve::core::KeepRange> keep_ranges, double speed) {
  std::vector<GesClipSpec> pieces;
  if (keep_ranges.empty()) {
    pieces.push_back(std::move(spec));
    return pieces;
  }
  const auto segments = ve::core::keeplist::played_segments(keep_ranges, spec.source_in, spec.source_out);
  // Zero, negative and NaN speeds count as 1, which keeps the divisions below defined.
  const double s = speed > 0.0 ? speed : 1.0;
  double played = 0.0;
  pieces.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto [a, b] = segments[i];
    // A reversed segment counts as empty, so it cannot pull later pieces back.
    const double len = std::max(b - a, 0.0);
    GesClipSpec piece = spec;
    // The number is the piece's position, which keeps ids distinct within a clip. It also means
    // that dropping the first of three ranges has the diff compare #kr0 and #kr1 with their former
    // content and remove #kr2.
    piece.clip_id = fmt::format("{}#kr{}", spec.clip_id, i);
    piece.timeline_start = spec.timeline_start + played / s;
    piece.duration = len / s;
    piece.source_in = a;
    piece.source_out = b;
    pieces.push_back(std::move(piece));
    // Counted in source seconds; the division by speed happens where it is used.
    played += len;
  }
  return pieces;
}

std::vector<GesClipSpec> video_clip_specs(const Project& project, const Sequence& sequence) {
  std::vector<GesClipSpec> out;
  for (const auto& clip : sequence.video_clips) {
    auto spec = next_ges_clip_spec(project, sequence, clip);
    if (!spec) continue;
    for (auto& piece : split_ges_clip_by_keep_ranges(std::move(*spec), clip.keep_ranges, clip.speed))
      out.push_back(std::move(piece));
  }
  return out;
}

// Works everything out before the engine is touched, so a plan can be compared first. Without an
// active sequence it carries the seek position and no clips.
SyncPlan plan_sync(const Project& project, double playhead) {
  SyncPlan plan;
  plan.seek = playhead < 0.01 ? 0.01 : playhead;
  const Sequence* sequence = active_sequence(project);
  if (!sequence) return plan;
  plan.canvas = sequence->resolution;
  // Counts the sequence's clips, not the entries of plan.video, where hidden clips are missing and
  // cut ones appear once per piece.
  plan.clip_count = sequence->video_clips.size();
  plan.video = video_clip_specs(project, *sequence);
  // Stable, so clips that start together keep the sequence's order and the same project gives the
  // same order of additions.
  std::stable_sort(plan.video.begin(), plan.video.end(),
                   [](const GesClipSpec& a, const GesClipSpec& b) { return a.timeline_start < b.timeline_start; });

  const std::uint64_t audio_base = first_audio_layer(*sequence);
  for (const auto& clip : sequence->audio_clips) {
    if (clip.linked_video_id) continue;
    const ve::core::MediaItem* media = project.get_media(clip.media_id);
    if (!media) continue;
    if (audio_silenced(*sequence, clip)) continue;
    GesClipSpec spec;
    spec.clip_id = clip.id.str();
    spec.path = media->path.string();
    spec.timeline_start = clip.timeline_start;
    spec.duration = clip.timeline_duration;
    spec.source_in = clip.source_in;
    spec.source_out = clip.source_out;
    const std::uint64_t layer = audio_base + clip.track_index;
    // A sum that wrapped past 64 bits comes out below audio_base; it is pinned to the largest
    // value, which then saturates to the last 32-bit layer.
    spec.layer = saturate_u32(layer < audio_base ? std::numeric_limits<std::uint64_t>::max() : layer);
    StandaloneAudio audio;
    audio.file_name = media->path.filename().string();
    audio.timeline_duration = clip.timeline_duration;
    // Sound-only clips play at speed 1, as audio_source_time also assumes. The spec is moved away
    // here, so the fields above are read from the clip and the media.
    audio.pieces = split_ges_clip_by_keep_ranges(std::move(spec), clip.keep_ranges, 1.0);
    plan.audio.push_back(std::move(audio));
  }
  return plan;
}

// A refused canvas size is only logged, but a failed clear stops the sync, since new clips would
// join the old ones. A clip that cannot be added is logged and the rest still go in.
void sync_ges_timeline(const GesTimelineEngine& engine, const Project& project, double playhead) {
  const SyncPlan plan = plan_sync(project, playhead);
  if (plan.canvas) {
    if (auto r = engine.set_canvas_size(plan.canvas->first, plan.canvas->second); !r)
      spdlog::warn("set_canvas_size failed: {}", r.error().message);
  }
  if (auto r = engine.clear(); !r) {
    spdlog::error("Failed to clear GES timeline: {}", r.error().message);
    return;
  }
  for (const auto& spec : plan.video)
    if (auto r = engine.add_clip(spec); !r) spdlog::error("Failed to add video clip to GES: {}", r.error().message);
  for (const auto& audio : plan.audio) {
    spdlog::info("Adding standalone audio to GES: {} ({:.1f}s)", audio.file_name, audio.timeline_duration);
    for (const auto& piece : audio.pieces)
      if (auto r = engine.add_clip(piece); !r) spdlog::error("Failed to add audio clip to GES: {}", r.error().message);
  }
  // One commit covers all the additions, and the seek follows it so that it applies to the
  // committed timeline.
  engine.commit();
  engine.seek(plan.seek);
  spdlog::info("GES timeline synced with {} clips", plan.clip_count);
}

// ---- by difference ----

namespace {

// Visits clips in the order sync_ges_timeline adds them: video first, then each sound's pieces.
template <typename F>
void each_clip(const SyncPlan& plan, F&& f) {
  for (const auto& spec : plan.video) f(spec);
  for (const auto& audio : plan.audio)
    for (const auto& piece : audio.pieces) f(piece);
}

}  // namespace

// Maps ids to pointers into the plan itself, so the plan must outlive the index and its lists must
// not change. The emplace stands left of the && so that it runs for every clip, even after a
// duplicate.
std::optional<PlannedClips> planned_clips(const SyncPlan& plan) {
  PlannedClips out;
  bool unique = true;
  each_clip(plan, [&](const GesClipSpec& spec) { unique = out.emplace(spec.clip_id, &spec).second && unique; });
  if (!unique) return std::nullopt;
  return out;
}

namespace {

// Only a clip's transform and filters can change on the clip GES already
// holds, and only while it keeps every effect it has: a value back at neutral
// would leave its effect doing nothing but costing each picture, which a
// rebuild would not add. Any other change (place, length, source, speed,
// sound) replaces the clip, as a rebuild would make it.
bool picture_only_change(const GesClipSpec& held, const GesClipSpec& wanted) {
  // The effects are compared as bits: held 011 and wanted 001 leave 010, a lost effect, so the
  // clip is replaced. Held 001 and wanted 011 pass, as effects may be gained.
  if ((picture_effects(held) & ~picture_effects(wanted)) != 0) return false;
  // Giving the copy the held picture values leaves the equality test to judge the remaining
  // fields.
  GesClipSpec same_picture = wanted;
  same_picture.transform = held.transform;
  same_picture.filters = held.filters;
  return same_picture == held;
}

}  // namespace

TimelineDiff diff_timeline(const SyncPlan& held, const PlannedClips& held_index, const SyncPlan& plan,
                           const PlannedClips& planned) {
  TimelineDiff diff;
  each_clip(held, [&](const GesClipSpec& spec) {
    if (!planned.contains(spec.clip_id)) diff.remove.push_back(spec.clip_id);
  });
  // Added in the plan's order, as a rebuild adds them.
  each_clip(plan, [&](const GesClipSpec& wanted) {
    auto it = held_index.find(wanted.clip_id);
    if (it == held_index.end()) {
      diff.add.push_back(wanted);
    } else if (!(*it->second == wanted)) {
      if (picture_only_change(*it->second, wanted)) {
        diff.repaint.push_back(wanted);
      } else {
        // A replaced clip is in both lists under one id, so removals have to be sent before
        // additions.
        diff.remove.push_back(wanted.clip_id);
        diff.add.push_back(wanted);
      }
    }
  });
  return diff;
}

// Collects what a clip-by-clip difference does not cover; sync rebuilds when any of it changes.
TimelineSync::Layout TimelineSync::layout_of(const Project& project, const SyncPlan& plan) {
  Layout layout;
  layout.canvas = plan.canvas;
  if (const Sequence* sequence = active_sequence(project)) {
    layout.sequence_id = sequence->id.str();
    layout.video_tracks = sequence->video_tracks.size();
    layout.audio_tracks = sequence->audio_tracks.size();
    // This can change while both track counts stay the same, when a video clip moves to a track
    // beyond the list.
    layout.audio_base = first_audio_layer(*sequence);
  }
  return layout;
}

// The index points into held_, so the two are dropped together. With no layout the next sync has
// to rebuild.
void TimelineSync::forget() {
  layout_.reset();
  held_ = {};
  held_index_.clear();
}

TimelineSync::Outcome TimelineSync::sync(const GesTimelineEngine& engine, const Project& project, double playhead) {
  SyncPlan plan = plan_sync(project, playhead);
  const Layout layout = layout_of(project, plan);
  std::optional<PlannedClips> planned = planned_clips(plan);
  // Moving the plan keeps its clips where they are, so the index stays good.
  auto keep = [&] {
    layout_ = layout;
    held_ = std::move(plan);
    held_index_ = std::move(*planned);
  };
  // An empty timeline before or after has nothing worth keeping, and its
  // pipeline has no picture to stay paused on: it is rebuilt as well.
  if (!layout_ || !(*layout_ == layout) || !planned || held_index_.empty() || planned->empty()) {
    forget();
    sync_ges_timeline(engine, project, playhead);
    // A plan with repeated ids is not kept, so the next sync rebuilds again.
    if (planned) keep();
    return Outcome::Rebuilt;
  }

  const TimelineDiff diff = diff_timeline(held_, held_index_, plan, *planned);
  // With no differences held_ already matches the new plan's clips, and only the playhead may have
  // moved.
  if (diff.empty()) {
    engine.seek(plan.seek);
    return Outcome::Unchanged;
  }
  bool sent = true;
  // Each call stands left of the && so that the remaining commands are still sent after one fails.
  for (const auto& id : diff.remove) sent = engine.remove_clip(id).has_value() && sent;
  for (const auto& spec : diff.repaint) sent = engine.update_clip(spec).has_value() && sent;
  for (const auto& spec : diff.add) sent = engine.add_clip(spec).has_value() && sent;
  if (!sent) {
    spdlog::error("Failed to update the GES timeline: the engine no longer takes commands");
    // Some commands may have taken effect, so the held plan no longer describes the engine;
    // forgetting it makes the next sync start afresh.
    forget();
    return Outcome::Failed;
  }
  // Picture values take effect on the clip itself; only a changed set of
  // clips needs the compositions rebuilt.
  if (!diff.remove.empty() || !diff.add.empty()) engine.commit();
  engine.seek(plan.seek);
  spdlog::info("GES timeline updated: {} removed, {} repainted, {} added of {} clips", diff.remove.size(),
               diff.repaint.size(), diff.add.size(), plan.clip_count);
  // This empties the plan, so the seek and the log above must read it first.
  keep();
  return Outcome::Updated;
}

// ---- playback rules ----

double video_source_time(const VideoClip& clip, double t) {
  // Not clamped to the clip: start 10, source_in 3 and speed 2 at t 12 give 7, and a t before the
  // start gives a point before source_in.
  return clip.source_in + (t - clip.timeline_start) * clip.speed;
}

double audio_source_time(const AudioClip& clip, double t) {
  // One timeline second is one source second here; the clamp stops a t well before the clip from
  // giving a negative position.
  return std::max(clip.source_in + (t - clip.timeline_start), 0.0);
}

bool audio_clip_eligible(const Sequence& sequence, const AudioClip& clip, double t) {
  return lies_under(clip.timeline_start, clip.timeline_duration, t) && !audio_silenced(sequence, clip);
}

std::vector<AudioClip> eligible_audio_clips(const Sequence& sequence, double t) {
  std::vector<AudioClip> out;
  for (const auto& clip : sequence.audio_clips)
    if (audio_clip_eligible(sequence, clip, t)) out.push_back(clip);
  return out;
}

// Paused at 5.000, a start at 5.005 resumes and one at 5.02 does not. With no paused position it
// is false.
bool resumes(std::optional<double> paused_at, double t) { return paused_at && std::abs(*paused_at - t) < 0.01; }

// Keeps the target 0.05 s short of the end: 12 on a 10 s timeline becomes 9.95, and a timeline
// shorter than 0.05 s gives 0. An unknown or zero duration sets no upper bound.
double seek_target(double t, std::optional<std::uint64_t> engine_duration_ns) {
  t = std::max(t, 0.0);
  if (engine_duration_ns) {
    const double d = static_cast<double>(*engine_duration_ns) / 1e9;
    if (d > 0.0) t = std::max(0.0, std::min(t, d - 0.05));
  }
  return t;
}

// Where clips of the same media overlap, the first in the sequence's order wins. The pointer
// refers into the sequence and lasts only as long as its clip list is unchanged.
const VideoClip* media_clip_under(const Sequence& sequence, std::string_view media_key, double t) {
  for (const auto& clip : sequence.video_clips)
    if (clip.media_id.str() == media_key && lies_under(clip.timeline_start, clip.timeline_duration, t)) return &clip;
  return nullptr;
}

}  // namespace ve::codec::preview_sync
