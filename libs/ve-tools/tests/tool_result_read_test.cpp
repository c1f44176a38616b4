// Reading stored tool results back: every variant in every form, the
// envelope's errors, and the data readers' rules on both paths.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tool_read_samples.hpp"
#include "ve/json/codec.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {
namespace {

// Checks that a stored tool result reads back equal to what was written, and that refused text
// gives an exact error. round_trip_result spells one sample in four ways and reads each along two
// paths: straight from the text, and from a value parsed beforehand. The error table goes through
// result_error, which uses the text path and turns success into the marker "(read)", so a document
// that is accepted by mistake shows up as a plain mismatch.
std::string result_error(std::string_view text) {
  auto r = json::from_str<ToolResult>(text);
  return r ? std::string("(read)") : r.error().to_string();
}

template <std::size_t I>
void round_trip_result(bool full) {
  using A = std::variant_alternative_t<I, ToolResultVariant>;
  const std::string_view name = ToolResult::names[I];
  ToolResult result;
  result.as_variant().template emplace<I>(testing::sample<A>(full));
  // Ok carries no data, so the three handmade texts spell its data as null. The text from the
  // writer has no "data" member for Ok at all, which means both spellings are covered.
  const std::string data = I == ToolResult::ok_index ? "null" : *json::to_string(std::get<I>(result.as_variant()));
  // For a count of 3 the texts are {"type":"Count","data":{"count":3}}, then
  // {"data":{"count":3},"note":[[{}]],"type":"Count"}, then ["Count",{"count":3}], then
  // {"type":{"Count":null},"data":{"count":3}}. The second makes the reader hold the data until
  // the variant is known and skip a nested member it does not know.
  const std::string texts[] = {
      *json::to_string(result),
      fmt::format(R"({{"data":{},"note":[[{{}}]],"type":"{}"}})", data, name),
      fmt::format(R"(["{}",{}])", name, data),
      fmt::format(R"({{"type":{{"{}":null}},"data":{}}})", name, data),
  };
  for (const auto& text : texts) {
    auto back = json::from_str<ToolResult>(text);
    // A failed ASSERT returns from round_trip_result alone: the other texts of this variant are
    // skipped, while the fold in the test goes on with the next variant.
    ASSERT_TRUE(back) << name << " " << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, result) << name << " " << text;
    auto value = json::parse(text);
    ASSERT_TRUE(value);
    auto from_value = ToolResult::deserialize_from_content(*value);
    ASSERT_TRUE(from_value) << name << " " << text << ": " << from_value.error().to_string();
    EXPECT_EQ(*from_value, result) << name << " " << text;
  }
}

TEST(ToolResultRead, EveryVariantInEveryForm) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "every field set" : "required fields only");
    // A runtime loop cannot supply a template argument, so a comma fold calls
    // round_trip_result<0>, then <1>, up to variant_count - 1. A new alternative is picked up here
    // by itself, but testing::sample has to be able to build it.
    [&]<std::size_t... I>(std::index_sequence<I...>) { (round_trip_result<I>(full), ...); }
    (std::make_index_sequence<ToolResult::variant_count>{});
  }
}

TEST(ToolResultRead, ResponseListsRoundTrip) {
  std::vector<ToolResponse> responses;
  // The initializers are positional: success, result, error, request_id. Together the three
  // entries cover a result with data, a failure without a result, and the Ok variant, with the
  // request id both set and absent.
  responses.push_back({true, ToolResult(testing::sample<results::Split>(true)), std::nullopt, "call-1"});
  responses.push_back({false, std::nullopt, "Clip not found", std::nullopt});
  responses.push_back({true, ToolResult(results::Ok{}), std::nullopt, std::nullopt});
  const std::string text = *json::to_string(responses);
  json::Reader r(text);
  auto back = ToolResponse::deserialize_from_json(r);
  ASSERT_TRUE(back) << back.error().to_string();
  // The return value has two layers: the outer one fails on a read error, the inner one is empty
  // when the document is null. Both need checking before the list is reached through **back.
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, responses);

  json::Reader null_reader("null");
  auto none = ToolResult::deserialize_from_json(null_reader);
  // A top-level null counts as a successful read of nothing, not as an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Each document as stored, with the whole error text, place included. Where
// the paths differ, "type" first reads data from the text and "data" first
// from the buffered value.
TEST(ToolResultRead, RefusedResultsGiveTheirExactErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1. In the second ClipInfo pair the array has a 14th element: read from the
  // text, the error sits on that element, the 5 at column 86. With "data" first the array is
  // judged once the name is known, so the place is the closing quote of "ClipInfo", column 87, and
  // the wording changes too.
  const Case cases[] = {
      {R"({"type":"Count"})", R"(missing field `data` at line 1 column 16)"},
      {R"({"data":{"count":1}})", R"(missing field `type` at line 1 column 20)"},
      {R"({"type":"Count","data":{"count":1},"type":"Count"})", R"(duplicate field `type` at line 1 column 41)"},
      {R"({"data":1,"data":2})", R"(duplicate field `data` at line 1 column 16)"},
      {R"({"type":"ClipInfo","data":["c","m",0,0.0,1.0,1.0,0.0,1.0,"video",null,null,null]})",
       R"(invalid length 12, expected struct ClipInfoResult with 13 elements at line 1 column 80)"},
      {R"({"data":["c","m",0,0.0,1.0,1.0,0.0,1.0,"video",null,null,null],"type":"ClipInfo"})",
       R"(invalid length 12, expected struct ClipInfoResult with 13 elements at line 1 column 80)"},
      {R"({"type":"ClipInfo","data":["c","m",0,0.0,1.0,1.0,0.0,1.0,"video",null,null,null,null,5]})",
       R"(trailing characters at line 1 column 86)"},
      {R"({"data":["c","m",0,0.0,1.0,1.0,0.0,1.0,"video",null,null,null,null,5],"type":"ClipInfo"})",
       R"(invalid length 14, expected 13 elements in sequence at line 1 column 87)"},
      {R"({"type":"Ok","data":{}})", R"(invalid type: map, expected unit variant ToolResult::Ok at line 1 column 20)"},
      {R"({"data":{},"type":"Ok"})", R"(invalid type: map, expected unit variant ToolResult::Ok at line 1 column 22)"},
      {R"(["Ok"])", R"(invalid length 1, expected adjacently tagged enum ToolResult at line 1 column 6)"},
      {R"([])", R"(invalid length 0, expected adjacently tagged enum ToolResult at line 1 column 2)"},
      {R"("Ok")", R"(invalid type: string "Ok", expected adjacently tagged enum ToolResult at line 1 column 4)"},
      {R"({"type":"ClipId","data":["c"]})",
       R"(invalid type: sequence, expected struct variant ToolResult::ClipId at line 1 column 25)"},
      {R"({"data":["c"],"type":"ClipId"})",
       R"(invalid type: sequence, expected struct variant ToolResult::ClipId at line 1 column 29)"},
      {R"({"type":"Count","data":null})",
       R"(invalid type: null, expected struct variant ToolResult::Count at line 1 column 27)"},
      {R"({"type":"Count","data":{"count":-1}})", R"(invalid value: integer `-1`, expected usize at line 1 column 34)"},
      {R"({"type":"Count","data":{"count":2.0}})",
       R"(invalid type: floating point `2.0`, expected usize at line 1 column 35)"},
      {R"({"data":{"count":-1},"type":"Count"})", R"(invalid value: integer `-1`, expected usize at line 1 column 35)"},
      {R"({"type":"ClipIds","data":{"clip_ids":"a"}})",
       R"(invalid type: string "a", expected a sequence at line 1 column 40)"},
      {R"({"type":"TimelineInfo","data":[1.0,1,1,1,1,0.0,false,30.0]})",
       R"(invalid length 8, expected struct TimelineInfoResult with 9 elements at line 1 column 58)"},
      {R"({"type":"TimelineInfo","data":[1.0,1,1,1,1,0.0,false,30.0,[1920,1080],5]})",
       R"(trailing characters at line 1 column 71)"},
      {R"({"data":[1.0,1,1,1,1,0.0,false,30.0,[1920,1080],5],"type":"TimelineInfo"})",
       R"(invalid length 10, expected 9 elements in sequence at line 1 column 72)"},
      {R"({"type":"TimelineInfo","data":[1.0,1,1,1,1,0.0,false,30.0,[1920]]})",
       R"(invalid length 1, expected a tuple of size 2 at line 1 column 64)"},
      {R"({"type":"TimelineInfo","data":[1.0,1,1,1,1,0.0,false,30.0,[1920,1080,3]]})",
       R"(trailing characters at line 1 column 70)"},
      {R"({"data":[1.0,1,1,1,1,0.0,false,30.0,[1920,1080,3]],"type":"TimelineInfo"})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 72)"},
      {R"({"type":"TimelineInfo","data":[1.0,1,1,1,1,0.0,false,30.0,[4294967296,1080]]})",
       R"(invalid value: integer `4294967296`, expected u32 at line 1 column 69)"},
      {R"({"type":"ClipInfo","data":{"volume":null,"volume":1}})", R"(duplicate field `volume` at line 1 column 49)"},
      {R"({"type":"Counts","data":{}})",
       R"(unknown variant `Counts`, expected one of `ClipId`, `ClipIds`, `Split`, `Count`, `Value`, `Bool`, `TrackIndex`, `TimelineInfo`, `ClipInfo`, `ClipList`, `History`, `Ok`, `MediaId`, `FrameData`, `VideoData`, `ShotAnalysis`, `ObjectAnalysis`, `VideoGenerated`, `VideoGeneratedGcs`, `ImageGenerated`, `MusicGenerated`, `VideoUnderstanding`, `VideoMoments` at line 1 column 16)"},
      {R"({"type":"Value","data":{"value":null}})", R"(invalid type: null, expected f64 at line 1 column 36)"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(result_error(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace ve::tools
