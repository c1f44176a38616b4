// Enumerations and variants: the string and one-member object forms, the
// differences between the two paths, untagged values.

#include <gtest/gtest.h>

#include <regex>

#include "sample_records.hpp"

namespace {

using namespace sample;

// Gives value or error as one string, the error with the place that the reader had reached.
template <class T>
std::string text_path(std::string_view json) {
  auto r = ve::json::from_str<T>(json);
  return r ? "ok: " + ve::json::debug_string(*r) : "error: " + r.error().to_string();
}

// Parses the whole text first and converts afterwards. A text that is not JSON fails in the first
// step and keeps its place: {1:null} gives "key must be a string" with a column, where the text
// path complains about the variant identifier.
template <class T>
std::string buffered_path(std::string_view json) {
  auto v = ve::json::parse(json);
  if (!v) return "error: " + v.error().to_string();
  auto r = ve::json::from_value<T>(*v);
  return r ? "ok: " + ve::json::debug_string(*r) : "error: " + r.error().to_string();
}

// Turns a text outcome into the one expected from the buffered path when a case names no other.
std::string without_position(const std::string& s) {
  return std::regex_replace(s, std::regex(" at line [0-9]+ column [0-9]+$"), "");
}

struct Case {
  std::string json;
  std::string text;
  // Left empty when both paths agree apart from the place; filled in where the wording or the
  // verdict differs.
  std::string buffered = {};
};

// Runs each case on both paths without stopping at a failure, with the JSON text in the trace to
// tell the cases apart.
template <class T>
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(text_path<T>(c.json), c.text);
    EXPECT_EQ(buffered_path<T>(c.json), c.buffered.empty() ? without_position(c.text) : c.buffered);
  }
}

// The text before the value is 28 bytes long, so the value begins at column 29. The columns
// expected below count from there: "Video" with its quotes ends at 35.
std::string delete_clip(std::string_view clip_type) {
  return R"({"clip_id":"c1","clip_type":)" + std::string(clip_type) + "}";
}

TEST(JsonVariantTest, EnumerationFromAStringOrAOneMemberObject) {
  const std::string video = "ok: DeleteClipParams { clip_id: \"c1\", clip_type: Video, delete_linked: false }";
  // The text path decides by the first byte: a quote begins a name, a brace a one-member object,
  // and anything else is "expected value" at column 29. The buffered path knows the kind of the
  // value and the number of its members and can name them. It also lets an empty object pass for
  // null as the content of a unit variant, which the text path refuses.
  run<DeleteClipParams>({
      {delete_clip(R"("video")"), video},
      {delete_clip(R"({"video": null})"), video},
      {delete_clip(R"( { "video" : null } )"), video},
      {delete_clip(R"("Video")"), "error: unknown variant `Video`, expected `video` or `audio` at line 1 column 35"},
      {delete_clip(R"({"Video":null})"),
       "error: unknown variant `Video`, expected `video` or `audio` at line 1 column 36"},
      {delete_clip(R"({"video":1})"), "error: invalid type: integer `1`, expected unit at line 1 column 38"},
      {delete_clip(R"({1:null})"), "error: invalid type: integer `1`, expected variant identifier at line 1 column 30",
       "error: key must be a string at line 1 column 30"},
      // Where the two paths differ.
      {delete_clip(R"({"video": {}})"), "error: invalid type: map, expected unit at line 1 column 38", video},
      {delete_clip("1"), "error: expected value at line 1 column 29",
       "error: invalid type: integer `1`, expected string or map"},
      {delete_clip("null"), "error: expected value at line 1 column 29",
       "error: invalid type: null, expected string or map"},
      {delete_clip("[\"video\"]"), "error: expected value at line 1 column 29",
       "error: invalid type: sequence, expected string or map"},
      {delete_clip("{}"), "error: expected value at line 1 column 30",
       "error: invalid value: map, expected map with a single key"},
      {delete_clip(R"({"video":null,"audio":null})"), "error: expected value at line 1 column 41",
       "error: invalid value: map, expected map with a single key"},
  });
  // Three or more names are listed as "expected one of", where two are joined by "or" as in the
  // cases above.
  run<Marker>({
      {R"({"id":"m","time":1,"name":"n","color":"Blue"})",
       "error: unknown variant `Blue`, expected one of `blue`, `red`, `orange`, `yellow`, `green`, `cyan`, "
       "`purple`, `pink`, `white` at line 1 column 44"},
  });
}

// The tables can be used without reading a document. Looking up a JSON name is exact, so "White",
// which is the debug name, yields nothing.
TEST(JsonVariantTest, EnumerationTables) {
  EXPECT_EQ(ve::json::json_name(MarkerColor::pink), "pink");
  EXPECT_EQ(ve::json::debug_name(MarkerColor::pink), "Pink");
  EXPECT_EQ(ve::json::from_json_name<MarkerColor>("white"), MarkerColor::white);
  EXPECT_EQ(ve::json::from_json_name<MarkerColor>("White"), std::nullopt);
  EXPECT_EQ(ve::json::to_string(MarkerColor::blue).value(), R"("blue")");
}

// The value of effect_type begins at column 25 here, after 24 bytes of fixed text. The fields
// around it are valid, so an error can come from the variant alone.
std::string effect(std::string_view type) {
  return R"({"id":"e","effect_type":)" + std::string(type) + R"(,"enabled":true,"params":{}})";
}

TEST(JsonVariantTest, VariantsWithContent) {
  // Builds the expected debug string around the part that varies, the variant with its content.
  const auto ok = [](std::string_view kind) {
    return "ok: Effect { id: \"e\", effect_type: " + std::string(kind) + ", enabled: true, params: {} }";
  };
  // A unit variant may be the bare name or an object with null; one with content needs the object,
  // even for an empty string. With two members the text path has read null up to column 36 and
  // stops at the comma, while the buffered path rejects the object for its member count.
  run<Effect>({
      {effect(R"("blur")"), ok("Blur")},
      {effect(R"({"blur":null})"), ok("Blur")},
      {effect(R"({"custom":"glitch"})"), ok("Custom(\"glitch\")")},
      {effect(R"({"custom":""})"), ok("Custom(\"\")")},
      // The name alone where the variant carries content.
      {effect(R"("custom")"), "error: invalid type: unit variant, expected newtype variant at line 1 column 32"},
      {effect(R"({"custom":5})"), "error: invalid type: integer `5`, expected a string at line 1 column 35"},
      {effect(R"({"blur":1})"), "error: invalid type: integer `1`, expected unit at line 1 column 33"},
      {effect(R"({"blur":null,"sharpen":null})"), "error: expected value at line 1 column 36",
       "error: invalid value: map, expected map with a single key"},
      {effect(R"("Blur")"),
       "error: unknown variant `Blur`, expected one of `blur`, `sharpen`, `custom` at line 1 column 30"},
  });
}

// The content of a struct variant reads like a record, by keys or by position, but its errors name
// the variant: "struct variant ToolResult::Split". On the buffered path a content of the wrong
// kind loses that name. Count takes the object form alone, so [3] and even [ ] are refused as a
// sequence. TimelineInfo holds a record as its content, which accepts both forms and reports
// errors under its own type name.
TEST(JsonVariantTest, StructVariants) {
  run<ToolResult>({
      {R"({"Split":{"left_clip_id":"a","right_clip_id":"b"}})",
       "ok: Split { left_clip_id: \"a\", right_clip_id: \"b\" }"},
      {R"({"Split":["a","b"]})", "ok: Split { left_clip_id: \"a\", right_clip_id: \"b\" }"},
      {R"({"Split":["a"]})",
       "error: invalid length 1, expected struct variant ToolResult::Split with 2 elements at line 1 column 14"},
      {R"({"Split":{"left_clip_id":"a"}})", "error: missing field `right_clip_id` at line 1 column 29"},
      {R"({"Split":"a"})",
       "error: invalid type: string \"a\", expected struct variant ToolResult::Split at line 1 column 12",
       "error: invalid type: string \"a\", expected struct variant"},
      {R"({"Count":{"count":3}})", "ok: Count { count: 3 }"},
      {R"({"Count":[3]})",
       "error: invalid type: sequence, expected struct variant ToolResult::Count at line 1 column 10"},
      {R"({"Count":[ ]})",
       "error: invalid type: sequence, expected struct variant ToolResult::Count at line 1 column 12"},
      {R"("Split")", "error: invalid type: unit variant, expected struct variant at line 1 column 7"},
      {R"("Ok")", "ok: Ok"},
      {R"({"Ok":null})", "ok: Ok"},
      {R"({"TimelineInfo":[2,false,[1920,1080]]})",
       "ok: TimelineInfo(TimelineInfoResult { duration: 2.0, is_playing: false, resolution: (1920, 1080) })"},
      {R"({"TimelineInfo":[2,false,[1920,1080,1]]})", "error: trailing characters at line 1 column 37",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"TimelineInfo":"x"})",
       "error: invalid type: string \"x\", expected struct TimelineInfoResult at line 1 column 19"},
  });
}

TEST(JsonVariantTest, UntaggedTakesTheFirstAlternativeThatFits) {
  // 56 bytes long, so the params object begins at column 57.
  const std::string params = R"({"id":"e","effect_type":"blur","enabled":false,"params":)";
  const auto read = [&](std::string_view p) { return text_path<Effect>(params + std::string(p) + "}"); };
  // The key a appears twice and the last value stays, giving 7.0. The 1 and the 7 become Number
  // although they are written as integers, because that alternative is tried first.
  EXPECT_EQ(read(R"({"a":1,"b":-2.5,"c":true,"d":"x","a":7})"),
            "ok: Effect { id: \"e\", effect_type: Blur, enabled: false, params: {\"a\": Number(7.0), \"b\": "
            "Number(-2.5), \"c\": Boolean(true), \"d\": Text(\"x\")} }");
  // No alternative takes null, arrays or objects; the place is after the
  // object that held the value.
  const std::string mismatch = "error: data did not match any variant of untagged enum EffectParamValue";
  // {"a":null} is ten bytes from column 57 on, so its closing brace is at 66. The error gets its
  // place there and not at the null.
  EXPECT_EQ(read(R"({"a":null})"), mismatch + " at line 1 column 66");
  EXPECT_EQ(read(R"({"a":[1]})"), mismatch + " at line 1 column 65");
  EXPECT_EQ(read(R"({"a":{"b":1}})"), mismatch + " at line 1 column 69");
  EXPECT_EQ(buffered_path<Effect>(params + R"({"a":{}})" + "}"), mismatch);
  // A value that is not even well-formed is a syntax error of its own.
  EXPECT_EQ(read(R"({"a":[1,]})"), "error: trailing comma at line 1 column 65");

  EXPECT_EQ(ve::json::to_string(EffectParamValue{Text{"t"}}).value(), R"("t")");
  EXPECT_EQ(ve::json::to_string(EffectParamValue{Integer{-3}}).value(), "-3");
  // Integer{-3} is written just like this, so the text alone cannot bring the Integer alternative
  // back.
  EXPECT_EQ(ve::json::from_str<EffectParamValue>("-3").value(), EffectParamValue{Number{-3.0}});
  // Nothing encloses the value here, so the place is the end of the null itself.
  EXPECT_EQ(ve::json::from_str<EffectParamValue>("null").error().to_string(),
            "data did not match any variant of untagged enum EffectParamValue at line 1 column 4");
}

}  // namespace

namespace {

// Reads a variant for its name alone and returns the index in a list supplied by the caller, with
// no described type involved. The forms and messages are the same as for a described variant,
// including the different treatment of {"Seek":{}} on the two paths.
TEST(JsonVariantTest, VariantNameAlone) {
  // The order fixes the results: "Pause" is 1 and "Seek" is 2.
  constexpr std::array<std::string_view, 3> names{"Play", "Pause", "Seek"};
  const auto text = [&](std::string_view json) -> std::string {
    ve::json::Reader r(json);
    auto i = ve::json::read_variant_name(r, names);
    if (!i) return i.error().to_string();
    // Checks that the reader is at the end of the text, so a closing brace left behind would show
    // up as "more" instead of the index.
    return r.end() ? std::to_string(*i) : "more";
  };
  const auto buffered = [&](std::string_view json) -> std::string {
    // The parse result is unwrapped without a check, so the texts given to this helper must be
    // well-formed JSON.
    auto i = ve::json::read_variant_name(ve::json::parse(json).value(), names);
    return i ? std::to_string(*i) : i.error().to_string();
  };
  EXPECT_EQ(text(R"("Pause")"), "1");
  EXPECT_EQ(text(R"( {"Seek" : null} )"), "2");
  EXPECT_EQ(text(R"("play")"), "unknown variant `play`, expected one of `Play`, `Pause`, `Seek` at line 1 column 6");
  EXPECT_EQ(text(R"({"Seek":{}})"), "invalid type: map, expected unit at line 1 column 8");
  EXPECT_EQ(text("7"), "expected value at line 1 column 1");
  EXPECT_EQ(buffered(R"({"Seek":{}})"), "2");
  EXPECT_EQ(buffered("7"), "invalid type: integer `7`, expected string or map");
  EXPECT_EQ(buffered(R"({"Seek":null,"Play":null})"), "invalid value: map, expected map with a single key");
}

}  // namespace

namespace {

TEST(JsonVariantTest, RecordReadUnderAVariantName) {
  // The three parts are joined in the message as "struct variant ToolResult::Split", replacing the
  // "struct Split" that the record would otherwise call itself.
  const ve::json::Expecting ex{"struct variant ", "ToolResult", "Split"};
  sample::Split s;
  ve::json::Reader r(R"(["a"])");
  EXPECT_EQ(ve::json::read_record(r, s, ex).error().to_string(),
            "invalid length 1, expected struct variant ToolResult::Split with 2 elements at line 1 column 5");
  ve::json::Reader r2(R"(["a","b"])");
  // The last argument turns the array form off. The two elements would fit, but the array is
  // refused at its opening bracket, column 1, before its elements are looked at.
  EXPECT_EQ(ve::json::read_record(r2, s, ex, false).error().to_string(),
            "invalid type: sequence, expected struct variant ToolResult::Split at line 1 column 1");
  // A default-constructed value is null. The buffered overload uses the caller's full name for the
  // record in its message, and gives no place.
  EXPECT_EQ(ve::json::read_record(ve::json::Value(), s, ve::json::ValueFlavor::buffered, ex).error().to_string(),
            "invalid type: null, expected struct variant ToolResult::Split");
  std::string out;
  // The name printed is the one passed in, so a record can appear under the name of the variant
  // that holds it.
  ve::json::append_debug_record(out, sample::Split{"l", "r"}, "Split");
  EXPECT_EQ(out, R"(Split { left_clip_id: "l", right_clip_id: "r" })");
}

}  // namespace
