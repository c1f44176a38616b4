/*
 * Generates and edits videos through Google's Veo model on Vertex AI. Each public operation builds
 * a JSON body of one instance plus parameters and hands it to run_operation, which starts a
 * long-running job, polls it at a fixed interval and passes the finished response to extract.
 * Failures come back as text in std::expected, while progress, stopping and sleeping are supplied
 * by the caller through VeoRun. The call blocks until the job ends, fails, is stopped or runs out
 * of polls, so it belongs on a thread that may wait.
 */
#include "ve/assistant/providers/veo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/log.hpp"

namespace ve::assistant::providers {

std::string_view veo_aspect_ratio_text(VeoAspectRatio r) {
  switch (r) {
    case VeoAspectRatio::Landscape: return "16:9";
    case VeoAspectRatio::Portrait: return "9:16";
    case VeoAspectRatio::Square: return "1:1";
    case VeoAspectRatio::Classic: return "4:3";
    case VeoAspectRatio::ClassicPortrait: return "3:4";
  }
  // Reached only by a value outside the enumerators, which is treated as landscape.
  return "16:9";
}

namespace veo {
namespace {

using json::Value;

// The logger is created on first use, and the language makes that initialisation thread-safe.
std::shared_ptr<spdlog::logger> log() {
  static auto l = base::logger("assistant.veo");
  return l;
}

// 60 polls with 5 seconds before each make 300 seconds, the "5 minutes" named in the timeout text
// of run_operation. Changing either number means changing that text. Time spent in the requests
// comes on top.
constexpr int max_polls = 60;
constexpr std::chrono::seconds poll_wait{5};

Value str(std::string_view s) { return Value::make_string(s); }
Value b64(base::ByteView b) { return Value::make_string(base::base64_encode(b)); }
Value obj(Value::Object o) { return Value(std::move(o)); }
// Wraps the single instance in an array, the shape in which a Vertex prediction request takes its
// instances.
Value body(Value instance, Value parameters) {
  return obj({{"instances", Value(Value::Array{std::move(instance)})}, {"parameters", std::move(parameters)}});
}
Value bytes_input(base::ByteView b) { return obj({{"bytesBase64Encoded", b64(b)}}); }

// A member that is present and holds a string.
const std::string* string_member(const Value& v, std::string_view key) {
  // Gives null for a non-object, a missing key and a value of another type alike, so callers need
  // only one test. The pointer refers into v and must not outlive it.
  if (!v.is_object()) return nullptr;
  for (const auto& m : v.as_object())
    if (m.key == key) return m.value.is_string() ? &m.value.as_string() : nullptr;
  return nullptr;
}
const Value* find_member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  for (const auto& m : v.as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}
// The views point into v, so they are good only while it lives. A value that isn't an object gives
// an empty list, which lets the log lines call this without checking first.
std::vector<std::string_view> keys(const Value& v) {
  std::vector<std::string_view> out;
  if (v.is_object())
    for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// Strict decoding turns malformed base64 into an error instead of a damaged video.
std::expected<base::Bytes, std::string> decode(const std::string& text) {
  auto bytes = base::base64_decode_strict(text);
  if (!bytes) return std::unexpected(fmt::format("Failed to decode video: {}", bytes.error()));
  return bytes;
}

std::expected<GeneratedVideo, std::string> decoded_video(const std::string& text, bool log_size) {
  auto bytes = decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (log_size) log()->info("[Veo] Decoded video: {} bytes", bytes->size());
  return GeneratedVideo{std::move(*bytes), std::nullopt};
}

// Tries the known response shapes in turn: bytes at the top level, then "videos", then
// "predictions". Only the first element of a list is read. A "videos" value with nothing usable
// does not end the search, but bytes that are found and fail to decode do.
std::expected<GeneratedVideo, std::string> extract(const std::optional<Value>& response) {
  if (!response) return std::unexpected("Operation completed but no video data found");
  const Value& r = *response;
  log()->info("[Veo] Response keys: {}", keys(r));
  if (const auto* text = string_member(r, "bytesBase64Encoded")) {
    log()->info("[Veo] Found bytesBase64Encoded, length: {}", text->size());
    return decoded_video(*text, true);
  }
  if (const Value* videos = find_member(r, "videos")) {
    log()->info("[Veo] Videos value is_array={} is_object={} is_string={}", videos->is_array(), videos->is_object(),
                videos->is_string());
    if (videos->is_array()) {
      const auto& list = videos->as_array();
      log()->info("[Veo] Videos array length: {}", list.size());
      if (list.empty()) {
        log()->error("[Veo] Videos array is empty");
      } else {
        const Value& first = list.front();
        log()->info("[Veo] First video is_object={} keys: {}", first.is_object(), keys(first));
        // Inline bytes are preferred; the storage URI is used only when there are none, and then
        // the result carries the address without any video data.
        if (const auto* text = string_member(first, "bytesBase64Encoded")) {
          log()->info("[Veo] Found bytesBase64Encoded in video object, length: {}", text->size());
          return decoded_video(*text, true);
        }
        if (const auto* uri = string_member(first, "gcsUri")) {
          log()->info("[Veo] Video generated at: {}", *uri);
          return GeneratedVideo{std::nullopt, *uri};
        }
        log()->error("[Veo] Video object has no bytesBase64Encoded or gcsUri");
      }
    } else {
      // Accepts a single object where a list is expected. A value that is neither falls through as
      // well, because string_member gives null for it.
      log()->error("[Veo] Videos is not an array, trying as direct object");
      if (const auto* text = string_member(*videos, "bytesBase64Encoded")) {
        log()->info("[Veo] Found bytesBase64Encoded directly in videos object");
        return decoded_video(*text, false);
      }
    }
  }
  // Here, unlike under "videos", bytes and URI are both kept when the entry has both.
  if (const Value* predictions = find_member(r, "predictions");
      predictions && predictions->is_array() && !predictions->as_array().empty()) {
    const Value& first = predictions->as_array().front();
    GeneratedVideo out;
    if (const auto* text = string_member(first, "bytesBase64Encoded")) {
      auto bytes = decode(*text);
      if (!bytes) return std::unexpected(bytes.error());
      out.video_bytes = std::move(*bytes);
    }
    if (const auto* uri = string_member(first, "gcsUri")) out.gcs_uri = *uri;
    return out;
  }
  // The whole response goes to the log, since the returned error says nothing of its shape.
  log()->error("[Veo] Unknown response format: {}", json::to_string(r).value_or(""));
  return std::unexpected("Operation completed but no video data found");
}

HttpRequest post(std::string url, const std::string& token, std::string body_text) {
  auto request = HttpRequest::post(std::move(url));
  request.header("Content-Type", "application/json").header("Authorization", bearer(token));
  request.json_text(std::move(body_text));
  return request;
}

}  // namespace

// The "predict" form is chosen only when there is an API key and no project id. With both set, the
// project id wins and the long-running form is used.
std::string vertex_endpoint(const VeoClient& c, std::string_view m, const GoogleSettings& settings) {
  bool key_form = !c.project_id && c.api_key;
  return vertex_address(c, m, key_form ? "predict" : "predictLongRunning", settings);
}

// Passes an empty key in place of c.api_key, so the polling address rests on location, project and
// proxy alone.
std::string fetch_operation_endpoint(const VeoClient& c, std::string_view m, const GoogleSettings& settings) {
  static const std::optional<std::string> no_key;
  return vertex_address(VertexAccess{c.location, no_key, c.project_id, c.proxy}, m, "fetchPredictOperation", settings);
}

// Starts the job, then polls until it is done. A single failed poll ends the run, with no retry.
// Stopping ends only the waiting on this side; no cancel request is sent for a job already
// started.
std::expected<GeneratedVideo, std::string> run_operation(const VeoClient& c, std::string_view m, const json::Value& b,
                                                         const VeoRun& run) {
  // An empty stopped function means the run can't be stopped.
  const auto gave_up = [&] { return run.stopped && run.stopped(); };
  const auto tell = [&](VeoProgress::Stage stage, int poll) {
    if (run.progress) run.progress(VeoProgress{stage, poll, max_polls});
  };
  // A reply that is slow to come is given up on with the rest.
  const auto send = [&](HttpRequest request) {
    // The progress callback returns false once a stop is asked for, which lets a transfer be
    // broken off midway. It is attached only when there is something to ask.
    if (run.stopped) request.on_progress([&](std::uint64_t, std::optional<std::uint64_t>) { return !gave_up(); });
    return c.http.send(request);
  };
  constexpr std::string_view stopped_text = "Video generation stopped";

  tell(VeoProgress::Stage::Starting, 0);
  std::string start_url = vertex_endpoint(c, m, run.settings);
  auto token = get_access_token(c, run.settings);
  if (!token) return std::unexpected(token.error());
  if (gave_up()) return std::unexpected(std::string(stopped_text));
  auto reply = send(post(std::move(start_url), *token, json::to_string(b).value()));
  // Checked before the reply itself, because a request broken off by the stop would otherwise be
  // reported as "Request failed".
  if (gave_up()) return std::unexpected(std::string(stopped_text));
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("Veo API error {}: {}", reply->status_text(), reply->text()));
  std::string text = reply->text();
  log()->info("[Veo] Initial response: {}", text);
  auto started = json::from_str<LongRunningResponse>(text);
  // A reply with a good HTTP status can still carry an error or lack the operation name, so
  // parsing, error and name are checked in that order before polling begins.
  if (!started) return std::unexpected(fmt::format("Failed to parse LRO response: {}", started.error().to_string()));
  if (started->error) return std::unexpected(fmt::format("Veo error: {}", started->error->message));
  if (!started->name) return std::unexpected("No operation name in response");
  const std::string& name = *started->name;
  log()->info("[Veo] Started operation: {}", name);

  // Serialised once, since the operation name stays the same for every poll.
  const std::string poll_body = json::to_string(obj({{"operationName", str(name)}})).value();
  for (int attempt = 1; attempt <= max_polls; ++attempt) {
    // The wait comes before the request, so the first poll follows the start by 5 seconds. A stop
    // asked for meanwhile is noticed right after the wait, before another request goes out.
    run.sleeper.sleep_for(poll_wait);
    if (gave_up()) return std::unexpected(std::string(stopped_text));
    std::string poll_url = fetch_operation_endpoint(c, m, run.settings);
    // The token is asked for again on each poll, so a run lasting minutes doesn't depend on the
    // first one staying valid.
    auto poll_token = get_access_token(c, run.settings);
    if (!poll_token) return std::unexpected(poll_token.error());
    auto polled = send(post(std::move(poll_url), *poll_token, poll_body));
    if (gave_up()) return std::unexpected(std::string(stopped_text));
    if (!polled) return std::unexpected(fmt::format("Poll request failed: {}", polled.error().message));
    if (!polled->ok()) return std::unexpected(fmt::format("Poll error {}: {}", polled->status_text(), polled->text()));
    auto state = json::from_str<LongRunningResponse>(polled->raw_text());
    if (!state) return std::unexpected(fmt::format("Failed to parse poll response: {}", state.error().to_string()));
    // Tested before done, so an operation that reports an error is not searched for a video.
    if (state->error) return std::unexpected(fmt::format("Operation failed: {}", state->error->message));
    if (state->done == true) {
      log()->info("[Veo] Operation completed after {} attempts", attempt);
      return extract(state->response);
    }
    log()->info("[Veo] Polling attempt {}/{}", attempt, max_polls);
    // Sent only after a poll that found the job unfinished, with attempt counting from 1; the
    // earlier Starting stage reports 0.
    tell(VeoProgress::Stage::Waiting, attempt);
  }
  return std::unexpected("Video generation timed out after 5 minutes");
}

// Durations are held between 5 and 8 seconds: 3 becomes 5, 12 becomes 8, and 6 stays as it is.
// Without an aspect the key is left out altogether, leaving the choice to the service.
json::Value generate_body(std::string_view prompt, std::int32_t duration_seconds,
                          std::optional<VeoAspectRatio> aspect) {
  Value::Object params{{"sampleCount", Value::make_i64(1)},
                       {"durationSeconds", Value::make_i64(std::clamp<std::int32_t>(duration_seconds, 5, 8))}};
  if (aspect) params.push_back({"aspectRatio", str(veo_aspect_ratio_text(*aspect))});
  return body(obj({{"prompt", str(prompt)}}), obj(std::move(params)));
}

json::Value inpaint_body(base::ByteView video, std::string_view prompt, std::optional<base::ByteView> mask) {
  // Without a mask the "mask" key is still sent, holding an empty value, rather than being
  // dropped.
  Value mask_value = mask ? obj({{"bytesBase64Encoded", b64(*mask)}, {"maskType", str("image")}}) : Value();
  return body(obj({{"video", bytes_input(video)}, {"mask", std::move(mask_value)}, {"prompt", str(prompt)}}),
              obj({{"sampleCount", Value::make_i64(1)}, {"editMode", str("inpainting-remove")}}));
}

// The target ratio goes into the instance here, whereas generate_body puts its ratio among the
// parameters.
json::Value outpaint_body(base::ByteView video, std::string_view prompt, VeoAspectRatio target) {
  return body(obj({{"video", bytes_input(video)},
                   {"prompt", str(prompt)},
                   {"targetAspectRatio", str(veo_aspect_ratio_text(target))}}),
              obj({{"sampleCount", Value::make_i64(1)}, {"editMode", str("outpainting")}}));
}

// Both frames are sent inline as base64. A missing prompt keeps its key with an empty value, and
// frame count and rate are passed on unchanged.
json::Value interpolate_body(base::ByteView start_frame, base::ByteView end_frame,
                             const std::optional<std::string>& prompt, std::int32_t frame_count, std::int32_t fps) {
  return body(obj({{"startFrame", bytes_input(start_frame)},
                   {"endFrame", bytes_input(end_frame)},
                   {"prompt", prompt ? str(*prompt) : Value()}}),
              obj({{"frameCount", Value::make_i64(frame_count)}, {"fps", Value::make_i64(fps)}}));
}

// This and the three operations below differ only in the body they build; model, polling, stopping
// and error texts are shared. The body holds its own base64 copy of the media, so the input views
// are not read again once it is built.
std::expected<GeneratedVideo, std::string> generate(const VeoClient& c, std::string_view prompt,
                                                    std::int32_t duration_seconds, std::optional<VeoAspectRatio> aspect,
                                                    const VeoRun& run) {
  return run_operation(c, model, generate_body(prompt, duration_seconds, aspect), run);
}
std::expected<GeneratedVideo, std::string> inpaint(const VeoClient& c, base::ByteView video, std::string_view prompt,
                                                   std::optional<base::ByteView> mask, const VeoRun& run) {
  return run_operation(c, model, inpaint_body(video, prompt, mask), run);
}
std::expected<GeneratedVideo, std::string> outpaint(const VeoClient& c, base::ByteView video, std::string_view prompt,
                                                    VeoAspectRatio target, const VeoRun& run) {
  return run_operation(c, model, outpaint_body(video, prompt, target), run);
}
std::expected<GeneratedVideo, std::string> interpolate(const VeoClient& c, base::ByteView start_frame,
                                                       base::ByteView end_frame,
                                                       const std::optional<std::string>& prompt,
                                                       std::int32_t frame_count, std::int32_t fps, const VeoRun& run) {
  return run_operation(c, model, interpolate_body(start_frame, end_frame, prompt, frame_count, fps), run);
}

}  // namespace veo
}  // namespace ve::assistant::providers
