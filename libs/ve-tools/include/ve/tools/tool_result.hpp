#pragma once
// The outcome of an editor tool call: `ToolResult`, one of 23 kinds of value a
// tool returns when it succeeds, the records carried inside it, and
// `ToolResponse`, the outcome as the assistant's chat history stores it.
//
// JSON text: {"type": "<Variant>", "data": …}; `Ok` is {"type": "Ok"} with no
// "data". Result records and responses leave an absent optional member out
// (parameter records write it as null). to_json_value builds the same content
// as an in-memory value whose objects keep their keys in byte order; singles
// are widened to doubles there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ve/core/types.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/error.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/tool_enums.hpp"
#include "ve/tools/tool_json.hpp"

namespace ve::tools {

// --- records carried by results -------------------------------------------------

// One clip of the active sequence. Video clips carry `speed`, audio clips
// `volume`, `pan` and `is_muted`; timeline_end is timeline_start plus
// timeline_duration.
struct ClipInfoResult {
  core::Id id;
  core::Id media_id;
  std::uint64_t track_index{};
  double timeline_start{};
  double timeline_duration{};
  double timeline_end{};
  double source_in{};
  double source_out{};
  ClipType clip_type{};
  std::optional<float> volume;
  std::optional<float> pan;
  std::optional<bool> is_muted;
  std::optional<double> speed;

  static constexpr auto json_describe() {
    return json::record<ClipInfoResult>(
        "ClipInfoResult", id_field("id", &ClipInfoResult::id), id_field("media_id", &ClipInfoResult::media_id),
        json::field("track_index", &ClipInfoResult::track_index),
        json::field("timeline_start", &ClipInfoResult::timeline_start),
        json::field("timeline_duration", &ClipInfoResult::timeline_duration),
        json::field("timeline_end", &ClipInfoResult::timeline_end),
        json::field("source_in", &ClipInfoResult::source_in), json::field("source_out", &ClipInfoResult::source_out),
        json::field("clip_type", &ClipInfoResult::clip_type),
        json::field("volume", &ClipInfoResult::volume).skip_if_none(),
        json::field("pan", &ClipInfoResult::pan).skip_if_none(),
        json::field("is_muted", &ClipInfoResult::is_muted).skip_if_none(),
        json::field("speed", &ClipInfoResult::speed).skip_if_none());
  }
  VE_TOOLS_RECORD(ClipInfoResult);

  // The record's object at the writer's place.
  void serialize_json(json::Writer& w) const { json::write(w, *this); }
  // The record as an object value, keys in byte order.
  nlohmann::json to_json_value() const;
  // Enters "clip_type": "audio" for an audio clip, "video" otherwise.
  static void insert_clip_type_value(nlohmann::json::object_t& map, ClipType clip_type);
};

struct TimelineInfoResult {
  double duration{};
  std::uint64_t video_clip_count{};
  std::uint64_t audio_clip_count{};
  std::uint64_t video_track_count{};
  std::uint64_t audio_track_count{};
  double current_time{};
  bool is_playing{};
  double frame_rate{};
  // Width, height.
  std::pair<std::uint32_t, std::uint32_t> resolution{};

  static constexpr auto json_describe() {
    return json::record<TimelineInfoResult>("TimelineInfoResult",
                                            json::field("duration", &TimelineInfoResult::duration),
                                            json::field("video_clip_count", &TimelineInfoResult::video_clip_count),
                                            json::field("audio_clip_count", &TimelineInfoResult::audio_clip_count),
                                            json::field("video_track_count", &TimelineInfoResult::video_track_count),
                                            json::field("audio_track_count", &TimelineInfoResult::audio_track_count),
                                            json::field("current_time", &TimelineInfoResult::current_time),
                                            json::field("is_playing", &TimelineInfoResult::is_playing),
                                            json::field("frame_rate", &TimelineInfoResult::frame_rate),
                                            json::field("resolution", &TimelineInfoResult::resolution));
  }
  VE_TOOLS_RECORD(TimelineInfoResult);
};

// One undo step.
struct HistoryEntry {
  std::string action;
  std::string timestamp;
  bool can_undo{};

  static constexpr auto json_describe() {
    return json::record<HistoryEntry>("HistoryEntry", json::field("action", &HistoryEntry::action),
                                      json::field("timestamp", &HistoryEntry::timestamp),
                                      json::field("can_undo", &HistoryEntry::can_undo));
  }
  VE_TOOLS_RECORD(HistoryEntry);
};

struct ShotInfo {
  std::uint64_t shot_number{};
  double start_time{};
  double end_time{};
  double duration{};

  static constexpr auto json_describe() {
    return json::record<ShotInfo>("ShotInfo", json::field("shot_number", &ShotInfo::shot_number),
                                  json::field("start_time", &ShotInfo::start_time),
                                  json::field("end_time", &ShotInfo::end_time),
                                  json::field("duration", &ShotInfo::duration));
  }
  VE_TOOLS_RECORD(ShotInfo);
};

struct ObjectInfo {
  std::string description;
  float confidence{};
  double start_time{};
  double end_time{};

  static constexpr auto json_describe() {
    return json::record<ObjectInfo>("ObjectInfo", json::field("description", &ObjectInfo::description),
                                    json::field("confidence", &ObjectInfo::confidence),
                                    json::field("start_time", &ObjectInfo::start_time),
                                    json::field("end_time", &ObjectInfo::end_time));
  }
  VE_TOOLS_RECORD(ObjectInfo);
};

struct MomentInfo {
  double start_time{};
  double end_time{};
  float relevance{};
  std::string description;

  static constexpr auto json_describe() {
    return json::record<MomentInfo>("MomentInfo", json::field("start_time", &MomentInfo::start_time),
                                    json::field("end_time", &MomentInfo::end_time),
                                    json::field("relevance", &MomentInfo::relevance),
                                    json::field("description", &MomentInfo::description));
  }
  VE_TOOLS_RECORD(MomentInfo);
};

// --- the data of the struct variants ------------------------------------------
//
// Each is described as a record named after its variant, which is how a
// struct variant's debug text names it ("Split { left_clip_id: … }").

namespace results {

struct ClipId {
  core::Id clip_id;
  static constexpr auto json_describe() {
    return json::record<ClipId>("ClipId", id_field("clip_id", &ClipId::clip_id));
  }
  VE_TOOLS_RECORD(ClipId);
};

struct ClipIds {
  std::vector<core::Id> clip_ids;
  static constexpr auto json_describe() {
    return json::record<ClipIds>("ClipIds", id_field("clip_ids", &ClipIds::clip_ids));
  }
  VE_TOOLS_RECORD(ClipIds);
};

struct Split {
  core::Id left_clip_id;
  core::Id right_clip_id;
  static constexpr auto json_describe() {
    return json::record<Split>("Split", id_field("left_clip_id", &Split::left_clip_id),
                               id_field("right_clip_id", &Split::right_clip_id));
  }
  VE_TOOLS_RECORD(Split);
};

struct Count {
  std::uint64_t count{};
  static constexpr auto json_describe() { return json::record<Count>("Count", json::field("count", &Count::count)); }
  VE_TOOLS_RECORD(Count);
};

struct Value {
  double value{};
  static constexpr auto json_describe() { return json::record<Value>("Value", json::field("value", &Value::value)); }
  VE_TOOLS_RECORD(Value);
};

struct Bool {
  bool value{};
  static constexpr auto json_describe() { return json::record<Bool>("Bool", json::field("value", &Bool::value)); }
  VE_TOOLS_RECORD(Bool);
};

struct TrackIndex {
  std::uint64_t index{};
  static constexpr auto json_describe() {
    return json::record<TrackIndex>("TrackIndex", json::field("index", &TrackIndex::index));
  }
  VE_TOOLS_RECORD(TrackIndex);
};

struct ClipList {
  std::vector<ClipInfoResult> clips;
  static constexpr auto json_describe() {
    return json::record<ClipList>("ClipList", json::field("clips", &ClipList::clips));
  }
  VE_TOOLS_RECORD(ClipList);
};

struct History {
  std::vector<HistoryEntry> actions;
  static constexpr auto json_describe() {
    return json::record<History>("History", json::field("actions", &History::actions));
  }
  VE_TOOLS_RECORD(History);
};

// The unit variant: no data.
struct Ok {
  static constexpr auto json_describe() { return json::record<Ok>("Ok"); }
  VE_TOOLS_RECORD(Ok);
};

struct MediaId {
  core::Id media_id;
  static constexpr auto json_describe() {
    return json::record<MediaId>("MediaId", id_field("media_id", &MediaId::media_id));
  }
  VE_TOOLS_RECORD(MediaId);
};

// A still frame; frame_base64 is already base64 text and is copied as it is.
struct FrameData {
  std::string frame_base64;
  std::uint32_t width{};
  std::uint32_t height{};
  double time{};
  static constexpr auto json_describe() {
    return json::record<FrameData>("FrameData", json::field("frame_base64", &FrameData::frame_base64),
                                   json::field("width", &FrameData::width), json::field("height", &FrameData::height),
                                   json::field("time", &FrameData::time));
  }
  VE_TOOLS_RECORD(FrameData);
};

struct VideoData {
  std::string video_base64;
  std::string path;
  std::uint64_t bytes{};
  static constexpr auto json_describe() {
    return json::record<VideoData>("VideoData", json::field("video_base64", &VideoData::video_base64),
                                   json::field("path", &VideoData::path), json::field("bytes", &VideoData::bytes));
  }
  VE_TOOLS_RECORD(VideoData);
};

struct ShotAnalysis {
  std::vector<ShotInfo> shots;
  std::uint64_t total_shots{};
  core::Id clip_id;
  static constexpr auto json_describe() {
    return json::record<ShotAnalysis>("ShotAnalysis", json::field("shots", &ShotAnalysis::shots),
                                      json::field("total_shots", &ShotAnalysis::total_shots),
                                      id_field("clip_id", &ShotAnalysis::clip_id));
  }
  VE_TOOLS_RECORD(ShotAnalysis);
};

struct ObjectAnalysis {
  std::vector<ObjectInfo> objects;
  std::uint64_t total_objects{};
  core::Id clip_id;
  static constexpr auto json_describe() {
    return json::record<ObjectAnalysis>("ObjectAnalysis", json::field("objects", &ObjectAnalysis::objects),
                                        json::field("total_objects", &ObjectAnalysis::total_objects),
                                        id_field("clip_id", &ObjectAnalysis::clip_id));
  }
  VE_TOOLS_RECORD(ObjectAnalysis);
};

struct VideoGenerated {
  std::string path;
  double duration_seconds{};
  std::string prompt;
  std::optional<core::Id> media_id;
  static constexpr auto json_describe() {
    return json::record<VideoGenerated>("VideoGenerated", json::field("path", &VideoGenerated::path),
                                        json::field("duration_seconds", &VideoGenerated::duration_seconds),
                                        json::field("prompt", &VideoGenerated::prompt),
                                        id_field("media_id", &VideoGenerated::media_id).skip_if_none());
  }
  VE_TOOLS_RECORD(VideoGenerated);
};

struct VideoGeneratedGcs {
  std::string gcs_uri;
  std::string prompt;
  static constexpr auto json_describe() {
    return json::record<VideoGeneratedGcs>("VideoGeneratedGcs", json::field("gcs_uri", &VideoGeneratedGcs::gcs_uri),
                                           json::field("prompt", &VideoGeneratedGcs::prompt));
  }
  VE_TOOLS_RECORD(VideoGeneratedGcs);
};

struct ImageGenerated {
  std::string path;
  std::uint32_t width{};
  std::uint32_t height{};
  std::string prompt;
  static constexpr auto json_describe() {
    return json::record<ImageGenerated>(
        "ImageGenerated", json::field("path", &ImageGenerated::path), json::field("width", &ImageGenerated::width),
        json::field("height", &ImageGenerated::height), json::field("prompt", &ImageGenerated::prompt));
  }
  VE_TOOLS_RECORD(ImageGenerated);
};

struct MusicGenerated {
  std::string path;
  double duration_seconds{};
  std::string prompt;
  static constexpr auto json_describe() {
    return json::record<MusicGenerated>("MusicGenerated", json::field("path", &MusicGenerated::path),
                                        json::field("duration_seconds", &MusicGenerated::duration_seconds),
                                        json::field("prompt", &MusicGenerated::prompt));
  }
  VE_TOOLS_RECORD(MusicGenerated);
};

struct VideoUnderstanding {
  std::string analysis;
  core::Id clip_id;
  std::optional<double> duration_secs;
  static constexpr auto json_describe() {
    return json::record<VideoUnderstanding>(
        "VideoUnderstanding", json::field("analysis", &VideoUnderstanding::analysis),
        id_field("clip_id", &VideoUnderstanding::clip_id),
        json::field("duration_secs", &VideoUnderstanding::duration_secs).skip_if_none());
  }
  VE_TOOLS_RECORD(VideoUnderstanding);
};

struct VideoMoments {
  std::vector<MomentInfo> moments;
  std::uint64_t total_moments{};
  core::Id clip_id;
  static constexpr auto json_describe() {
    return json::record<VideoMoments>("VideoMoments", json::field("moments", &VideoMoments::moments),
                                      json::field("total_moments", &VideoMoments::total_moments),
                                      id_field("clip_id", &VideoMoments::clip_id));
  }
  VE_TOOLS_RECORD(VideoMoments);
};

}  // namespace results

// --- ToolResult -------------------------------------------------------------------

// Alternative i is variant i of ToolResult::names. TimelineInfo and ClipInfo
// carry their record as it is; the others are struct variants (Ok has no
// fields).
using ToolResultVariant =
    std::variant<results::ClipId, results::ClipIds, results::Split, results::Count, results::Value, results::Bool,
                 results::TrackIndex, TimelineInfoResult, ClipInfoResult, results::ClipList, results::History,
                 results::Ok, results::MediaId, results::FrameData, results::VideoData, results::ShotAnalysis,
                 results::ObjectAnalysis, results::VideoGenerated, results::VideoGeneratedGcs, results::ImageGenerated,
                 results::MusicGenerated, results::VideoUnderstanding, results::VideoMoments>;

struct ToolResult : ToolResultVariant {
  using ToolResultVariant::ToolResultVariant;
  using ToolResultVariant::operator=;

  static constexpr std::size_t variant_count = 23;
  static constexpr std::array<std::string_view, variant_count> names = {"ClipId",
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

  static constexpr std::size_t timeline_info_index = 7;
  static constexpr std::size_t clip_info_index = 8;
  static constexpr std::size_t ok_index = 11;

  static constexpr std::string_view expecting_text = "adjacently tagged enum ToolResult";

  template <class A>
  static constexpr std::size_t index_of = []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = variant_count;
    ((std::is_same_v<A, std::variant_alternative_t<I, ToolResultVariant>> ? (found = I, 0) : 0), ...);
    return found;
  }
  (std::make_index_sequence<variant_count>{});

  // Whether variant i carries a whole record (TimelineInfo, ClipInfo).
  static constexpr bool is_record_index(std::size_t i) noexcept {
    return i == timeline_info_index || i == clip_info_index;
  }
  // Whether variant i is one of the 20 struct variants.
  static constexpr bool is_struct_index(std::size_t i) noexcept {
    return i < variant_count && !is_record_index(i) && i != ok_index;
  }

  const ToolResultVariant& as_variant() const noexcept { return *this; }
  ToolResultVariant& as_variant() noexcept { return *this; }
  std::string_view name() const noexcept { return names[index()]; }

  // Appends {"type": …, "data": …} ({"type": "Ok"} for Ok) at the writer's
  // place, in the writer's layout. Cannot fail.
  void serialize_json(json::Writer& w) const;
  // The same content as an object value with keys in byte order; unsigned
  // integers as integers, singles widened to doubles, non-finite numbers as
  // null. Cannot fail.
  nlohmann::json to_json_value() const;

  static std::optional<std::size_t> index_of_name(std::string_view name) noexcept;
  // Reads one JSON string naming a variant (see Tool::variant_from_str).
  static std::expected<std::size_t, json::Error> variant_from_str(json::Reader& r);
  // "unknown variant `{name}`, expected one of `ClipId`, …, `VideoMoments`"
  static json::Error unknown_variant(std::string_view name);
  // "struct variant ToolResult::Split" for a struct variant's index.
  static std::string struct_variant_text(std::size_t index);
  // "unit variant ToolResult::Ok"
  static std::string unit_variant_text();

  // The debug text: "Split { left_clip_id: "a", right_clip_id: "b" }",
  // "TimelineInfo(TimelineInfoResult { … })", "Ok".
  void debug(std::string& out) const;

  // Reads one stored result at the reader's place: null gives none, else
  // {"type": …, "data": …} in either key order (data before type is
  // buffered first) or ["Type", data]; Ok takes no data or null.
  static std::expected<std::optional<ToolResult>, json::Error> deserialize_from_json(json::Reader& r);
  // The same from a buffered value (not null); errors carry no place.
  static std::expected<ToolResult, json::Error> deserialize_from_content(const json::Value& v);
  // The data of variant `index` read straight from the text, or from a
  // buffered value.
  static json::Status deserialize_data_from_json(std::size_t index, json::Reader& r, ToolResult& out);
  static json::Status deserialize_data_from_content(std::size_t index, const json::Value& v, ToolResult& out);

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

namespace detail {
template <std::size_t I>
constexpr bool result_alternative_named() {
  using A = std::variant_alternative_t<I, ToolResultVariant>;
  constexpr std::string_view variant = ToolResult::names[I];
  constexpr std::string_view record = json::descriptor<A>.name;
  if constexpr (ToolResult::is_record_index(I))
    return record.size() == variant.size() + 6 && record.starts_with(variant) && record.ends_with("Result");
  else
    return record == variant;
}
}  // namespace detail

static_assert(std::variant_size_v<ToolResultVariant> == ToolResult::variant_count);
static_assert(
    []<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::result_alternative_named<I>() && ...);
    }(std::make_index_sequence<ToolResult::variant_count>{}),
    "a ToolResult alternative out of place");

}  // namespace ve::tools

// ToolResult as a member of other records (ToolResponse).
template <>
struct ve::json::Codec<ve::tools::ToolResult> {
  using value_type = ve::tools::ToolResult;
  static Status read(Reader& r, ve::tools::ToolResult& out);
  static Status read(const Value& v, ve::tools::ToolResult& out, ValueFlavor flavor);
  static void write(Writer& w, const ve::tools::ToolResult& v) { v.serialize_json(w); }
  static void debug(std::string& out, const ve::tools::ToolResult& v) { v.debug(out); }
};

namespace ve::tools {

// The outcome of one call as the chat history stores it. Written with
// "success" and only those of the other members that hold a value; the debug
// text lists all four in this order.
struct ToolResponse {
  bool success{};
  std::optional<ToolResult> result;
  std::optional<std::string> error;
  // The id of the tool call this answers.
  std::optional<std::string> request_id;

  static constexpr auto json_describe() {
    return json::record<ToolResponse>("ToolResponse", json::field("success", &ToolResponse::success),
                                      json::field("result", &ToolResponse::result).skip_if_none(),
                                      json::field("error", &ToolResponse::error).skip_if_none(),
                                      json::field("request_id", &ToolResponse::request_id).skip_if_none());
  }
  VE_TOOLS_RECORD(ToolResponse);
  void serialize_json(json::Writer& w) const { json::write(w, *this); }

  // A chat message's list of responses: null gives no list.
  static std::expected<std::optional<std::vector<ToolResponse>>, json::Error> deserialize_from_json(json::Reader& r);
};

}  // namespace ve::tools
