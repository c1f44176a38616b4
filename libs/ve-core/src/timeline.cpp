/*
 * Builds and edits the parts of a timeline: effects, transitions, keyframes, clips, tracks,
 * markers and sequences. The `create` functions give each new object a fresh id and its starting
 * values. Clips refer to their track by position in the track list, so the edits that insert a
 * track must renumber clips and tracks together. Groups list the ids of their clips while video
 * and audio clips point back through `group_id`, and removing a group has to undo both sides. The
 * finders return pointers into the sequence's vectors, which hold only until those vectors change.
 */
#include "ve/core/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "ve/base/utf8.hpp"

namespace ve::core {

namespace timeline {
std::string default_selection() { return "largest"; }
}  // namespace timeline

// ---------------------------------------------------------------- effects

std::string_view json_name(const EffectType& type) noexcept { return effect_type_json_names[type.index()]; }

namespace {

// Debug-text form of a name inside double quotes: quote and backslash are
// escaped, control characters written as escapes.
void append_debug_quoted(std::string& out, std::string_view raw) {
  // Broken UTF-8 is repaired first, so the loop works on whole code points.
  const std::string text = ve::base::utf8::from_lossy(raw);
  out.push_back('"');
  for (const char32_t cp : ve::base::utf8::to_u32(text)) {
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          ve::base::utf8::append_code_point(out, cp);
    }
  }
  out.push_back('"');
}

// Turns a run-time index into a variant alternative, which must be chosen at compile time: the
// fold compares `index` with each `I` and emplaces the one that matches. An index outside the
// sequence leaves the result empty.
template <std::size_t... I>
std::optional<EffectType> plain_at(std::size_t index, std::index_sequence<I...>) {
  std::optional<EffectType> result;
  ((index == I ? (result.emplace(std::in_place_index<I>), 0) : 0), ...);
  return result;
}

}  // namespace

std::string display_name(const EffectType& type) {
  if (const auto* custom = std::get_if<effect::Custom>(&type)) {
    std::string out = "Custom(";
    append_debug_quoted(out, custom->name);
    out.push_back(')');
    return out;
  }
  return std::string(effect_type_names[type.index()]);
}

// Stops short of the custom effect, which needs a name that an index can't supply; that index and
// all above it give nullopt.
std::optional<EffectType> plain_effect_type(std::size_t index) {
  return plain_at(index, std::make_index_sequence<custom_effect_index>{});
}

// Matches the JSON names exactly, not the display names. The custom effect's entry is never
// compared.
std::optional<EffectType> plain_effect_type(std::string_view name) {
  for (std::size_t i = 0; i < custom_effect_index; ++i)
    if (effect_type_json_names[i] == name) return plain_effect_type(i);
  return std::nullopt;
}

Effect Effect::create(EffectType effect_type) {
  Effect e;
  e.id = Id::create();
  e.effect_type = std::move(effect_type);
  e.enabled = true;
  return e;
}

// ---------------------------------------------------------------- transitions and keyframes

std::string Transition::ffmpeg_xfade_params() const {
  // Joins the stem and the JSON name of the direction, so changing those JSON names would also
  // change the ffmpeg transition asked for.
  const auto directed = [this](std::string_view stem) { return std::string(stem) + std::string(json_name(direction)); };
  switch (transition_type) {
    case TransitionType::CrossDissolve:
    case TransitionType::Fade: return "fade";
    case TransitionType::Wipe: return directed("wipe");
    case TransitionType::Slide: return directed("slide");
    case TransitionType::Push: return directed("push");
    case TransitionType::Zoom: return "zoomin";
    case TransitionType::Iris: return "circleopen";
  }
  // Reached only by a value that no case above handles.
  return "fade";
}

// Replaces the keyframes close to the new time and keeps the list in time order, provided it was
// in order before. Returns false, with the track unchanged, when the time is refused.
bool KeyframeTrack::add_keyframe(Keyframe keyframe) {
  // A NaN time would match (and so remove) every keyframe; an infinite one
  // cannot be stored. Neither is an edit anyone meant.
  if (!std::isfinite(keyframe.time)) return false;
  // Adding at 1.0 removes a keyframe at 1.0005 but keeps one at 1.002. The test is written as a
  // negated "greater than" so that a stored keyframe with a NaN time, for which every comparison
  // is false, is removed too.
  std::erase_if(keyframes, [&](const Keyframe& k) { return !(std::abs(k.time - keyframe.time) > 0.001); });
  // The new keyframe goes before the first later one, or at the end when there is none.
  const auto at =
      std::find_if(keyframes.begin(), keyframes.end(), [&](const Keyframe& k) { return k.time > keyframe.time; });
  keyframes.insert(at, keyframe);
  return true;
}

// ---------------------------------------------------------------- clips

VideoClip VideoClip::create(Id media_id, std::uint64_t track_index, double timeline_start, double timeline_duration) {
  // The source range starts at 0 and is as long as the clip on the timeline, which agrees with a
  // speed of 1.
  VideoClip c;
  c.id = Id::create();
  c.media_id = std::move(media_id);
  c.track_index = track_index;
  c.timeline_start = timeline_start;
  c.timeline_duration = timeline_duration;
  c.source_in = 0.0;
  c.source_out = timeline_duration;
  c.speed = 1.0;
  c.source_duration = timeline_duration;
  return c;
}

AudioClip AudioClip::create(Id media_id, std::uint64_t track_index, double timeline_start, double timeline_duration) {
  AudioClip c;
  c.id = Id::create();
  c.media_id = std::move(media_id);
  c.track_index = track_index;
  c.timeline_start = timeline_start;
  c.timeline_duration = timeline_duration;
  c.source_in = 0.0;
  c.source_out = timeline_duration;
  c.volume = 1.0f;
  c.pan = 0.0f;
  c.is_muted = false;
  c.source_duration = timeline_duration;
  c.fade_in = 0.0;
  c.fade_out = 0.0;
  return c;
}

TextClip TextClip::create(std::uint64_t track_index, std::string text, double timeline_start,
                          double timeline_duration) {
  // Text has no media behind it, so no media id or source range is set.
  TextClip c;
  c.id = Id::create();
  c.track_index = track_index;
  c.timeline_start = timeline_start;
  c.timeline_duration = timeline_duration;
  c.text = std::move(text);
  c.font = "Arial";
  c.font_size = 48.0f;
  c.color = "#FFFFFF";
  c.align = TextAlign::Center;
  c.vertical_align = VerticalAlign::Middle;
  c.position_x = 0.0f;
  c.position_y = 0.0f;
  c.opacity = 1.0f;
  c.stroke_width = 0.0f;
  return c;
}

ClipGroup ClipGroup::create(std::string name) {
  ClipGroup g;
  g.id = Id::create();
  g.name = std::move(name);
  return g;
}

Marker Marker::create(std::string name, double time) {
  Marker m;
  m.id = Id::create();
  m.time = time;
  m.name = std::move(name);
  m.color = MarkerColor::Blue;
  return m;
}

// ---------------------------------------------------------------- media

std::string media_name_from_path(const std::filesystem::path& path) {
  // Finds the last real component of the path: "/a/b/" gives "b" and "a/." gives "a". A path that
  // ends in "..", or holds nothing but "." or slashes, has no name and gives an empty string.
  const std::string_view bytes = path.native();
  const bool absolute = !bytes.empty() && bytes.front() == '/';
  std::string_view last;
  bool any = false;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Without a further slash `find` returns npos; the `min` turns that into the end of the text,
    // and the step past it then ends the loop.
    const std::size_t end = std::min(bytes.find('/', pos), bytes.size());
    const std::string_view part = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    // "." counts only as the very first component of a relative path.
    if (part == "." && (absolute || kept > 0)) continue;
    last = part;
    any = true;
    ++kept;
  }
  if (!any || last == "." || last == "..") return {};
  return ve::base::utf8::from_lossy(last);
}

MediaItem MediaItem::create(std::filesystem::path path) {
  MediaItem m;
  m.id = Id::create();
  // The name must be taken before `path` is moved away.
  m.name = media_name_from_path(path);
  m.path = std::move(path);
  m.duration = 0.0;
  return m;
}

// ---------------------------------------------------------------- tracks

std::string track_number(std::uint64_t track_index) {
  // Numbers shown to the user start at 1, so index 0 gives "1". For the largest index the addition
  // would wrap to 0, so its result is spelled out.
  if (track_index == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
  return std::to_string(track_index + 1);
}

Track Track::video(std::uint64_t index) {
  Track t;
  t.id = Id::create();
  t.kind = TrackKind::Video;
  t.name = "V" + track_number(index);
  t.height = 80.0f;
  return t;
}

Track Track::audio(std::uint64_t index) {
  Track t;
  t.id = Id::create();
  t.kind = TrackKind::Audio;
  t.name = "A" + track_number(index);
  t.height = 50.0f;
  return t;
}

// ---------------------------------------------------------------- sequences

Sequence Sequence::create(std::string name) {
  // A new sequence starts with one video track, V1, and one audio track, A1.
  Sequence s;
  s.id = Id::create();
  s.name = std::move(name);
  s.frame_rate = 24.0;
  s.resolution = {1920, 1080};
  s.video_tracks.push_back(Track::video(0));
  s.audio_tracks.push_back(Track::audio(0));
  return s;
}

namespace {

template <class T>
void remove_by_id(std::vector<T>& list, const Id& id) {
  std::erase_if(list, [&](const T& e) { return e.id == id; });
}

// Clears the group reference of the first clip with each listed id. Ids that no longer have a clip
// are skipped.
template <class Clip>
void release_listed(std::vector<Clip>& clips, const std::vector<Id>& ids) {
  for (const Id& id : ids) {
    const auto it = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id == id; });
    if (it != clips.end()) it->group_id.reset();
  }
}

// Every existing track moves down one place, so each clip's index goes up by one to stay on its
// track; the largest index stays put rather than wrap to 0. All tracks are then renamed by
// position: old V1 becomes V2, and any other name is overwritten.
template <class Clip>
void insert_track_at_top(std::vector<Track>& tracks, std::vector<Clip>& clips, Track top, char letter) {
  for (Clip& c : clips)
    if (c.track_index != std::numeric_limits<std::uint64_t>::max()) ++c.track_index;
  tracks.insert(tracks.begin(), std::move(top));
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].name = letter + track_number(i);
}

}  // namespace

void Sequence::remove_group(const Id& group_id) {
  // The clips are released first because the lists of their ids are lost with the group. An
  // unknown id changes nothing.
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const ClipGroup& g) { return g.id == group_id; });
  if (it != groups.end()) {
    // Text clips carry no group reference, so text_clip_ids release nothing.
    release_listed(video_clips, it->video_clip_ids);
    release_listed(audio_clips, it->audio_clip_ids);
  }
  remove_by_id(groups, group_id);
}

void Sequence::remove_marker(const Id& marker_id) { remove_by_id(markers, marker_id); }
void Sequence::remove_text_clip(const Id& clip_id) { remove_by_id(text_clips, clip_id); }
void Sequence::remove_audio_clip(const Id& clip_id) { remove_by_id(audio_clips, clip_id); }
void Sequence::remove_video_clip(const Id& clip_id) { remove_by_id(video_clips, clip_id); }

void Sequence::insert_video_track_at_top() { insert_track_at_top(video_tracks, video_clips, Track::video(0), 'V'); }

void Sequence::insert_audio_track_at_top() { insert_track_at_top(audio_tracks, audio_clips, Track::audio(0), 'A'); }

// The latest end of any clip, not the sum of lengths: a clip at 2 lasting 3 and a text at 4
// lasting 4 give 8. An empty sequence gives 0.
double Sequence::duration() const {
  double end = 0.0;
  const auto take = [&](double start, double length) {
    const double e = start + length;
    if (e > end) end = e;  // false for NaN
  };
  for (const auto& c : video_clips) take(c.timeline_start, c.timeline_duration);
  for (const auto& c : audio_clips) take(c.timeline_start, c.timeline_duration);
  for (const auto& c : text_clips) take(c.timeline_start, c.timeline_duration);
  return end;
}

std::vector<const VideoClip*> Sequence::video_clips_at(double time) const {
  std::vector<const VideoClip*> seen;
  for (const VideoClip& c : video_clips) {
    // The start is included and the end is not, so of two clips meeting at 5, only the second is
    // seen at 5.
    if (!(c.timeline_start <= time && time < c.timeline_start + c.timeline_duration)) continue;
    // A muted video track is hidden; an index past the last track is no track to hide.
    if (c.track_index < video_tracks.size() && video_tracks[c.track_index].is_muted) continue;
    seen.push_back(&c);
  }
  // Sorted by track index, lowest first. The stable sort keeps clips of the same track in their
  // stored order.
  std::stable_sort(seen.begin(), seen.end(),
                   [](const VideoClip* a, const VideoClip* b) { return a->track_index < b->track_index; });
  return seen;
}

namespace {
template <class Clip>
Clip* first_with_id(std::vector<Clip>& clips, std::string_view clip_id) {
  const auto it = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id.value == clip_id; });
  return it == clips.end() ? nullptr : &*it;
}
}  // namespace

const VideoClip* Sequence::find_video_clip(std::string_view clip_id) const {
  // The cast lets one template serve both overloads; the search changes nothing, and the result is
  // const again on return.
  return first_with_id(const_cast<std::vector<VideoClip>&>(video_clips), clip_id);
}
VideoClip* Sequence::find_video_clip(std::string_view clip_id) { return first_with_id(video_clips, clip_id); }
const AudioClip* Sequence::find_audio_clip(std::string_view clip_id) const {
  return first_with_id(const_cast<std::vector<AudioClip>&>(audio_clips), clip_id);
}
AudioClip* Sequence::find_audio_clip(std::string_view clip_id) { return first_with_id(audio_clips, clip_id); }
const TextClip* Sequence::find_text_clip(std::string_view clip_id) const {
  return first_with_id(const_cast<std::vector<TextClip>&>(text_clips), clip_id);
}
TextClip* Sequence::find_text_clip(std::string_view clip_id) { return first_with_id(text_clips, clip_id); }

}  // namespace ve::core
