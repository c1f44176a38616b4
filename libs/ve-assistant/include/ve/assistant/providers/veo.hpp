#pragma once
// Veo video generation through Vertex AI: each operation builds one request
// body, starts a long-running operation, polls it every 5 s (60 times at most)
// and takes the video out of the finished operation.
//
//   auto video = veo::generate(client, "a red fox in snow", 6, VeoAspectRatio::Landscape);
//   if (!video) show(video.error());                 // e.g. "Video generation timed out after 5 minutes"
//   else if (video->video_bytes) save(*video->video_bytes);
//
// Tests pass a recording sleeper in `VeoRun`, so 60 polls take no real time.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/assistant/providers/sleeper.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

enum class VeoAspectRatio { Landscape, Portrait, Square, Classic, ClassicPortrait };
// "16:9", "9:16", "1:1", "4:3", "3:4".
std::string_view veo_aspect_ratio_text(VeoAspectRatio r);

// The result of every Veo operation: the decoded video, where the service stored it, or (rarely) neither.
struct GeneratedVideo {
  std::optional<base::Bytes> video_bytes;
  std::optional<std::string> gcs_uri;
  friend bool operator==(const GeneratedVideo&, const GeneratedVideo&) = default;
};

namespace veo {

inline constexpr std::string_view model = "veo-2.0-generate-001";

struct OperationError {
  std::string message;
  static constexpr auto json_describe() {
    return json::record<OperationError>("OperationError", json::field("message", &OperationError::message));
  }
};

// The start reply and every poll reply.
struct LongRunningResponse {
  std::optional<std::string> name;
  std::optional<bool> done;
  std::optional<OperationError> error;
  std::optional<json::Value> response;
  static constexpr auto json_describe() {
    using json::field;
    using L = LongRunningResponse;
    return json::record<L>("LongRunningResponse", field("name", &L::name).defaulted(),
                           field("done", &L::done).defaulted(), field("error", &L::error).defaulted(),
                           field("response", &L::response).defaulted());
  }
};

// Where a running operation stands, for whoever waits on it.
struct VeoProgress {
  enum class Stage { Starting, Waiting };
  Stage stage = Stage::Starting;
  int poll = 0;  // polls made so far
  int max_polls = 0;
  friend bool operator==(const VeoProgress&, const VeoProgress&) = default;
};

// How one call waits and where it finds Google.
struct VeoRun {
  Sleeper sleeper;
  GoogleSettings settings;
  // Told when the operation is being started and after each poll that found it unfinished.
  std::function<void(const VeoProgress&)> progress;
  // Asked before each request and after each wait, and while a reply is
  // awaited: true gives up ("Video generation stopped").
  std::function<bool()> stopped;
};

// The start address (":predictLongRunning", ":predict" in the key form) and
// the poll address (":fetchPredictOperation", never the key form).
std::string vertex_endpoint(const VeoClient& c, std::string_view model, const GoogleSettings& settings = {});
std::string fetch_operation_endpoint(const VeoClient& c, std::string_view model, const GoogleSettings& settings = {});

std::expected<GeneratedVideo, std::string> run_operation(const VeoClient& c, std::string_view model,
                                                         const json::Value& body, const VeoRun& run = {});

// The request bodies, as sent.
json::Value generate_body(std::string_view prompt, std::int32_t duration_seconds, std::optional<VeoAspectRatio> aspect);
json::Value inpaint_body(base::ByteView video, std::string_view prompt, std::optional<base::ByteView> mask);
json::Value outpaint_body(base::ByteView video, std::string_view prompt, VeoAspectRatio target);
json::Value interpolate_body(base::ByteView start_frame, base::ByteView end_frame,
                             const std::optional<std::string>& prompt, std::int32_t frame_count, std::int32_t fps);

std::expected<GeneratedVideo, std::string> generate(const VeoClient& c, std::string_view prompt,
                                                    std::int32_t duration_seconds, std::optional<VeoAspectRatio> aspect,
                                                    const VeoRun& run = {});
std::expected<GeneratedVideo, std::string> inpaint(const VeoClient& c, base::ByteView video, std::string_view prompt,
                                                   std::optional<base::ByteView> mask, const VeoRun& run = {});
std::expected<GeneratedVideo, std::string> outpaint(const VeoClient& c, base::ByteView video, std::string_view prompt,
                                                    VeoAspectRatio target, const VeoRun& run = {});
std::expected<GeneratedVideo, std::string> interpolate(const VeoClient& c, base::ByteView start_frame,
                                                       base::ByteView end_frame,
                                                       const std::optional<std::string>& prompt,
                                                       std::int32_t frame_count, std::int32_t fps,
                                                       const VeoRun& run = {});

}  // namespace veo
}  // namespace ve::assistant::providers
