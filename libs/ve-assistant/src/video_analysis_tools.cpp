/*
 * Provides the video analysis tools, which take a base64 video, run one Video Intelligence feature
 * over it and return the findings as JSON. Each public tool supplies a feature, the VideoAnalysis
 * list to read, two output keys and a lambda that writes one item. The shared template does the
 * rest: it reads and decodes the argument, calls the provider and builds the list with its count.
 * Errors from decoding or from the provider pass through unchanged as the tool's error text.
 */
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/providers/video_intelligence.hpp"

namespace ve::assistant::orchestrator::tools {

namespace {

using json::Value;
using providers::VideoAnalysis;
using providers::VideoFeature;

// Shared by object positions and person poses so that both write the same four keys. All
// parameters are floats, so the compiler will not catch edges passed in the wrong order.
Value box(float left, float top, float right, float bottom) {
  return sorted_object(
      {{"left", f32_value(left)}, {"top", f32_value(top)}, {"right", f32_value(right)}, {"bottom", f32_value(bottom)}});
}

// An absent text becomes an empty Value rather than a dropped key, so the item keeps the same set
// of keys either way.
Value optional_text(const std::optional<std::string>& s) { return s ? text_value(*s) : Value(); }

// Applies the writer to the items in order, so the output keeps the provider's order. It is also
// called from inside the writers to build nested lists such as positions, poses and landmarks.
template <class Item, class Write>
Value list(const std::vector<Item>& items, Write write) {
  Value::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(write(item));
  return Value(std::move(out));
}

// One annotation with one feature, summarised as its list and that list's count.
template <class Item, class Write>
ToolOutcome analyse(const Brain& b, const Args& args, VideoFeature feature, std::vector<Item> VideoAnalysis::*member,
                    std::string_view list_key, std::string_view count_key, Write write) {
  const std::string* video = string_argument(args, "video_base64");
  if (!video) return std::unexpected("Missing video_base64");
  auto bytes = decode_base64_argument(*video, "video");
  if (!bytes) return std::unexpected(bytes.error());
  // The feature requested and the member read below have to belong together: a mismatched pair
  // would still compile and then read a list the request did not ask for. The client is
  // dereferenced directly, so b.video_intelligence must be set before a tool gets here.
  auto analysis = providers::video_intelligence::annotate(*b.video_intelligence, *bytes, {feature});
  if (!analysis) return std::unexpected(analysis.error());
  // This refers into the analysis result, which stays alive until the return. The list and the
  // count come from the same vector, so three shots give three entries and a shot_count of 3.
  const auto& items = (*analysis).*member;
  return sorted_object(
      {{std::string(list_key), list(items, write)}, {std::string(count_key), count_value(items.size())}});
}

}  // namespace

// The duration is passed on as parse_results computed it, not worked out again here.
ToolOutcome detect_shots(const Brain& b, const Args& args) {
  return analyse(b, args, VideoFeature::ShotChangeDetection, &VideoAnalysis::shots, "shots", "shot_count",
                 [](const providers::DetectedShot& s) {
                   return sorted_object({{"start_time", f64_value(s.start_time)},
                                         {"end_time", f64_value(s.end_time)},
                                         {"duration", f64_value(s.duration)}});
                 });
}

// The count covers objects, not their positions: one object followed through 40 boxes gives an
// object_count of 1 and 40 entries under positions.
ToolOutcome track_objects(const Brain& b, const Args& args) {
  return analyse(
      b, args, VideoFeature::ObjectTracking, &VideoAnalysis::objects, "objects", "object_count",
      [](const providers::TrackedObject& o) {
        return sorted_object({
            {"description", text_value(o.description)},
            {"entity_id", optional_text(o.entity_id)},
            {"confidence", f32_value(o.confidence)},
            {"start_time", f64_value(o.start_time)},
            {"end_time", f64_value(o.end_time)},
            {"positions",
             list(
                 o.positions,
                 [](const providers::ObjectPosition& p) {
                   return sorted_object({{"time", f64_value(p.time)}, {"bbox", box(p.left, p.top, p.right, p.bottom)}});
                 })},
        });
      });
}

// The logo's description is published under the key "name". The one confidence belongs to the logo
// as a whole, while appearances carry times alone.
ToolOutcome detect_logos(const Brain& b, const Args& args) {
  return analyse(
      b, args, VideoFeature::LogoRecognition, &VideoAnalysis::logos, "logos", "logo_count",
      [](const providers::DetectedLogo& l) {
        return sorted_object({
            {"name", text_value(l.description)},
            {"entity_id", optional_text(l.entity_id)},
            {"confidence", f32_value(l.confidence)},
            {"appearances",
             list(
                 l.appearances,
                 [](const providers::TimeRange& r) {
                   return sorted_object({{"start_time", f64_value(r.start_time)}, {"end_time", f64_value(r.end_time)}});
                 })},
        });
      });
}

// The provider code makes one record per text segment, so the count is of segments. A sign read in
// two separate segments appears twice and adds 2 to text_count.
ToolOutcome extract_video_text(const Brain& b, const Args& args) {
  return analyse(b, args, VideoFeature::TextDetection, &VideoAnalysis::texts, "texts", "text_count",
                 [](const providers::DetectedText& t) {
                   return sorted_object({{"text", text_value(t.text)},
                                         {"confidence", f32_value(t.confidence)},
                                         {"start_time", f64_value(t.start_time)},
                                         {"end_time", f64_value(t.end_time)}});
                 });
}

// One entry stands for one person track, so someone covered by two tracks counts twice in
// person_count. Three levels are nested here: people hold poses, and poses hold landmarks.
ToolOutcome detect_people_poses(const Brain& b, const Args& args) {
  return analyse(
      b, args, VideoFeature::PersonDetection, &VideoAnalysis::people, "people", "person_count",
      [](const providers::DetectedPerson& p) {
        return sorted_object({
            {"start_time", f64_value(p.start_time)},
            {"end_time", f64_value(p.end_time)},
            {"poses", list(p.poses,
                           [](const providers::PersonPose& pose) {
                             return sorted_object({
                                 {"time", f64_value(pose.time)},
                                 {"bounding_box", box(pose.left, pose.top, pose.right, pose.bottom)},
                                 {"landmarks", list(pose.landmarks,
                                                    [](const providers::PoseLandmark& l) {
                                                      return sorted_object({{"name", text_value(l.name)},
                                                                            {"x", f32_value(l.x)},
                                                                            {"y", f32_value(l.y)},
                                                                            {"confidence", f32_value(l.confidence)}});
                                                    })},
                             });
                           })},
        });
      });
}

}  // namespace ve::assistant::orchestrator::tools
