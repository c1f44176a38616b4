// Random tool calls on random projects. After every call the project must
// hold only finite numbers, every video and audio clip must sit on a track of
// its kind, the project's JSON form must read back equal, and a call refused
// for a non-finite result or an unreachable track must have changed nothing.
//
// Duplicate and paste targets are drawn from existing tracks: those two tools
// may put a clip on any index without opening a track, which the invariant
// would otherwise have to follow through every later edit.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <cmath>
#include <limits>
#include <random>

#include "ve/base/log.hpp"
#include "ve/core/finite.hpp"
#include "ve/core/json.hpp"
#include "ve/core/project.hpp"
#include "ve/tools/executor.hpp"

namespace ve::tools {
namespace {

// Drives the tool executor with random calls and checks the project after each one. Gen supplies
// all random values from one seed, random_project builds a start state, pool_of lists the ids and
// track counts a call may name, and CallGen turns them into a Tool. The test loop copies the
// project, runs the call, compares the refusals that must change nothing with that copy, and then
// tests the invariants and the JSON round trip. This constant must match the executor's message
// word for word, because the loop recognises a refusal by its text.
constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

// Source of all randomness in a round. Every draw advances the same engine, so adding or removing
// one changes everything generated after it for that seed.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Gives 0 .. n - 1, and 0 for n == 0, where n - 1 would wrap round to the largest 64-bit value.
  std::uint64_t below(std::uint64_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // Needs a non-empty list: for an empty one below() gives 0 and the index is out of range.
    // pool_of puts a made-up id into each list for that reason too.
    return v[below(v.size())];
  }

  // Mostly ordinary times, now and then a value at or past the edge.
  double time() {
    if (chance(0.04)) {
      static const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   1e308,
                                   -1e308,
                                   -0.0,
                                   1e-300,
                                   std::numeric_limits<double>::max()};
      // Mixes values that are already non-finite with finite ones that only overflow in later
      // arithmetic, such as 1e308 added to itself.
      return odd[below(std::size(odd))];
    }
    // Rounds to quarter seconds, for example 7.3 to 29.2, 29 and then 7.25. Quarters are exact in
    // binary and few in number, so random edges often meet exactly.
    return std::round(uniform(-5.0, 40.0) * 4.0) / 4.0;
  }
  // Eighths between -3 and 3 for deltas and lengths, negative and zero included. The rare fall
  // back to time() lets the odd values reach these parameters as well.
  double small() { return chance(0.03) ? time() : std::round(uniform(-3.0, 3.0) * 8.0) / 8.0; }

  // The standard fixes this engine's output but not that of the distributions, so a seed repeats a
  // run only with the same standard library.
  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------- random projects

core::Project random_project(Gen& g) {
  core::Project p = core::Project::create("Property");
  std::vector<core::Id> media;
  for (int i = 0; i < 2; ++i) {
    core::MediaItem m = core::MediaItem::create("/media/take" + std::to_string(i) + ".mov");
    // One item of 5 s and one of 15 s. Clip source ranges are drawn without regard to this and may
    // run past the shorter one.
    m.duration = 5.0 + 10.0 * i;
    media.push_back(p.add_media(m));
  }
  if (g.chance(0.3)) p.sequences.push_back(core::Sequence::create("Second"));
  for (core::Sequence& s : p.sequences) {
    // Counts from 1 because a new sequence already has its first track. n is 1 to 3, so each kind
    // ends up with one to three tracks.
    for (std::size_t i = 1, n = 1 + g.below(3); i < n; ++i) s.video_tracks.push_back(core::Track::video(i));
    for (std::size_t i = 1, n = 1 + g.below(3); i < n; ++i) s.audio_tracks.push_back(core::Track::audio(i));
    const auto clip_times = [&](auto& c) {
      c.source_in = std::round(g.uniform(0.0, 3.0) * 4.0) / 4.0;
      // Makes the source range as long as the timeline span. The video speed is drawn afterwards
      // and does not widen it, so a clip at speed 2.0 starts with a range that does not match its
      // speed.
      c.source_out = c.source_in + c.timeline_duration;
    };
    for (std::size_t i = 0, n = g.below(7); i < n; ++i) {
      // Starts are whole seconds and lengths run from 0.5 to 7.5, so clips of one track may
      // overlap. The track index stays below the track count, as the invariant asks from the
      // start.
      core::VideoClip c = core::VideoClip::create(g.pick(media), g.below(s.video_tracks.size()),
                                                  std::round(g.uniform(0.0, 30.0)), 0.5 + g.below(8));
      clip_times(c);
      // 1.0 is listed twice to make normal speed the likeliest, two draws in five. -1.0 gives a
      // clip that plays backwards.
      c.speed = g.pick(std::vector<double>{1.0, 1.0, 2.0, 0.5, -1.0});
      // Effects, keyframes and transitions appear on about a third of the clips each, so that
      // edits and the JSON comparison meet more than bare clips.
      if (g.chance(0.3)) c.effects.push_back(core::Effect::create(core::effect::Blur{}));
      if (g.chance(0.3)) c.keyframes.push_back({core::KeyframeProperty::Opacity, {{0.5, 0.5, {}}}});
      if (g.chance(0.3)) c.transition_out = core::Transition{core::TransitionType::Wipe, 0.5, {}, {}};
      s.video_clips.push_back(c);
    }
    for (std::size_t i = 0, n = g.below(7); i < n; ++i) {
      core::AudioClip c = core::AudioClip::create(g.pick(media), g.below(s.audio_tracks.size()),
                                                  std::round(g.uniform(0.0, 30.0)), 0.5 + g.below(8));
      clip_times(c);
      if (g.chance(0.5)) c.waveform = {0.1f, 0.6f, 0.3f, 0.8f};
      if (g.chance(0.3)) c.fade_in = 0.25;
      s.audio_clips.push_back(c);
    }
    // Links between the first clips of each kind.
    for (std::size_t i = 0; i < std::min(s.video_clips.size(), s.audio_clips.size()); ++i)
      if (g.chance(0.5)) {
        // Sets both directions of the link. Pairs are matched by list position alone, so linked
        // clips may differ in start, length and track.
        s.video_clips[i].linked_audio_id = s.audio_clips[i].id;
        s.audio_clips[i].linked_video_id = s.video_clips[i].id;
      }
    for (std::size_t i = 0, n = g.below(3); i < n; ++i)
      s.text_clips.push_back(core::TextClip::create(g.below(4), "T", std::round(g.uniform(0.0, 30.0)), 2.0));
    for (std::size_t i = 0, n = g.below(3); i < n; ++i)
      s.markers.push_back(core::Marker::create("M", std::round(g.uniform(0.0, 30.0))));
  }
  // An index one past the list means no active sequence, so a few projects exercise the tools'
  // refusals for that state.
  if (g.chance(0.05)) p.active_sequence_index = p.sequences.size();
  return p;
}

// ---------------------------------------------------------------- random calls

struct Pool {
  // Ids come from the active sequence only, and each list ends with one that matches nothing.
  std::vector<core::Id> video;
  std::vector<core::Id> audio;
  std::vector<core::Id> text;
  std::vector<core::Id> markers;
  std::vector<core::Id> groups;
  std::vector<core::Id> media;
  // Stays 0 when there is no active sequence, so code that draws an index from these counts has to
  // cope with zero.
  std::uint64_t video_tracks{};
  std::uint64_t audio_tracks{};
};

// Reads the ids afresh from the project. The loop calls it before each step because tools create
// and delete clips, tracks, markers and groups.
Pool pool_of(const core::Project& p) {
  Pool pool;
  for (const auto& [id, m] : p.media_pool) pool.media.push_back(m.id);
  pool.media.push_back(core::Id("no-such-media"));
  if (const core::Sequence* s = active_sequence(p)) {
    for (const auto& c : s->video_clips) pool.video.push_back(c.id);
    for (const auto& c : s->audio_clips) pool.audio.push_back(c.id);
    for (const auto& c : s->text_clips) pool.text.push_back(c.id);
    for (const auto& m : s->markers) pool.markers.push_back(m.id);
    for (const auto& g : s->groups) pool.groups.push_back(g.id);
    pool.video_tracks = s->video_tracks.size();
    pool.audio_tracks = s->audio_tracks.size();
  }
  // Gives calls an unknown id to fail on and keeps every list non-empty for pick(). The media list
  // is left out here because it got its own made-up id above.
  for (auto* list : {&pool.video, &pool.audio, &pool.text, &pool.markers, &pool.groups})
    list->push_back(core::Id("missing"));
  return pool;
}

// Builds one random Tool from the ids in a Pool. It holds references to both the generator and the
// pool, so they must outlive it.
class CallGen {
 public:
  CallGen(Gen& g, const Pool& pool) : g(g), pool(pool) {}

  Tool next() {
    for (;;) {
      // Each variant is equally likely; an export is thrown away and drawn again, so the others
      // share its chance evenly.
      const std::size_t i = g.below(Tool::variant_count);
      // Exports run ffmpeg; their dispatch is covered elsewhere.
      if (i == Tool::index_of<ExportVideoParams> || i == Tool::index_of<ExportAudioParams> ||
          i == Tool::index_of<ExportFrameParams>)
        continue;
      return make(i);
    }
  }

 private:
  Gen& g;
  const Pool& pool;

  ClipType type() { return g.chance(0.5) ? ClipType::Video : ClipType::Audio; }
  ToolTrackKind kind() { return g.chance(0.5) ? ToolTrackKind::Video : ToolTrackKind::Audio; }
  TransitionEdge edge() { return g.chance(0.5) ? TransitionEdge::Start : TransitionEdge::End; }
  // Draws the id from the pool of the given kind, so type and id agree. Only the made-up id makes
  // the lookup fail.
  core::Id clip(ClipType t) { return g.pick(t == ClipType::Video ? pool.video : pool.audio); }
  std::uint64_t tracks(ClipType t) const { return t == ClipType::Video ? pool.video_tracks : pool.audio_tracks; }
  // An index a tool may open: mostly near the end, sometimes far off.
  std::uint64_t reach(ClipType t) {
    // The largest 64-bit value is among these because adding 1 to it wraps to 0, which would
    // defeat a careless bounds check.
    if (g.chance(0.05))
      return g.pick(std::vector<std::uint64_t>{98, 99, 1000, std::numeric_limits<std::uint64_t>::max()});
    // With two tracks this gives 0 to 4: two that exist and three that the tool would have to
    // open.
    return g.below(tracks(t) + 3);
  }
  std::uint64_t existing(ClipType t) { return g.below(std::max<std::uint64_t>(tracks(t), 1)); }
  std::optional<std::vector<std::uint64_t>> track_list() {
    if (g.chance(0.5)) return std::nullopt;
    return std::vector<std::uint64_t>{g.below(3)};
  }
  template <class E>
  E any() {
    // The dereference relies on below() staying under enum_count, so the index always names an
    // enumerator.
    return *core::enum_from_index<E>(g.below(core::enum_count<E>));
  }
  template <class T>
  std::optional<T> maybe(T v) {
    // The argument is evaluated before the coin is tossed, so its random draws are used up even
    // when the result is nullopt.
    return g.chance(0.5) ? std::optional<T>(v) : std::nullopt;
  }
  // Two lists of equal length, 0 to 3 entries, where each id is drawn from the pool of the type
  // beside it. Empty lists and repeated clips are both possible.
  std::pair<std::vector<core::Id>, std::vector<ClipType>> pairs() {
    std::vector<core::Id> ids;
    std::vector<ClipType> types;
    for (std::size_t i = 0, n = g.below(4); i < n; ++i) {
      types.push_back(type());
      ids.push_back(clip(types.back()));
    }
    return {ids, types};
  }

  Tool make(std::size_t i) {
    const ClipType t = type();
    // Drawn apart from the kind() that AddTrack passes, so its insert position may be based on the
    // track count of the other kind.
    const ClipType track_type = g.chance(0.5) ? ClipType::Video : ClipType::Audio;
    switch (i) {
      case Tool::index_of<AddClipParams>:
        return AddClipParams{g.pick(pool.media), reach(t), g.time(), t, maybe(g.small() + 1.0), maybe(g.time())};
      case Tool::index_of<InsertClipParams>:
        return InsertClipParams{g.pick(pool.media),     reach(t),     g.time(), t, maybe(0.0),
                                maybe(g.small() + 2.0), g.chance(0.5)};
      case Tool::index_of<DeleteClipParams>: return DeleteClipParams{clip(t), t, g.chance(0.5)};
      case Tool::index_of<SelectClipsParams>: return SelectClipsParams{{clip(t)}};
      case Tool::index_of<DuplicateClipParams>:
        return DuplicateClipParams{clip(t), t, maybe(existing(t)), maybe(g.time())};
      case Tool::index_of<TrimClipParams>: return TrimClipParams{clip(t), t, maybe(g.small()), maybe(g.time())};
      case Tool::index_of<RippleTrimParams>: return RippleTrimParams{clip(t), t, edge(), g.small()};
      case Tool::index_of<SplitClipParams>: return SplitClipParams{clip(t), t, g.time()};
      case Tool::index_of<RazorAllParams>: return RazorAllParams{g.time()};
      case Tool::index_of<RippleDeleteParams>:
        // Both times are drawn independently, so the range can be empty or run backwards.
        return RippleDeleteParams{g.time(), g.time(), track_list(), maybe(kind())};
      case Tool::index_of<ApplyKeepSpansParams>:
        // The two spans may overlap, be out of order or end before they start.
        return ApplyKeepSpansParams{{{g.time(), g.time()}, {g.time(), g.time()}}};
      case Tool::index_of<MoveClipParams>:
        return MoveClipParams{clip(t), t, maybe(g.time()), maybe(reach(t)), g.chance(0.5)};
      case Tool::index_of<NudgeClipParams>: return NudgeClipParams{clip(t), t, g.small(), g.chance(0.3)};
      case Tool::index_of<CreateGapParams>: return CreateGapParams{g.time(), g.small(), track_list(), maybe(kind())};
      case Tool::index_of<CopyClipsParams>: {
        auto [ids, types] = pairs();
        return CopyClipsParams{ids, types};
      }
      case Tool::index_of<CutClipsParams>: {
        auto [ids, types] = pairs();
        return CutClipsParams{ids, types};
      }
      case Tool::index_of<PasteClipsParams>:
        // The clipboard can hold video and audio clips at once, so the index is the smaller of two
        // draws and exists for both kinds.
        return PasteClipsParams{std::min(existing(ClipType::Video), existing(ClipType::Audio)), g.time(), kind()};
      case Tool::index_of<SlipEditParams>: return SlipEditParams{clip(t), t, g.small()};
      case Tool::index_of<SlideEditParams>: return SlideEditParams{clip(t), t, g.small()};
      // Both ids come from the same pool, so the left and right clip may be in the wrong order,
      // far apart or one and the same.
      case Tool::index_of<RollEditParams>: return RollEditParams{clip(t), clip(t), t, g.small()};
      case Tool::index_of<ExtendEditParams>: return ExtendEditParams{clip(t), t, edge(), g.time()};
      case Tool::index_of<AddTrackParams>:
        return AddTrackParams{kind(), maybe(g.below(tracks(track_type) + 8)), maybe(std::string("Named"))};
      case Tool::index_of<RemoveTrackParams>: return RemoveTrackParams{kind(), g.below(4), g.chance(0.5)};
      case Tool::index_of<RenameTrackParams>: return RenameTrackParams{kind(), g.below(4), "R"};
      case Tool::index_of<SetTrackStateParams>:
        return SetTrackStateParams{kind(), g.below(4), maybe(g.chance(0.5)), maybe(g.chance(0.5))};
      case Tool::index_of<ReorderTracksParams>: return ReorderTracksParams{kind(), g.below(4), g.below(4)};
      case Tool::index_of<SeekParams>: return SeekParams{g.time()};
      case Tool::index_of<SeekRelativeParams>: return SeekRelativeParams{g.small()};
      case Tool::index_of<StepFrameParams>:
        return StepFrameParams{g.chance(0.5) ? StepDirection::Forward : StepDirection::Backward, g.below(30)};
      case Tool::index_of<SetVolumeParams>:
        return SetVolumeParams{clip(ClipType::Audio), static_cast<float>(g.small())};
      case Tool::index_of<SetPanParams>: return SetPanParams{clip(ClipType::Audio), static_cast<float>(g.small())};
      case Tool::index_of<SetClipMuteParams>: return SetClipMuteParams{clip(ClipType::Audio), g.chance(0.5)};
      case Tool::index_of<SetSpeedParams>:
        // Adds extra zeros, the speed the tool refuses, to the few that small() gives by itself.
        return SetSpeedParams{clip(ClipType::Video), g.chance(0.1) ? 0.0 : g.small(), g.chance(0.5)};
      case Tool::index_of<ReverseClipParams>: return ReverseClipParams{clip(ClipType::Video)};
      case Tool::index_of<SetScaleParams>:
        // 1e39 is finite as a double but beyond the float range of about 3.4e38, so it matters
        // wherever the value is narrowed.
        return SetScaleParams{clip(ClipType::Video), g.chance(0.05) ? 1e39 : g.small(), maybe(g.small()),
                              maybe(g.small())};
      case Tool::index_of<SetPositionParams>: return SetPositionParams{clip(ClipType::Video), g.time(), g.time()};
      case Tool::index_of<SetRotationParams>: return SetRotationParams{clip(ClipType::Video), g.time()};
      case Tool::index_of<SetOpacityParams>: return SetOpacityParams{clip(ClipType::Video), g.time()};
      case Tool::index_of<CropClipParams>:
        return CropClipParams{clip(ClipType::Video), g.small(), g.small(), g.time(), g.small()};
      case Tool::index_of<AddTransitionParams>:
        return AddTransitionParams{clip(t), t, edge(), any<ToolTransitionType>(), g.small()};
      case Tool::index_of<RemoveTransitionParams>: return RemoveTransitionParams{clip(t), t, edge()};
      case Tool::index_of<SetTransitionDurationParams>:
        return SetTransitionDurationParams{clip(t), t, edge(), g.time()};
      case Tool::index_of<AddTextParams>: {
        AddTextParams p;
        p.track_index = g.below(5);
        p.timeline_start = g.time();
        p.duration = g.small() + 2.0;
        p.text = "Hello";
        p.font_size = maybe(g.time());
        p.align = maybe(std::string(g.chance(0.5) ? "left" : "Right"));
        return p;
      }
      case Tool::index_of<EditTextParams>: return EditTextParams{g.pick(pool.text), "Edited"};
      case Tool::index_of<DeleteTextParams>: return DeleteTextParams{g.pick(pool.text)};
      case Tool::index_of<StyleTextParams>: {
        StyleTextParams p;
        p.clip_id = g.pick(pool.text);
        p.font_size = maybe(g.time());
        p.opacity = maybe(g.time());
        p.alignment = maybe(std::string("right"));
        p.stroke_width = maybe(g.small());
        return p;
      }
      case Tool::index_of<AudioFadeInParams>: return AudioFadeInParams{clip(ClipType::Audio), g.time(), std::nullopt};
      case Tool::index_of<AudioFadeOutParams>: return AudioFadeOutParams{clip(ClipType::Audio), g.small(), "log"};
      case Tool::index_of<AudioCrossfadeParams>:
        return AudioCrossfadeParams{clip(ClipType::Audio), clip(ClipType::Audio), g.small()};
      case Tool::index_of<NormalizeAudioParams>:
        return NormalizeAudioParams{clip(ClipType::Audio), maybe(g.small() * 4)};
      case Tool::index_of<DetachAudioParams>:
        return DetachAudioParams{clip(ClipType::Video), maybe(reach(ClipType::Audio))};
      case Tool::index_of<LinkClipsParams>: {
        // A second type of its own, so the call may ask to link two clips of the same kind.
        const ClipType u = type();
        return LinkClipsParams{clip(t), t, clip(u), u};
      }
      case Tool::index_of<AddMarkerParams>:
        return AddMarkerParams{g.time(), "M", maybe(any<ToolMarkerColor>()), maybe(std::string("c"))};
      case Tool::index_of<DeleteMarkerParams>: return DeleteMarkerParams{g.pick(pool.markers)};
      case Tool::index_of<GoToMarkerParams>: return GoToMarkerParams{g.pick(pool.markers)};
      case Tool::index_of<RenameMarkerParams>: return RenameMarkerParams{g.pick(pool.markers), "N"};
      case Tool::index_of<AddKeyframeParams>:
        return AddKeyframeParams{clip(t),   t,        any<ToolKeyframeProperty>(),
                                 g.small(), g.time(), maybe(any<ToolInterpolation>())};
      case Tool::index_of<DeleteKeyframeParams>:
        return DeleteKeyframeParams{clip(t), t, any<ToolKeyframeProperty>(), g.small()};
      case Tool::index_of<SetKeyframeValueParams>:
        return SetKeyframeValueParams{clip(t),   t,        any<ToolKeyframeProperty>(),
                                      g.small(), g.time(), maybe(any<ToolInterpolation>())};
      case Tool::index_of<ListKeyframesParams>:
        return ListKeyframesParams{clip(t), t, maybe(any<ToolKeyframeProperty>())};
      case Tool::index_of<AddEffectParams>: {
        json::Value::Object members;
        members.push_back({"amount", json::Value::make_f64(g.small())});
        members.push_back({"count", json::Value::make_u64(g.below(5))});
        // An array beside the two numeric members, so the tool also meets a parameter that is not
        // a number.
        members.push_back({"skip", json::Value::make_array()});
        return AddEffectParams{clip(t), t, g.pick(std::vector<std::string>{"blur", "EQ", "MyFx", "echo"}),
                               maybe(json::Value(members))};
      }
      case Tool::index_of<RemoveEffectParams>:
        return RemoveEffectParams{clip(t), t, g.pick(std::vector<std::string>{"blur", "eq", "MyFx"})};
      case Tool::index_of<SetEffectParamParams>:
        // One value in five is a string where the others are numbers.
        return SetEffectParamParams{clip(t), t, g.pick(std::vector<std::string>{"blur", "MyFx"}), "amount",
                                    g.chance(0.2) ? json::Value::make_string("x") : json::Value::make_f64(g.small())};
      case Tool::index_of<GroupClipsParams>: {
        auto [ids, types] = pairs();
        return GroupClipsParams{ids, types, maybe(std::string("G"))};
      }
      case Tool::index_of<UngroupClipsParams>: return UngroupClipsParams{g.pick(pool.groups)};
      case Tool::index_of<UndoParams>: return UndoParams{g.below(3)};
      case Tool::index_of<RedoParams>: return RedoParams{g.below(3)};
      case Tool::index_of<GetHistoryParams>: return GetHistoryParams{maybe(g.below(5))};
      case Tool::index_of<GetClipInfoParams>: return GetClipInfoParams{clip(t), t};
      case Tool::index_of<ListClipsParams>:
        return ListClipsParams{maybe(t), maybe(g.below(3)), maybe(std::pair{g.time(), g.time()})};
      default: break;
    }
    // The unit variants.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Turns the run-time index into a compile-time one: the fold goes through all variant
      // indices and assigns the one equal to i. It is compiled for every variant, so each must be
      // constructible without arguments. A variant with parameters but no case above would also
      // end up here, with its fields at their defaults.
      Tool tool;
      ((i == I ? (tool = Tool(std::in_place_index<I>), 0) : 0), ...);
      return tool;
    }
    (std::make_index_sequence<Tool::variant_count>{});
  }
};

// ---------------------------------------------------------------- invariants

std::string misplaced_clip(const core::Project& p) {
  // Returns a description of the first clip whose track index is not below the track count, or an
  // empty string. It goes through all sequences, not just the active one, and leaves text clips
  // out.
  for (std::size_t si = 0; si < p.sequences.size(); ++si) {
    const core::Sequence& s = p.sequences[si];
    for (const auto& c : s.video_clips)
      if (c.track_index >= s.video_tracks.size())
        return fmt::format("sequence {} video clip {} on track {} of {}", si, c.id, c.track_index,
                           s.video_tracks.size());
    for (const auto& c : s.audio_clips)
      if (c.track_index >= s.audio_tracks.size())
        return fmt::format("sequence {} audio clip {} on track {} of {}", si, c.id, c.track_index,
                           s.audio_tracks.size());
  }
  return {};
}

// Thousands of calls would otherwise fill the test log with their info lines.
class QuietTools {
 public:
  // Remembers each logger's level in the order of kTargets before raising it. Warnings and errors
  // still get through.
  QuietTools() {
    for (const char* target : kTargets) {
      auto l = base::logger(target);
      levels_.push_back(l->level());
      l->set_level(spdlog::level::warn);
    }
  }
  ~QuietTools() {
    // Matches levels to targets by position, which holds because the constructor pushed one level
    // per target in the same order.
    for (std::size_t i = 0; i < std::size(kTargets); ++i) base::logger(kTargets[i])->set_level(levels_[i]);
  }

 private:
  static constexpr const char* kTargets[] = {"ve_tools::clip_ops",   "ve_tools::effect_ops", "ve_tools::keyframe_ops",
                                             "ve_tools::marker_ops", "ve_tools::text_ops",   "ve_tools::transition_ops",
                                             "ve_tools::audio_ops"};
  std::vector<spdlog::level::level_enum> levels_;
};

// An ASSERT ends the whole test at the first broken rule, since later steps would only work on a
// project that is already wrong.
TEST(EditProperty, RandomCallsKeepTheProjectStorable) {
  const QuietTools quiet;
  constexpr int kProjects = 150;
  constexpr int kCalls = 60;
  std::size_t succeeded = 0;
  std::size_t refused = 0;
  ve::testing::fuzz::Rounds projects(kProjects);
  while (projects.next()) {
    const auto seed = ve::testing::fuzz::seed(static_cast<std::uint64_t>(projects.done()));
    // One generator serves the project, the history and all calls of the round, so the seed in the
    // trace is enough to repeat it.
    Gen g(seed);
    core::Project project = random_project(g);
    PlaybackState playback;
    ToolState state;
    // Snapshots for the history tools to restore.
    if (const core::Sequence* s = active_sequence(project))
      for (std::size_t i = 0, n = g.below(4); i < n; ++i) state.history.push_back({"step", *s});
    // The position may equal the history's size, one past the last entry, so with three snapshots
    // it is 0 to 3.
    state.history_position = g.below(state.history.size() + 1);
    ToolContext ctx{project, playback, state};
    // Checks the start state too; otherwise a misplaced clip from the generator would be blamed on
    // the first call.
    ASSERT_EQ(misplaced_clip(project), "");

    for (int step = 0; step < kCalls; ++step) {
      // Must be declared before calls, which keeps a reference to it.
      const Pool pool = pool_of(project);
      CallGen calls(g, pool);
      const Tool tool = calls.next();
      std::string what;
      tool.debug(what);
      SCOPED_TRACE(fmt::format("seed {} step {}: {}", seed, step, what));

      // A full copy, because the tool edits project in place through ctx.
      const core::Project before = project;
      const ToolResponse r = executor::execute_tool(ctx, ToolCall{"c", tool});
      // A response carries a result exactly when it succeeded, and an error exactly when it did
      // not.
      ASSERT_EQ(r.success, r.result.has_value());
      ASSERT_EQ(r.success, !r.error.has_value());
      if (r.success) ++succeeded;
      // Only these two refusals promise an untouched project. Others may leave part of an edit
      // behind: roll_edit keeps the left clip's change when the right clip is not found.
      if (r.error && (*r.error == kNotFinite || r.error->starts_with("Track index "))) {
        ++refused;
        ASSERT_TRUE(project == before) << *r.error;
      }

      // Runs before the JSON step, as JSON has no number for NaN or infinity, and it names the
      // field that went wrong.
      const auto bad = core::find_non_finite(project);
      ASSERT_FALSE(bad.has_value()) << bad->path << " = " << bad->value;
      ASSERT_EQ(misplaced_clip(project), "");
      // The playback state is not part of the project, so the scan above does not cover the time
      // that seek calls set.
      ASSERT_TRUE(std::isfinite(playback.current_time));
      const auto text = project.to_json();
      ASSERT_TRUE(text.has_value()) << text.error().to_string();
      const auto back = core::Project::from_json_str(*text);
      ASSERT_TRUE(back.has_value()) << back.error().to_string();
      // Compares the whole project, so a field that is lost or altered on the way through JSON
      // shows up as a difference.
      ASSERT_TRUE(*back == project) << *text;
    }
  }
  // The generator reaches both outcomes often enough to mean something.
  EXPECT_GT(succeeded, static_cast<std::size_t>(projects.done() * kCalls / 4));
  // Both limits scale with the rounds that were run: 150 projects need more than 50 refusals and
  // more than 2250 successes out of 9000 calls. A change to the odds in Gen or CallGen can push
  // the counts below them.
  EXPECT_GT(refused, static_cast<std::size_t>(projects.done() / 3));
}

}  // namespace
}  // namespace ve::tools
