/*
 * Talks to Roboflow's segmentation workflows and reads their replies in two ways.
 * RoboflowClient::run_workflow sends a typed request and turns the reply into RoboflowDetection
 * records through read_response. The other functions work on raw json::Value trees: editor_request
 * builds a request, several finders locate the prediction list in the differing reply layouts, and
 * small readers take out class, numbers and polygon points. The finders return pointers into the
 * reply, so it must outlive them. The logging helpers outline a reply's structure.
 */
#include "ve/assistant/providers/roboflow.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/log.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

namespace roboflow {
namespace {

// A field that reads null like an absent key: as the member's empty value.
template <class T>
struct NullIsEmpty {
  using value_type = T;
  // Asks the reader for a null first; a real value is left for the member's normal codec. A reader
  // error at that point is passed on, not taken as "not null".
  static json::Status read(json::Reader& r, T& out) {
    auto is_null = r.take_null();
    if (!is_null) return json::fail(std::move(is_null).error());
    if (*is_null) {
      out = T{};
      return {};
    }
    return json::Codec<T>::read(r, out);
  }
  // The same rule for input that is already a parsed tree.
  static json::Status read(const json::Value& v, T& out, json::ValueFlavor f) {
    if (v.is_null()) {
      out = T{};
      return {};
    }
    return json::Codec<T>::read(v, out, f);
  }
  static void write(json::Writer& w, const T& v) { json::Codec<T>::write(w, v); }
  static void debug(std::string& out, const T& v) { json::Codec<T>::debug(out, v); }
};

// Combines the null rule with a default for a missing key, so a prediction that lacks a field, or
// has it as null, does not fail the whole reply.
template <class R, class M>
constexpr auto lenient(std::string_view key, M R::*member) {
  return json::field(key, member).template with<NullIsEmpty<M>>().defaulted();
}

// Created on first use and shared afterwards.
const std::shared_ptr<spdlog::logger>& app_log() {
  static auto l = base::logger("ve_app");
  return l;
}

// Falls back to the text "null" when a value cannot be serialised, so that logging goes on.
std::string compact(const json::Value& v) { return json::to_string(v).value_or("null"); }

// Accepts nullptr, which lets callers pass the result of find directly.
const json::Value::Array* as_list(const json::Value* v) { return v && v->is_array() ? &v->as_array() : nullptr; }

const json::Value* first_output(const json::Value& reply) {
  auto* outputs = as_list(reply.find("outputs"));
  return outputs && !outputs->empty() ? &outputs->front() : nullptr;
}

// Walks a tree and adds one line per leaf, with a dotted path. For path r and {"a":{"b":[1,2]}} it
// writes r.a.b = Array(len=2) and then r.a.b[0] = 1. Only the first element of an array is
// followed, as a sample of the rest. An empty object adds no line.
void dump(const json::Value& value, const std::string& path, std::vector<std::string>& out) {
  if (!value.is_object()) {
    out.push_back(fmt::format("[SAM structure] {} = {}", path, compact(value)));
    return;
  }
  std::vector<const json::Value::Member*> members;
  for (const auto& m : value.as_object()) members.push_back(&m);
  // Sorts pointers rather than the members, so the value stays untouched and the lines come out in
  // key order.
  std::ranges::stable_sort(members, {}, [](const json::Value::Member* m) -> std::string_view { return m->key; });
  for (const auto* m : members) {
    const std::string child = fmt::format("{}.{}", path, m->key);
    const json::Value& v = m->value;
    // A string member above 100 bytes is shown by length alone, which keeps data such as base64
    // images from flooding the log; exactly 100 bytes is still printed.
    if (v.is_string() && v.as_string().size() > 100) {
      out.push_back(fmt::format("[SAM structure] {} = String(len={})", child, v.as_string().size()));
    } else if (v.is_array()) {
      out.push_back(fmt::format("[SAM structure] {} = Array(len={})", child, v.as_array().size()));
      if (!v.as_array().empty()) dump(v.as_array().front(), child + "[0]", out);
    } else if (v.is_object()) {
      dump(v, child, out);
    } else {
      out.push_back(fmt::format("[SAM structure] {} = {}", child, compact(v)));
    }
  }
}

}  // namespace
}  // namespace roboflow
}  // namespace ve::assistant::providers

namespace ve::json {
using namespace ve::assistant::providers::roboflow;

// These descriptions map the structs to their JSON keys. They must stand before the first from_str
// or to_string call on these types further down, since a specialisation has to be declared before
// it is used.
template <>
struct Describe<RoboflowImage> {
  static constexpr auto value = record<RoboflowImage>("RoboflowImage", field("type", &RoboflowImage::type),
                                                      field("value", &RoboflowImage::value));
};
template <>
struct Describe<RoboflowInputs> {
  static constexpr auto value = record<RoboflowInputs>("RoboflowInputs", field("image", &RoboflowInputs::image));
};
template <>
struct Describe<RoboflowRequest> {
  static constexpr auto value = record<RoboflowRequest>("RoboflowRequest", field("api_key", &RoboflowRequest::api_key),
                                                        field("inputs", &RoboflowRequest::inputs));
};
// Unlike the fields of a prediction, a point's x and y get no default and no null handling.
template <>
struct Describe<Point> {
  static constexpr auto value = record<Point>("Point", field("x", &Point::x), field("y", &Point::y));
};
template <>
struct Describe<RoboflowPrediction> {
  using P = RoboflowPrediction;
  static constexpr auto value =
      record<P>("RoboflowPrediction", lenient("class", &P::class_name), lenient("confidence", &P::confidence),
                lenient("x", &P::x), lenient("y", &P::y), lenient("width", &P::width), lenient("height", &P::height),
                lenient("points", &P::points), lenient("detection_id", &P::detection_id));
};
template <>
struct Describe<RoboflowOutput> {
  static constexpr auto value =
      record<RoboflowOutput>("RoboflowOutput", field("predictions", &RoboflowOutput::predictions)
                                                   .with<NullIsEmpty<std::vector<RoboflowPrediction>>>()
                                                   .defaulted());
};
template <>
struct Describe<RoboflowResponse> {
  using R = RoboflowResponse;
  static constexpr auto value =
      record<R>("RoboflowResponse", lenient("outputs", &R::outputs), lenient("predictions", &R::predictions));
};
}  // namespace ve::json

namespace ve::assistant::providers {
namespace roboflow {

// The base must pass the same test as the proxy address because the API key travels in the request
// body. An unset or empty variable selects the default.
std::expected<std::string, std::string> api_base() {
  const char* env = std::getenv("QUILLARO_ROBOFLOW_API_URL");
  std::string base = env && *env ? std::string(env) : std::string(default_roboflow_api_base);
  if (!carries_token_safely(base))
    return std::unexpected(fmt::format("Roboflow API base address must use https: {}", base));
  // workflow_url joins the base and the workspace without a separator, so the slash has to be
  // there.
  if (!base.ends_with('/')) base += '/';
  return base;
}

std::string workflow_url(std::string_view base, std::string_view workspace, std::string_view workflow) {
  return fmt::format("{}{}/workflows/{}", base, percent_encode(workspace), percent_encode(workflow));
}

// Flattens a reply into detections. Coordinates, sizes and points are copied as received, without
// scaling, and a reply with no predictions gives an empty list, not an error.
std::expected<std::vector<RoboflowDetection>, std::string> read_response(std::string_view body) {
  auto parsed = json::from_str<RoboflowResponse>(body);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  std::vector<RoboflowPrediction> chosen;
  // When there is any output, the predictions of all outputs are joined in order and the top-level
  // list is ignored, even if those outputs turn out to be empty.
  if (!parsed->outputs.empty()) {
    for (auto& o : parsed->outputs) std::ranges::move(o.predictions, std::back_inserter(chosen));
  } else {
    chosen = std::move(parsed->predictions);
  }
  std::vector<RoboflowDetection> out;
  out.reserve(chosen.size());
  for (auto& p : chosen) {
    std::vector<std::pair<float, float>> points;
    points.reserve(p.points.size());
    for (const Point& pt : p.points) points.emplace_back(pt.x, pt.y);
    out.push_back({p.x, p.y, p.width, p.height, p.confidence, std::move(p.class_name), std::move(p.detection_id),
                   std::move(points)});
  }
  return out;
}

// Builds the request as a tree because it carries a "classes" list, which the typed
// RoboflowRequest description does not have. The list holds just the one class name, and the image
// goes inline as base64.
json::Value editor_request(std::string_view api_key, std::string_view class_name, std::string_view png_base64) {
  using json::Value;
  Value image(Value::Object{{"type", Value::make_string("base64")}, {"value", Value::make_string(png_base64)}});
  Value inputs(
      Value::Object{{"classes", Value(Value::Array{Value::make_string(class_name)})}, {"image", std::move(image)}});
  return Value(Value::Object{{"api_key", Value::make_string(api_key)}, {"inputs", std::move(inputs)}});
}

// Handles two layouts: a list directly under "predictions", or an object there that holds its own
// "predictions" list. An object without such a list gives nullptr.
const json::Value::Array* find_output_predictions(const json::Value& output) {
  const json::Value* predictions = output.find("predictions");
  if (!predictions) return nullptr;
  if (predictions->is_object())
    if (auto* inner = as_list(predictions->find("predictions"))) return inner;
  return as_list(predictions);
}

// Tries the value itself, then "predictions", then "prompt_results"; the first one that is an
// array wins, even if it is empty.
const json::Value::Array* find_prediction_array(const json::Value& value) {
  if (value.is_array()) return &value.as_array();
  if (auto* p = as_list(value.find("predictions"))) return p;
  return as_list(value.find("prompt_results"));
}

// Looks in the first output and falls back to the top-level list only if no array was found there.
// An empty array counts as found.
const json::Value::Array* object_mask_predictions(const json::Value& reply) {
  if (const json::Value* first = first_output(reply))
    if (auto* p = find_output_predictions(*first)) return p;
  return as_list(reply.find("predictions"));
}

// Reads the first output only and has no top-level fallback.
const json::Value::Array* text_clip_mask_predictions(const json::Value& reply) {
  const json::Value* first = first_output(reply);
  const json::Value* predictions = first ? first->find("predictions") : nullptr;
  return predictions ? find_prediction_array(*predictions) : nullptr;
}

// Accepts only the nested layout and treats an empty list as missing, so a non-null result has at
// least one element.
const json::Value::Array* sampler_predictions(const json::Value& reply) {
  const json::Value* first = first_output(reply);
  const json::Value* outer = first ? first->find("predictions") : nullptr;
  auto* inner = outer ? as_list(outer->find("predictions")) : nullptr;
  return inner && !inner->empty() ? inner : nullptr;
}

// The view refers to the string inside the prediction. A missing or non-string class reads as
// empty.
std::string_view prediction_class(const json::Value& prediction) {
  const json::Value* c = prediction.find("class");
  return c && c->is_string() ? std::string_view(c->as_string()) : std::string_view{};
}

// A missing or non-numeric value reads as 0.0, so callers cannot tell it from a real zero.
double prediction_number(const json::Value& prediction, std::string_view key) {
  const json::Value* v = prediction.find(key);
  return v && v->is_number() ? v->to_f64() : 0.0;
}

// True when the requested text occurs anywhere in the predicted class, ignoring case. A request
// for "light" matches "traffic light", but not the other way round. An empty request matches
// everything.
bool class_matches(std::string_view prediction_class, std::string_view requested) {
  auto lower = [](std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  };
  return lower(prediction_class).find(lower(requested)) != std::string::npos;
}

// Converts pixel positions to fractions of the image size: x 320 in a width of 640 gives 0.5. Both
// sizes must be non-zero. Entries without a numeric x and y are skipped, so the result may have
// fewer points than the input, in the same order.
std::vector<std::pair<float, float>> collect_polygon_points(const json::Value& points, std::uint32_t width,
                                                            std::uint32_t height) {
  std::vector<std::pair<float, float>> out;
  if (!points.is_array()) return out;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  for (const json::Value& p : points.as_array()) {
    if (!p.is_object()) continue;
    const json::Value* x = p.find("x");
    const json::Value* y = p.find("y");
    if (!x || !y || !x->is_number() || !y->is_number()) continue;
    out.emplace_back(static_cast<float>(x->to_f64()) / w, static_cast<float>(y->to_f64()) / h);
  }
  return out;
}

std::vector<std::string> sam_structure_lines(const json::Value& value, std::string_view path) {
  std::vector<std::string> out;
  dump(value, std::string(path), out);
  return out;
}

void log_sam_structure(const json::Value& value, std::string_view path) {
  // Checked first so that the tree is not walked and formatted when info logging is off.
  if (!app_log()->should_log(spdlog::level::info)) return;
  // The line is passed as an argument, not as the format, because it may contain braces.
  for (const auto& line : sam_structure_lines(value, path)) app_log()->info("{}", line);
}

}  // namespace roboflow

// Runs one workflow call and reports each failure as text. A bad base address and a request that
// cannot be serialised are both worded as a failed request, since nothing was sent.
std::expected<std::vector<roboflow::RoboflowDetection>, std::string> RoboflowClient::run_workflow(
    const roboflow::RoboflowRequest& request) const {
  auto base = roboflow::api_base();
  if (!base) return std::unexpected(fmt::format("Request failed: {}", base.error()));
  auto body = json::to_string(request);
  if (!body) return std::unexpected(fmt::format("Request failed: {}", body.error().to_string()));
  auto reply =
      http.send(HttpRequest::post(roboflow::workflow_url(*base, workspace, workflow)).json_text(std::move(*body)));
  if (!reply) {
    const HttpError& e = reply.error();
    if (!e.head_received) return std::unexpected(fmt::format("Request failed: {}", e.message));
    // A failing status whose body could not be read still reports the status.
    if (e.status && (*e.status < 200 || *e.status > 299))
      return std::unexpected(fmt::format("Roboflow API error {}: ", status_text(*e.status)));
    // The head arrived with no failing status, but the body broke off, so this is worded like a
    // reply that cannot be parsed.
    return std::unexpected(fmt::format("Failed to parse response: {}", e.message));
  }
  if (!reply->ok())
    return std::unexpected(fmt::format("Roboflow API error {}: {}", reply->status_text(), reply->text()));
  auto found = roboflow::read_response(reply->raw_text());
  if (!found) return std::unexpected(fmt::format("Failed to parse response: {}", found.error()));
  return found;
}

// Sends the image by address: the type "url" tells the service that the value is a link and not
// image data.
std::expected<std::vector<roboflow::RoboflowDetection>, std::string> RoboflowClient::segment_url(
    std::string_view image_url) const {
  return run_workflow(roboflow::RoboflowRequest{api_key, {{"url", std::string(image_url)}}});
}

}  // namespace ve::assistant::providers
