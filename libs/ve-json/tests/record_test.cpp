// Records read on both paths: from the text, and from a buffered value of the
// same document. Each case gives the outcome on the text path; the buffered
// path has the same outcome without the place unless the case says otherwise.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sample_records.hpp"

namespace {

using namespace sample;

// Reads the text straight into T and flattens either result to one string, so a case can compare
// values and errors alike. Error strings here include the line and column.
template <class T>
std::string text_path(std::string_view json) {
  auto r = ve::json::from_str<T>(json);
  return r ? "ok: " + ve::json::debug_string(*r) : "error: " + r.error().to_string();
}

// Goes by way of a built value: the text is parsed whole first, and T is then filled from the
// result. The two steps fail differently, which is why some cases need an outcome of their own for
// this path.
template <class T>
std::string buffered_path(std::string_view json) {
  auto v = ve::json::parse(json);
  // Syntax errors come from the parse step and still carry their place, so "[..., true,]" and the
  // empty text give the same string on both paths.
  if (!v) return "error: " + v.error().to_string();
  auto r = ve::json::from_value<T>(*v);
  if (!r) {
    // EXPECT rather than ASSERT: a fatal assertion needs a function returning void. The outcome is
    // therefore still returned and compared in run.
    EXPECT_FALSE(r.error().has_position()) << "buffered-path errors carry no place of their own";
    return "error: " + r.error().to_string();
  }
  return "ok: " + ve::json::debug_string(*r);
}

std::string without_position(const std::string& s) {
  return std::regex_replace(s, std::regex(" at line [0-9]+ column [0-9]+$"), "");
}

struct Case {
  std::string json;
  std::string text;
  // Empty can serve as the marker because a real outcome begins with "ok: " or "error: " and so is
  // never empty itself.
  std::string buffered = {};  // empty: the text outcome without its place
};

// Checks both paths for each case. The trace puts the JSON text into a failure message, and since
// the checks are not fatal one bad case does not hide the ones after it.
template <class T>
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(text_path<T>(c.json), c.text);
    EXPECT_EQ(buffered_path<T>(c.json), c.buffered.empty() ? without_position(c.text) : c.buffered);
  }
}

// Shared by the cases that spell the same record in different ways. The 0 given for timeline_start
// prints as 0.0 because the member is a double.
const std::string add_clip_audio =
    "ok: AddClipParams { media_id: \"m\", track_index: 1, timeline_start: 0.0, clip_type: Audio, source_in: None, "
    "source_out: None }";

// The column of a missing field is that of the closing brace: {"timeline_start": 1} is 21 bytes
// long, so the error stands at column 21. Which field is named depends on the order in
// json_describe, not on the order of the keys in the text.
TEST(JsonRecordTest, ObjectFormMatchesKeysExactlyInAnyOrder) {
  run<AddClipParams>({
      {R"({"clip_type": "audio", "media_id": "m", "timeline_start": 0, "track_index": 1})", add_clip_audio},
      // Unknown keys are passed over whatever they hold, also repeated.
      {R"({"x":{"deep":[1,{"a":[]}]},"media_id":"m","x":[[[]]],"track_index":1,"timeline_start":0,)"
       R"("clip_type":"audio","y":null})",
       add_clip_audio},
      // A key written with escapes matches the field it spells.
      {R"({"media\u005fid":"m","track_index":1,"timeline_start":0,"clip_type":{"audio":null}})", add_clip_audio},
      // Case counts: the field meant is then missing.
      {R"({"Media_id":"m","track_index":1,"timeline_start":0,"clip_type":"audio"})",
       "error: missing field `media_id` at line 1 column 71"},
      // The first missing required field in declaration order, at the closing brace.
      {R"({"timeline_start": 1})", "error: missing field `media_id` at line 1 column 21"},
      {"{\n  \"media_id\": \"m\"\n}", "error: missing field `track_index` at line 3 column 1"},
  });
  // With clip_type alone it is clip_id that is reported, being declared first. The last case
  // leaves out delete_linked, which is declared with a default and so is not missed.
  run<DeleteClipParams>({
      {"{}", "error: missing field `clip_id` at line 1 column 2"},
      {R"({"clip_id": "c1"})", "error: missing field `clip_type` at line 1 column 17"},
      {R"({"clip_type": "video"})", "error: missing field `clip_id` at line 1 column 22"},
      {R"({"clip_type": "audio", "extra": {"deep": [1, 2]}, "clip_id": "c1"})",
       "ok: DeleteClipParams { clip_id: \"c1\", clip_type: Audio, delete_linked: false }"},
  });
}

// The check belongs to the key, not to the value. In {"clip_id": "c1", "clip_id": 5} the second
// key closes at column 27, and the 5 is never judged as a string. Two spaces after that key move
// the place to 29, since the reader has passed them looking for the colon. The buffered path can
// report the same only because the built value keeps repeated keys.
TEST(JsonRecordTest, RepeatedKeyFailsBeforeItsValueIsRead) {
  run<DeleteClipParams>({
      // At the second key's closing quote …
      {R"({"clip_id": "c1", "clip_id": "c1", "clip_type": "video"})",
       "error: duplicate field `clip_id` at line 1 column 27"},
      // … even when the second value would not be a string at all …
      {R"({"clip_id": "c1", "clip_id": 5})", "error: duplicate field `clip_id` at line 1 column 27"},
      // … or at the last whitespace after it.
      {R"({"clip_id": "c1", "clip_id"  : 5})", "error: duplicate field `clip_id` at line 1 column 29"},
  });
  // The first source_in is null and leaves the optional empty, yet it counts as given. Whether a
  // field was seen must therefore be tracked apart from whether its member holds a value.
  run<AddClipParams>({
      {R"({"source_in":null,"source_in":1})", "error: duplicate field `source_in` at line 1 column 29"},
  });
}

// The position in the array picks the field, in the order of json_describe. Four elements are
// enough here because the last two fields are defaulted, but the message for three still names all
// 6. With a surplus element the paths part: the text path stops at the seventh value, column 34,
// while the buffered path knows the whole length and reports 7.
TEST(JsonRecordTest, ArrayFormFillsFieldsInOrder) {
  run<AddClipParams>({
      {R"(["m", 1, 0, "audio"])", add_clip_audio},
      {R"(["m", 1, 0, "audio", 2.5])",
       "ok: AddClipParams { media_id: \"m\", track_index: 1, timeline_start: 0.0, clip_type: Audio, "
       "source_in: Some(2.5), source_out: None }"},
      {R"(["m", 1, 0])", "error: invalid length 3, expected struct AddClipParams with 6 elements at line 1 column 11"},
      {R"(["m", 1, 0, "video", null, null, 7])", "error: trailing characters at line 1 column 34",
       "error: invalid length 7, expected 6 elements in sequence"},
  });
  // Two of three elements will do, as delete_linked is defaulted. A trailing comma is a syntax
  // error, so the parse step already refuses it and the buffered outcome keeps its place.
  run<DeleteClipParams>({
      {R"(["c1", "video"])", "ok: DeleteClipParams { clip_id: \"c1\", clip_type: Video, delete_linked: false }"},
      {R"(["c1"])", "error: invalid length 1, expected struct DeleteClipParams with 3 elements at line 1 column 6"},
      {"[]", "error: invalid length 0, expected struct DeleteClipParams with 3 elements at line 1 column 2"},
      {R"(["c1", "video", true, 1])", "error: trailing characters at line 1 column 23",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["c1", "video", true,])", "error: trailing comma at line 1 column 22",
       "error: trailing comma at line 1 column 22"},
  });
  // A record of one field still needs its own array around the field's array: the outer brackets
  // are the record, the inner ones clip_ids. The messages use the singular "1 element" for it.
  run<SelectClipsParams>({
      {R"([["a","b"]])", R"(ok: SelectClipsParams { clip_ids: ["a", "b"] })"},
      {"[]", "error: invalid length 0, expected struct SelectClipsParams with 1 element at line 1 column 2"},
      {R"([["a"], 2])", "error: trailing characters at line 1 column 9",
       "error: invalid length 2, expected 1 element in sequence"},
  });
  // An optional field without a default must still be given in the array form.
  run<Marker>({
      {R"(["m", 1, "n", "red"])",
       "error: invalid length 4, expected struct Marker with 5 elements at line 1 column 20"},
      {R"(["m", 1, "n", "red", null])", R"(ok: Marker { id: "m", time: 1.0, name: "n", color: Red, comment: None })"},
      {R"({"id":"m","time":1,"name":"n","color":"red"})",
       R"(ok: Marker { id: "m", time: 1.0, name: "n", color: Red, comment: None })"},
  });
}

TEST(JsonRecordTest, NeitherObjectNorArrayIsTheWrongShape) {
  run<AddClipParams>({
      {"null", "error: invalid type: null, expected struct AddClipParams at line 1 column 4"},
      {R"("x")", "error: invalid type: string \"x\", expected struct AddClipParams at line 1 column 3"},
      {" 5", "error: invalid type: integer `5`, expected struct AddClipParams at line 1 column 2"},
      {"true", "error: invalid type: boolean `true`, expected struct AddClipParams at line 1 column 4"},
      {"", "error: EOF while parsing a value at line 1 column 0",
       "error: EOF while parsing a value at line 1 column 0"},
  });
}

// An integer, a negative integer and a number with a fraction or exponent are different classes,
// and a std::uint64_t field does not convert between them. Even 3.0 and 3e0 are refused as
// floating point, while -1 has an integer class but the wrong range, hence "invalid value" and not
// "invalid type".
TEST(JsonRecordTest, NumbersKeepTheirClasses) {
  const std::string big =
      "ok: AddClipParams { media_id: \"m\", track_index: 18446744073709551615, timeline_start: "
      "0.0, clip_type: Video, source_in: None, source_out: None }";
  // 18446744073709551615 is 2^64 - 1 and fits. One more no longer fits 64 bits, is held as a
  // double and is then refused by its type, printed as 1.8446744073709552e19. The other way round
  // is allowed: the integer 2 fills a double field as 2.0.
  run<AddClipParams>({
      {R"(["m", 18446744073709551615, 0, "video"])", big},
      {R"(["m", 3.0, 0, "video"])", "error: invalid type: floating point `3.0`, expected usize at line 1 column 9"},
      {R"(["m", 3e0, 0, "video"])", "error: invalid type: floating point `3.0`, expected usize at line 1 column 9"},
      {R"(["m", -1, 0, "video"])", "error: invalid value: integer `-1`, expected usize at line 1 column 8"},
      {R"(["m", 18446744073709551616, 0, "video"])",
       "error: invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 26"},
      {R"(["m", 1, "2", "video"])", "error: invalid type: string \"2\", expected f64 at line 1 column 12"},
      {R"(["m", 1, 2, "video"])",
       "ok: AddClipParams { media_id: \"m\", track_index: 1, timeline_start: 2.0, clip_type: Video, source_in: "
       "None, source_out: None }"},
  });
  // The u32 limit is checked after the integer is read, so 4294967296 is a bad value, not a bad
  // type. A float takes the nearest value it can hold: 16777217 is 2^24 + 1 and becomes
  // 16777216.0.
  run<FrameParams>({
      {R"([4294967295, 0.1, []])", "ok: FrameParams { width: 4294967295, volume: 0.1, keep: [] }"},
      {R"([4294967296, 0.1, []])", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
      // Beyond the f32 range an f32 becomes an infinity of its sign.
      {R"([1, -1e39, []])", "ok: FrameParams { width: 1, volume: -inf, keep: [] }"},
      {R"([1, 16777217, []])", "ok: FrameParams { width: 1, volume: 16777216.0, keep: [] }"},
      {R"([1, "1", []])", "error: invalid type: string \"1\", expected f32 at line 1 column 7"},
  });
  // cached_file_size is declared with the U64 codec, so its errors say "u64" where a plain
  // std::uint64_t field says "usize".
  run<MediaItem>({
      {R"(["i", "/a", "n", 1, [], [], null, null, -1])",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"(["i", "/a", "n", 1, [], [], null, null, 1.5])",
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
  });
}

// delete_linked has a default, but a default stands in for an absent key only. A null that is
// written out is a value like any other and must fit the type.
TEST(JsonRecordTest, NullOnlyForOptionalFields) {
  run<DeleteClipParams>({
      {R"({"clip_id":"c1","clip_type":"video","delete_linked":null})",
       "error: invalid type: null, expected a boolean at line 1 column 56"},
      {R"({"clip_id":"c1","clip_type":"video","delete_linked":0})",
       "error: invalid type: integer `0`, expected a boolean at line 1 column 53"},
      {R"({"clip_id":"c1","clip_type":"video","delete_linked":"true"})",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 58"},
  });
  run<SelectClipsParams>({
      {R"({"clip_ids": null})", "error: invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"clip_ids": "a"})", "error: invalid type: string \"a\", expected a sequence at line 1 column 16"},
  });
  // The one field is defaulted, so both the empty object and the empty array are complete. The
  // result is 1, the member's initialiser, and not the zero of the type.
  run<StepFrameParams>({
      {"{}", "ok: StepFrameParams { steps: 1 }"},
      {"[]", "ok: StepFrameParams { steps: 1 }"},
      {R"({"steps": null})", "error: invalid type: null, expected usize at line 1 column 14"},
  });
}

TEST(JsonRecordTest, DefaultsComeFromTheMemberInitialisers) {
  // The innermost array is a pair and must hold exactly two numbers. [1] is refused at its closing
  // bracket, column 18; for [1, 2, 3] the text path stops at the 3, column 23, and the buffered
  // path counts three elements.
  run<TextMask>({
      {R"({"polygons": []})",
       R"(ok: TextMask { polygons: [], inverted: false, feather: 0.0, object_class: "", auto_track: false })"},
      {"{}", "error: missing field `polygons` at line 1 column 2"},
      {R"([[[[1, 2.5]]], true])",
       R"(ok: TextMask { polygons: [[(1.0, 2.5)]], inverted: true, feather: 0.0, object_class: "", auto_track: false })"},
      {R"({"polygons": [[[1]]]})", "error: invalid length 1, expected a tuple of size 2 at line 1 column 18"},
      {R"({"polygons": [[[1, 2, 3]]]})", "error: trailing characters at line 1 column 23",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"polygons": [[1]]})", "error: invalid type: integer `1`, expected a tuple of size 2 at line 1 column 16"},
  });
  // Six elements fill the required fields and the four optional ones stay none. Five stop short of
  // audio_streams, which is required even though an empty list would do.
  run<MediaItem>({
      {R"(["i", "/a", "n", 1.5, [0], []])",
       "ok: MediaItem { id: \"i\", path: \"/a\", name: \"n\", duration: 1.5, video_streams: [0], audio_streams: [], "
       "content_description: None, cached_content_hash: None, cached_file_size: None, cached_file_mtime_ns: None }"},
      {R"(["i", "/a", "n", 1.5, [0]])",
       "error: invalid length 5, expected struct MediaItem with 10 elements at line 1 column 26"},
  });
}

// Works on the text path alone, since the buffered value cannot hold a 128-bit integer.
TEST(JsonRecordTest, SignedHundredTwentyEightBitTakesDigitsOnly) {
  const std::string head = R"({"id":"i","path":"/a","name":"n","duration":1,"video_streams":[],"audio_streams":[],)"
                           R"("cached_file_mtime_ns":)";
  // Puts the value between `head` and a closing brace and returns just this field, or the error
  // with its place.
  auto item = [&](std::string_view v) {
    auto r = ve::json::from_str<MediaItem>(head + std::string(v) + "}");
    return r ? ve::json::debug_string(r->cached_file_mtime_ns) : r.error().to_string();
  };
  // The document is a single line, so columns count bytes and the first byte of the value stands
  // at col + 1.
  const std::size_t col = head.size();  // column of the last byte of `head`
  EXPECT_EQ(item("-5"), "Some(-5)");
  EXPECT_EQ(item("null"), "None");
  EXPECT_EQ(item("170141183460469231731687303715884105727"), "Some(170141183460469231731687303715884105727)");
  EXPECT_EQ(item("-170141183460469231731687303715884105728"), "Some(-170141183460469231731687303715884105728)");
  // One more than 2^127 - 1. All 39 digits are taken before the range is judged, so the place is
  // the last digit.
  EXPECT_EQ(item("170141183460469231731687303715884105728"),
            fmt::format("number out of range at line 1 column {}", col + 39));
  // Neither a quote nor a letter can begin the digits, so the error is at the first byte of the
  // value. For 01 below it is the digit after the leading zero, one further on.
  EXPECT_EQ(item("\"5\""), fmt::format("invalid number at line 1 column {}", col + 1));
  EXPECT_EQ(item("true"), fmt::format("invalid number at line 1 column {}", col + 1));
  EXPECT_EQ(item("01"), fmt::format("invalid number at line 1 column {}", col + 2));
  // The fraction is not part of the value; the record then finds "." where
  // a "," or "}" belongs.
  EXPECT_EQ(item("1.5"), fmt::format("expected `,` or `}}` at line 1 column {}", col + 2));
}

TEST(JsonRecordTest, StringsDecodeEscapesAndMustBeUtf8) {
  run<SelectClipsParams>({
      {R"({"clip_ids": ["a\n\t\"\\\/\u00e9\ud83d\ude00"]})",
       "ok: SelectClipsParams { clip_ids: [\"a\\n\\t\\\"\\\\/\xC3\xA9\xF0\x9F\x98\x80\"] }"},
      // Bad UTF-8 is reported at the end of its string.
      {"{\"clip_ids\": [\"a\xFF"
       "b\"]}",
       "error: invalid unicode code point at line 1 column 19",
       "error: invalid unicode code point at line 1 column 19"},
  });
}

// Picks values that are easily lost on the way: a non-ASCII path, quotes and a tab, a control
// character that JSON must escape, a decimal fraction, and the largest u32 and u64.
TEST(JsonRecordTest, WhatIsWrittenReadsBackOnBothPaths) {
  MediaItem m;
  m.id = "id-1";
  m.path = "/media/clip \xC3\xA9.mov";
  m.name = "tab\there \"quoted\"";
  m.duration = 12.345;
  m.video_streams = {0, 4294967295u};
  m.content_description = "a\u0001b";
  m.cached_file_size = 18446744073709551615ull;
  // -2^100 lies far outside 64 bits, so it survives only if it is written and read as a full
  // 128-bit integer.
  m.cached_file_mtime_ns = -(static_cast<__int128>(1) << 100);
  const std::string text = ve::json::to_string(m).value();
  EXPECT_EQ(ve::json::from_str<MediaItem>(text).value(), m);
  // The buffered value cannot hold the 128-bit integer; the rest reads the same.
  m.cached_file_mtime_ns.reset();
  // Written again after the reset, so that the text holds no integer the built value would refuse
  // or change.
  const std::string text2 = ve::json::to_string(m).value();
  EXPECT_EQ(ve::json::from_value<MediaItem>(ve::json::parse(text2).value()).value(), m);
  // The tabs and line breaks of the pretty form are whitespace between tokens and must not alter
  // what is read.
  EXPECT_EQ(ve::json::from_str<MediaItem>(ve::json::to_string_pretty(m, "\t").value()).value(), m);
}

// A caller can go on with the same reader after a record: the spaces before the array are skipped,
// and nothing behind its closing bracket is consumed. The comma is then found past two spaces,
// with the rest of the text untouched.
TEST(JsonRecordTest, ReadStopsJustAfterTheValue) {
  ve::json::Reader r(R"(  ["c1", "audio"]  , "next")");
  auto p = ve::json::read<DeleteClipParams>(r);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->clip_type, ClipType::audio);
  EXPECT_EQ(r.peek_ws(), ',');
}

// The flavour changes the wording, not the verdict. The same four elements give "expected 3
// elements in sequence" when from_value is called without one.
TEST(JsonRecordTest, ParsedFlavourNamesFewerElements) {
  auto v = ve::json::parse(R"(["c1", "video", true, 1])").value();
  auto r = ve::json::from_value<DeleteClipParams>(v, ve::json::ValueFlavor::parsed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid length 4, expected fewer elements in array");
}

}  // namespace
