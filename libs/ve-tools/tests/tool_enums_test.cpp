// Value enumerations of the tool protocol (strings, order, unknown values) and
// the per-record key matchers.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool_test_support.hpp"
#include "ve/tools/tool_enums.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {
namespace {

// The JSON strings by variant number, as the code sees them.
template <class E>
std::vector<std::string_view> json_names() {
  // Fills in variant order, so the position of a string in the returned vector equals the number
  // of its enumerator.
  std::vector<std::string_view> out;
  // The cast from a plain counter relies on the enumerators running from 0 to enum_count - 1
  // without gaps; for ClipType, 0 gives "video" and 1 gives "audio".
  for (std::size_t i = 0; i < core::enum_count<E>; ++i) out.push_back(core::json_name(static_cast<E>(i)));
  return out;
}

// Holds the strings rather than the enum type, so enumerations of different types fit in one
// table.
struct EnumCase {
  // Used in the failure message only, to tell which enumeration differs.
  std::string_view name;
  std::vector<std::string_view> actual;
  std::vector<std::string_view> expected;
};

// Vector equality compares position by position, so two swapped strings fail just as a missing or
// an extra one does. These strings are what the JSON carries, so changing one changes the
// protocol.
TEST(ToolEnums, StringsInVariantOrder) {
  const std::vector<EnumCase> cases = {
      {"ClipType", json_names<ClipType>(), {"video", "audio"}},
      {"ToolTrackKind", json_names<ToolTrackKind>(), {"video", "audio"}},
      {"TransitionEdge", json_names<TransitionEdge>(), {"start", "end"}},
      {"StepDirection", json_names<StepDirection>(), {"forward", "backward"}},
      {"ToolTransitionType",
       json_names<ToolTransitionType>(),
       {"cross_dissolve", "fade", "wipe", "slide", "push", "zoom", "iris", "custom"}},
      {"ToolKeyframeProperty",
       json_names<ToolKeyframeProperty>(),
       {"opacity", "scale", "scale_x", "scale_y", "position_x", "position_y", "rotation", "volume", "pan"}},
      {"ToolInterpolation",
       json_names<ToolInterpolation>(),
       {"linear", "bezier", "hold", "ease_in", "ease_out", "ease_in_out"}},
      {"ToolMarkerColor",
       json_names<ToolMarkerColor>(),
       {"red", "orange", "yellow", "green", "cyan", "blue", "purple", "pink", "white"}},
      {"VideoCodec", json_names<VideoCodec>(), {"h264", "h265", "pro_res", "vp9", "av1"}},
      {"AudioCodec", json_names<AudioCodec>(), {"aac", "mp3", "flac", "wav", "opus"}},
      {"FrameImageFormat", json_names<FrameImageFormat>(), {"png", "jpeg", "webp", "tiff"}},
  };
  // The name is streamed because two pairs of cases could not be told apart by their strings:
  // ClipType and ToolTrackKind have the same ones.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Completes the strings test. That one ties numbers to strings, this one ties enumerator names to
// numbers. Together they prove, for example, that Scale is number 1 and number 1 is "scale";
// swapping two enumerators without their strings would otherwise go unnoticed.
TEST(ToolEnums, EnumeratorsSitAtTheirVariantNumbers) {
  // The enumerators other code names directly, at the places the strings say.
  EXPECT_EQ(static_cast<int>(ClipType::Audio), 1);
  EXPECT_EQ(static_cast<int>(ToolTrackKind::Audio), 1);
  EXPECT_EQ(static_cast<int>(TransitionEdge::End), 1);
  EXPECT_EQ(static_cast<int>(StepDirection::Backward), 1);
  // The last of eight values, so a value inserted before it or appended after it breaks this test
  // or the strings test.
  EXPECT_EQ(static_cast<int>(ToolTransitionType::Custom), 7);
  EXPECT_EQ(static_cast<int>(ToolKeyframeProperty::Scale), 1);
  EXPECT_EQ(static_cast<int>(ToolKeyframeProperty::PositionX), 4);
  EXPECT_EQ(static_cast<int>(ToolKeyframeProperty::Pan), 8);
  EXPECT_EQ(static_cast<int>(ToolInterpolation::EaseIn), 3);
  // Checked along with EaseIn because the two names share a prefix and are easy to confuse when
  // the list is edited.
  EXPECT_EQ(static_cast<int>(ToolInterpolation::EaseInOut), 5);
  EXPECT_EQ(static_cast<int>(ToolMarkerColor::Red), 0);
  EXPECT_EQ(static_cast<int>(ToolMarkerColor::Blue), 5);
  EXPECT_EQ(static_cast<int>(ToolMarkerColor::White), 8);
  EXPECT_EQ(static_cast<int>(VideoCodec::ProRes), 2);
  EXPECT_EQ(static_cast<int>(AudioCodec::Opus), 4);
  EXPECT_EQ(static_cast<int>(FrameImageFormat::Jpeg), 1);
  // Debug texts name the declaration, not the JSON string.
  EXPECT_EQ(core::display_name(ClipType::Video), "Video");
  EXPECT_EQ(core::display_name(ClipType::Audio), "Audio");
}

// Both checks run at compile time, so a violation stops the build instead of failing a test.
// TrackType is merely another name for ToolTrackKind, while ClipType stays a separate type even
// though its JSON strings are identical.
TEST(ToolEnums, TrackTypeIsTheToolTrackKind) {
  static_assert(std::is_same_v<TrackType, ToolTrackKind>);
  static_assert(!std::is_same_v<ClipType, ToolTrackKind>);
}

TEST(ToolEnums, WritesTheValueString) {
  // The array wraps three values in one JSON document, which also shows that serialize_json writes
  // a bare value and leaves the separators to the writer.
  const auto text = testing::compact([](json::Writer& w) {
    w.begin_array();
    serialize_json(w, ToolKeyframeProperty::PositionX);
    serialize_json(w, ToolInterpolation::EaseInOut);
    serialize_json(w, ClipType::Audio);
    w.end_array();
  });
  EXPECT_EQ(text, R"(["position_x","ease_in_out","audio"])");
}

// Some of these inputs are the beginning of another value: "scale" of "scale_x" and "ease_in" of
// "ease_in_out". A lookup that accepted a prefix could return the wrong enumerator for them.
TEST(ToolEnums, MatchesStringsExactly) {
  EXPECT_EQ(enum_from_str<ToolKeyframeProperty>("scale").value(), ToolKeyframeProperty::Scale);
  EXPECT_EQ(enum_from_str<ToolInterpolation>("ease_in").value(), ToolInterpolation::EaseIn);
  EXPECT_EQ(enum_from_str<ToolMarkerColor>("blue").value(), ToolMarkerColor::Blue);
  EXPECT_EQ(enum_from_str<ToolTransitionType>("custom").value(), ToolTransitionType::Custom);
  EXPECT_EQ(enum_from_str<FrameImageFormat>("jpeg").value(), FrameImageFormat::Jpeg);
  EXPECT_EQ(enum_from_str<ToolTrackKind>("audio").value(), ToolTrackKind::Audio);
}

// Near misses must be refused without trimming, case folding or reading digits as a variant
// number: " video", "Video" and "1" are all unknown. The message repeats the input as it came and
// lists the accepted strings in variant order.
TEST(ToolEnums, UnknownStringsListTheValues) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // Generic because the result type differs for each enumeration. A string that is wrongly
  // accepted yields "accepted", so the case fails with a readable difference and error() is not
  // called on a success.
  auto message = [](auto result) { return result ? std::string("accepted") : result.error().message(); };
  // The wording depends on the number of values: two are joined with "or", as in `start` or `end`,
  // while longer lists begin with "one of" and are separated by commas.
  const std::vector<Case> cases = {
      {message(enum_from_str<ClipType>("Video")), "unknown variant `Video`, expected `video` or `audio`"},
      {message(enum_from_str<ClipType>(" video")), "unknown variant ` video`, expected `video` or `audio`"},
      {message(enum_from_str<ToolTrackKind>("1")), "unknown variant `1`, expected `video` or `audio`"},
      {message(enum_from_str<TransitionEdge>("begin")), "unknown variant `begin`, expected `start` or `end`"},
      {message(enum_from_str<StepDirection>("back")), "unknown variant `back`, expected `forward` or `backward`"},
      {message(enum_from_str<VideoCodec>("H264")),
       "unknown variant `H264`, expected one of `h264`, `h265`, `pro_res`, `vp9`, `av1`"},
      {message(enum_from_str<FrameImageFormat>("jpg")),
       "unknown variant `jpg`, expected one of `png`, `jpeg`, `webp`, `tiff`"},
      {message(enum_from_str<ToolInterpolation>("ease-in")),
       "unknown variant `ease-in`, expected one of `linear`, `bezier`, `hold`, `ease_in`, `ease_out`, "
       "`ease_in_out`"},
      {message(enum_from_str<ToolKeyframeProperty>("Scale")),
       "unknown variant `Scale`, expected one of `opacity`, `scale`, `scale_x`, `scale_y`, `position_x`, "
       "`position_y`, `rotation`, `volume`, `pan`"},
      {message(enum_from_str<ToolKeyframeProperty>("scale_z")),
       "unknown variant `scale_z`, expected one of `opacity`, `scale`, `scale_x`, `scale_y`, `position_x`, "
       "`position_y`, `rotation`, `volume`, `pan`"},
      {message(enum_from_str<AudioCodec>("ogg")),
       "unknown variant `ogg`, expected one of `aac`, `mp3`, `flac`, `wav`, `opus`"},
      {message(enum_from_str<ToolMarkerColor>("Blue")),
       "unknown variant `Blue`, expected one of `red`, `orange`, `yellow`, `green`, `cyan`, `blue`, `purple`, "
       "`pink`, `white`"},
      {message(enum_from_str<ToolTransitionType>("dissolve")),
       "unknown variant `dissolve`, expected one of `cross_dissolve`, `fade`, `wipe`, `slide`, `push`, `zoom`, "
       "`iris`, `custom`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
  // The list of values can also be had by itself, without the "unknown variant" part and without
  // the word "expected".
  EXPECT_EQ(expected_values<ClipType>(), "`video` or `audio`");
}

// --- key matchers ---------------------------------------------------------------

std::size_t from_bytes_of(std::string_view key, std::size_t (*matcher)(std::span<const std::uint8_t>) noexcept) {
  // The length is passed along explicitly, so the key needs no terminating zero and an empty key
  // becomes an empty span. The cast only views the characters as bytes; nothing is copied.
  return matcher(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

// The matchers return a position in the record's key list. AddTextParams has 13 fields, numbered 0
// to 12, so 8 and 9 are its positions and 13 means that no field matched.
TEST(ToolKeyMatchers, AddTextTakesXAndYForThePosition) {
  // Evaluating the call in a static_assert also requires the matcher to stay usable in constant
  // expressions.
  static_assert(AddTextParams::field_from_str("x") == 8);
  EXPECT_EQ(AddTextParams::field_from_str("position_x"), 8u);
  EXPECT_EQ(AddTextParams::field_from_str("x"), 8u);
  EXPECT_EQ(AddTextParams::field_from_str("y"), 9u);
  EXPECT_EQ(AddTextParams::field_from_str("position_y"), 9u);
  // The byte matcher is a separate function, so the aliases have to be checked there too.
  EXPECT_EQ(from_bytes_of("x", &AddTextParams::field_from_bytes), 8u);
  EXPECT_EQ(from_bytes_of("y", &AddTextParams::field_from_bytes), 9u);
  EXPECT_EQ(AddTextParams::field_from_str("bold"), 12u);
  // Aliases are case-sensitive like full keys: "X" gets the unmatched slot, although "x" is
  // accepted.
  EXPECT_EQ(AddTextParams::field_from_str("X"), 13u);
  EXPECT_EQ(AddTextParams::field_from_str("z"), 13u);
  // Only AddTextParams has the aliases: in StyleTextParams "x" is unknown,
  // in SetPositionParams it is the field itself.
  EXPECT_EQ(StyleTextParams::field_from_str("x"), 12u);
  // This record spells the key "alignment", whereas AddTextParams has "align".
  EXPECT_EQ(StyleTextParams::field_from_str("alignment"), 7u);
  EXPECT_EQ(SetPositionParams::field_from_str("x"), 1u);
  // The record has three fields, so 3 is its unmatched slot: the alias does not work in the
  // opposite direction.
  EXPECT_EQ(SetPositionParams::field_from_str("position_x"), 3u);
}

// The record's keys in order are clip_id, clip_type, edge and duration, so matches are 0 to 3 and
// 4 stands for an unknown key.
TEST(ToolKeyMatchers, SetTransitionDurationByteTable) {
  struct Case {
    std::string_view key;
    std::size_t field;
  };
  // Keys of a matching length with other bytes catch a matcher that looks at the length or the
  // first characters only: "edgy" is as long as "edge", and "durations" is as long as "clip_type".
  const std::vector<Case> cases = {
      {"edge", 2},
      {"clip_id", 0},
      {"duration", 3},
      {"clip_type", 1},  // the four keys
      {"edgy", 4},
      {"clip_ix", 4},
      {"durations", 4},
      {"clip_typo", 4},  // their lengths, other bytes
      {"", 4},
      {"e", 4},
      {"duration ", 4},
      {"Edge", 4},  // other lengths, case
      {"clip_type_1", 4},
      {"transition_type", 4},
  };
  for (const auto& c : cases) {
    // The same table drives the byte and the string matcher, so the two cannot drift apart on
    // these keys without a failure.
    EXPECT_EQ(from_bytes_of(c.key, &SetTransitionDurationParams::field_from_bytes), c.field) << c.key;
    EXPECT_EQ(SetTransitionDurationParams::field_from_str(c.key), c.field) << c.key;
  }
}

// An unknown key returns the number of fields, one past the last valid position, so the result
// needs a range check before it is used as an index. DeleteClipParams has three fields, hence 3
// for each misspelling.
TEST(ToolKeyMatchers, ExactWholeKeysAndTheIgnoreSlot) {
  EXPECT_EQ(DeleteClipParams::field_from_str("clip_id"), 0u);
  EXPECT_EQ(DeleteClipParams::field_from_str("Clip_id"), 3u);
  EXPECT_EQ(DeleteClipParams::field_from_str("clip_id "), 3u);
  EXPECT_EQ(DeleteClipParams::field_from_str("clip"), 3u);
  // A key that is valid in other records is still unknown here: MoveClipParams has five fields and
  // none is called "edge".
  EXPECT_EQ(MoveClipParams::field_from_str("edge"), 5u);
  EXPECT_EQ(MoveClipParams::field_from_str("move_linked"), 4u);
  EXPECT_EQ(AddClipParams::field_from_str("media_id"), 0u);
  // The export records are looked up through the free function template, and the numbering is the
  // same: the tenth field is 9 and an unknown key gives 10.
  EXPECT_EQ(field_from_str<ExportVideoParams>("audio_codec"), 6u);
  EXPECT_EQ(field_from_str<ExportVideoParams>("bitrate"), 10u);
  EXPECT_EQ(field_from_str<ExportFrameParams>("quality"), 5u);
  // Result records follow the same rule; "speed" is the last of 13 fields and "note" falls into
  // the slot after it.
  EXPECT_EQ(ClipInfoResult::field_from_str("speed"), 12u);
  EXPECT_EQ(ClipInfoResult::field_from_str("note"), 13u);
  EXPECT_EQ(TimelineInfoResult::field_from_str("resolution"), 8u);
  EXPECT_EQ(results::Split::field_from_str("right_clip_id"), 1u);
  // A record without fields has 0 as its unmatched slot, so here 0 does not mean that the first
  // field was found.
  EXPECT_EQ(results::Ok::field_from_str("data"), 0u);
}

// Compares the twins with each other instead of with fixed numbers. For the slip and slide records
// "delta" is field 2 in both, and "edge", "x" and the empty key give 3 in both.
TEST(ToolKeyMatchers, TwinRecordsMatchAlike) {
  for (std::string_view key : {"clip_id", "clip_type", "delta", "edge", "x", ""}) {
    EXPECT_EQ(SlipEditParams::field_from_str(key), SlideEditParams::field_from_str(key)) << key;
    EXPECT_EQ(AudioFadeInParams::field_from_str(key), AudioFadeOutParams::field_from_str(key)) << key;
  }
  // The first five keys are fields of both records, while "curve" belongs to neither and has to
  // reach the same unmatched slot, 6.
  for (std::string_view key : {"clip_id", "property", "time", "value", "interpolation", "curve"})
    EXPECT_EQ(AddKeyframeParams::field_from_str(key), SetKeyframeValueParams::field_from_str(key)) << key;
}

}  // namespace
}  // namespace ve::tools
