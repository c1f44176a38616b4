// The editor's own edits of a sequence, made directly by the timeline view,
// the shortcuts and the editor's commands: no tool context, no log lines.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ve/tools/clip_ops.hpp"
#include "ve/tools/track_ops.hpp"

namespace ve::tools {

namespace {

// A split closer than this to either edge would leave a sliver of a clip.
constexpr double kSplitEdgeMargin = 0.001;

// Gives a position rather than a pointer, because callers erase by it or append to the same vector
// afterwards. If an id occurs twice, the first one wins.
template <class Clip>
std::optional<std::size_t> clip_index(const std::vector<Clip>& clips, std::string_view id) {
  auto it = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id.value == id; });
  if (it == clips.end()) return std::nullopt;
  return static_cast<std::size_t>(it - clips.begin());
}

// The track a clip of one kind goes to: an index at or past the end appends
// one new track and takes it.
template <class MakeTrack>
std::uint64_t target_track(std::vector<core::Track>& tracks, std::uint64_t wanted, MakeTrack make) {
  // The count is taken before the append, so it is also the index of the new track. With 2 tracks,
  // a wanted index of 7 gives 2, not 7.
  const std::uint64_t n = tracks.size();
  if (wanted < n) return wanted;
  tracks.push_back(make(n));
  return n;
}

// Moves a clip and then its linked partner by the same amount of time. False means the clip
// already stood at that start and track, so nothing about it was written; true means it moved,
// even when the partner id matches no clip.
template <class Clip, class Partner, class MakeOwn, class MakePartner>
bool move_with_partner(Clip& clip, std::vector<core::Track>& own_tracks, std::vector<Partner>& partners,
                       const std::optional<core::Id>& partner_id, std::vector<core::Track>& partner_tracks,
                       double wanted_start, std::uint64_t wanted_track, MakeOwn make_own, MakePartner make_partner) {
  const std::uint64_t target = target_track(own_tracks, wanted_track, make_own);
  const double start = std::max(wanted_start, 0.0);
  // Measured from the clamped start and before the clip is written, since the partner must follow
  // the distance really travelled. A clip at 2 s dragged to -1 lands at 0, so the shift is -2, not
  // -3.
  const double shift = start - clip.timeline_start;
  if (std::fabs(shift) < std::numeric_limits<double>::epsilon() && target == clip.track_index) return false;
  clip.timeline_start = start;
  clip.track_index = target;
  if (!partner_id) return true;
  for (auto& p : partners) {
    if (p.id != *partner_id) continue;
    p.timeline_start = std::max(p.timeline_start + shift, 0.0);
    // The partner takes the same index in its own list of tracks, or one appended track when that
    // list is shorter: target 3 with a single partner track gives index 1.
    p.track_index = target_track(partner_tracks, target, make_partner);
    break;
  }
  return true;
}

// Deletes a track with the clips on it and closes the gap in the numbering. An index past the end
// changes nothing and returns false.
bool remove_track_of(std::vector<core::Track>& tracks, std::uint64_t index, auto& clips, const char* prefix) {
  if (index >= tracks.size()) return false;
  tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(index));
  // This has to come before the renumbering below, or clips from the next track would already
  // carry this index and be erased as well.
  std::erase_if(clips, [&](const auto& c) { return c.track_index == index; });
  for (auto& c : clips)
    if (c.track_index > index) --c.track_index;
  // Names follow position, counted from 1, so every remaining track is renamed: removing the
  // middle one of V1, V2, V3 leaves V1 and V2, the latter being the former V3.
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].name = prefix + std::to_string(i + 1);
  return true;
}

// The highest-numbered track of the kind that holds no clip at all; when
// every track holds one, a new top track (index 0, the others move down).
template <class Clip>
std::uint64_t free_track(core::Sequence& seq, const std::vector<core::Track>& tracks, const std::vector<Clip>& clips,
                         void (core::Sequence::*insert_at_top)()) {
  // The decrement sits in the condition because the index is unsigned and could not drop below 0
  // to end the loop. With no tracks the body is skipped and a track is inserted.
  for (std::size_t i = tracks.size(); i-- > 0;) {
    const bool used = std::any_of(clips.begin(), clips.end(), [&](const Clip& c) { return c.track_index == i; });
    if (!used) return i;
  }
  (seq.*insert_at_top)();
  return 0;
}

}  // namespace

namespace clip_ops {

// Looks among the video clips, then the audio clips, and passes the lists in matching order, so
// whichever half of a linked pair is dragged, the other follows. Text clips are not searched;
// their ids return false.
bool move_clip(core::Sequence& seq, std::string_view clip_id, double start, std::uint64_t track, DragRules) {
  if (core::VideoClip* clip = seq.find_video_clip(clip_id))
    return move_with_partner(*clip, seq.video_tracks, seq.audio_clips, clip->linked_audio_id, seq.audio_tracks, start,
                             track, core::Track::video, core::Track::audio);
  if (core::AudioClip* clip = seq.find_audio_clip(clip_id))
    return move_with_partner(*clip, seq.audio_tracks, seq.video_clips, clip->linked_video_id, seq.video_tracks, start,
                             track, core::Track::audio, core::Track::video);
  return false;
}

// Writes the four times exactly as given, with no clamping and no change to a linked partner, so
// the caller must supply a consistent span. The clip type decides which list is searched, and
// false means the id is not in it.
bool set_clip_span(core::Sequence& seq, std::string_view clip_id, ClipType clip_type, const ClipSpan& span) {
  auto set = [&](auto* c) {
    if (!c) return false;
    c->timeline_start = span.timeline_start;
    c->timeline_duration = span.timeline_duration;
    c->source_in = span.source_in;
    c->source_out = span.source_out;
    return true;
  };
  return clip_type == ClipType::Video ? set(seq.find_video_clip(clip_id)) : set(seq.find_audio_clip(clip_id));
}

// Cuts a video clip at timeline time t. The left half stays in place under the old id, so links
// and other references to that id now mean the left half; the right half is appended with a new
// id, which is returned. An unknown id, or a t too near an edge, returns nullopt before anything
// changes.
std::optional<core::Id> split_video_clip(core::Sequence& seq, std::string_view clip_id, double t) {
  const auto at = clip_index(seq.video_clips, clip_id);
  if (!at) return std::nullopt;

  // A full copy, because the clip in the list is shortened below while the right half still needs
  // the old duration and source range.
  const core::VideoClip original = seq.video_clips[*at];
  const double s = original.timeline_start;
  const double d = original.timeline_duration;
  // A clip from 2 s to 6 s can be cut only between 2.001 and 5.999, both excluded.
  if (t <= s + kSplitEdgeMargin || t >= s + d - kSplitEdgeMargin) return std::nullopt;
  const double r = t - s;

  core::VideoClip& left = seq.video_clips[*at];
  left.timeline_duration = r;
  // Timeline seconds turn into source seconds through the speed. A clip starting at 2 s, with
  // source 10 to 18 at speed 2, cut at 3.5 has r = 1.5: the left half plays 10 to 13 and the right
  // half 13 to 18. The min keeps rounding from pushing the left half past its old end.
  left.source_out = std::min(left.source_in + r * left.speed, left.source_out);

  core::VideoClip right = original;
  right.id = core::Id::create();
  right.timeline_start = t;
  right.timeline_duration = d - r;
  right.source_in = original.source_in + r * original.speed;
  // The copied link still names the left half's audio. It stays empty unless the audio is cut too,
  // so two video clips never claim one audio clip here.
  right.linked_audio_id.reset();

  // The partner is cut where t falls on it, which is the same point only when
  // the two are aligned; a partner that t does not cross stays whole.
  if (original.linked_audio_id) {
    if (auto a = clip_index(seq.audio_clips, original.linked_audio_id->value)) {
      // Copied for the same reason as the video clip: the right part is computed from values that
      // the left part is about to overwrite.
      const core::AudioClip partner = seq.audio_clips[*a];
      const double as = partner.timeline_start;
      const double ad = partner.timeline_duration;
      if (t > as && t < as + ad) {
        const double ra = t - as;
        core::AudioClip& audio_left = seq.audio_clips[*a];
        audio_left.timeline_duration = ra;
        audio_left.source_out = std::min(audio_left.source_in + ra, audio_left.source_out);

        core::AudioClip audio_right = partner;
        audio_right.id = core::Id::create();
        audio_right.timeline_start = t;
        audio_right.timeline_duration = ad - ra;
        audio_right.source_in = partner.source_in + ra;
        // The two new halves are linked to each other in both directions, while the left halves
        // keep their ids and so their existing links.
        audio_right.linked_video_id = right.id;
        right.linked_audio_id = audio_right.id;
        seq.audio_clips.push_back(std::move(audio_right));
      }
    }
  }

  // The id is copied out before the move below empties the clip. That append may also reallocate
  // the list, so the reference to the left half must not be used after it.
  core::Id right_id = right.id;
  seq.video_clips.push_back(std::move(right));
  return right_id;
}

// Removes a clip and, for video or audio, the clip it is linked to. The kind returned is that of
// the clip named by the id, not of the partner; nullopt means no list holds the id.
std::optional<ClipKind> delete_clip_with_partner(core::Sequence& seq, std::string_view clip_id) {
  if (auto v = clip_index(seq.video_clips, clip_id)) {
    // The link must be copied first, since erasing the clip destroys the field that holds it.
    const auto linked = seq.video_clips[*v].linked_audio_id;
    seq.video_clips.erase(seq.video_clips.begin() + static_cast<std::ptrdiff_t>(*v));
    if (linked) seq.remove_audio_clip(*linked);
    return ClipKind::Video;
  }
  if (auto a = clip_index(seq.audio_clips, clip_id)) {
    const auto linked = seq.audio_clips[*a].linked_video_id;
    seq.audio_clips.erase(seq.audio_clips.begin() + static_cast<std::ptrdiff_t>(*a));
    if (linked) seq.remove_video_clip(*linked);
    return ClipKind::Audio;
  }
  if (auto x = clip_index(seq.text_clips, clip_id)) {
    seq.text_clips.erase(seq.text_clips.begin() + static_cast<std::ptrdiff_t>(*x));
    return ClipKind::Text;
  }
  return std::nullopt;
}

std::optional<ClipKind> clip_kind(const core::Sequence& seq, std::string_view clip_id) {
  if (seq.find_video_clip(clip_id)) return ClipKind::Video;
  if (seq.find_audio_clip(clip_id)) return ClipKind::Audio;
  if (seq.find_text_clip(clip_id)) return ClipKind::Text;
  return std::nullopt;
}

// Only video clips are searched, so the id of another kind gives nullopt, as does an index past
// the last effect. Later effects move down by one, so indexes held by a caller go stale.
std::optional<core::Effect> remove_effect_at(core::Sequence& seq, std::string_view clip_id, std::size_t index) {
  core::VideoClip* clip = seq.find_video_clip(clip_id);
  if (!clip || index >= clip->effects.size()) return std::nullopt;
  core::Effect removed = std::move(clip->effects[index]);
  clip->effects.erase(clip->effects.begin() + static_cast<std::ptrdiff_t>(index));
  return removed;
}

// Three outcomes: nullopt when no video clip has the id, false when that edge had no transition,
// true when one was removed.
std::optional<bool> clear_transition(core::Sequence& seq, std::string_view clip_id, TransitionEdge edge) {
  core::VideoClip* clip = seq.find_video_clip(clip_id);
  if (!clip) return std::nullopt;
  auto& transition = edge == TransitionEdge::Start ? clip->transition_in : clip->transition_out;
  const bool had = transition.has_value();
  transition.reset();
  return had;
}

// Compares start times only, and strictly: with t at 10 and a window of 0.5, a clip starting at
// 10.25 counts and one starting at 10.5 does not. A window of 0 matches nothing.
bool media_placed_near(const core::Sequence& seq, std::string_view media_id, double t, double window) {
  const auto near_t = [&](const auto& c) {
    return c.media_id.value == media_id && std::fabs(c.timeline_start - t) < window;
  };
  return std::any_of(seq.video_clips.begin(), seq.video_clips.end(), near_t) ||
         std::any_of(seq.audio_clips.begin(), seq.audio_clips.end(), near_t);
}

// Places a media item at t, at its full duration, on a free track of each kind it has streams for.
// An item with neither video nor audio adds nothing, and a null waveform leaves the audio clip's
// own as created.
void place_media(core::Sequence& seq, const core::MediaItem& item, double t, const std::vector<float>* waveform) {
  t = std::max(t, 0.0);
  // Builds the audio clip without adding it to the sequence, so that the video branch can set the
  // links on both clips before they are moved into their lists.
  const auto audio_clip = [&] {
    const auto track = free_track(seq, seq.audio_tracks, seq.audio_clips, &core::Sequence::insert_audio_track_at_top);
    auto clip = core::AudioClip::create(item.id, track, t, item.duration);
    if (waveform) clip.waveform = *waveform;
    return clip;
  };

  if (!item.video_streams.empty()) {
    const auto track = free_track(seq, seq.video_tracks, seq.video_clips, &core::Sequence::insert_video_track_at_top);
    auto video = core::VideoClip::create(item.id, track, t, item.duration);
    if (!item.audio_streams.empty()) {
      auto audio = audio_clip();
      video.linked_audio_id = audio.id;
      audio.linked_video_id = video.id;
      seq.audio_clips.push_back(std::move(audio));
    }
    seq.video_clips.push_back(std::move(video));
  } else if (!item.audio_streams.empty()) {
    seq.audio_clips.push_back(audio_clip());
  }
}

}  // namespace clip_ops

namespace track_ops {

bool remove_track(core::Sequence& seq, ToolTrackKind kind, std::uint64_t index, DragRules) {
  return kind == ToolTrackKind::Video ? remove_track_of(seq.video_tracks, index, seq.video_clips, "V")
                                      : remove_track_of(seq.audio_tracks, index, seq.audio_clips, "A");
}

// Flips the same mute flag for video and audio tracks. True means the track exists, not that it is
// now muted.
bool toggle_track(core::Sequence& seq, ToolTrackKind kind, std::uint64_t index) {
  auto& tracks = kind == ToolTrackKind::Video ? seq.video_tracks : seq.audio_tracks;
  if (index >= tracks.size()) return false;
  tracks[index].is_muted = !tracks[index].is_muted;
  return true;
}

}  // namespace track_ops

}  // namespace ve::tools
