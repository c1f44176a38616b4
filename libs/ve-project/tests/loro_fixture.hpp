/*
 * Supplies the project that document tests save and load, the forms in which it is expected back,
 * and short ways into a document's maps and lists. rich_project() sets its ids by hand so that
 * links between records and expected values are known in advance. A test compares what it loaded
 * with as_stored() after a document trip or through_json() after a JSON trip. The readers at the
 * end assume the expected layout and fail the test when a key or item is missing, except
 * value_of(), which answers Null.
 */
#pragma once
// Projects for the document suites: one that fills every record the document
// holds, and helpers to look into a document.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "ve/core/json.hpp"
#include "ve/core/project.hpp"
#include "ve/crdt/document.hpp"
#include "ve/project/loro_serde.hpp"

// Failures show a project as its JSON form.
namespace ve::core {
// gtest finds PrintTo through the argument's namespace, so it has to stay in ve::core next to
// Project.
inline void PrintTo(const Project& p, std::ostream* os) {
  auto text = p.to_json();
  *os << (text ? *text : std::string("<project without JSON form>"));
}
}  // namespace ve::core

namespace ve::project::testing_support {

// Every record kind, every optional present somewhere and absent elsewhere,
// 32-bit floats that are not short decimals as doubles.
inline core::Project rich_project() {
  using namespace core;
  Project p = Project::create("Rich");
  p.id = Id("project-1");
  p.path = "/home/user/Rich";
  p.active_sequence_index = 0;

  MediaItem video = MediaItem::create("/media/clip.mp4");
  // Set before the clips are made, because they refer to their media by this id.
  video.id = Id("media-v");
  video.duration = 12.5;
  video.video_streams.push_back({0, 1920, 1080, 29.97, "h264"});
  video.audio_streams.push_back({1, 2, 48000, "aac"});
  video.content_description = "a beach";
  video.cached_content_hash = std::string(64, 'a');
  video.cached_file_size = 123456789;
  // The product is about -1.7e21, far beyond the 64-bit limit of about 9.2e18, so it shows whether
  // all 128 bits and the sign survive. The cast comes before the multiplication, which would
  // otherwise overflow.
  video.cached_file_mtime_ns = -static_cast<__int128>(1700000000123456789LL) * 1000;
  p.add_media(video);
  MediaItem music = MediaItem::create("/media/music.mp3");
  music.id = Id("media-a");
  music.duration = 180.0;
  p.add_media(music);

  // Points into p.sequences, so it must not be used after the push_back of the second sequence at
  // the end, which may move the elements. The code also relies on create() having supplied one
  // sequence with a video and an audio track.
  Sequence& s = p.sequences[0];
  s.id = Id("seq-1");
  s.frame_rate = 23.976;
  s.resolution = {3840, 2160};
  s.video_tracks[0].id = Id("vt-1");
  // As a double this is 0.10000000149011612, so a detour through a rounded decimal would show up
  // in an exact comparison.
  s.video_tracks[0].height = 0.1f;
  s.audio_tracks[0].id = Id("at-1");
  s.audio_tracks[0].is_muted = true;

  VideoClip v1 = VideoClip::create(video.id, 0, 1.0, 4.0);
  v1.id = Id("vc-1");
  // Refers to an audio clip and a group that are added further down. Their ids must match the ones
  // given there, and the audio clip and the group point back to this clip.
  v1.linked_audio_id = Id("ac-1");
  v1.group_id = Id("g-1");
  v1.speed = 1.5;
  v1.transform.scale_x = 0.3f;
  v1.transform.rotation = 12.7f;
  v1.transition_in = Transition{TransitionType::Wipe, 0.5, TransitionDirection::Up, Easing::EaseInOut};
  KeyframeTrack opacity{KeyframeProperty::Opacity,
                        {{0.0, 1.0, Interpolation::Linear}, {2.0, 0.0, Interpolation::Bezier}}};
  v1.keyframes.push_back(opacity);
  Effect blur = Effect::create(effect::Blur{});
  blur.id = Id("fx-1");
  // One parameter of each value type. The integer is spelled as int64 so that it is stored as an
  // integer and not as a double.
  blur.params = {{"radius", 2.5}, {"passes", std::int64_t{3}}, {"soft", true}, {"mode", std::string("box")}};
  v1.effects.push_back(blur);
  Effect custom = Effect::create(effect::Custom{"my_look"});
  custom.id = Id("fx-2");
  custom.enabled = false;
  v1.effects.push_back(custom);
  v1.filters.brightness = 0.2f;
  v1.filters.saturation = 1.3f;
  v1.keep_ranges = {{1.0, 2.5}, {4.0, 6.0}};
  // The mask's second entry, at 1.0, has no points, so an empty inner list has to survive as well.
  v1.mask = VideoMask{"person", "center", {{0.0, {{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.9f}}}}, {1.0, {}}}};
  s.video_clips.push_back(v1);
  // Sets little beyond its id and an outgoing transition, so the optional fields filled in v1 are
  // seen absent here.
  VideoClip v2 = VideoClip::create(video.id, 0, 5.0, 2.0);
  v2.id = Id("vc-2");
  v2.transition_out = Transition{TransitionType::CrossDissolve, 1.0, TransitionDirection::Left, Easing::Linear};
  s.video_clips.push_back(v2);

  AudioClip a1 = AudioClip::create(music.id, 0, 0.0, 10.0);
  a1.id = Id("ac-1");
  a1.volume = 0.8f;
  a1.pan = -0.35f;
  a1.linked_video_id = Id("vc-1");
  a1.waveform = {0.1f, 0.75f, 0.33f};
  a1.fade_in = 0.25;
  a1.keep_ranges = {{0.5, 3.0}};
  a1.keyframes.push_back({KeyframeProperty::Volume, {{1.0, 0.5, Interpolation::EaseOut}}});
  Effect reverb = Effect::create(effect::Reverb{});
  reverb.id = Id("fx-3");
  a1.effects.push_back(reverb);
  s.audio_clips.push_back(a1);

  // The ö takes two bytes in UTF-8 and the emoji four, so mixing up bytes and characters would
  // damage the text. The second text clip covers the empty string.
  TextClip t1 = TextClip::create(1, "Hello, wörld 👋", 2.0, 3.0);
  t1.id = Id("tc-1");
  t1.background_color = "#000000";
  t1.align = TextAlign::Right;
  t1.vertical_align = VerticalAlign::Bottom;
  t1.font_size = 33.3f;
  t1.bold = true;
  t1.stroke_color = "#FF0000";
  t1.stroke_width = 1.7f;
  t1.mask = TextMask{{{{0.1f, 0.2f}, {0.7f, 0.8f}}, {}}, true, 0.15f, "face", true, {}};
  s.text_clips.push_back(t1);
  TextClip t2 = TextClip::create(0, "", 0.0, 1.0);
  t2.id = Id("tc-2");
  s.text_clips.push_back(t2);

  Marker m1 = Marker::create("Intro", 1.25);
  m1.id = Id("mk-1");
  m1.color = MarkerColor::Cyan;
  m1.comment = "check audio";
  s.markers.push_back(m1);
  Marker m2 = Marker::create("Outro", 9.0);
  m2.id = Id("mk-2");
  s.markers.push_back(m2);

  ClipGroup g = ClipGroup::create("Pair");
  g.id = Id("g-1");
  g.video_clip_ids = {Id("vc-1")};
  g.audio_clip_ids = {Id("ac-1")};
  s.groups.push_back(g);

  // Left as create() makes it, so a sequence without clips, markers or groups is stored too.
  Sequence second = Sequence::create("Second");
  second.id = Id("seq-2");
  p.sequences.push_back(second);
  return p;
}

// The project as the document gives it back: the path is not stored.
inline core::Project as_stored(const core::Project& p) {
  core::Project out = p;
  out.path = std::nullopt;
  return out;
}

// The project as its JSON form gives it back: integer effect parameters
// become numbers there.
inline core::Project through_json(const core::Project& p) {
  // Goes through real JSON text and back, so the result has what that form changes: the blur's
  // "passes" of 3 returns as 3.0.
  auto text = p.to_json();
  EXPECT_TRUE(text);
  auto back = core::Project::from_json_str(*text);
  EXPECT_TRUE(back) << back.error().to_string();
  return *back;
}

// The value under a key, or Null when the key holds nothing or a container.
inline crdt::Value value_of(const crdt::Map& map, std::string_view key) {
  // A missing key, a nested container and a stored Null all give the same answer, so a test can't
  // tell them apart with this.
  auto entry = map.get(key);
  if (!entry) return crdt::Null{};
  if (auto* v = std::get_if<crdt::Value>(&*entry)) return *v;
  return crdt::Null{};
}

template <class C>
C child(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  EXPECT_TRUE(entry) << "no key " << key;
  // C must be the very container type stored under the key. Any other, or a plain value, makes
  // std::get throw, which gtest reports as a failure.
  return std::get<C>(std::get<crdt::Container>(*entry));
}

// The list type is deduced, so this serves any list whose get(i) yields an entry; C is named by
// the caller, as in child().
template <class C, class ListT>
C child_at(const ListT& list, std::size_t i) {
  auto entry = list.get(i);
  EXPECT_TRUE(entry) << "no item " << i;
  return std::get<C>(std::get<crdt::Container>(*entry));
}

// The doubles of a list in order.
inline std::vector<double> doubles(const crdt::List& list) {
  std::vector<double> out;
  for (std::size_t i = 0; i < list.len(); ++i) {
    auto entry = list.get(i);
    // Strict about the type: an item stored as an integer throws here instead of being converted.
    out.push_back(std::get<double>(std::get<crdt::Value>(*entry)));
  }
  return out;
}

}  // namespace ve::project::testing_support
