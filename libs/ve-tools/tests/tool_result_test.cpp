// ToolResult and ToolResponse: variant names, the text writer and the
// in-memory value with byte-ordered keys.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tool_test_support.hpp"
#include "ve/json/reader.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {
namespace {

using core::Id;
using testing::compact;
using testing::pretty;

// Fixes the two output forms of ToolResult and ToolResponse, along with the names and error texts
// that reading relies on. The text writer, reached through serialize_json, puts "type" before
// "data" and keeps members in record order; to_json_value builds an nlohmann object whose keys
// come out sorted. The same sample records pass through both, so differences in key order and in
// the printing of 32-bit floats can be seen side by side. Expected strings are compared whole, so
// a moved member or a changed number format fails a test.
std::string text_of(const ToolResult& r) {
  return compact([&](json::Writer& w) { r.serialize_json(w); });
}

// The whole numbers given to current_time and frame_rate are deliberate test input: these fields
// are floating point, so the text must show 3.0 and 30.0, while the counts stay 2 and 1.
TimelineInfoResult sample_timeline() {
  return TimelineInfoResult{.duration = 12.5,
                            .video_clip_count = 2,
                            .audio_clip_count = 1,
                            .video_track_count = 1,
                            .audio_track_count = 2,
                            .current_time = 3,
                            .is_playing = false,
                            .frame_rate = 30,
                            .resolution = {1920, 1080}};
}

// Sets speed and leaves volume, pan and is_muted empty, so output from this clip has ten members:
// nine common ones and speed. The times agree with each other: start 1 plus duration 4 gives end
// 5, and the source range from 0.5 to 4.5 is also 4 long.
ClipInfoResult video_clip() {
  return ClipInfoResult{.id = Id("v1"),
                        .media_id = Id("m1"),
                        .track_index = 0,
                        .timeline_start = 1,
                        .timeline_duration = 4,
                        .timeline_end = 5,
                        .source_in = 0.5,
                        .source_out = 4.5,
                        .clip_type = ClipType::Video,
                        .speed = 1.0};
}

// The counterpart of video_clip: volume, pan and is_muted are set and speed is empty. A pan of 0
// and is_muted of false are values that are present, so they must be written; a writer that tested
// for zero or false instead of presence would lose them.
ClipInfoResult audio_clip() {
  return ClipInfoResult{.id = Id("a1"),
                        .media_id = Id("m2"),
                        .track_index = 1,
                        .timeline_start = 0,
                        .timeline_duration = 2,
                        .timeline_end = 2,
                        .source_in = 0,
                        .source_out = 2,
                        .clip_type = ClipType::Audio,
                        .volume = 0.8f,
                        .pan = 0.0f,
                        .is_muted = false};
}

// The order of this list is part of what is checked, since positions in names, in the variant and
// in the error texts all have to agree. Adding or moving an alternative means changing the list,
// the fixed indices below and, for a struct variant, the number of structs.
TEST(ToolResultVariants, NamesAndIndices) {
  const std::vector<std::string_view> expected = {"ClipId",
                                                  "ClipIds",
                                                  "Split",
                                                  "Count",
                                                  "Value",
                                                  "Bool",
                                                  "TrackIndex",
                                                  "TimelineInfo",
                                                  "ClipInfo",
                                                  "ClipList",
                                                  "History",
                                                  "Ok",
                                                  "MediaId",
                                                  "FrameData",
                                                  "VideoData",
                                                  "ShotAnalysis",
                                                  "ObjectAnalysis",
                                                  "VideoGenerated",
                                                  "VideoGeneratedGcs",
                                                  "ImageGenerated",
                                                  "MusicGenerated",
                                                  "VideoUnderstanding",
                                                  "VideoMoments"};
  EXPECT_EQ(std::vector<std::string_view>(ToolResult::names.begin(), ToolResult::names.end()), expected);
  // The lookup must be the inverse of the names table, so each name has to lead back to its own
  // position.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToolResult::index_of_name(expected[i]), i);
  // Checked while compiling: a shifted alternative stops the build before a test runs. The picks
  // include the first position, 0, and the last, 22.
  static_assert(ToolResult::index_of<results::ClipId> == 0);
  static_assert(ToolResult::index_of<TimelineInfoResult> == 7);
  static_assert(ToolResult::index_of<ClipInfoResult> == 8);
  static_assert(ToolResult::index_of<results::Ok> == 11);
  static_assert(ToolResult::index_of<results::VideoMoments> == 22);

  std::size_t structs = 0;
  // is_struct_index gives a bool, which adds 0 or 1 to the sum. Of the 23 variants 20 count as
  // struct variants; the other three fit Ok, which has no data, and TimelineInfo and ClipInfo,
  // whose data are records with a name of their own.
  for (std::size_t i = 0; i < ToolResult::variant_count; ++i) structs += ToolResult::is_struct_index(i);
  EXPECT_EQ(structs, 20u);
}

// These phrases are what reader errors put after "expected", so a change in one also changes the
// messages in the read tests.
TEST(ToolResultVariants, Texts) {
  EXPECT_EQ(ToolResult::expecting_text, "adjacently tagged enum ToolResult");
  EXPECT_EQ(ToolResult::struct_variant_text(2), "struct variant ToolResult::Split");
  EXPECT_EQ(ToolResult::struct_variant_text(22), "struct variant ToolResult::VideoMoments");
  EXPECT_EQ(ToolResult::unit_variant_text(), "unit variant ToolResult::Ok");
  EXPECT_EQ(expecting_text<ToolResponse>(), "struct ToolResponse");
  // The length counts optional members too, although the writer may leave them out: success,
  // result, error and request_id make 4. For ClipInfoResult the nine common members plus speed,
  // volume, pan and is_muted make 13.
  EXPECT_EQ(length_text<ToolResponse>(), "struct ToolResponse with 4 elements");
  EXPECT_EQ(expecting_text<ClipInfoResult>(), "struct ClipInfoResult");
  EXPECT_EQ(length_text<ClipInfoResult>(), "struct ClipInfoResult with 13 elements");
  EXPECT_EQ(expecting_text<TimelineInfoResult>(), "struct TimelineInfoResult");
  EXPECT_EQ(expecting_text<HistoryEntry>(), "struct HistoryEntry");
  EXPECT_EQ(expecting_text<ShotInfo>(), "struct ShotInfo");
  EXPECT_EQ(expecting_text<ObjectInfo>(), "struct ObjectInfo");
  EXPECT_EQ(expecting_text<MomentInfo>(), "struct MomentInfo");
}

TEST(ToolResultVariantFromStr, LooksUpTheNameExactly) {
  // The quotes inside the raw string belong to the JSON text, because variant_from_str reads a
  // JSON string and not a bare word.
  json::Reader ok(R"("VideoMoments")");
  EXPECT_EQ(ToolResult::variant_from_str(ok).value(), 22u);

  json::Reader lower(R"("clipid")");
  auto e = ToolResult::variant_from_str(lower);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "unknown variant `clipid`, expected one of `ClipId`, `ClipIds`, `Split`, `Count`, `Value`, `Bool`, "
            "`TrackIndex`, `TimelineInfo`, `ClipInfo`, `ClipList`, `History`, `Ok`, `MediaId`, `FrameData`, "
            "`VideoData`, `ShotAnalysis`, `ObjectAnalysis`, `VideoGenerated`, `VideoGeneratedGcs`, "
            "`ImageGenerated`, `MusicGenerated`, `VideoUnderstanding`, `VideoMoments`");

  // The number 11 is the position of Ok, yet it is refused: a variant is chosen by name, and its
  // index is not accepted in the input.
  json::Reader number("11");
  auto n = ToolResult::variant_from_str(number);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "invalid type: integer `11`, expected variant identifier");
}

// The first member is a ToolResult, so a row can start with any alternative, such as
// results::Count{3}, and rely on the implicit conversion.
struct TextCase {
  ToolResult result;
  std::string expected;
};

// All 23 variants have a row, and Value, ClipInfo, VideoGenerated and VideoUnderstanding have two.
// The second rows cover an infinity, written as null because JSON has no such number, and optional
// members that are set in one row and absent in the other. A floating-point 8 becomes 8.0 while
// the integer 640 stays bare, and the 32-bit 0.9f is written as the short 0.9, not with the digits
// it has as a double.
TEST(ToolResultWriter, EveryVariant) {
  const std::vector<TextCase> cases = {
      {results::ClipId{Id("c1")}, R"({"type":"ClipId","data":{"clip_id":"c1"}})"},
      {results::ClipIds{{Id("a"), Id("b")}}, R"({"type":"ClipIds","data":{"clip_ids":["a","b"]}})"},
      {results::Split{Id("l"), Id("r")}, R"({"type":"Split","data":{"left_clip_id":"l","right_clip_id":"r"}})"},
      {results::Count{3}, R"({"type":"Count","data":{"count":3}})"},
      {results::Value{2.5}, R"({"type":"Value","data":{"value":2.5}})"},
      {results::Value{std::numeric_limits<double>::infinity()}, R"({"type":"Value","data":{"value":null}})"},
      {results::Bool{true}, R"({"type":"Bool","data":{"value":true}})"},
      {results::TrackIndex{2}, R"({"type":"TrackIndex","data":{"index":2}})"},
      {sample_timeline(),
       R"({"type":"TimelineInfo","data":{"duration":12.5,"video_clip_count":2,"audio_clip_count":1,)"
       R"("video_track_count":1,"audio_track_count":2,"current_time":3.0,"is_playing":false,"frame_rate":30.0,)"
       R"("resolution":[1920,1080]}})"},
      {video_clip(),
       R"({"type":"ClipInfo","data":{"id":"v1","media_id":"m1","track_index":0,"timeline_start":1.0,)"
       R"("timeline_duration":4.0,"timeline_end":5.0,"source_in":0.5,"source_out":4.5,"clip_type":"video",)"
       R"("speed":1.0}})"},
      {audio_clip(),
       R"({"type":"ClipInfo","data":{"id":"a1","media_id":"m2","track_index":1,"timeline_start":0.0,)"
       R"("timeline_duration":2.0,"timeline_end":2.0,"source_in":0.0,"source_out":2.0,"clip_type":"audio",)"
       R"("volume":0.8,"pan":0.0,"is_muted":false}})"},
      {results::ClipList{}, R"({"type":"ClipList","data":{"clips":[]}})"},
      {results::History{{HistoryEntry{"Add clip", "2024-05-01T10:00:00Z", true}}},
       R"({"type":"History","data":{"actions":[{"action":"Add clip","timestamp":"2024-05-01T10:00:00Z",)"
       R"("can_undo":true}]}})"},
      {results::Ok{}, R"({"type":"Ok"})"},
      {results::MediaId{Id("m9")}, R"({"type":"MediaId","data":{"media_id":"m9"}})"},
      {results::FrameData{"QUJD", 640, 360, 1.5},
       R"({"type":"FrameData","data":{"frame_base64":"QUJD","width":640,"height":360,"time":1.5}})"},
      {results::VideoData{"AAAA", "/tmp/v.mp4", 3},
       R"({"type":"VideoData","data":{"video_base64":"AAAA","path":"/tmp/v.mp4","bytes":3}})"},
      {results::ShotAnalysis{{ShotInfo{1, 0, 2.5, 2.5}}, 1, Id("c1")},
       R"({"type":"ShotAnalysis","data":{"shots":[{"shot_number":1,"start_time":0.0,"end_time":2.5,)"
       R"("duration":2.5}],"total_shots":1,"clip_id":"c1"}})"},
      {results::ObjectAnalysis{{ObjectInfo{"dog", 0.9f, 1, 2}}, 1, Id("c1")},
       R"({"type":"ObjectAnalysis","data":{"objects":[{"description":"dog","confidence":0.9,"start_time":1.0,)"
       R"("end_time":2.0}],"total_objects":1,"clip_id":"c1"}})"},
      {results::VideoGenerated{"/g.mp4", 8, "a cat", std::nullopt},
       R"({"type":"VideoGenerated","data":{"path":"/g.mp4","duration_seconds":8.0,"prompt":"a cat"}})"},
      {results::VideoGenerated{"/g.mp4", 8, "a cat", Id("m3")},
       R"({"type":"VideoGenerated","data":{"path":"/g.mp4","duration_seconds":8.0,"prompt":"a cat",)"
       R"("media_id":"m3"}})"},
      {results::VideoGeneratedGcs{"gs://b/v.mp4", "p"},
       R"({"type":"VideoGeneratedGcs","data":{"gcs_uri":"gs://b/v.mp4","prompt":"p"}})"},
      {results::ImageGenerated{"/i.png", 1024, 768, "p"},
       R"({"type":"ImageGenerated","data":{"path":"/i.png","width":1024,"height":768,"prompt":"p"}})"},
      {results::MusicGenerated{"/m.mp3", 30, "p"},
       R"({"type":"MusicGenerated","data":{"path":"/m.mp3","duration_seconds":30.0,"prompt":"p"}})"},
      {results::VideoUnderstanding{"a beach", Id("c1"), std::nullopt},
       R"({"type":"VideoUnderstanding","data":{"analysis":"a beach","clip_id":"c1"}})"},
      {results::VideoUnderstanding{"a beach", Id("c1"), 12.0},
       R"({"type":"VideoUnderstanding","data":{"analysis":"a beach","clip_id":"c1","duration_secs":12.0}})"},
      {results::VideoMoments{{MomentInfo{1, 2, 0.75f, "goal"}}, 1, Id("c1")},
       R"({"type":"VideoMoments","data":{"moments":[{"start_time":1.0,"end_time":2.0,"relevance":0.75,)"
       R"("description":"goal"}],"total_moments":1,"clip_id":"c1"}})"},
  };
  // The label is the variant name, so where two rows share a variant, the compared texts tell them
  // apart.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.result), c.expected) << c.result.name();
}

// Each level adds one two-space unit, and a space follows the colon. Ok ends after its "type"
// member, so no comma and no empty "data" may appear.
TEST(ToolResultWriter, PrettyLayout) {
  const ToolResult r = results::Split{Id("l"), Id("r")};
  EXPECT_EQ(pretty([&](json::Writer& w) { r.serialize_json(w); }),
            "{\n"
            "  \"type\": \"Split\",\n"
            "  \"data\": {\n"
            "    \"left_clip_id\": \"l\",\n"
            "    \"right_clip_id\": \"r\"\n"
            "  }\n"
            "}");
  const ToolResult ok = results::Ok{};
  EXPECT_EQ(pretty([&](json::Writer& w) { ok.serialize_json(w); }), "{\n  \"type\": \"Ok\"\n}");
}

// An empty optional gives no member at all, rather than a null. The failed response goes from
// "success" straight to "error", with no trace of the missing result or request id.
TEST(ToolResponseWriter, LeavesAbsentMembersOut) {
  const ToolResponse failed{.success = false, .error = "Video clip not found"};
  EXPECT_EQ(pretty([&](json::Writer& w) { failed.serialize_json(w); }),
            "{\n  \"success\": false,\n  \"error\": \"Video clip not found\"\n}");

  const ToolResponse bare{.success = true};
  EXPECT_EQ(compact([&](json::Writer& w) { bare.serialize_json(w); }), R"({"success":true})");

  // The error here is an empty string that is present, so it is written as "error":"". Presence
  // decides, not length.
  const ToolResponse full{
      .success = true, .result = ToolResult(results::Count{2}), .error = "", .request_id = "call_1"};
  EXPECT_EQ(compact([&](json::Writer& w) { full.serialize_json(w); }),
            R"({"success":true,"result":{"type":"Count","data":{"count":2}},"error":"","request_id":"call_1"})");
}

// --- the in-memory value -------------------------------------------------------------

TEST(ToolResultValue, KeysInByteOrderAndSinglesWidened) {
  // The object sorts its keys, so "data" comes before "type" and "clip_id" before "objects",
  // unlike the text writer. The confidence of 0.9f is stored as a double, and the dump shows the
  // nearest 32-bit value in full, 0.8999999761581421.
  const ToolResult objects = results::ObjectAnalysis{{ObjectInfo{"dog", 0.9f, 1, 2}}, 1, Id("c1")};
  EXPECT_EQ(objects.to_json_value().dump(),
            R"({"data":{"clip_id":"c1","objects":[{"confidence":0.8999999761581421,"description":"dog",)"
            R"("end_time":2.0,"start_time":1.0}],"total_objects":1},"type":"ObjectAnalysis"})");

  EXPECT_EQ(ToolResult(results::Ok{}).to_json_value().dump(), R"({"type":"Ok"})");
  EXPECT_EQ(ToolResult(results::Split{Id("l"), Id("r")}).to_json_value().dump(),
            R"({"data":{"left_clip_id":"l","right_clip_id":"r"},"type":"Split"})");
  // nlohmann's dump prints a float that is not finite as null, so this line fixes the dumped text
  // and does not tell whether a NaN or a null is stored.
  EXPECT_EQ(ToolResult(results::Value{std::numeric_limits<double>::quiet_NaN()}).to_json_value().dump(),
            R"({"data":{"value":null},"type":"Value"})");
  EXPECT_EQ(ToolResult(results::VideoMoments{{MomentInfo{1, 2, 0.75f, "goal"}}, 1, Id("c1")}).to_json_value().dump(),
            R"({"data":{"clip_id":"c1","moments":[{"description":"goal","end_time":2.0,"relevance":0.75,)"
            R"("start_time":1.0}],"total_moments":1},"type":"VideoMoments"})");
  // The media id is empty, so its key is missing from the object, the same rule as in the text.
  EXPECT_EQ(ToolResult(results::VideoGenerated{"/g.mp4", 8, "p", std::nullopt}).to_json_value().dump(),
            R"({"data":{"duration_seconds":8.0,"path":"/g.mp4","prompt":"p"},"type":"VideoGenerated"})");
}

// The iteration follows the object's sorted order, so the expected lists below must be sorted as
// well, whatever the order of the record's fields.
std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

TEST(ToolResultValue, RecordsAsObjects) {
  const auto timeline = ToolResult(sample_timeline()).to_json_value();
  // The value is const, and nlohmann's operator[] on a const object cannot add a key, so a key
  // that is looked up this way must exist.
  EXPECT_EQ(keys_of(timeline["data"]),
            (std::vector<std::string>{"audio_clip_count", "audio_track_count", "current_time", "duration", "frame_rate",
                                      "is_playing", "resolution", "video_clip_count", "video_track_count"}));
  EXPECT_EQ(timeline["data"]["resolution"].dump(), "[1920,1080]");
  // The dump would look the same for a signed and an unsigned 2, so the stored kind is asked for
  // directly.
  EXPECT_TRUE(timeline["data"]["video_clip_count"].is_number_unsigned());
  EXPECT_TRUE(timeline["data"]["duration"].is_number_float());

  // Called on the record itself, to_json_value gives the bare member object without "type" and
  // "data". That object is used again below as the expected entry of a clip list.
  const auto audio = audio_clip().to_json_value();
  EXPECT_EQ(keys_of(audio),
            (std::vector<std::string>{"clip_type", "id", "is_muted", "media_id", "pan", "source_in", "source_out",
                                      "timeline_duration", "timeline_end", "timeline_start", "track_index", "volume"}));
  EXPECT_EQ(audio["clip_type"], "audio");
  // The comparison is exact, so the expected side widens the same 32-bit number. A plain 0.8 would
  // fail, since 0.8f becomes about 0.80000001192 as a double.
  EXPECT_EQ(audio["volume"].get<double>(), static_cast<double>(0.8f));

  const auto video = ToolResult(video_clip()).to_json_value();
  EXPECT_EQ(keys_of(video["data"]),
            (std::vector<std::string>{"clip_type", "id", "media_id", "source_in", "source_out", "speed",
                                      "timeline_duration", "timeline_end", "timeline_start", "track_index"}));
  EXPECT_EQ(video["data"]["clip_type"], "video");

  const auto list = ToolResult(results::ClipList{{video_clip(), audio_clip()}}).to_json_value();
  ASSERT_TRUE(list["data"]["clips"].is_array());
  EXPECT_EQ(list["data"]["clips"].size(), 2u);
  // The clips keep the order of the list, and an entry equals what the record gives by itself.
  EXPECT_EQ(list["data"]["clips"][1], audio);
  // An empty list stays as an empty array; unlike an absent optional, it does not drop its key.
  EXPECT_EQ(ToolResult(results::History{}).to_json_value().dump(), R"({"data":{"actions":[]},"type":"History"})");
}

// Both calls use the same map, so the second has to replace the first entry. An insert that keeps
// an existing key would leave "audio" in place.
TEST(ToolResultValue, ClipTypeInsertion) {
  nlohmann::json::object_t map;
  ClipInfoResult::insert_clip_type_value(map, ClipType::Audio);
  EXPECT_EQ(nlohmann::json(map).dump(), R"({"clip_type":"audio"})");
  ClipInfoResult::insert_clip_type_value(map, ClipType::Video);
  EXPECT_EQ(nlohmann::json(map).dump(), R"({"clip_type":"video"})");
}

}  // namespace
}  // namespace ve::tools
