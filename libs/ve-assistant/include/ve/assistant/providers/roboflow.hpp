#pragma once
// Object segmentation on a Roboflow serverless workflow: one image in, each
// object found with its class, confidence, box and outline polygon out.
//
//   RoboflowClient rf{key, std::string(default_roboflow_workspace), std::string(default_roboflow_workflow), {}};
//   auto found = rf.segment_url("https://example.org/frame.png");   // typed detections, reply order
//
// The editor's mask tools send the same request with a class to look for and
// read the reply as a generic value with the lenient readers below:
//
//   auto reply = json::parse(body);
//   if (auto* preds = roboflow::object_mask_predictions(*reply))
//     for (auto& p : *preds)
//       if (roboflow::class_matches(roboflow::prediction_class(p), "person"))
//         polygon = roboflow::collect_polygon_points(*p.find("points"), 1920, 1080);   // 0…1 on both axes
//
// Requests go to the service directly: the key travels in the body, never
// through the AI proxy, and is never logged.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/assistant/providers/service_clients.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::providers {

inline constexpr std::string_view default_roboflow_api_base = "https://serverless.roboflow.com/";
inline constexpr std::string_view default_roboflow_workspace = "quillaro";
inline constexpr std::string_view default_roboflow_workflow = "general-segmentation-api";

namespace roboflow {

struct RoboflowImage {
  std::string type;  // "url" or "base64"
  std::string value;
  friend bool operator==(const RoboflowImage&, const RoboflowImage&) = default;
};

struct RoboflowInputs {
  RoboflowImage image;
  friend bool operator==(const RoboflowInputs&, const RoboflowInputs&) = default;
};

struct RoboflowRequest {
  std::string api_key;
  RoboflowInputs inputs;
  friend bool operator==(const RoboflowRequest&, const RoboflowRequest&) = default;
};

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Every key may be left out (or null): it then reads as empty or 0.
struct RoboflowPrediction {
  std::string class_name;
  float confidence = 0;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::vector<Point> points;
  std::string detection_id;
  friend bool operator==(const RoboflowPrediction&, const RoboflowPrediction&) = default;
};

struct RoboflowOutput {
  std::vector<RoboflowPrediction> predictions;
  friend bool operator==(const RoboflowOutput&, const RoboflowOutput&) = default;
};

struct RoboflowResponse {
  std::vector<RoboflowOutput> outputs;
  std::vector<RoboflowPrediction> predictions;
  friend bool operator==(const RoboflowResponse&, const RoboflowResponse&) = default;
};

// One found object, in image pixels.
struct RoboflowDetection {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float confidence = 0;
  std::string class_name;
  std::string detection_id;
  std::vector<std::pair<float, float>> points;
  friend bool operator==(const RoboflowDetection&, const RoboflowDetection&) = default;
};

// The API base setting, ending in "/": QUILLARO_ROBOFLOW_API_URL when set and
// not empty, else the built-in default. The key rides in the body, so only
// https or a loopback http address is accepted.
std::expected<std::string, std::string> api_base();

// base + workspace + "/workflows/" + workflow, the two names percent-encoded as path segments.
std::string workflow_url(std::string_view base, std::string_view workspace, std::string_view workflow);

// A reply body as detections: every output's predictions in order when there
// is any output, else the top-level ones. The error is the JSON reader's text.
std::expected<std::vector<RoboflowDetection>, std::string> read_response(std::string_view body);

// The mask tools' request: one PNG in base64 and the class to segment, keys in byte order.
json::Value editor_request(std::string_view api_key, std::string_view class_name, std::string_view png_base64);

// --- the mask tools' readers of a reply held as a generic value ------------------
// Each returns the list found, or null for none.

// One output's predictions: {"predictions": {"predictions": […]}} or {"predictions": […]}.
const json::Value::Array* find_output_predictions(const json::Value& output);
// The value when it is a list, else its "predictions", else its "prompt_results".
const json::Value::Array* find_prediction_array(const json::Value& value);
// The object mask and text mask tools: the first output's predictions, else the top-level ones.
const json::Value::Array* object_mask_predictions(const json::Value& reply);
// Masks for every text clip: the first output's "predictions" through find_prediction_array, no fallback.
const json::Value::Array* text_clip_mask_predictions(const json::Value& reply);
// The background sampler: reply.outputs[0].predictions.predictions, and only when not empty.
const json::Value::Array* sampler_predictions(const json::Value& reply);

// "class" when it is a text, else empty; a numeric field, else 0.
std::string_view prediction_class(const json::Value& prediction);
double prediction_number(const json::Value& prediction, std::string_view key);

// The requested class, lower-cased, inside the prediction's; an empty request matches all.
bool class_matches(std::string_view prediction_class, std::string_view requested);

// Each object with numeric "x" and "y" as (x / width, y / height) in 32-bit
// floats; anything else in the list is skipped, and a non-list gives nothing.
std::vector<std::pair<float, float>> collect_polygon_points(const json::Value& points, std::uint32_t width,
                                                            std::uint32_t height);

// The reply's shape, one "[SAM structure] …" line per leaf, keys in byte order,
// long texts by length and lists by their first element.
std::vector<std::string> sam_structure_lines(const json::Value& value, std::string_view path);
// Those lines at info level under "ve_app".
void log_sam_structure(const json::Value& value, std::string_view path);

}  // namespace roboflow
}  // namespace ve::assistant::providers
