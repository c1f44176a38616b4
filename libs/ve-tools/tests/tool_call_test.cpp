// The Tool union: variant names and indices, the name lookup and its texts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ve/json/reader.hpp"
#include "ve/tools/tool.hpp"

namespace ve::tools {
namespace {

// All 81 names in declaration order, as the stored calls name them.
constexpr std::string_view all_names =
    "AddClip DeleteClip SelectClips DuplicateClip TrimClip RippleTrim SplitClip RazorAll RippleDelete "
    "ApplyKeepSpans MoveClip NudgeClip CreateGap InsertClip CopyClips CutClips PasteClips SlipEdit SlideEdit "
    "RollEdit ExtendEdit AddTrack RemoveTrack RenameTrack SetTrackState ReorderTracks Play Pause TogglePlayback "
    "Seek SeekRelative StepFrame GoToStart GoToEnd SetVolume SetPan SetClipMute SetSpeed ReverseClip SetScale "
    "SetPosition SetRotation SetOpacity CropClip AddTransition RemoveTransition SetTransitionDuration AddText "
    "EditText DeleteText StyleText AudioFadeIn AudioFadeOut AudioCrossfade NormalizeAudio DetachAudio LinkClips "
    "AddMarker DeleteMarker GoToMarker ListMarkers RenameMarker AddKeyframe DeleteKeyframe SetKeyframeValue "
    "ListKeyframes AddEffect RemoveEffect SetEffectParam ListEffects GroupClips UngroupClips ExportVideo "
    "ExportAudio ExportFrame Undo Redo GetHistory GetTimelineInfo GetClipInfo ListClips";

// Splits at single spaces; two in a row would give an empty name, so the pieces of the literal
// above must join with exactly one.
std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    // After the last word find returns npos, which min turns into the length. For "Undo Redo" the
    // words end at 4 and 9; start then becomes 10, past the length, and the loop stops.
    const auto end = std::min(s.find(' ', start), s.size());
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(ToolVariants, NamesAndIndices) {
  const auto expected = split(all_names);
  // Checks the list of this test first, so that a name missing here is not mistaken for a fault in
  // Tool.
  ASSERT_EQ(expected.size(), 81u);
  std::vector<std::string> actual(Tool::names.begin(), Tool::names.end());
  EXPECT_EQ(actual, expected);
  // The lookup by name must give back the position in the list, for each of the names.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Tool::index_of_name(expected[i]), i);

  // The names alone do not show which parameter type belongs to which index. These samples tie
  // types to positions at compile time, so a variant inserted or moved among them stops the build.
  static_assert(Tool::index_of<AddClipParams> == 0);
  static_assert(Tool::index_of<SplitClipParams> == 6);
  static_assert(Tool::index_of<unit::Play> == 26);
  static_assert(Tool::index_of<SetVolumeParams> == 34);
  static_assert(Tool::index_of<SetTransitionDurationParams> == 46);
  static_assert(Tool::index_of<unit::ListMarkers> == 60);
  static_assert(Tool::index_of<unit::ListEffects> == 69);
  static_assert(Tool::index_of<ExportVideoParams> == 72);
  static_assert(Tool::index_of<unit::GetTimelineInfo> == 78);
  static_assert(Tool::index_of<ListClipsParams> == 80);

  // Unit variants are those without a parameter record: Play, Pause, TogglePlayback, GoToStart,
  // GoToEnd, ListMarkers, ListEffects and GetTimelineInfo, in that order.
  std::vector<std::size_t> units;
  for (std::size_t i = 0; i < Tool::variant_count; ++i)
    if (Tool::is_unit_index(i)) units.push_back(i);
  EXPECT_EQ(units, (std::vector<std::size_t>{26, 27, 28, 32, 33, 60, 69, 78}));

  // A parameter record converts to the Tool variant that carries it.
  const Tool t = CropClipParams{};
  EXPECT_EQ(t.index(), 43u);
  EXPECT_EQ(t.name(), "CropClip");
  EXPECT_FALSE(t.is_unit());
  EXPECT_TRUE(Tool(unit::GoToEnd{}).is_unit());
}

TEST(ToolVariants, EqualityComparesVariantAndRecord) {
  const Tool a = SeekParams{.time = 1};
  EXPECT_EQ(a, Tool(SeekParams{.time = 1}));
  EXPECT_NE(a, Tool(SeekParams{.time = 2}));
  // Same fields, different variant.
  EXPECT_NE(Tool(RazorAllParams{.time = 1}), a);
  // Default records of two variants must differ as well: the variant takes part in the comparison,
  // not just the contents.
  EXPECT_NE(Tool(SlipEditParams{}), Tool(SlideEditParams{}));
}

// Builds the expected message from the list in this file and not from Tool, so a name that is
// missing or out of order in the real text shows up.
std::string unknown_tool_message(std::string_view name) {
  std::string expected = "unknown variant `" + std::string(name) + "`, expected one of ";
  bool first = true;
  for (const auto& n : split(all_names)) {
    // The separator goes before each name but the first, which leaves no trailing comma.
    if (!first) expected += ", ";
    first = false;
    expected += "`" + n + "`";
  }
  return expected;
}

TEST(ToolVariantFromStr, LooksUpTheNameExactly) {
  struct Case {
    std::string_view text;
    std::size_t index;
  };
  for (const Case& c :
       {Case{R"("Seek")", 29}, Case{R"(  "AddClip")", 0}, Case{R"("ListClips")", 80}, Case{R"("Se\u0065k")", 29}}) {
    json::Reader r(c.text);
    auto i = Tool::variant_from_str(r);
    ASSERT_TRUE(i) << c.text << ": " << i.error();
    EXPECT_EQ(*i, c.index);
    // The reader must stand at the end: the lookup has consumed the whole string token.
    EXPECT_TRUE(r.end());
  }
}

TEST(ToolVariantFromStr, Errors) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  // Names match by case and to the last character, so "play" and "Play " are unknown. The number
  // 26 is the index of Play, but an index is not accepted in place of a name; other JSON types
  // fail with the type they have.
  const std::vector<Case> cases = {
      {R"("play")", unknown_tool_message("play")},
      {R"("Play ")", unknown_tool_message("Play ")},
      {"26", "invalid type: integer `26`, expected variant identifier"},
      {"null", "invalid type: null, expected variant identifier"},
      {"{}", "invalid type: map, expected variant identifier"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto i = Tool::variant_from_str(r);
    ASSERT_FALSE(i) << c.text;
    EXPECT_EQ(i.error().message(), c.message) << c.text;
    // The errors carry a position in the text, for a wrong type as well as for an unknown name.
    EXPECT_TRUE(i.error().has_position()) << c.text;
  }
  // Called directly, without a reader, the same message is built.
  EXPECT_EQ(Tool::unknown_variant("x").message(), unknown_tool_message("x"));
}

TEST(ToolTexts, ExpectingTexts) {
  EXPECT_EQ(Tool::expecting_text, "adjacently tagged enum Tool");
  // The text is made from an index, so it depends on the same order as the name list.
  EXPECT_EQ(Tool::unit_variant_text(26), "unit variant Tool::Play");
  EXPECT_EQ(Tool::unit_variant_text(78), "unit variant Tool::GetTimelineInfo");
  EXPECT_EQ(variant_identifier_text, "variant identifier");
  EXPECT_EQ(expecting_text<ToolCall>(), "struct ToolCall");
  EXPECT_EQ(length_text<ToolCall>(), "struct ToolCall with 2 elements");
}

TEST(ToolDebug, RecordVariantAndUnitVariant) {
  std::string out;
  // clip_type is left out and prints as its default, Video; the split time 2 prints as 2.0, which
  // keeps it recognisable as a floating-point number.
  Tool(SplitClipParams{.clip_id = core::Id("c1"), .split_time = 2}).debug(out);
  EXPECT_EQ(out, R"(SplitClip(SplitClipParams { clip_id: "c1", clip_type: Video, split_time: 2.0 }))");
  // Emptied so that the next comparison sees only the text of the second call.
  out.clear();
  // A unit variant prints its bare name, without parentheses or a record.
  Tool(unit::Play{}).debug(out);
  EXPECT_EQ(out, "Play");
}

}  // namespace
}  // namespace ve::tools
