// Parameter records: their field tables and how they are written as "params".

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_test_support.hpp"
#include "ve/json/value.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_params.hpp"

namespace ve::tools {
namespace {

using core::Id;
using testing::params_text;
using testing::pretty;

// Renders a record's field table as one line, the record name followed by its keys, such as
// "SeekParams: time". It reads the descriptor and the key list alone, so no value of T is needed.
template <class T>
std::string table_line() {
  // The name comes from the JSON descriptor and not from the C++ type, so the table test checks
  // that stored name as well.
  std::string line(json::descriptor<T>.name);
  line += ':';
  // Keys are appended in the order of field_keys, which is the very order the test wants to
  // protect. A space before each key avoids a trailing one.
  for (auto key : field_keys<T>) {
    line += ' ';
    line += key;
  }
  return line;
}

// The field tables in Tool order: keys and their order are a stored format.
TEST(ToolParamsTable, KeysInDeclarationOrder) {
  // Gathered as lines of text first, so a failure can show which record is missing, extra or out
  // of place.
  std::vector<std::string> actual;
  // The lambda exists to unpack the index sequence passed to it below. The fold uses the comma
  // operator, which evaluates from left to right, so the lines are collected in the order of the
  // alternatives in ToolVariant.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using A = std::variant_alternative_t<I, ToolVariant>;
          // Unit tools take no parameters and have no field table. With if constexpr the call to
          // table_line is not even instantiated for them, which an ordinary if would not achieve.
          if constexpr (!UnitTool<A>) actual.push_back(table_line<A>());
        }(),
        ...);
  }
  (std::make_index_sequence<Tool::variant_count>{});
  // Since unit tools add no line, a position in this list is not a variant number. A new tool with
  // parameters needs its line at the place where it stands in ToolVariant. The keys are the ones
  // that get written, so the "x" and "y" accepted when matching AddTextParams keys do not appear.
  const std::vector<std::string> expected = {
      "AddClipParams: media_id track_index timeline_start clip_type source_in source_out",
      "DeleteClipParams: clip_id clip_type delete_linked",
      "SelectClipsParams: clip_ids",
      "DuplicateClipParams: clip_id clip_type target_track target_time",
      "TrimClipParams: clip_id clip_type source_in source_out",
      "RippleTrimParams: clip_id clip_type edge delta",
      "SplitClipParams: clip_id clip_type split_time",
      "RazorAllParams: time",
      "RippleDeleteParams: start_time end_time track_indices track_kind",
      "ApplyKeepSpansParams: keep",
      "MoveClipParams: clip_id clip_type new_timeline_start new_track_index move_linked",
      "NudgeClipParams: clip_id clip_type delta in_frames",
      "CreateGapParams: time duration track_indices track_kind",
      "InsertClipParams: media_id track_index timeline_start clip_type source_in source_out ripple_all_tracks",
      "CopyClipsParams: clip_ids clip_types",
      "CutClipsParams: clip_ids clip_types",
      "PasteClipsParams: track_index timeline_start track_kind",
      "SlipEditParams: clip_id clip_type delta",
      "SlideEditParams: clip_id clip_type delta",
      "RollEditParams: left_clip_id right_clip_id clip_type delta",
      "ExtendEditParams: clip_id clip_type edge target_time",
      "AddTrackParams: kind position name",
      "RemoveTrackParams: kind index delete_clips",
      "RenameTrackParams: kind index name",
      "SetTrackStateParams: kind index muted locked",
      "ReorderTracksParams: kind from_index to_index",
      "SeekParams: time",
      "SeekRelativeParams: delta",
      "StepFrameParams: direction frames",
      "SetVolumeParams: clip_id volume",
      "SetPanParams: clip_id pan",
      "SetClipMuteParams: clip_id muted",
      "SetSpeedParams: clip_id speed ripple",
      "ReverseClipParams: clip_id",
      "SetScaleParams: clip_id scale scale_x scale_y",
      "SetPositionParams: clip_id x y",
      "SetRotationParams: clip_id rotation",
      "SetOpacityParams: clip_id opacity",
      "CropClipParams: clip_id left right top bottom",
      "AddTransitionParams: clip_id clip_type edge transition_type duration",
      "RemoveTransitionParams: clip_id clip_type edge",
      "SetTransitionDurationParams: clip_id clip_type edge duration",
      "AddTextParams: track_index timeline_start duration text font font_size color background_color position_x "
      "position_y align vertical_align bold",
      "EditTextParams: clip_id text",
      "DeleteTextParams: clip_id",
      "StyleTextParams: clip_id font font_size color background_color bold italic alignment stroke_color stroke_width "
      "shadow opacity",
      "AudioFadeInParams: clip_id duration curve",
      "AudioFadeOutParams: clip_id duration curve",
      "AudioCrossfadeParams: clip_id_1 clip_id_2 duration",
      "NormalizeAudioParams: clip_id target_db",
      "DetachAudioParams: clip_id target_track",
      "LinkClipsParams: clip_id_1 clip_type_1 clip_id_2 clip_type_2",
      "AddMarkerParams: time name color comment",
      "DeleteMarkerParams: marker_id",
      "GoToMarkerParams: marker_id",
      "RenameMarkerParams: marker_id name",
      "AddKeyframeParams: clip_id clip_type property time value interpolation",
      "DeleteKeyframeParams: clip_id clip_type property time",
      "SetKeyframeValueParams: clip_id clip_type property time value interpolation",
      "ListKeyframesParams: clip_id clip_type property",
      "AddEffectParams: clip_id clip_type effect_name params",
      "RemoveEffectParams: clip_id clip_type effect_name",
      "SetEffectParamParams: clip_id clip_type effect_name param_name value",
      "GroupClipsParams: clip_ids clip_types name",
      "UngroupClipsParams: group_id",
      "ExportVideoParams: output_path codec width height frame_rate video_bitrate audio_codec audio_bitrate "
      "range_start range_end",
      "ExportAudioParams: output_path codec bitrate sample_rate range_start range_end",
      "ExportFrameParams: output_path time format width height quality",
      "UndoParams: steps",
      "RedoParams: steps",
      "GetHistoryParams: limit",
      "GetClipInfoParams: clip_id clip_type",
      "ListClipsParams: clip_type track_index time_range",
  };
  // One comparison covers the keys, their order, the record names and the order of the tools, so
  // moving an alternative inside the variant fails here as well.
  EXPECT_EQ(actual, expected);
}

// These two texts describe what was expected of the input, so they use the record's name and its
// number of fields, taken from the same kind of table as above.
TEST(ToolParamsTable, ExpectingAndLengthTexts) {
  EXPECT_EQ(expecting_text<AddClipParams>(), "struct AddClipParams");
  EXPECT_EQ(length_text<AddClipParams>(), "struct AddClipParams with 6 elements");
  // With one field the noun is singular, "1 element"; the other counts checked here use the
  // plural.
  EXPECT_EQ(length_text<RazorAllParams>(), "struct RazorAllParams with 1 element");
  // The single field is a list of clip ids, yet the count is 1: it counts the fields of the record
  // and not the items inside them.
  EXPECT_EQ(length_text<SelectClipsParams>(), "struct SelectClipsParams with 1 element");
  EXPECT_EQ(length_text<DeleteClipParams>(), "struct DeleteClipParams with 3 elements");
  // Four matches the keys clip_id, clip_type, edge and duration; adding a field to the record
  // changes this text.
  EXPECT_EQ(length_text<SetTransitionDurationParams>(), "struct SetTransitionDurationParams with 4 elements");
  EXPECT_EQ(expecting_text<ExportVideoParams>(), "struct ExportVideoParams");
  // Ten fields, most of them optional. Optional fields count too, so the number is the full length
  // of the record and not the minimum that has to be given.
  EXPECT_EQ(length_text<ExportVideoParams>(), "struct ExportVideoParams with 10 elements");
}

// --- writing ------------------------------------------------------------------

TEST(ToolParamsWriter, SplitClipInThePrettyLayout) {
  // Assigning the record to a Tool selects the alternative, and with it the name that is written.
  // The integer 2 initializes a double, so it comes out as 2.0.
  const Tool tool = SplitClipParams{.clip_id = Id("c1"), .clip_type = ClipType::Video, .split_time = 2};
  // The helper hands the lambda a writer and returns the finished text, without a line break after
  // the last brace. The name comes before "params", and the record's members follow in table
  // order.
  EXPECT_EQ(pretty([&](json::Writer& w) { tool.serialize_json(w); }),
            "{\n"
            "  \"name\": \"SplitClip\",\n"
            "  \"params\": {\n"
            "    \"clip_id\": \"c1\",\n"
            "    \"clip_type\": \"video\",\n"
            "    \"split_time\": 2.0\n"
            "  }\n"
            "}");
}

// The member is left out altogether for a unit tool, neither null nor an empty object, so a
// consumer has to accept an object that holds just the name.
TEST(ToolParamsWriter, UnitToolHasNoParamsMember) {
  // Each alternative is wrapped in Tool explicitly because the list mixes three types and the loop
  // needs one common type.
  for (const Tool& tool : {Tool(unit::Play{}), Tool(unit::GetTimelineInfo{}), Tool(unit::ListEffects{})}) {
    // The expected text is built from tool.name(), so this checks that the written name equals the
    // one the accessor returns; the spelling of the name is not fixed here.
    const std::string expected = "{\n  \"name\": \"" + std::string(tool.name()) + "\"\n}";
    EXPECT_EQ(pretty([&](json::Writer& w) { tool.serialize_json(w); }), expected);
  }
}

// An unset optional is written as null and not skipped, so the output has the same twelve keys
// whatever was set.
TEST(ToolParamsWriter, StyleTextWithOnlyAFontSizeWritesTwelveMembers) {
  // Just the id and one optional are given. The other ten members keep their defaults, which are
  // the empty optionals seen as null below.
  const Tool tool = StyleTextParams{.clip_id = Id("t1"), .font_size = 24.0};
  // The order follows the record's key table and has nothing to do with which members are set:
  // font_size stays third although it is the only optional with a value.
  EXPECT_EQ(pretty([&](json::Writer& w) { tool.serialize_json(w); }),
            "{\n"
            "  \"name\": \"StyleText\",\n"
            "  \"params\": {\n"
            "    \"clip_id\": \"t1\",\n"
            "    \"font\": null,\n"
            "    \"font_size\": 24.0,\n"
            "    \"color\": null,\n"
            "    \"background_color\": null,\n"
            "    \"bold\": null,\n"
            "    \"italic\": null,\n"
            "    \"alignment\": null,\n"
            "    \"stroke_color\": null,\n"
            "    \"stroke_width\": null,\n"
            "    \"shadow\": null,\n"
            "    \"opacity\": null\n"
            "  }\n"
            "}");
}

// Pretty output breaks nested arrays down to single numbers, which makes a long list of spans tall
// but keeps a line for each number.
TEST(ToolParamsWriter, KeepSpansOneNumberPerLine) {
  // Each span is a pair of numbers, and a pair is written as an array of two, not as an object
  // with named ends. The first span becomes 0.0 and 2.5 in its own brackets.
  const Tool spans = ApplyKeepSpansParams{.keep = {{0.0, 2.5}, {4.0, 6.0}}};
  EXPECT_EQ(pretty([&](json::Writer& w) { spans.serialize_json(w); }),
            "{\n"
            "  \"name\": \"ApplyKeepSpans\",\n"
            "  \"params\": {\n"
            "    \"keep\": [\n"
            "      [\n"
            "        0.0,\n"
            "        2.5\n"
            "      ],\n"
            "      [\n"
            "        4.0,\n"
            "        6.0\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}");
  // A list without items stays on the line of its key as [], with no line break inside the
  // brackets, even in the pretty layout. It is also not null, since this list is not optional.
  const Tool none = ApplyKeepSpansParams{};
  EXPECT_EQ(pretty([&](json::Writer& w) { none.serialize_json(w); }),
            "{\n  \"name\": \"ApplyKeepSpans\",\n  \"params\": {\n    \"keep\": []\n  }\n}");
}

// Builds a free-form JSON object from key and value pairs. Members are appended in the order
// given, and repeated keys are accepted, which the tests on sorting and repeated keys depend on.
json::Value object(std::vector<std::pair<std::string, json::Value>> members) {
  json::Value::Object o;
  // The parameter is taken by value, so its strings and values belong to this function and can be
  // moved out. The binding has to be a reference; otherwise the moves would empty copies instead.
  for (auto& [k, v] : members) o.push_back({std::move(k), std::move(v)});
  return json::Value(std::move(o));
}

// A written text paired with the expected one. Many texts differ in a single member, so the label
// names the rule a case stands for.
struct WriteCase {
  // Shown when the case fails; it takes no part in the comparison.
  std::string label;
  std::string actual;
  std::string expected;
};

// Covers the member types one after another in compact form. The helper's text has "params" as its
// sole member, so the tool name is not checked here.
TEST(ToolParamsWriter, MembersByKind) {
  // JSON has no notation for NaN or the infinities, so these must come out as null. A required
  // number can therefore be null in the output, which looks the same as an absent optional.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Floats are written from their own digits: 0.8f gives 0.8, where widening it to double first
  // would give 0.800000011920929. An absent list is null but a present, empty one is []. Lists
  // meant to pair up are written unchanged, even two ids with one type. Free-form numbers keep
  // their kind, so the integer 3 stays 3 while the float 2.0 keeps its point. Free-form keys are
  // sorted by byte, also in nested objects, hence "Z" before "z". The double 1e20 is written as
  // 1e+20, unlike in debug texts.
  const std::vector<WriteCase> cases = {
      {"optional numbers absent are null",
       params_text(TrimClipParams{.clip_id = Id("c"), .clip_type = ClipType::Audio}),
       R"({"params":{"clip_id":"c","clip_type":"audio","source_in":null,"source_out":null}})"},
      {"single 0.8 keeps its own digits", params_text(SetVolumeParams{.clip_id = Id("a"), .volume = 0.8f}),
       R"({"params":{"clip_id":"a","volume":0.8}})"},
      {"single NaN is null",
       params_text(SetVolumeParams{.clip_id = Id("a"), .volume = std::numeric_limits<float>::quiet_NaN()}),
       R"({"params":{"clip_id":"a","volume":null}})"},
      {"single infinity is null",
       params_text(SetPanParams{.clip_id = Id("a"), .pan = -std::numeric_limits<float>::infinity()}),
       R"({"params":{"clip_id":"a","pan":null}})"},
      {"double NaN is null", params_text(SplitClipParams{.clip_id = Id("c"), .split_time = nan}),
       R"({"params":{"clip_id":"c","clip_type":"video","split_time":null}})"},
      {"double infinity is null", params_text(SeekParams{.time = inf}), R"({"params":{"time":null}})"},
      {"false is written", params_text(DeleteClipParams{.clip_id = Id("c")}),
       R"({"params":{"clip_id":"c","clip_type":"video","delete_linked":false}})"},
      {"absent list is null, empty list is []", params_text(RippleDeleteParams{.start_time = 1, .end_time = 2}),
       R"({"params":{"start_time":1.0,"end_time":2.0,"track_indices":null,"track_kind":null}})"},
      {"empty list", params_text(RippleDeleteParams{.track_indices = std::vector<std::uint64_t>{}}),
       R"({"params":{"start_time":0.0,"end_time":0.0,"track_indices":[],"track_kind":null}})"},
      {"list and track kind",
       params_text(CreateGapParams{.time = 3,
                                   .duration = 0.5,
                                   .track_indices = std::vector<std::uint64_t>{0, 2},
                                   .track_kind = ToolTrackKind::Audio}),
       R"({"params":{"time":3.0,"duration":0.5,"track_indices":[0,2],"track_kind":"audio"}})"},
      {"empty id list", params_text(SelectClipsParams{}), R"({"params":{"clip_ids":[]}})"},
      {"lists of different lengths are written as they are",
       params_text(CopyClipsParams{.clip_ids = {Id("a"), Id("b")}, .clip_types = {ClipType::Audio}}),
       R"({"params":{"clip_ids":["a","b"],"clip_types":["audio"]}})"},
      {"group without a name", params_text(GroupClipsParams{.clip_ids = {Id("a")}, .clip_types = {ClipType::Video}}),
       R"({"params":{"clip_ids":["a"],"clip_types":["video"],"name":null}})"},
      {"track without position or name", params_text(AddTrackParams{.kind = ToolTrackKind::Audio}),
       R"({"params":{"kind":"audio","position":null,"name":null}})"},
      {"mute only", params_text(SetTrackStateParams{.index = 1, .muted = true}),
       R"({"params":{"kind":"video","index":1,"muted":true,"locked":null}})"},
      {"uniform scale only", params_text(SetScaleParams{.clip_id = Id("v"), .scale = 1.5}),
       R"({"params":{"clip_id":"v","scale":1.5,"scale_x":null,"scale_y":null}})"},
      {"direction first", params_text(StepFrameParams{.direction = StepDirection::Backward, .frames = 5}),
       R"({"params":{"direction":"backward","frames":5}})"},
      {"marker without colour and comment", params_text(AddMarkerParams{.time = 1, .name = "Intro"}),
       R"({"params":{"time":1.0,"name":"Intro","color":null,"comment":null}})"},
      {"marker colour", params_text(AddMarkerParams{.name = "m", .color = ToolMarkerColor::Blue}),
       R"({"params":{"time":0.0,"name":"m","color":"blue","comment":null}})"},
      {"steps of one", params_text(UndoParams{.steps = 1}), R"({"params":{"steps":1}})"},
      {"history without limit", params_text(GetHistoryParams{}), R"({"params":{"limit":null}})"},
      {"list clips with nothing set", params_text(ListClipsParams{}),
       R"({"params":{"clip_type":null,"track_index":null,"time_range":null}})"},
      {"list clips time range", params_text(ListClipsParams{.time_range = TimePair{2, 5.5}}),
       R"({"params":{"clip_type":null,"track_index":null,"time_range":[2.0,5.5]}})"},
      {"export video with only a path", params_text(ExportVideoParams{.output_path = "/tmp/o.mp4"}),
       R"({"params":{"output_path":"/tmp/o.mp4","codec":null,"width":null,"height":null,"frame_rate":null,)"
       R"("video_bitrate":null,"audio_codec":null,"audio_bitrate":null,"range_start":null,"range_end":null}})"},
      {"export video codecs",
       params_text(ExportVideoParams{.output_path = "o", .codec = VideoCodec::ProRes, .audio_codec = AudioCodec::Flac}),
       R"({"params":{"output_path":"o","codec":"pro_res","width":null,"height":null,"frame_rate":null,)"
       R"("video_bitrate":null,"audio_codec":"flac","audio_bitrate":null,"range_start":null,"range_end":null}})"},
      {"export frame width without height",
       params_text(ExportFrameParams{.output_path = "f.png", .time = 1, .width = 1920u}),
       R"({"params":{"output_path":"f.png","time":1.0,"format":null,"width":1920,"height":null,"quality":null}})"},
      {"keyframe property and interpolation",
       params_text(AddKeyframeParams{.clip_id = Id("c"),
                                     .property = ToolKeyframeProperty::PositionX,
                                     .time = 1,
                                     .value = -0.25,
                                     .interpolation = ToolInterpolation::EaseInOut}),
       R"({"params":{"clip_id":"c","clip_type":"video","property":"position_x","time":1.0,"value":-0.25,)"
       R"("interpolation":"ease_in_out"}})"},
      {"transition type",
       params_text(AddTransitionParams{.clip_id = Id("c"),
                                       .edge = TransitionEdge::End,
                                       .transition_type = ToolTransitionType::CrossDissolve,
                                       .duration = 1}),
       R"({"params":{"clip_id":"c","clip_type":"video","edge":"end","transition_type":"cross_dissolve",)"
       R"("duration":1.0}})"},
      {"add text writes position_x, never x",
       params_text(AddTextParams{.text = "Hi", .position_x = 10, .position_y = 20}),
       R"({"params":{"track_index":0,"timeline_start":0.0,"duration":0.0,"text":"Hi","font":null,)"
       R"("font_size":null,"color":null,"background_color":null,"position_x":10.0,"position_y":20.0,)"
       R"("align":null,"vertical_align":null,"bold":null}})"},
      {"text is escaped", params_text(EditTextParams{.clip_id = Id("q\"1"), .text = "a\nb\\c\x01"}),
       R"({"params":{"clip_id":"q\"1","text":"a\nb\\c\u0001"}})"},
      {"large and small numbers read back", params_text(SeekRelativeParams{.delta = 1e20}),
       R"({"params":{"delta":1e+20}})"},
      {"effect without parameters", params_text(AddEffectParams{.clip_id = Id("c"), .effect_name = "blur"}),
       R"({"params":{"clip_id":"c","clip_type":"video","effect_name":"blur","params":null}})"},
      {"effect parameters in byte order of their keys",
       params_text(AddEffectParams{
           .clip_id = Id("c"),
           .effect_name = "blur",
           .params = object({{"b", json::Value::make_u64(1)},
                             {"a", object({{"z", json::Value()}, {"Z", json::Value::make_bool(true)}})}})}),
       R"({"params":{"clip_id":"c","clip_type":"video","effect_name":"blur","params":{"a":{"Z":true,"z":null},)"
       R"("b":1}}})"},
      {"effect parameter integer stays an integer",
       params_text(SetEffectParamParams{
           .clip_id = Id("c"), .effect_name = "blur", .param_name = "radius", .value = json::Value::make_u64(3)}),
       R"({"params":{"clip_id":"c","clip_type":"video","effect_name":"blur","param_name":"radius","value":3}})"},
      {"effect parameter negative integer", params_text(SetEffectParamParams{.value = json::Value::make_i64(-2)}),
       R"({"params":{"clip_id":"","clip_type":"video","effect_name":"","param_name":"","value":-2}})"},
      {"effect parameter float", params_text(SetEffectParamParams{.value = json::Value::make_f64(0.5)}),
       R"({"params":{"clip_id":"","clip_type":"video","effect_name":"","param_name":"","value":0.5}})"},
      {"effect parameter string and array",
       params_text(SetEffectParamParams{
           .value = json::Value(json::Value::Array{json::Value::make_string("x"), json::Value::make_f64(2.0),
                                                   json::Value::make_array(), json::Value::make_object()})}),
       R"({"params":{"clip_id":"","clip_type":"video","effect_name":"","param_name":"","value":["x",2.0,[],{}]}})"},
  };
  // The label is added to the message because many cases share the same record type and differ in
  // one value only.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

// Repeated keys can arise because the object is assembled by appending, with no check for an
// existing key.
TEST(ToolParamsWriter, FreeFormValueKeepsTheLastOfARepeatedKey) {
  // A value assembled by hand with a key twice writes as the reader would
  // keep it: sorted, the later member winning.
  const auto v = object({{"k", json::Value::make_u64(1)}, {"a", json::Value()}, {"k", json::Value::make_u64(2)}});
  // "k" is given as 1 and later as 2, with "a" between them. The output sorts "a" to the front and
  // has "k" once, with 2. Writing both members would produce JSON that readers may interpret
  // differently.
  EXPECT_EQ(
      params_text(SetEffectParamParams{.value = v}),
      R"({"params":{"clip_id":"","clip_type":"video","effect_name":"","param_name":"","value":{"a":null,"k":2}}})");
}

// Two members are called "params" at different depths: the outer one is the tool's parameter
// record, the inner one is a field of AddEffectParams with free-form content. Code that searches
// for the key by name has to mind the level.
TEST(ToolParamsWriter, AddEffectOwnParamsSitsInsideParams) {
  // The free-form object is optional in this record; when it is not set, the inner member is null,
  // as in the case without parameters above.
  const Tool tool = AddEffectParams{
      .clip_id = Id("c"), .effect_name = "glow", .params = object({{"amount", json::Value::make_f64(0.5)}})};
  // The pretty layout indents the free-form object like any other member, one step deeper than the
  // record that contains it.
  EXPECT_EQ(pretty([&](json::Writer& w) { tool.serialize_json(w); }),
            "{\n"
            "  \"name\": \"AddEffect\",\n"
            "  \"params\": {\n"
            "    \"clip_id\": \"c\",\n"
            "    \"clip_type\": \"video\",\n"
            "    \"effect_name\": \"glow\",\n"
            "    \"params\": {\n"
            "      \"amount\": 0.5\n"
            "    }\n"
            "  }\n"
            "}");
}

// A call nests the tool's object under "tool" and puts the id in front of it, so the tool is
// written just as it is when it stands alone.
TEST(ToolCallWriter, IdAndToolInOrder) {
  // The record converts to a Tool inside the initializer, so a call can be built from a parameter
  // record directly.
  const ToolCall call{.id = "call_7", .tool = SeekParams{.time = 1.5}};
  // The compact helper differs from the pretty one in layout only; the members and their order are
  // the same.
  EXPECT_EQ(testing::compact([&](json::Writer& w) { call.serialize_json(w); }),
            R"({"id":"call_7","tool":{"name":"Seek","params":{"time":1.5}}})");
  // The id is left at its default, an empty string, and the tool is a unit tool, so both of the
  // smallest forms meet in one call.
  const ToolCall without_id{.tool = unit::Pause{}};
  // A missing id is written as an empty string and not as null, because the id is a plain string
  // and not an optional. The nested tool object again has no "params" member.
  EXPECT_EQ(pretty([&](json::Writer& w) { without_id.serialize_json(w); }),
            "{\n  \"id\": \"\",\n  \"tool\": {\n    \"name\": \"Pause\"\n  }\n}");
}

}  // namespace
}  // namespace ve::tools
