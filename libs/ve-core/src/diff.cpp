/*
 * Compares two projects and yields a flat list of changes, and turns a single change into a line
 * of text. Sequences are paired by position; within a pair, clips, tracks, markers and effects are
 * matched by id through temporary indexes that point into the two projects. Every comparison
 * helper appends to the same output vector, so the order of the calls is the order of the entries.
 * The text side is a visitor over the change variant that appends to the caller's string. Neither
 * project is modified, and the entries carry their own copies of ids and texts or plain numbers.
 */
#include "ve/core/diff.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace ve::core::diff {

// ---------------------------------------------------------------- numbers

std::string format_fixed(double value, int decimals) {
  // NaN and the infinities are dealt with before the conversion, so that NaN has one spelling
  // whatever its sign; to_chars would write a lower-case form.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // to_chars is exact and locale-independent; the widest finite double
  // needs 309 digits before the point.
  char buf[400];
  // A minus sign, 309 digits and the point take 311 of the 400 bytes, which leaves 89 for
  // decimals. The callers here ask for at most 2.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "NaN";  // unreachable with this buffer
  return std::string(buf, end);
}

namespace {

// ---------------------------------------------------------------- comparison

constexpr double tolerance = 0.001;

bool differs(double a, double b) {
  return std::abs(a - b) > tolerance;  // false when the difference is NaN
}

// In single precision throughout, as the values are stored.
bool differs(float a, float b) {
  const float d = a - b;
  return std::abs(d) > static_cast<float>(tolerance);
}

// Index from id text to element; a later element with the same id replaces an
// earlier one, so only the later takes part.
template <class T>
class ById {
 public:
  // The keys are views of the elements' id texts and the values are their addresses, so the list
  // must outlive the index and must not be changed while it is in use. For ids A, B, A the map
  // ends with two entries, and A leads to the third element. On such a repeat the key still views
  // the first element's text, which is harmless because both live in the same list.
  explicit ById(const std::vector<T>& list) {
    map_.reserve(list.size());
    for (const T& e : list) map_.insert_or_assign(std::string_view(e.id.value), &e);
  }
  const T* find(const Id& id) const {
    const auto it = map_.find(std::string_view(id.value));
    return it == map_.end() ? nullptr : it->second;
  }
  // True for the element that stands for its id.
  bool stands(const T& e) const { return find(e.id) == &e; }

 private:
  std::unordered_map<std::string_view, const T*> map_;
};

// Calls f(element) for each standing element of `list` whose id `other` lacks,
// in list order.
template <class T, class F>
void each_missing_from(const std::vector<T>& list, const ById<T>& index, const ById<T>& other, F&& f) {
  // The address test in stands() needs references to the list's own elements; iterating over
  // copies would make it fail for every one. It also keeps a repeated id from being reported
  // twice.
  for (const T& e : list)
    if (index.stands(e) && other.find(e.id) == nullptr) f(e);
}

// Calls f(x, y) for each standing element x of `list` whose id `other` has.
template <class T, class F>
void each_matched(const std::vector<T>& list, const ById<T>& index, const ById<T>& other, F&& f) {
  // Both sides resolve repeats in the same way: x is the last element with its id in `list`, y the
  // last one in the other list. The calls follow the order of `list`.
  for (const T& x : list) {
    if (!index.stands(x)) continue;
    if (const T* y = other.find(x.id)) f(x, *y);
  }
}

// Shared by video and audio clips. A change of track, of start or of both gives one ClipMoved
// holding both old and new positions, while a new duration gives its own entry. A clip that is
// shifted and shortened therefore yields two entries, the move first.
template <class Clip>
void moved_and_trimmed(std::vector<Change>& out, const Clip& x, const Clip& y) {
  if (x.track_index != y.track_index || differs(x.timeline_start, y.timeline_start))
    out.push_back(ClipMoved{x.id, x.track_index, y.track_index, x.timeline_start, y.timeline_start});
  if (differs(x.timeline_duration, y.timeline_duration))
    out.push_back(ClipTrimmed{x.id, x.timeline_duration, y.timeline_duration});
}

std::optional<std::string> type_text(const std::optional<Transition>& t) {
  if (!t) return std::nullopt;
  return std::string(display_name(t->transition_type));
}

// Transitions are compared by the display name of their type alone, so two with the same name give
// no entry whatever else they hold. An absent one compares unequal to any present one, which is
// how adding or removing a transition is reported.
void transition_change(std::vector<Change>& out, const Id& clip, std::string_view edge,
                       const std::optional<Transition>& a, const std::optional<Transition>& b) {
  if (!a && !b) return;
  auto old_type = type_text(a);
  auto new_type = type_text(b);
  if (old_type == new_type) return;
  out.push_back(TransitionChanged{clip, std::string(edge), std::move(old_type), std::move(new_type)});
}

// Effects are matched by id, not by type or place in the list: reordering them gives nothing, and
// replacing one by another of the same type under a new id gives an added and a removed entry. An
// effect found on both sides is not compared further.
void effect_changes(std::vector<Change>& out, const Id& clip, const std::vector<Effect>& a,
                    const std::vector<Effect>& b) {
  if (a.empty() && b.empty()) return;
  const ById<Effect> ia(a), ib(b);
  each_missing_from(b, ib, ia, [&](const Effect& e) { out.push_back(EffectAdded{clip, display_name(e.effect_type)}); });
  each_missing_from(a, ia, ib, [&](const Effect& e) {
    out.push_back(EffectRemoved{clip, display_name(e.effect_type)});
  });
}

void compare_video(std::vector<Change>& out, const VideoClip& x, const VideoClip& y) {
  moved_and_trimmed(out, x, y);
  if (differs(x.speed, y.speed)) out.push_back(ClipSpeedChanged{x.id, x.speed, y.speed});

  const struct {
    std::string_view name;
    float Transform::*member;
  } compared[] = {{"scale_x", &Transform::scale_x},       {"scale_y", &Transform::scale_y},
                  {"position_x", &Transform::position_x}, {"position_y", &Transform::position_y},
                  {"rotation", &Transform::rotation},     {"opacity", &Transform::opacity}};
  // The test uses the stored values, not their two-decimal texts. A scale going from 1.0 to 1.003
  // exceeds the tolerance and is recorded, with both texts reading 1.00. The table's order sets
  // the order of the entries.
  for (const auto& [name, member] : compared) {
    const float a = x.transform.*member;
    const float b = y.transform.*member;
    if (differs(a, b)) out.push_back(TransformChanged{x.id, std::string(name), format_fixed(a, 2), format_fixed(b, 2)});
  }

  transition_change(out, x.id, "in", x.transition_in, y.transition_in);
  transition_change(out, x.id, "out", x.transition_out, y.transition_out);
  effect_changes(out, x.id, x.effects, y.effects);
}

void compare_audio(std::vector<Change>& out, const AudioClip& x, const AudioClip& y) {
  moved_and_trimmed(out, x, y);
  if (differs(x.volume, y.volume)) out.push_back(VolumeChanged{x.id, x.volume, y.volume});
  if (differs(x.pan, y.pan)) out.push_back(PanChanged{x.id, x.pan, y.pan});
  // Only the new state is stored, since the old one must be its opposite.
  if (x.is_muted != y.is_muted) out.push_back(MuteChanged{x.id, y.is_muted});
}

// The kind comes from the caller and is copied into the entries. Tracks are matched by id, and a
// track present on both sides yields nothing, even under another name.
void compare_tracks(std::vector<Change>& out, TrackKind kind, const std::vector<Track>& a,
                    const std::vector<Track>& b) {
  const ById<Track> ia(a), ib(b);
  each_missing_from(b, ib, ia, [&](const Track& t) { out.push_back(TrackAdded{kind, t.name}); });
  each_missing_from(a, ia, ib, [&](const Track& t) { out.push_back(TrackRemoved{kind, t.name}); });
}

// For each kind of clip the additions come first, then the removals, then the changes to matched
// clips; tracks and markers follow. Each block's braces end the life of its two indexes, whose
// pointers stay valid because both sequences are const here.
void compare_sequences(std::vector<Change>& out, const Sequence& a, const Sequence& b) {
  {
    const ById<VideoClip> ia(a.video_clips), ib(b.video_clips);
    each_missing_from(b.video_clips, ib, ia, [&](const VideoClip& c) {
      out.push_back(VideoClipAdded{c.id, c.track_index, c.timeline_start, c.timeline_duration});
    });
    each_missing_from(a.video_clips, ia, ib, [&](const VideoClip& c) {
      out.push_back(VideoClipRemoved{c.id, c.track_index, c.timeline_start});
    });
    each_matched(a.video_clips, ia, ib, [&](const VideoClip& x, const VideoClip& y) { compare_video(out, x, y); });
  }
  {
    const ById<AudioClip> ia(a.audio_clips), ib(b.audio_clips);
    each_missing_from(b.audio_clips, ib, ia, [&](const AudioClip& c) {
      out.push_back(AudioClipAdded{c.id, c.track_index, c.timeline_start, c.timeline_duration});
    });
    each_missing_from(a.audio_clips, ia, ib, [&](const AudioClip& c) {
      out.push_back(AudioClipRemoved{c.id, c.track_index, c.timeline_start});
    });
    each_matched(a.audio_clips, ia, ib, [&](const AudioClip& x, const AudioClip& y) { compare_audio(out, x, y); });
  }
  {
    const ById<TextClip> ia(a.text_clips), ib(b.text_clips);
    each_missing_from(b.text_clips, ib, ia, [&](const TextClip& c) {
      out.push_back(TextClipAdded{c.id, c.track_index, c.timeline_start});
    });
    each_missing_from(a.text_clips, ia, ib, [&](const TextClip& c) {
      out.push_back(TextClipRemoved{c.id, c.track_index, c.timeline_start});
    });
    // Text is compared byte for byte in full; shortening happens only when the entry is printed.
    each_matched(a.text_clips, ia, ib, [&](const TextClip& x, const TextClip& y) {
      if (x.text != y.text) out.push_back(TextChanged{x.id, x.text, y.text});
    });
  }
  compare_tracks(out, TrackKind::Video, a.video_tracks, b.video_tracks);
  compare_tracks(out, TrackKind::Audio, a.audio_tracks, b.audio_tracks);
  {
    const ById<Marker> ia(a.markers), ib(b.markers);
    each_missing_from(b.markers, ib, ia, [&](const Marker& m) { out.push_back(MarkerAdded{m.time, m.name}); });
    each_missing_from(a.markers, ia, ib, [&](const Marker& m) { out.push_back(MarkerRemoved{m.time, m.name}); });
  }
}

// ---------------------------------------------------------------- text form

constexpr std::string_view arrow = "\u2192";

// At most 20 bytes, cut back to the start of a character rather than through
// it, then "...".
std::string shortened(std::string_view text) {
  constexpr std::size_t limit = 20;
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // text[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte (10xxxxxx), the
  // cut is inside a character and moves back; three steps suffice, as a character has at most four
  // bytes. With 19 ASCII letters followed by a two-byte character and more text, byte 20 is that
  // character's second byte, so the cut moves to 19. The index is in range because the text is
  // longer than 20 bytes.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back) --cut;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

// One overload for each kind of change and no catch-all, so std::visit will not compile for a kind
// that no overload accepts. Lines start with "+" for additions, "-" for removals and "~" for
// changes, and carry no line break.
struct TextForm {
  std::string& out;

  void operator()(const VideoClipAdded& c) const {
    out += fmt::format("+ Added video clip on V{} at {}s ({}s)", track_number(c.track_index),
                       format_fixed(c.timeline_start, 1), format_fixed(c.timeline_duration, 1));
  }
  void operator()(const VideoClipRemoved& c) const {
    out += fmt::format("- Removed video clip from V{} at {}s", track_number(c.track_index),
                       format_fixed(c.timeline_start, 1));
  }
  void operator()(const AudioClipAdded& c) const {
    out += fmt::format("+ Added audio clip on A{} at {}s ({}s)", track_number(c.track_index),
                       format_fixed(c.timeline_start, 1), format_fixed(c.timeline_duration, 1));
  }
  void operator()(const AudioClipRemoved& c) const {
    out += fmt::format("- Removed audio clip from A{} at {}s", track_number(c.track_index),
                       format_fixed(c.timeline_start, 1));
  }
  void operator()(const TextClipAdded& c) const {
    out +=
        fmt::format("+ Added text clip on V{} at {}s", track_number(c.track_index), format_fixed(c.timeline_start, 1));
  }
  void operator()(const TextClipRemoved& c) const {
    out += fmt::format("- Removed text clip from V{} at {}s", track_number(c.track_index),
                       format_fixed(c.timeline_start, 1));
  }
  void operator()(const ClipMoved& c) const {
    out += fmt::format("~ Moved clip: track {} @ {}s {} track {} @ {}s", track_number(c.old_track_index),
                       format_fixed(c.old_timeline_start, 1), arrow, track_number(c.new_track_index),
                       format_fixed(c.new_timeline_start, 1));
  }
  void operator()(const ClipTrimmed& c) const {
    out += fmt::format("~ Trimmed clip: {}s {} {}s", format_fixed(c.old_duration, 1), arrow,
                       format_fixed(c.new_duration, 1));
  }
  void operator()(const ClipSpeedChanged& c) const {
    out +=
        fmt::format("~ Speed changed: {}x {} {}x", format_fixed(c.old_speed, 2), arrow, format_fixed(c.new_speed, 2));
  }
  void operator()(const TransformChanged& c) const {
    out += fmt::format("~ Transform {}: {} {} {}", c.property, c.old_value, arrow, c.new_value);
  }
  void operator()(const VolumeChanged& c) const {
    // Volumes are stored as factors and shown as whole percentages: 0.5 prints as 50%.
    const float old_percent = c.old_volume * 100.0f;
    const float new_percent = c.new_volume * 100.0f;
    out += fmt::format("~ Volume: {}% {} {}%", format_fixed(old_percent, 0), arrow, format_fixed(new_percent, 0));
  }
  void operator()(const PanChanged& c) const {
    out += fmt::format("~ Pan: {} {} {}", format_fixed(c.old_pan, 1), arrow, format_fixed(c.new_pan, 1));
  }
  void operator()(const MuteChanged& c) const { out += c.is_muted ? "~ Muted" : "~ Unmuted"; }
  void operator()(const TransitionChanged& c) const {
    // A missing type stands for no transition on that side, so a newly set one reads "none" before
    // the arrow.
    out += fmt::format("~ Transition {}: {} {} {}", c.edge, c.old_type.value_or("none"), arrow,
                       c.new_type.value_or("none"));
  }
  void operator()(const EffectAdded& c) const { out += fmt::format("+ Added effect: {}", c.effect_type); }
  void operator()(const EffectRemoved& c) const { out += fmt::format("- Removed effect: {}", c.effect_type); }
  void operator()(const TrackAdded& c) const {
    out += fmt::format("+ Added {} track: {}", display_name(c.kind), c.name);
  }
  void operator()(const TrackRemoved& c) const {
    out += fmt::format("- Removed {} track: {}", display_name(c.kind), c.name);
  }
  void operator()(const MarkerAdded& c) const {
    out += fmt::format("+ Added marker \"{}\" at {}s", c.name, format_fixed(c.time, 1));
  }
  void operator()(const MarkerRemoved& c) const {
    out += fmt::format("- Removed marker \"{}\" at {}s", c.name, format_fixed(c.time, 1));
  }
  void operator()(const MediaAdded& c) const { out += fmt::format("+ Added media: {}", c.name); }
  void operator()(const MediaRemoved& c) const { out += fmt::format("- Removed media: {}", c.name); }
  void operator()(const TextChanged& c) const {
    out += fmt::format("~ Text: \"{}\" {} \"{}\"", shortened(c.old_text), arrow, shortened(c.new_text));
  }
};

}  // namespace

std::vector<Change> diff(const Project& old_project, const Project& new_project) {
  std::vector<Change> out;
  const auto& a = old_project.sequences;
  const auto& b = new_project.sequences;
  // Pairing is by index, not by sequence id: with two old and three new sequences, 0 and 1 are
  // compared and the clips of 2 are listed as added. Swapping two sequences thus compares each
  // with the other's former content. In the last branch b[i] must exist, as i is below the larger
  // size and not below a.size().
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size() && i < b.size()) {
      compare_sequences(out, a[i], b[i]);
    } else if (i < a.size()) {
      for (const auto& c : a[i].video_clips) out.push_back(VideoClipRemoved{c.id, c.track_index, c.timeline_start});
      for (const auto& c : a[i].audio_clips) out.push_back(AudioClipRemoved{c.id, c.track_index, c.timeline_start});
    } else {
      for (const auto& c : b[i].video_clips)
        out.push_back(VideoClipAdded{c.id, c.track_index, c.timeline_start, c.timeline_duration});
      for (const auto& c : b[i].audio_clips)
        out.push_back(AudioClipAdded{c.id, c.track_index, c.timeline_start, c.timeline_duration});
    }
  }
  // Media items are matched by their pool key, and an item whose key is in both pools gives no
  // entry. Additions precede removals, each in the pool's own iteration order.
  for (const auto& [key, item] : new_project.media_pool)
    if (!old_project.media_pool.contains(key)) out.push_back(MediaAdded{item.name});
  for (const auto& [key, item] : old_project.media_pool)
    if (!new_project.media_pool.contains(key)) out.push_back(MediaRemoved{item.name});
  return out;
}

// Appends after whatever `out` already holds and adds no separator, so a caller joining several
// changes must supply its own.
void append_text(std::string& out, const Change& change) { std::visit(TextForm{out}, change); }

std::string to_string(const Change& change) {
  std::string out;
  append_text(out, change);
  return out;
}

// The pointer refers into `change` and is valid only as long as that object lives and keeps the
// same alternative. Kinds without a clip_id member give null, which callers must check for.
const Id* clip_id(const Change& change) noexcept {
  return std::visit(
      [](const auto& c) -> const Id* {
        // Decided at compile time for each alternative, so a new kind of change with a clip_id
        // member is picked up without an edit here.
        if constexpr (requires { c.clip_id; })
          return &c.clip_id;
        else
          return nullptr;
      },
      change);
}

}  // namespace ve::core::diff
