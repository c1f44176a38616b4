#pragma once
// From the project model to the preview engine: the clips the preview timeline
// is rebuilt from, the rebuild itself, and the rules playback control decides by.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ve/codec/ges_engine.hpp"
#include "ve/core/project.hpp"

namespace ve::codec::preview_sync {

// The sequence at `active_sequence_index`, or null when the index is out of range.
const ve::core::Sequence* active_sequence(const ve::core::Project& project);

// One video clip as the preview plays it, before its keep ranges are applied:
// transitions widen it by their duration; nothing when its media is not in
// the pool or its track is hidden.
std::optional<GesClipSpec> next_ges_clip_spec(const ve::core::Project& project, const ve::core::Sequence& sequence,
                                              const ve::core::VideoClip& clip);

// Cuts a clip into its kept source ranges, laid back to back from its start
// ("{id}#kr{i}"); a speed of 0 or below is laid out as 1. The spec itself when
// there are no keep ranges; nothing when source_in is not below source_out.
std::vector<GesClipSpec> split_ges_clip_by_keep_ranges(GesClipSpec spec,
                                                       std::span<const ve::core::KeepRange> keep_ranges, double speed);

// Every video clip of the sequence, in clip order, each cut into its pieces.
std::vector<GesClipSpec> video_clip_specs(const ve::core::Project& project, const ve::core::Sequence& sequence);

// What a rebuild of the preview timeline sends, in order: the canvas size,
// Clear, the video clips by start, the standalone sounds, Commit, Seek.
struct StandaloneAudio {
  std::string file_name;
  double timeline_duration = 0.0;
  std::vector<GesClipSpec> pieces;
};
struct SyncPlan {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
  std::vector<GesClipSpec> video;  // stably sorted by timeline_start
  std::vector<StandaloneAudio> audio;
  double seek = 0.01;
  std::size_t clip_count = 0;  // entries of the sequence's video_clips
};
SyncPlan plan_sync(const ve::core::Project& project, double playhead);

// Rebuilds the engine's timeline from the project and seeks it to the
// playhead. Only sends; failures are logged.
void sync_ges_timeline(const GesTimelineEngine& engine, const ve::core::Project& project, double playhead);

// What turns the timeline the engine holds into the plan's: the clips to
// remove (gone, or changed in more than their picture values), the clips whose
// transform or filters alone changed, and the clips to add (new, or the
// changed ones again), each list in the order it is sent.
struct TimelineDiff {
  std::vector<std::string> remove;
  std::vector<GesClipSpec> repaint;
  std::vector<GesClipSpec> add;
  bool empty() const { return remove.empty() && repaint.empty() && add.empty(); }
};
// Every clip a plan puts on the timeline, by id, pointing into the plan;
// none when two share an id (the engine would only know the later one by it).
using PlannedClips = std::unordered_map<std::string_view, const GesClipSpec*>;
std::optional<PlannedClips> planned_clips(const SyncPlan& plan);
// From the timeline `held` laid out (indexed by `held_index`) to `plan`'s.
TimelineDiff diff_timeline(const SyncPlan& held, const PlannedClips& held_index, const SyncPlan& plan,
                           const PlannedClips& planned);

// Keeps the engine's timeline equal to the project by sending only what an
// edit changed, committed once and seeked to the playhead. Its first sync, and
// any after the canvas, the track layout or the active sequence changed,
// rebuilds the whole timeline: a clip's layer and look depend on those.
class TimelineSync {
 public:
  // Failed: the engine took no more commands; the next sync rebuilds.
  enum class Outcome { Rebuilt, Updated, Unchanged, Failed };
  Outcome sync(const GesTimelineEngine& engine, const ve::core::Project& project, double playhead);
  // The engine's timeline was cleared or replaced without this: the next sync rebuilds.
  void forget();

 private:
  struct Layout {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
    std::string sequence_id;
    std::size_t video_tracks = 0, audio_tracks = 0;
    std::uint64_t audio_base = 0;
    bool operator==(const Layout&) const = default;
  };
  static Layout layout_of(const ve::core::Project& project, const SyncPlan& plan);
  std::optional<Layout> layout_;
  SyncPlan held_;            // the plan the engine's timeline was last brought to
  PlannedClips held_index_;  // points into held_
};

// ---- playback rules ----

inline bool lies_under(double start, double duration, double t) { return start <= t && t < start + duration; }
double video_source_time(const ve::core::VideoClip& clip, double t);
double audio_source_time(const ve::core::AudioClip& clip, double t);
// Under t, not muted, and not on a muted track (an index past the track list counts as unmuted).
bool audio_clip_eligible(const ve::core::Sequence& sequence, const ve::core::AudioClip& clip, double t);
std::vector<ve::core::AudioClip> eligible_audio_clips(const ve::core::Sequence& sequence, double t);
// A start at `t` resumes a pause made within 0.01 s of it.
bool resumes(std::optional<double> paused_at, double t);
// Where a seek lands: never below 0, and with a preview timeline of known
// length never within its last 50 ms.
double seek_target(double t, std::optional<std::uint64_t> engine_duration_ns);
// The first video clip of the media (by id text) that lies under t.
const ve::core::VideoClip* media_clip_under(const ve::core::Sequence& sequence, std::string_view media_key, double t);

}  // namespace ve::codec::preview_sync
