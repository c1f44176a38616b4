// Reading stored tool calls back: the envelope's three forms, the params
// dispatch, and the record readers' rules on the text and buffered paths.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ve/json/codec.hpp"
#include "tool_test_support.hpp"
#include "ve/tools/tool.hpp"

namespace ve::tools {
namespace {

// Starts from text, but the key order inside the document decides how params is read: straight
// from the text once the name is known, or from a buffered value when params comes first.
std::expected<Tool, json::Error> read_tool(std::string_view text) { return json::from_str<Tool>(text); }

// Puts the name ahead, so the params type is known when the reader reaches them. Doubled braces
// are fmt's escape for literal ones, and params must already be valid JSON text because it is
// pasted in unquoted.
std::string name_first(std::string_view name, std::string_view params) {
  return fmt::format(R"({{"name":"{}","params":{}}})", name, params);
}
// Puts params ahead of the name, which forces them to be buffered until the variant is known.
// Tests pair it with name_first to run one input through both paths.
std::string params_first(std::string_view name, std::string_view params) {
  return fmt::format(R"({{"params":{},"name":"{}"}})", params, name);
}
// The envelope without keys: element one is the name and element two the params, so the name comes
// first by position.
std::string array_form(std::string_view name, std::string_view params) {
  return fmt::format(R"(["{}",{}])", name, params);
}

// A document that reads has no error to ask for, so a marker is returned instead. In the table of
// refused calls the marker matches no expected text, and a call that is wrongly accepted shows up
// as "(read)".
std::string error_text(const std::expected<Tool, json::Error>& r) {
  return r ? std::string("(read)") : r.error().to_string();
}

TEST(ToolRead, AddClipArrayWithNullSourceIn) {
  // Array params are matched by position. The null fills the fifth slot to keep 4 in the sixth;
  // leaving it out would make 4 the source_in value.
  const auto r = read_tool(name_first("AddClip", R"(["m1",0,2.5,"video",null,4])"));
  ASSERT_TRUE(r) << error_text(r);
  const auto& p = std::get<AddClipParams>(*r);
  EXPECT_EQ(p.media_id.value, "m1");
  EXPECT_EQ(p.track_index, 0u);
  EXPECT_EQ(p.timeline_start, 2.5);
  EXPECT_EQ(p.clip_type, ClipType::Video);
  // Null in an optional slot reads as no value, not as zero.
  EXPECT_FALSE(p.source_in);
  // The integer 4 is accepted for a floating point field, whereas the refused calls below show
  // that 1.0 is not accepted for an integer field.
  EXPECT_EQ(p.source_out, 4.0);
}

// Each document as stored, with the whole error text, place included. Rows
// come in pairs where the two paths differ: "name" first reads params from
// the text, "params" first from the buffered value (placed after the name).
TEST(ToolRead, RefusedCallsGiveTheirExactErrors) {
  // The error is compared as a whole string, so a change to the wording, the quoting or the column
  // breaks the row.
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1. In the first row column 39 is the bracket that closes params; in the
  // second it is the closing quote of the name, and the equal numbers are a coincidence. An
  // overlong array shows the paths apart: the text reader stops at the seventh element, column 55,
  // with "trailing characters", while the buffered reader already knows the length and reports 7
  // against 6, at column 56 where the name ends.
  const Case cases[] = {
      {R"({"name":"AddClip","params":["m1",0,2.5]})",
       R"(invalid length 3, expected struct AddClipParams with 6 elements at line 1 column 39)"},
      {R"({"params":["m1",0,2.5],"name":"AddClip"})",
       R"(invalid length 3, expected struct AddClipParams with 6 elements at line 1 column 39)"},
      {R"({"name":"AddClip","params":["m1",0,2.5,"video",null,4,7]})", R"(trailing characters at line 1 column 55)"},
      {R"({"params":["m1",0,2.5,"video",null,4,7],"name":"AddClip"})",
       R"(invalid length 7, expected 6 elements in sequence at line 1 column 56)"},
      {R"({"name":"Play","params":{}})", R"(invalid type: map, expected unit variant Tool::Play at line 1 column 24)"},
      {R"({"params":{},"name":"Play"})", R"(invalid type: map, expected unit variant Tool::Play at line 1 column 26)"},
      {R"({"name":"AddText","params":{"track_index":0,"text":"a","timeline_start":0,"duration":1,"x":1,"position_x":2}})",
       R"(duplicate field `position_x` at line 1 column 105)"},
      {R"({"params":{"track_index":0,"text":"a","timeline_start":0,"duration":1,"x":1,"position_x":2},"name":"AddText"})",
       R"(duplicate field `position_x` at line 1 column 108)"},
      {R"({"name":"ExportAudio","params":{"output_path":"a","bitrate":4294967296}})",
       R"(invalid value: integer `4294967296`, expected u32 at line 1 column 70)"},
      {R"({"params":{"output_path":"a","bitrate":4294967296},"name":"ExportAudio"})",
       R"(invalid value: integer `4294967296`, expected u32 at line 1 column 71)"},
      {R"({"name":"DeleteClip","params":{"clip_type":"Video","clip_id":"c"}})",
       R"(unknown variant `Video`, expected `video` or `audio` at line 1 column 50)"},
      {R"({"name":"DeleteClip","params":{"clip_type":{"video":{}},"clip_id":"c"}})",
       R"(invalid type: map, expected unit at line 1 column 52)"},
      {R"({"name":"DeleteClip","params":{"clip_type":5,"clip_id":"c"}})", R"(expected value at line 1 column 44)"},
      {R"({"params":{"clip_type":5,"clip_id":"c"},"name":"DeleteClip"})",
       R"(invalid type: integer `5`, expected string or map at line 1 column 59)"},
      {R"({"params":{"clip_type":{},"clip_id":"c"},"name":"DeleteClip"})",
       R"(invalid value: map, expected map with a single key at line 1 column 60)"},
      {R"({"name":"DeleteClip","params":{"clip_id":"c","clip_type":"video","delete_linked":null}})",
       R"(invalid type: null, expected a boolean at line 1 column 85)"},
      {R"({"name":"DeleteClip","params":5})",
       R"(invalid type: integer `5`, expected struct DeleteClipParams at line 1 column 31)"},
      {R"({"name":"SplitClip"})", R"(missing field `params` at line 1 column 20)"},
      {R"({"params":{}})", R"(missing field `name` at line 1 column 13)"},
      {R"({})", R"(missing field `name` at line 1 column 2)"},
      {R"(["Play"])", R"(invalid length 1, expected adjacently tagged enum Tool at line 1 column 8)"},
      {R"([])", R"(invalid length 0, expected adjacently tagged enum Tool at line 1 column 2)"},
      {R"(5)", R"(invalid type: integer `5`, expected adjacently tagged enum Tool at line 1 column 1)"},
      {R"({"name":"Seek","params":{"time":1},"name":"Seek"})", R"(duplicate field `name` at line 1 column 41)"},
      {R"({"params":1,"params":2})", R"(duplicate field `params` at line 1 column 20)"},
      {R"({"name":"StepFrame","params":{"direction":"forward","frames":2.0}})",
       R"(invalid type: floating point `2.0`, expected usize at line 1 column 64)"},
      {R"({"name":"StepFrame","params":{"direction":"forward","frames":-1}})",
       R"(invalid value: integer `-1`, expected usize at line 1 column 63)"},
      {R"({"name":"AddClip","params":{"media_id":"m","track_index":1.0,"timeline_start":0,"clip_type":"video"}})",
       R"(invalid type: floating point `1.0`, expected usize at line 1 column 60)"},
      {R"({"name":"Undo","params":5})", R"(invalid type: integer `5`, expected struct UndoParams at line 1 column 25)"},
      {R"({"name":"Redo","params":[1,2]})", R"(trailing characters at line 1 column 28)"},
      {R"({"params":[1,2],"name":"Redo"})", R"(invalid length 2, expected 1 element in sequence at line 1 column 29)"},
      {R"({"name":"ListClips","params":{"time_range":[1]}})",
       R"(invalid length 1, expected a tuple of size 2 at line 1 column 46)"},
      {R"({"name":"ListClips","params":{"time_range":"x"}})",
       R"(invalid type: string "x", expected a tuple of size 2 at line 1 column 46)"},
      {R"({"name":"ListClips","params":{"time_range":[1,2,3]}})", R"(trailing characters at line 1 column 49)"},
      {R"({"params":{"time_range":[1,2,3]},"name":"ListClips"})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 51)"},
      {R"({"name":"AddMarker","params":{"time":1,"name":"n","color":"Pink"}})",
       R"(unknown variant `Pink`, expected one of `red`, `orange`, `yellow`, `green`, `cyan`, `blue`, `purple`, `pink`, `white` at line 1 column 64)"},
      {R"({"name":"DeleteClip","params":{"clip_id":"c","clip_type":"video","delete_linked":1}})",
       R"(invalid type: integer `1`, expected a boolean at line 1 column 82)"},
      {R"({"name":"DeleteClip","params":{"clip_id":"c","clip_id":"c","clip_type":"video"}})",
       R"(duplicate field `clip_id` at line 1 column 54)"},
      {R"({"name":"DeleteClip","params":{}})", R"(missing field `clip_id` at line 1 column 32)"},
      {R"({"name":"DeleteClip","params":["c"]})",
       R"(invalid length 1, expected struct DeleteClipParams with 3 elements at line 1 column 35)"},
      {R"({"name":"DeleteClip","params":[]})",
       R"(invalid length 0, expected struct DeleteClipParams with 3 elements at line 1 column 32)"},
      {R"({"params":["c","video",true,1],"name":"DeleteClip"})",
       R"(invalid length 4, expected 3 elements in sequence at line 1 column 50)"},
      {R"({"name":"DeleteClip","params":["c","video",true,1]})", R"(trailing characters at line 1 column 49)"},
      {R"({"name":"SelectClips","params":{"clip_ids":null}})",
       R"(invalid type: null, expected a sequence at line 1 column 47)"},
      {R"({"name":"DeleteClip","params":)", R"(EOF while parsing a value at line 1 column 30)"},
      {R"({"name":"Seek","params":{"time":"1"}})", R"(invalid type: string "1", expected f64 at line 1 column 35)"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
  // document tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(error_text(read_tool(c.text)), c.error) << c.text;
}

TEST(ToolRead, AcceptedShapesAndDefaults) {
  auto undo = read_tool(R"({"name":"Undo","params":{}})");
  ASSERT_TRUE(undo) << error_text(undo);
  // An empty map is enough here because steps has a default of 1, unlike DeleteClip, where the
  // same empty map is refused for its missing clip_id.
  EXPECT_EQ(std::get<UndoParams>(*undo).steps, 1u);

  // The read-side defaults of booleans differ: true for these two.
  auto insert = read_tool(array_form("InsertClip", R"(["m",1,0,"audio"])"));
  ASSERT_TRUE(insert) << error_text(insert);
  // The array stops after four elements, none of them a boolean, so this value can come only from
  // the default. Arrays may end early when the fields left out have defaults.
  EXPECT_TRUE(std::get<InsertClipParams>(*insert).ripple_all_tracks);
  auto remove = read_tool(params_first("RemoveTrack", R"(["audio",2])"));
  ASSERT_TRUE(remove) << error_text(remove);
  // The same rule on the buffered path, as params stand before the name here.
  EXPECT_TRUE(std::get<RemoveTrackParams>(*remove).delete_clips);
  // The keys are out of record order with an unknown nested value between them, which has to be
  // skipped whole for clip_id to be found after it.
  auto del = read_tool(name_first("DeleteClip", R"({"clip_type":"audio","extra":{"deep":[1,2]},"clip_id":"c1"})"));
  ASSERT_TRUE(del) << error_text(del);
  // The contrast to the two above: this boolean falls back to false, so one shared default for
  // booleans would break one side or the other.
  EXPECT_FALSE(std::get<DeleteClipParams>(*del).delete_linked);
  EXPECT_EQ(std::get<DeleteClipParams>(*del).clip_type, ClipType::Audio);

  // "x" and "y" stand for the position keys of AddText.
  auto text = read_tool(
      params_first("AddText", R"({"track_index":0,"text":"a","timeline_start":0,"duration":1,"x":0.5,"y":0.25})"));
  ASSERT_TRUE(text) << error_text(text);
  // Both numbers are exact in binary, so plain equality is sound. They differ from each other so
  // that swapped axes would be noticed.
  EXPECT_EQ(std::get<AddTextParams>(*text).position_x, 0.5);
  EXPECT_EQ(std::get<AddTextParams>(*text).position_y, 0.25);

  // A unit variant: no params, null params in either order, [name, null].
  for (const char* play : {R"({"name":"Play"})", R"({"name":"Play","params":null})", R"({"params":null,"name":"Play"})",
                           R"(["Play",null])"}) {
    // Leaving params out works here because a unit variant needs none; SplitClip without them is
    // refused above. The array form is stricter, since ["Play"] alone is refused for its length
    // and needs the null.
    auto r = read_tool(play);
    ASSERT_TRUE(r) << play << ": " << error_text(r);
    EXPECT_TRUE(std::holds_alternative<unit::Play>(*r));
  }
}

TEST(ToolRead, UnknownNameListsEveryVariant) {
  // Names are case-sensitive, so "play" does not match Play. The three documents give the name
  // before params, after them and by position, and each must give the same list.
  for (const char* text : {R"({"name":"play"})", R"({"params":{"a":[1]},"name":"play"})", R"(["play",null])"}) {
    const std::string e = error_text(read_tool(text));
    EXPECT_TRUE(e.starts_with("unknown variant `play`, expected one of `AddClip`, `DeleteClip`, ")) << e;
    // The end of the list is checked together with the place that follows it. The column itself is
    // left open because it differs between the three documents.
    EXPECT_NE(e.find(", `GetClipInfo`, `ListClips` at line 1 column "), std::string::npos) << e;
    std::size_t names = 0;
    // Counts the quoted names by hopping from one opening backquote to the next. Offset 24 is just
    // past "unknown variant `play`, ", so the refused name is not counted. `AddClip` opens at 40
    // and closes at 48, and the search from 49 finds the opening of `DeleteClip` at 51. After the
    // last name the outer find gives npos and the loop ends.
    for (std::size_t at = e.find('`', 24); at != std::string::npos; at = e.find('`', e.find('`', at + 1) + 1)) ++names;
    EXPECT_EQ(names, Tool::variant_count) << e;
  }
}

TEST(ToolRead, ValuesAreHeldAsTheirKindsSay) {
  auto volume = read_tool(params_first("SetVolume", R"({"clip_id":"c","clip_type":"audio","volume":0.1})"));
  ASSERT_TRUE(volume) << error_text(volume);
  // 0.1f and the double 0.1 are different values, so the f suffix matters: a volume held at double
  // precision would compare unequal.
  EXPECT_EQ(std::get<SetVolumeParams>(*volume).volume, 0.1f);

  // Free-form effect params keep the last of a repeated key, in key order.
  for (const auto& text : {name_first("AddEffect", R"(["c","video","blur",{"b":1,"a":2,"a":[3]}])"),
                           params_first("AddEffect", R"(["c","video","blur",{"b":1,"a":2,"a":[3]}])")}) {
    // The text and buffered paths must settle the repeated key alike, so both forms are held to
    // one expected string.
    auto effect = read_tool(text);
    ASSERT_TRUE(effect) << error_text(effect);
    const auto& params = std::get<AddEffectParams>(*effect).params;
    ASSERT_TRUE(params);
    // Compact text checks both rules at once: "a" holds [3] and not the earlier 2, and it comes
    // before "b" although "b" was written first.
    EXPECT_EQ(testing::compact([&](json::Writer& w) { FreeFormValue::write(w, *params); }), R"({"a":[3],"b":1})");
  }

  // An empty list is a list; null or a missing key is none.
  auto empty = read_tool(name_first("RippleDelete", R"({"start_time":1,"end_time":2,"track_indices":[]})"));
  // Null is accepted because the list is optional. A required list such as clip_ids in SelectClips
  // refuses it with "expected a sequence".
  auto none = read_tool(name_first("RippleDelete", R"({"start_time":1,"end_time":2,"track_indices":null})"));
  ASSERT_TRUE(empty) << error_text(empty);
  ASSERT_TRUE(none) << error_text(none);
  // An optional without a value is unequal to an empty vector, so this also proves that the list
  // is present.
  EXPECT_EQ(std::get<RippleDeleteParams>(*empty).track_indices, std::vector<std::uint64_t>{});
  EXPECT_FALSE(std::get<RippleDeleteParams>(*none).track_indices);
}

}  // namespace
}  // namespace ve::tools
