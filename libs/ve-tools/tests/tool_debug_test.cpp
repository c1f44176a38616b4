// Debug texts of results and responses, and the log lines that print them.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "ve/json/debug.hpp"
#include "ve/tools/tool_log.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {
namespace {

using core::Id;

// The parameter type does the work here: a bare alternative such as results::Count{7} is converted
// to ToolResult first, so the text includes whatever the whole result adds around its alternative.
std::string dbg(const ToolResult& r) { return json::debug_string(r); }

// Compares complete debug texts, so a renamed field, a reordered field or a changed number format
// shows up as a failure. Someone who changes a result type on purpose has to change the matching
// string here too.
TEST(ToolResultDebug, Variants) {
  struct Case {
    // Filled in while the table is built, so the formatting of the whole table has run before the
    // first comparison.
    std::string actual;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {dbg(results::Ok{}), "Ok"},
      {json::debug_string(std::optional<ToolResult>(results::Ok{})), "Some(Ok)"},
      {json::debug_string(std::optional<ToolResult>()), "None"},
      {dbg(results::ClipList{}), "ClipList { clips: [] }"},
      {dbg(results::Split{Id("l"), Id("r")}), R"(Split { left_clip_id: "l", right_clip_id: "r" })"},
      {dbg(results::ClipIds{{Id("a"), Id("b")}}), R"(ClipIds { clip_ids: ["a", "b"] })"},
      {dbg(results::Count{7}), "Count { count: 7 }"},
      {dbg(results::Bool{false}), "Bool { value: false }"},
      {dbg(results::Value{2}), "Value { value: 2.0 }"},
      {dbg(results::Value{1e20}), "Value { value: 1e20 }"},
      {dbg(results::Value{0.00001}), "Value { value: 1e-5 }"},
      {dbg(results::Value{0.5}), "Value { value: 0.5 }"},
      {dbg(results::Value{std::numeric_limits<double>::quiet_NaN()}), "Value { value: NaN }"},
      {dbg(results::Value{std::numeric_limits<double>::infinity()}), "Value { value: inf }"},
      {dbg(results::Value{-std::numeric_limits<double>::infinity()}), "Value { value: -inf }"},
      {dbg(TimelineInfoResult{.duration = 10,
                              .video_clip_count = 1,
                              .current_time = 0.5,
                              .is_playing = true,
                              .frame_rate = 29.97,
                              .resolution = {1920, 1080}}),
       "TimelineInfo(TimelineInfoResult { duration: 10.0, video_clip_count: 1, audio_clip_count: 0, "
       "video_track_count: 0, audio_track_count: 0, current_time: 0.5, is_playing: true, frame_rate: 29.97, "
       "resolution: (1920, 1080) })"},
      {dbg(ClipInfoResult{.id = Id("a1"),
                          .media_id = Id("m"),
                          .track_index = 1,
                          .timeline_end = 2,
                          .clip_type = ClipType::Audio,
                          .pan = -0.5f,
                          .is_muted = true}),
       R"(ClipInfo(ClipInfoResult { id: "a1", media_id: "m", track_index: 1, timeline_start: 0.0, )"
       R"(timeline_duration: 0.0, timeline_end: 2.0, source_in: 0.0, source_out: 0.0, clip_type: Audio, )"
       R"(volume: None, pan: Some(-0.5), is_muted: Some(true), speed: None }))"},
      {dbg(ClipInfoResult{.id = Id("v"), .speed = 1.0}),
       R"(ClipInfo(ClipInfoResult { id: "v", media_id: "", track_index: 0, timeline_start: 0.0, )"
       R"(timeline_duration: 0.0, timeline_end: 0.0, source_in: 0.0, source_out: 0.0, clip_type: Video, )"
       R"(volume: None, pan: None, is_muted: None, speed: Some(1.0) }))"},
      {dbg(results::VideoGenerated{"/g.mp4", 8, "a cat", std::nullopt}),
       R"(VideoGenerated { path: "/g.mp4", duration_seconds: 8.0, prompt: "a cat", media_id: None })"},
      {dbg(results::VideoUnderstanding{"say \"hi\"\nbye", Id("c"), 3.5}),
       R"(VideoUnderstanding { analysis: "say \"hi\"\nbye", clip_id: "c", duration_secs: Some(3.5) })"},
      {dbg(results::ObjectAnalysis{{ObjectInfo{"dog", 0.9f, 1, 2}}, 1, Id("c")}),
       R"(ObjectAnalysis { objects: [ObjectInfo { description: "dog", confidence: 0.9, start_time: 1.0, )"
       R"(end_time: 2.0 }], total_objects: 1, clip_id: "c" })"},
      {dbg(results::History{{HistoryEntry{"Trim", "t", true}}}),
       R"(History { actions: [HistoryEntry { action: "Trim", timestamp: "t", can_undo: true }] })"},
      {dbg(results::FrameData{"QUJD", 2, 1, 0}),
       R"(FrameData { frame_base64: "QUJD", width: 2, height: 1, time: 0.0 })"},
      {dbg(results::VideoMoments{{MomentInfo{1, 2, 0.25f, "x"}}, 1, Id("c")}),
       R"(VideoMoments { moments: [MomentInfo { start_time: 1.0, end_time: 2.0, relevance: 0.25, )"
       R"(description: "x" }], total_moments: 1, clip_id: "c" })"},
      {dbg(results::ShotAnalysis{{ShotInfo{3, 0, 1, 1}}, 1, Id("c")}),
       R"(ShotAnalysis { shots: [ShotInfo { shot_number: 3, start_time: 0.0, end_time: 1.0, duration: 1.0 }], )"
       R"(total_shots: 1, clip_id: "c" })"},
      {dbg(results::Value{0.1 + 0.2}), "Value { value: 0.30000000000000004 }"},
      {dbg(results::MediaId{Id("tab\there\x01")}), R"(MediaId { media_id: "tab\there\u{1}" })"},
  };
  // The cases carry no label because a failing comparison prints both texts, and these name the
  // variant concerned.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Fields left out of the initializers must still be printed, as None, so the text has the same
// four members for a success and a failure.
TEST(ToolResponseDebug, FieldsInDeclarationOrder) {
  const ToolResponse failed{.success = false, .error = "Video clip not found"};
  // The message appears inside Some and in quotes because an optional string is printed as an
  // optional holding a debug string, not as bare text.
  EXPECT_EQ(json::debug_string(failed),
            R"(ToolResponse { success: false, result: None, error: Some("Video clip not found"), request_id: None })");
  // The optional result holds a ToolResult, so the explicit wrapping picks the variant first; the
  // nested text is then Some(Ok), with no braces for the empty alternative.
  const ToolResponse ok{.success = true, .result = ToolResult(results::Ok{}), .request_id = "call_1"};
  EXPECT_EQ(json::debug_string(ok),
            R"(ToolResponse { success: true, result: Some(Ok), error: None, request_id: Some("call_1") })");
}

// A logger writing bare messages into a string.
struct CapturedLog {
  // The sink keeps a reference to this stream, so it is declared before the logger and therefore
  // destroyed after it. Moving a CapturedLog would leave the sink pointing at the old object's
  // stream.
  std::ostringstream stream;
  std::shared_ptr<spdlog::logger> logger;

  // The level is the logger's threshold: messages below it are dropped before they reach the sink,
  // which lets a test check for silence as well as for text.
  explicit CapturedLog(spdlog::level::level_enum level) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    // Drops the time, level and logger name that the default pattern prints, since a time would
    // differ between runs. The line ending is still added after each message.
    sink->set_pattern("%v");
    // Constructing the logger directly keeps it out of spdlog's global registry, so two captures
    // with the same logger name can exist at once.
    logger = std::make_shared<spdlog::logger>("tool-log-test", sink);
    logger->set_level(level);
  }
  // Flushes before reading so that buffered output is included. The stream is not cleared, so a
  // second call returns the earlier lines again together with the newer ones.
  std::string text() {
    logger->flush();
    return stream.str();
  }
};

// The calls share one capture and are compared as one text, so this fixes their order and the line
// breaks between them as well as the wording.
TEST(ToolLogLines, TheirTexts) {
  CapturedLog log(spdlog::level::info);
  log_tool_response(*log.logger, false, std::nullopt);
  log_tool_response(*log.logger, true, ToolResult(results::Count{2}));
  // The error is passed as an optional string of its own, and its quotes in the expected line show
  // that it goes through the debug form.
  log_brain_action_result(*log.logger, false, std::nullopt, std::string("No active sequence"));
  log_brain_action_result(*log.logger, true, ToolResult(results::Ok{}), std::nullopt);
  const ToolResponse listed{.success = true, .result = ToolResult(results::ClipList{})};
  log_list_clips(*log.logger, listed);
  log_clip_info(*log.logger, ToolResponse{.success = false, .error = "Clip not found"});
  // A success without a result is a valid input for the line: it prints result: None instead of
  // skipping the member.
  log_timeline_info(*log.logger, ToolResponse{.success = true});
  EXPECT_EQ(log.text(),
            "📤 Tool response: success=false, result=None\n"
            "📤 Tool response: success=true, result=Some(Count { count: 2 })\n"
            "Brain action result: success=false, result=None, error=Some(\"No active sequence\")\n"
            "Brain action result: success=true, result=Some(Ok), error=None\n"
            "List clips: ToolResponse { success: true, result: Some(ClipList { clips: [] }), error: None, "
            "request_id: None }\n"
            "Clip info: ToolResponse { success: false, result: None, error: Some(\"Clip not found\"), "
            "request_id: None }\n"
            "Timeline info: ToolResponse { success: true, result: None, error: None, request_id: None }\n");
}

// Large payloads are printed whole, and the level alone decides whether the line appears.
TEST(ToolLogLines, PayloadsPrintWholeAndOnlyWhenInfoPasses) {
  // At 100000 characters the payload is long enough for a length limit in the formatting or
  // logging to show.
  const std::string payload(100000, 'A');
  const ToolResult frame = results::FrameData{payload, 1, 1, 0};

  // Warn lies just above info, so silence here together with output from the capture below shows
  // that the line is logged at info.
  CapturedLog quiet(spdlog::level::warn);
  log_tool_response(*quiet.logger, true, frame);
  EXPECT_EQ(quiet.text(), "");

  CapturedLog loud(spdlog::level::info);
  log_tool_response(*loud.logger, true, frame);
  const std::string line = loud.text();
  // The search text includes the opening and closing quotes, so a payload that was shortened or
  // had an ellipsis added would not match.
  EXPECT_NE(line.find("frame_base64: \"" + payload + "\""), std::string::npos);
}

}  // namespace
}  // namespace ve::tools
