// Helpers of the JSON tests: one document read by all three readers, and JSON
// object texts built from a base record by replacing, dropping or adding
// members (the raw text of each value is kept, so "1e0" stays "1e0").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ve/core/json.hpp"

namespace ve::core::testing {

// What one reader made of a document.
template <class T>
struct Outcome {
  std::expected<T, ve::json::Error> result;

  bool ok() const { return result.has_value(); }
  // The message, with " at line L column C" when the error has a place.
  std::string error() const { return result ? std::string("<read>") : result.error().to_string(); }
  std::string message() const { return result ? std::string("<read>") : result.error().message(); }
};

template <class T>
struct Outcomes {
  Outcome<T> text;
  Outcome<T> bytes;
  // Read from nlohmann's parse of the document; none when nlohmann itself
  // refuses the text.
  std::optional<Outcome<T>> value;
};

template <class T>
Outcomes<T> read_three(std::string_view json) {
  Outcomes<T> out{{read_json_str<T>(json)},
                  {read_json_slice<T>(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()))},
                  std::nullopt};
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_discarded()) out.value = Outcome<T>{read_json_value<T>(parsed)};
  return out;
}

// The value read by all three readers, which must agree.
template <class T>
T read_ok(std::string_view json) {
  auto r = read_three<T>(json);
  EXPECT_TRUE(r.text.ok()) << json << "\n" << r.text.error();
  EXPECT_TRUE(r.bytes.ok()) << json << "\n" << r.bytes.error();
  EXPECT_TRUE(r.value && r.value->ok()) << json << "\n" << (r.value ? r.value->error() : "nlohmann refused it");
  if (!r.text.ok()) return T{};
  if (r.bytes.ok()) {
    EXPECT_EQ(*r.bytes.result, *r.text.result) << json;
  }
  if (r.value && r.value->ok()) {
    EXPECT_EQ(*r.value->result, *r.text.result) << json;
  }
  return *r.text.result;
}

inline constexpr std::string_view same = "<same>";
// For documents that nlohmann refuses to parse, so no parsed value exists.
inline constexpr std::string_view unparsed = "<unparsed>";

// One refused (or accepted: "") document. `text` is the text and byte
// readers' message — the whole error text when it holds " at line " — and
// `value` the parsed-value reader's message: `same` for the text readers'
// message without its place, "" when that reader accepts the document.
struct ReadCase {
  std::string name;
  std::string json;
  std::string text;
  std::string value = std::string(same);
};

template <class T>
void check_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.json);
    const auto r = read_three<T>(c.json);
    const bool with_place = c.text.find(" at line ") != std::string::npos;
    if (c.text.empty()) {
      EXPECT_TRUE(r.text.ok()) << r.text.error();
      EXPECT_TRUE(r.bytes.ok()) << r.bytes.error();
    } else {
      EXPECT_EQ(with_place ? r.text.error() : r.text.message(), c.text);
      EXPECT_EQ(r.bytes.error(), r.text.error());
    }
    if (c.value == unparsed) {
      EXPECT_FALSE(r.value.has_value()) << "nlohmann took the document";
      continue;
    }
    ASSERT_TRUE(r.value.has_value()) << "nlohmann refused the document";
    std::string expected = c.value;
    if (c.value == same) expected = with_place ? r.text.message() : c.text;
    if (expected.empty()) {
      EXPECT_TRUE(r.value->ok()) << r.value->error();
    } else {
      EXPECT_EQ(r.value->message(), expected);
      if (!r.value->ok()) {
        EXPECT_FALSE(r.value->result.error().has_position());
      }
    }
    if (r.text.ok() && r.value->ok()) {
      EXPECT_EQ(*r.value->result, *r.text.result);
    }
  }
}

// A JSON object as its members' raw texts.
class Obj {
 public:
  explicit Obj(std::string_view json) {
    const auto o = nlohmann::ordered_json::parse(json);
    for (const auto& [k, v] : o.items()) members_.emplace_back(k, v.dump());
  }
  // Replaces the value of `key` (every member of that key), or adds it.
  Obj set(std::string_view key, std::string_view raw) const {
    Obj o = *this;
    bool found = false;
    for (auto& [k, v] : o.members_)
      if (k == key) {
        v = raw;
        found = true;
      }
    if (!found) o.members_.emplace_back(key, raw);
    return o;
  }
  // Adds a member, also one whose key is already there.
  Obj add(std::string_view key, std::string_view raw) const {
    Obj o = *this;
    o.members_.emplace_back(key, raw);
    return o;
  }
  Obj drop(std::initializer_list<std::string_view> keys) const {
    Obj o = *this;
    std::erase_if(o.members_, [&](const auto& m) {
      for (auto k : keys)
        if (m.first == k) return true;
      return false;
    });
    return o;
  }
  Obj reversed() const {
    Obj o = *this;
    std::reverse(o.members_.begin(), o.members_.end());
    return o;
  }
  std::string str() const {
    std::string s = "{";
    for (const auto& [k, v] : members_) {
      if (s.size() > 1) s += ',';
      s += nlohmann::json(k).dump();
      s += ':';
      s += v;
    }
    return s + "}";
  }
  // The first `n` values in member order as an array (all when n is none).
  std::string array(std::optional<std::size_t> n = std::nullopt) const {
    std::string s = "[";
    const std::size_t count = n.value_or(members_.size());
    for (std::size_t i = 0; i < count && i < members_.size(); ++i) {
      if (i > 0) s += ',';
      s += members_[i].second;
    }
    return s + "]";
  }
  std::size_t size() const { return members_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// Full objects of every record, keys in declaration order.
inline const std::string transform_json =
    R"({"scale_x":1.0,"scale_y":1.0,"position_x":0.0,"position_y":0.0,"rotation":0.0,"opacity":1.0,)"
    R"("crop_left":0.0,"crop_right":0.0,"crop_top":0.0,"crop_bottom":0.0})";
inline const std::string filters_json =
    R"({"brightness":0.0,"contrast":1.0,"saturation":1.0,"hue":0.0,"grayscale":0.0,"blur":0.0})";
inline const std::string transition_json =
    R"({"transition_type":"fade","duration":1.0,"direction":"up","easing":"linear"})";
inline const std::string keyframe_json = R"({"time":1.5,"value":-1.0,"interpolation":"hold"})";
inline const std::string keyframe_track_json = R"({"property":"pan","keyframes":[)" + keyframe_json + "]}";
inline const std::string effect_json = R"({"id":"e1","effect_type":"blur","enabled":true,"params":{"radius":2.0}})";
inline const std::string video_mask_json =
    R"({"object_class":"person","selection":"center","keyframes":[[0.5,[[[0.1,0.2],[0.3,0.4]]]]]})";
inline const std::string text_mask_json =
    R"({"polygons":[[[0.1,0.2]]],"inverted":true,"feather":2.5,"object_class":"face","auto_track":true})";
inline const std::string video_clip_json =
    R"({"id":"v1","media_id":"m1","track_index":0,"timeline_start":1.0,"timeline_duration":4.0,"source_in":0.0,)"
    R"("source_out":4.0,"speed":1.0,"source_duration":10.0,"linked_audio_id":"a1","transform":)" +
    transform_json + R"(,"transition_in":)" + transition_json + R"(,"transition_out":null,"keyframes":[)" +
    keyframe_track_json + R"(],"effects":[)" + effect_json + R"(],"filters":)" + filters_json +
    R"(,"group_id":"g1","mask":)" + video_mask_json + R"(,"keep_ranges":[[0.5,1.5]]})";
inline const std::string audio_clip_json =
    R"({"id":"a1","media_id":"m1","track_index":0,"timeline_start":1.0,"timeline_duration":4.0,"source_in":0.0,)"
    R"("source_out":4.0,"volume":0.8,"pan":-0.25,"is_muted":false,"linked_video_id":"v1","waveform":[0.5,1.0],)"
    R"("source_duration":10.0,"fade_in":0.5,"fade_out":0.25,"keyframes":[)" +
    keyframe_track_json + R"(],"effects":[)" + effect_json + R"(],"group_id":"g1","keep_ranges":[[0.5,1.5]]})";
inline const std::string text_clip_json =
    R"({"id":"t1","track_index":0,"timeline_start":0.0,"timeline_duration":5.0,"text":"Hello","font":"Arial",)"
    R"("font_size":48.0,"color":"#FFFFFF","background_color":"#000000","align":"center","vertical_align":"middle",)"
    R"("position_x":0.5,"position_y":0.5,"opacity":1.0,"bold":false,"italic":true,"stroke_color":"#FF0000",)"
    R"("stroke_width":2.0,"shadow":false,"mask":)" +
    text_mask_json + "}";
inline const std::string track_json =
    R"({"id":"t1","kind":"Video","name":"V1","is_muted":false,"is_locked":true,"height":80.0})";
inline const std::string marker_json = R"({"id":"k1","time":2.5,"name":"Cut","color":"red","comment":"here"})";
inline const std::string group_json =
    R"({"id":"g1","name":"G","video_clip_ids":["v1"],"audio_clip_ids":["a1"],"text_clip_ids":[]})";
inline const std::string video_stream_json =
    R"({"index":0,"width":1920,"height":1080,"frame_rate":25.0,"codec":"video/x-h264"})";
inline const std::string audio_stream_json = R"({"index":1,"channels":2,"sample_rate":48000,"codec":"audio/mpeg"})";
inline const std::string media_item_json =
    R"({"id":"m1","path":"/media/a.mp4","name":"a.mp4","duration":12.5,"video_streams":[)" + video_stream_json +
    R"(],"audio_streams":[)" + audio_stream_json +
    R"(],"content_description":"a beach","cached_content_hash":"ab","cached_file_size":1000,)"
    R"("cached_file_mtime_ns":-5})";
inline const std::string sequence_json =
    R"({"id":"s1","name":"Sequence 1","frame_rate":24.0,"resolution":[1920,1080],"video_tracks":[)" + track_json +
    R"(],"audio_tracks":[],"video_clips":[)" + video_clip_json + R"(],"audio_clips":[)" + audio_clip_json +
    R"(],"text_clips":[)" + text_clip_json + R"(],"markers":[)" + marker_json + R"(],"groups":[)" + group_json + "]}";
inline const std::string project_json = R"({"id":"p1","name":"P","path":"/home/u/p","media_pool":{"m1":)" +
                                        media_item_json + R"(},"sequences":[)" + sequence_json +
                                        R"(],"active_sequence_index":0})";

}  // namespace ve::core::testing
