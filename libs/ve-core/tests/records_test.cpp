/*
 * Pins what other code can observe of the data model: id text, the defaults set by the create
 * functions, media names, the names and order of enumerators and record fields, and equality.
 * json_names and field_names walk the described enums and field tables, so a reordered, renamed or
 * added entry changes the list they return and fails the comparison with the literal one.
 * expect_table_matches_members goes further: it compares member addresses taken through the table
 * with those from member_addresses, which ties the table to the struct itself. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "member_binding.hpp"
#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/core/types.hpp"

namespace ve::core {
namespace {

// ---------------------------------------------------------------- identifiers

TEST(IdTest, NewIdsAreLowerCaseVersion4UuidsAndDistinct) {
  // Ids are collected so that the final size shows repeats: the set drops a duplicate and ends
  // with fewer than 10000.
  std::set<std::string> seen;
  for (int n = 0; n < 10000; ++n) {
    const Id id = Id::create();
    const std::string& s = id.str();
    ASSERT_EQ(s.size(), 36u) << s;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A UUID text has groups of 8, 4, 4, 4 and 12 hex digits, so the hyphens fall at 8, 13, 18
      // and 23, and 32 digits plus 4 hyphens give 36 characters.
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        ASSERT_EQ(s[i], '-') << s;
      } else {
        // isdigit is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'a' && s[i] <= 'f')) << s;
      }
    }
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // variant bits 10 leave only 8, 9, a or b.
    ASSERT_EQ(s[14], '4') << s;
    ASSERT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 10000u);
}

// from_str takes text as it comes: empty, malformed, upper-case, or with quotes and backslashes.
// Both str and fmt must give it back without escaping.
TEST(IdTest, TextsFromOutsideAreKeptUnchecked) {
  for (const std::string_view text : {"", "not-a-uuid", "ABCDEF00-0000-0000-0000-000000000000", "a\"b\\c"}) {
    const Id id = Id::from_str(text);
    EXPECT_EQ(id.str(), text);
    EXPECT_EQ(id, Id::from_str(std::string(text)));
    EXPECT_EQ(fmt::format("{}", id), text);
  }
  // Comparison is by exact text, so case counts even though created ids are lower-case.
  EXPECT_NE(Id::from_str("a"), Id::from_str("A"));
}

// ---------------------------------------------------------------- constructors

TEST(ConstructorTest, Tracks) {
  // Indexes count from 0 and names from 1: video(0) is V1 and audio(2) is A3. For the largest
  // index the sum needs more than 64 bits; plain uint64 addition would wrap and give V0.
  const Track v = Track::video(0);
  EXPECT_EQ(v.kind, TrackKind::Video);
  EXPECT_EQ(v.name, "V1");
  EXPECT_EQ(v.height, 80.0f);
  EXPECT_FALSE(v.is_muted);
  EXPECT_FALSE(v.is_locked);

  const Track a = Track::audio(2);
  EXPECT_EQ(a.kind, TrackKind::Audio);
  EXPECT_EQ(a.name, "A3");
  EXPECT_EQ(a.height, 50.0f);
  EXPECT_FALSE(a.is_muted);
  EXPECT_FALSE(a.is_locked);

  // The number in the name is the true index + 1, also for the largest index.
  EXPECT_EQ(Track::video(UINT64_MAX).name, "V18446744073709551616");
}

TEST(ConstructorTest, NewProjectHasOneEmptySequence) {
  const Project p = Project::create("Untitled Project");
  EXPECT_EQ(p.name, "Untitled Project");
  EXPECT_FALSE(p.path.has_value());
  EXPECT_TRUE(p.media_pool.empty());
  EXPECT_EQ(p.active_sequence_index, 0u);
  ASSERT_EQ(p.sequences.size(), 1u);

  const Sequence& s = p.sequences[0];
  EXPECT_EQ(s.name, "Sequence 1");
  EXPECT_EQ(s.frame_rate, 24.0);
  EXPECT_EQ(s.resolution, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  ASSERT_EQ(s.video_tracks.size(), 1u);
  ASSERT_EQ(s.audio_tracks.size(), 1u);
  EXPECT_EQ(s.video_tracks[0].name, "V1");
  EXPECT_EQ(s.audio_tracks[0].name, "A1");
  EXPECT_TRUE(s.video_clips.empty());
  EXPECT_TRUE(s.audio_clips.empty());
  EXPECT_TRUE(s.text_clips.empty());
  EXPECT_TRUE(s.markers.empty());
  EXPECT_TRUE(s.groups.empty());

  // A set keeps one copy of equal texts, so four entries prove that the project, the sequence and
  // both tracks got different ids.
  const std::set<std::string> ids{p.id.str(), s.id.str(), s.video_tracks[0].id.str(), s.audio_tracks[0].id.str()};
  EXPECT_EQ(ids.size(), 4u);
}

TEST(ConstructorTest, VideoClip) {
  const Id media = Id::from_str("m1");
  const VideoClip c = VideoClip::create(media, 1, 10.0, 4.0);
  EXPECT_EQ(c.media_id, media);
  EXPECT_EQ(c.id.str().size(), 36u);
  EXPECT_EQ(c.track_index, 1u);
  EXPECT_EQ(c.timeline_start, 10.0);
  EXPECT_EQ(c.timeline_duration, 4.0);
  // The source range starts at 0 whatever the timeline start. With a duration of 4 at speed 1,
  // source_out and source_duration are 4 too; the start of 10 plays no part in them.
  EXPECT_EQ(c.source_in, 0.0);
  EXPECT_EQ(c.source_out, 4.0);
  EXPECT_EQ(c.source_duration, 4.0);
  EXPECT_EQ(c.speed, 1.0);
  // Values follow declaration order: both scales 1, position and rotation 0, opacity 1, the four
  // crops 0.
  EXPECT_EQ(c.transform, (Transform{1, 1, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(c.filters, (ClipFilters{0, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(c.linked_audio_id || c.transition_in || c.transition_out || c.group_id || c.mask);
  EXPECT_TRUE(c.keyframes.empty() && c.effects.empty() && c.keep_ranges.empty());
}

TEST(ConstructorTest, AudioClip) {
  const AudioClip c = AudioClip::create(Id::from_str("m"), 0, 1.0, 2.5);
  EXPECT_EQ(c.source_in, 0.0);
  EXPECT_EQ(c.source_out, 2.5);
  EXPECT_EQ(c.source_duration, 2.5);
  EXPECT_EQ(c.volume, 1.0f);
  EXPECT_EQ(c.pan, 0.0f);
  EXPECT_EQ(c.fade_in, 0.0);
  EXPECT_EQ(c.fade_out, 0.0);
  EXPECT_FALSE(c.is_muted);
  EXPECT_TRUE(c.waveform.empty());
  EXPECT_FALSE(c.linked_video_id || c.group_id);
}

TEST(ConstructorTest, TextClip) {
  const TextClip c = TextClip::create(0, "Hello", 0.0, 3.0);
  EXPECT_EQ(c.text, "Hello");
  EXPECT_EQ(c.font, "Arial");
  EXPECT_EQ(c.font_size, 48.0f);
  EXPECT_EQ(c.color, "#FFFFFF");
  EXPECT_EQ(c.align, TextAlign::Center);
  EXPECT_EQ(c.vertical_align, VerticalAlign::Middle);
  EXPECT_EQ(c.position_x, 0.0f);
  EXPECT_EQ(c.position_y, 0.0f);
  EXPECT_EQ(c.opacity, 1.0f);
  EXPECT_EQ(c.stroke_width, 0.0f);
  EXPECT_FALSE(c.background_color || c.stroke_color || c.mask);
  EXPECT_FALSE(c.bold || c.italic || c.shadow);
}

TEST(ConstructorTest, MarkerGroupAndEffect) {
  const Marker m = Marker::create("Intro", 12.0);
  EXPECT_EQ(m.name, "Intro");
  EXPECT_EQ(m.time, 12.0);
  EXPECT_EQ(m.color, MarkerColor::Blue);
  EXPECT_FALSE(m.comment);

  const ClipGroup g = ClipGroup::create("G");
  EXPECT_EQ(g.name, "G");
  EXPECT_TRUE(g.video_clip_ids.empty() && g.audio_clip_ids.empty() && g.text_clip_ids.empty());

  const Effect a = Effect::create(effect::Custom{"glitch"});
  const Effect b = Effect::create(effect::HueShift{});
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.enabled && b.enabled);
  EXPECT_TRUE(a.params.empty() && b.params.empty());
  EXPECT_EQ(std::get<effect::Custom>(a.effect_type).name, "glitch");
  // The wire name of a custom effect is the fixed text custom; its own name, glitch, stays in the
  // variant's payload.
  EXPECT_EQ(json_name(a.effect_type), "custom");
  EXPECT_EQ(json_name(b.effect_type), "hue_shift");
}

TEST(ConstructorTest, ArgumentsAreNotChecked) {
  // Negative and zero lengths pass straight through, and -2 is copied to source_out as well. Code
  // that needs a positive duration has to check it itself.
  const VideoClip v = VideoClip::create(Id(), 0, -1.0, -2.0);
  EXPECT_EQ(v.timeline_duration, -2.0);
  EXPECT_EQ(v.source_out, -2.0);
  const AudioClip a = AudioClip::create(Id(), 3, 0.0, 0.0);
  EXPECT_EQ(a.source_duration, 0.0);
}

// ---------------------------------------------------------------- media names

TEST(MediaNameTest, LastOrdinaryComponentOfThePathBytes) {
  // Components of a single dot are skipped, so /a/. gives a, while a trailing .. gives no name and
  // does not fall back to an earlier component. The last two rows hold bytes that are not valid
  // UTF-8: 0xff, and a three-byte sequence cut after two bytes. Each becomes one U+FFFD, written
  // ef bf bd.
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/media/clip.mov", "clip.mov"},
      {"/media/dir/", "dir"},
      {"//media//dir//", "dir"},
      {"/", ""},
      {"//", ""},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"./.", ""},
      {"..", ""},
      {"/a/..", ""},
      {"a/../b", "b"},
      {"/a/.", "a"},
      {"/a/./", "a"},
      {"./clip.mp4", "clip.mp4"},
      {"/a/./b", "b"},
      {".hidden", ".hidden"},
      {"relative/name.wav", "name.wav"},
      {"/media/bad\xff.mov", "bad\xef\xbf\xbd.mov"},
      {"/media/\xe2\x82", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_name_from_path(c.path), c.name) << "path: " << c.path;
    const MediaItem item = MediaItem::create(c.path);
    EXPECT_EQ(item.name, c.name) << "path: " << c.path;
    // Only the name is repaired; the path must keep the original bytes, 0xff included, or it would
    // no longer name the same file.
    EXPECT_EQ(item.path.native(), c.path);
  }
}

TEST(MediaNameTest, NewItemHasNoStreamsOrCachedValues) {
  const MediaItem m = MediaItem::create("/m/a.mp4");
  EXPECT_EQ(m.duration, 0.0);
  EXPECT_TRUE(m.video_streams.empty() && m.audio_streams.empty());
  EXPECT_FALSE(m.content_description || m.cached_content_hash || m.cached_file_size || m.cached_file_mtime_ns);
}

// ---------------------------------------------------------------- enumerations (wire format)

template <DescribedEnum E>
std::vector<std::string_view> json_names() {
  // Walks the indexes from 0 to enum_count - 1, where enum_from_index has a value to dereference;
  // one past the end it gives none, as the TrackKind check with 2 shows.
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < enum_count<E>; ++i) out.push_back(json_name(*enum_from_index<E>(i)));
  return out;
}

TEST(EnumTest, DeclarationOrderIsPinned) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(json_names<TrackKind>(), (V{"Video", "Audio"}));
  EXPECT_EQ(json_names<TextAlign>(), (V{"left", "center", "right"}));
  EXPECT_EQ(json_names<VerticalAlign>(), (V{"top", "middle", "bottom"}));
  EXPECT_EQ(json_names<MarkerColor>(),
            (V{"blue", "red", "orange", "yellow", "green", "cyan", "purple", "pink", "white"}));
  EXPECT_EQ(json_names<TransitionType>(), (V{"cross_dissolve", "fade", "wipe", "slide", "push", "zoom", "iris"}));
  EXPECT_EQ(json_names<TransitionDirection>(), (V{"left", "right", "up", "down"}));
  EXPECT_EQ(json_names<Easing>(), (V{"linear", "ease_in", "ease_out", "ease_in_out"}));
  EXPECT_EQ(json_names<KeyframeProperty>(),
            (V{"opacity", "scale_x", "scale_y", "position_x", "position_y", "rotation", "volume", "pan"}));
  EXPECT_EQ(json_names<Interpolation>(), (V{"linear", "bezier", "hold", "ease_in", "ease_out", "ease_in_out"}));

  // Interpolation and Easing share names but not positions: ease_in is 3 in the one and 1 in the
  // other, where Interpolation has bezier. An index therefore cannot be carried from one enum to
  // the other.
  EXPECT_EQ(enum_index(Interpolation::Hold), 2u);
  EXPECT_EQ(enum_index(Interpolation::EaseIn), 3u);
  EXPECT_EQ(enum_index(Easing::EaseIn), 1u);
  EXPECT_FALSE(enum_from_index<TrackKind>(2));
}

TEST(EnumTest, DisplayFormsAndNameLookup) {
  EXPECT_EQ(display_name(TrackKind::Video), "Video");
  EXPECT_EQ(display_name(TrackKind::Audio), "Audio");
  const std::string_view types[] = {"CrossDissolve", "Fade", "Wipe", "Slide", "Push", "Zoom", "Iris"};
  // Matched by index, so the array must stay in enumerator order. Display names differ from wire
  // names: index 0 shows CrossDissolve but is stored as cross_dissolve.
  for (std::size_t i = 0; i < std::size(types); ++i)
    EXPECT_EQ(display_name(*enum_from_index<TransitionType>(i)), types[i]);

  EXPECT_EQ(enum_from_json_name<Interpolation>("ease_in_out"), Interpolation::EaseInOut);
  // Lookup wants the exact wire name: Linear fails on case, scale is only the start of scale_x,
  // and video fails because TrackKind stores Video.
  EXPECT_FALSE(enum_from_json_name<Interpolation>("Linear"));
  EXPECT_FALSE(enum_from_json_name<KeyframeProperty>("scale"));
  EXPECT_FALSE(enum_from_json_name<TrackKind>("video"));
}

TEST(EnumTest, EffectTypeOrderNamesAndDisplay) {
  const std::vector<std::string_view> expected = {
      "blur",      "sharpen",   "color_correct",        "brightness",      "contrast", "saturation",
      "hue_shift", "vignette",  "chromatic_aberration", "noise",           "grain",    "glow",
      "lut",       "equalizer", "compressor",           "noise_reduction", "reverb",   "delay",
      "custom"};
  ASSERT_EQ(effect_type_count, 19u);
  // Custom is left out of the loop because it carries a name; plain_effect_type gives nothing for
  // it, by index or by text. The entries before it must round-trip: index to type, type to wire
  // name, and wire name back to an equal type.
  for (std::size_t i = 0; i < custom_effect_index; ++i) {
    const auto t = plain_effect_type(i);
    ASSERT_TRUE(t) << i;
    EXPECT_EQ(t->index(), i);
    EXPECT_EQ(json_name(*t), expected[i]);
    EXPECT_EQ(plain_effect_type(expected[i]), t);
  }
  EXPECT_EQ(json_name(EffectType{effect::Custom{"x"}}), "custom");
  EXPECT_FALSE(plain_effect_type(custom_effect_index));
  EXPECT_FALSE(plain_effect_type("custom"));
  EXPECT_FALSE(plain_effect_type("HueShift"));

  EXPECT_EQ(display_name(EffectType{effect::ColorCorrect{}}), "ColorCorrect");
  EXPECT_EQ(display_name(EffectType{effect::HueShift{}}), "HueShift");
  EXPECT_EQ(display_name(EffectType{effect::Custom{"glitch"}}), "Custom(\"glitch\")");
  EXPECT_EQ(display_name(EffectType{effect::Custom{"a\"b\\c\nd\te\x01"
                                                   "f\xc3\xa9"}}),
            "Custom(\"a\\\"b\\\\c\\nd\\te\\u{1}f\xc3\xa9\")");
}

TEST(EnumTest, EffectParamValueAlternatives) {
  // Pins the position of each alternative. A char pointer converts to bool by a built-in
  // conversion, which C++ ranks above a user-defined one; that is how a text literal could end up
  // at index 2.
  EXPECT_EQ(EffectParamValue{2.5}.index(), 0u);
  EXPECT_EQ(EffectParamValue{std::int64_t{5}}.index(), 1u);
  EXPECT_EQ(EffectParamValue{true}.index(), 2u);
  EXPECT_EQ(EffectParamValue{"text"}.index(), 3u);  // a literal must not become a boolean
}

// ---------------------------------------------------------------- field tables (wire format)

template <DescribedRecord T>
std::vector<std::string_view> field_names() {
  std::vector<std::string_view> out;
  // apply unpacks the tuple of field descriptors, and the comma fold pushes the names left to
  // right, so the list keeps table order.
  std::apply([&](const auto&... f) { (out.push_back(f.name), ...); }, T::fields());
  return out;
}

// The field table must list the record's members in declaration order; the
// structured binding of N members fails to compile when the count drifts.
template <DescribedRecord T, std::size_t Members = field_count<T>>
void expect_table_matches_members() {
  // One object serves both sides, since addresses from the table and from the binding can match
  // only within the same record.
  const T record{};
  std::vector<const void*> from_table;
  for_each_field(record, [&](const auto&, const auto& member) { from_table.push_back(&member); });
  // Inside ve::core the name testing finds ve::core::testing before GoogleTest's ::testing.
  const auto bound = testing::member_addresses<Members>(record);
  // std::equal reads as many elements from bound as the table has, so a shorter bound would be
  // read past its end. A longer one is allowed for TextMask, which binds 6 members against 5 table
  // entries; the sixth is then not compared.
  ASSERT_GE(bound.size(), from_table.size());
  EXPECT_TRUE(std::equal(from_table.begin(), from_table.end(), bound.begin())) << T::type_name;
}

// By default the member count is the table's own length. A member added to a struct but not to its
// table stops the build, while two swapped table entries compile and fail here on their addresses.
// A record has to be listed in this test to be checked by it.
TEST(FieldTableTest, EveryRecordListsItsFieldsInDeclarationOrder) {
  expect_table_matches_members<Project>();
  expect_table_matches_members<Sequence>();
  expect_table_matches_members<Track>();
  expect_table_matches_members<MediaItem>();
  expect_table_matches_members<VideoStreamInfo>();
  expect_table_matches_members<AudioStreamInfo>();
  expect_table_matches_members<VideoClip>();
  expect_table_matches_members<AudioClip>();
  expect_table_matches_members<TextClip>();
  expect_table_matches_members<ClipGroup>();
  expect_table_matches_members<Marker>();
  expect_table_matches_members<Transform>();
  expect_table_matches_members<ClipFilters>();
  expect_table_matches_members<Effect>();
  expect_table_matches_members<Transition>();
  expect_table_matches_members<KeyframeTrack>();
  expect_table_matches_members<Keyframe>();
  expect_table_matches_members<VideoMask>();
  // The polygon cache is the sixth member and has no stored form.
  expect_table_matches_members<TextMask, 6>();
}

TEST(FieldTableTest, NamesArePinned) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(field_names<Project>(), (V{"id", "name", "path", "media_pool", "sequences", "active_sequence_index"}));
  EXPECT_EQ(field_names<Sequence>(), (V{"id", "name", "frame_rate", "resolution", "video_tracks", "audio_tracks",
                                        "video_clips", "audio_clips", "text_clips", "markers", "groups"}));
  EXPECT_EQ(field_names<Track>(), (V{"id", "kind", "name", "is_muted", "is_locked", "height"}));
  EXPECT_EQ(field_names<MediaItem>(),
            (V{"id", "path", "name", "duration", "video_streams", "audio_streams", "content_description",
               "cached_content_hash", "cached_file_size", "cached_file_mtime_ns"}));
  EXPECT_EQ(field_names<VideoStreamInfo>(), (V{"index", "width", "height", "frame_rate", "codec"}));
  EXPECT_EQ(field_names<AudioStreamInfo>(), (V{"index", "channels", "sample_rate", "codec"}));
  // The two media clip tables look alike but differ in order: source_duration is ninth for video
  // and thirteenth for audio.
  EXPECT_EQ(field_names<VideoClip>(),
            (V{"id", "media_id", "track_index", "timeline_start", "timeline_duration", "source_in", "source_out",
               "speed", "source_duration", "linked_audio_id", "transform", "transition_in", "transition_out",
               "keyframes", "effects", "filters", "group_id", "mask", "keep_ranges"}));
  EXPECT_EQ(field_names<AudioClip>(),
            (V{"id", "media_id", "track_index", "timeline_start", "timeline_duration", "source_in", "source_out",
               "volume", "pan", "is_muted", "linked_video_id", "waveform", "source_duration", "fade_in", "fade_out",
               "keyframes", "effects", "group_id", "keep_ranges"}));
  EXPECT_EQ(
      field_names<TextClip>(),
      (V{"id",    "track_index",      "timeline_start", "timeline_duration", "text",       "font",       "font_size",
         "color", "background_color", "align",          "vertical_align",    "position_x", "position_y", "opacity",
         "bold",  "italic",           "stroke_color",   "stroke_width",      "shadow",     "mask"}));
  EXPECT_EQ(field_names<ClipGroup>(), (V{"id", "name", "video_clip_ids", "audio_clip_ids", "text_clip_ids"}));
  EXPECT_EQ(field_names<Marker>(), (V{"id", "time", "name", "color", "comment"}));
  EXPECT_EQ(field_names<Transform>(), (V{"scale_x", "scale_y", "position_x", "position_y", "rotation", "opacity",
                                         "crop_left", "crop_right", "crop_top", "crop_bottom"}));
  EXPECT_EQ(field_names<ClipFilters>(), (V{"brightness", "contrast", "saturation", "hue", "grayscale", "blur"}));
  EXPECT_EQ(field_names<Effect>(), (V{"id", "effect_type", "enabled", "params"}));
  EXPECT_EQ(field_names<Transition>(), (V{"transition_type", "duration", "direction", "easing"}));
  EXPECT_EQ(field_names<KeyframeTrack>(), (V{"property", "keyframes"}));
  EXPECT_EQ(field_names<Keyframe>(), (V{"time", "value", "interpolation"}));
  EXPECT_EQ(field_names<TextMask>(), (V{"polygons", "inverted", "feather", "object_class", "auto_track"}));
  EXPECT_EQ(field_names<VideoMask>(), (V{"object_class", "selection", "keyframes"}));
}

TEST(RecordTest, DefaultValuesWhereTheModelGivesThem) {
  EXPECT_EQ(Transform{}, Transform::identity());
  EXPECT_EQ(Transform{}.scale_x, 1.0f);
  EXPECT_EQ(Transform{}.opacity, 1.0f);
  // Contrast and saturation are neutral at 1, so zero-filled filters would not equal the defaults.
  EXPECT_EQ(ClipFilters{}.contrast, 1.0f);
  EXPECT_EQ(ClipFilters{}.saturation, 1.0f);
  EXPECT_EQ(VideoMask{}.selection, "largest");
  EXPECT_EQ(timeline::default_selection(), "largest");
}

// ---------------------------------------------------------------- equality

TEST(EqualityTest, DeepAndBlindToThePolygonCache) {
  Project a = Project::create("P");
  VideoClip clip = VideoClip::create(Id::from_str("m"), 0, 0, 1);
  clip.keyframes.push_back({KeyframeProperty::Opacity, {{0.0, 1.0, Interpolation::Linear}}});
  a.sequences[0].video_clips.push_back(clip);
  TextClip title = TextClip::create(0, "t", 0, 1);
  // Initialised by position, in declaration order: one triangle, not inverted, feather 0.5, object
  // class person, auto_track on, and an empty polygon cache.
  title.mask = TextMask{{{{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}}}, false, 0.5f, "person", true, {}};
  a.sequences[0].text_clips.push_back(title);

  // Copying keeps the ids, so a and b start equal; two separate create calls would differ by id.
  Project b = a;
  EXPECT_EQ(a, b);

  b.sequences[0].text_clips[0].mask->polygon_cache.entries[7] = {{{2.0f, 2.0f}}};
  EXPECT_EQ(a, b) << "cached polygons are no edit";

  // Fields the diff never looks at still make projects unequal.
  b = a;
  b.sequences[0].video_clips[0].keyframes[0].keyframes[0].value = 0.5;
  EXPECT_NE(a, b);
  // b is reset before the next edit, so that a single change, and not a leftover one, causes the
  // inequality.
  b = a;
  b.sequences[0].text_clips[0].mask->feather = 0.25f;
  EXPECT_NE(a, b);
  b = a;
  b.sequences[0].frame_rate = 30.0;
  EXPECT_NE(a, b);
  b = a;
  b.media_pool["k"] = MediaItem::create("/x.mp4");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ve::core
