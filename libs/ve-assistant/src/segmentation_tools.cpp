/*
 * Answers three kinds of image request through the Roboflow client held by Brain: segment a whole
 * image, keep the detections of one class, or pick the detection with the largest box. Each entry
 * point checks its arguments first, makes one client call, hands that call's error text back
 * unchanged on failure, and otherwise turns the detections into JSON through object_form. Brain's
 * roboflow member must be set before these run.
 */
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/providers/roboflow.hpp"

namespace ve::assistant::orchestrator::tools {

namespace {

using json::Value;
using providers::roboflow::RoboflowDetection;

// Coordinates go out as the detection holds them, with no scaling or shift here. A detection
// without mask points still carries mask_points, as an empty array.
Value object_form(const RoboflowDetection& d) {
  Value::Array points;
  points.reserve(d.points.size());
  for (const auto& [x, y] : d.points) points.push_back(sorted_object({{"x", f32_value(x)}, {"y", f32_value(y)}}));
  return sorted_object({
      {"class", text_value(d.class_name)},
      {"confidence", f32_value(d.confidence)},
      {"bbox", sorted_object({{"x", f32_value(d.x)},
                              {"y", f32_value(d.y)},
                              {"width", f32_value(d.width)},
                              {"height", f32_value(d.height)}})},
      {"mask_points", Value(std::move(points))},
      {"detection_id", text_value(d.detection_id)},
  });
}

Value object_list(const std::vector<RoboflowDetection>& found, std::size_t& count) {
  Value::Array out;
  for (const auto& d : found) out.push_back(object_form(d));
  // The count is taken before out is moved from, because the vector's size cannot be relied on
  // after the move.
  count = out.size();
  return Value(std::move(out));
}

}  // namespace

ToolOutcome segment_image(const Brain& b, const Args& args) {
  const providers::RoboflowClient& c = *b.roboflow;
  std::expected<std::vector<RoboflowDetection>, std::string> found;
  // image_url wins when both arguments are given. The last branch returns, so past this chain
  // found holds the outcome of a client call and not its default empty list.
  if (const std::string* url = string_argument(args, "image_url"))
    found = c.segment_url(*url);
  else if (const std::string* data = string_argument(args, "image_base64"))
    found = c.run_workflow({c.api_key, {{"base64", *data}}});
  else
    return std::unexpected("Missing image_url or image_base64");
  if (!found) return std::unexpected(found.error());
  std::size_t n = 0;
  Value objects = object_list(*found, n);
  return sorted_object({{"objects", std::move(objects)}, {"object_count", count_value(n)}});
}

ToolOutcome find_object(const Brain& b, const Args& args) {
  const std::string* url = string_argument(args, "image_url");
  if (!url) return std::unexpected("Missing image_url");
  const std::string* wanted = string_argument(args, "object_class");
  if (!wanted) return std::unexpected("Missing object_class");
  auto found = b.roboflow->segment_url(*url);
  if (!found) return std::unexpected(found.error());
  // Filtering happens in place before counting: five detections with two matches give object_count
  // 2, and no match gives an empty list with count 0, not an error.
  std::erase_if(*found,
                [&](const RoboflowDetection& d) { return !providers::roboflow::class_matches(d.class_name, *wanted); });
  std::size_t n = 0;
  Value objects = object_list(*found, n);
  return sorted_object({{"objects", std::move(objects)},
                        {"object_count", count_value(n)},
                        {"searched_class", Value::make_string(*wanted)}});
}

ToolOutcome get_primary_object(const Brain& b, const Args& args) {
  const std::string* url = string_argument(args, "image_url");
  if (!url) return std::unexpected("Missing image_url");
  auto found = b.roboflow->segment_url(*url);
  if (!found) return std::unexpected(found.error());
  // front() below is undefined on an empty vector, so this case has to leave first. It is a normal
  // answer, not an error.
  if (found->empty()) return sorted_object({{"found", Value::make_bool(false)}, {"object", Value()}});
  // A later candidate wins unless the pick is strictly larger, so ties (and
  // NaN areas, which compare false) go to the later one.
  const RoboflowDetection* pick = &found->front();
  // The first pass compares the front element with itself, which changes nothing. Areas 6, 12 and
  // 9 pick the 12.
  for (const auto& d : *found) {
    const float pick_area = pick->width * pick->height;
    const float area = d.width * d.height;
    if (!(pick_area > area)) pick = &d;
  }
  return sorted_object({{"found", Value::make_bool(true)}, {"object", object_form(*pick)}});
}

}  // namespace ve::assistant::orchestrator::tools
