#pragma once
// The records of the other AI service clients. Each carries the proxy base
// address and the user's token as two fields of its own; their operations
// belong to each client's module.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/http_client.hpp"
#include "ve/base/encoding.hpp"
#include "ve/project/transcript_cache.hpp"

namespace ve::json {
class Value;
}

namespace ve::assistant::orchestrator {
struct ConversationMessage;
}

namespace ve::assistant::providers {

struct Choice;     // kimi.hpp
struct ChatReply;  // kimi.hpp

// cloudflare_ai.hpp
enum class CfImageModel;
enum class CfVideoModel;
enum class CfSpeechModel;
enum class CfAspectRatio;
enum class CfEmotion;
struct CfGenerated;

// roboflow.hpp
namespace roboflow {
struct RoboflowRequest;
struct RoboflowDetection;
}  // namespace roboflow

// Where a request goes and the whole value of its "Authorization" header.
struct Endpoint {
  std::string url;
  std::string authorization;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The error of every request whose credential could not go into a header.
inline constexpr std::string_view invalid_credential = "invalid credential";

// True for a non-empty credential of visible ASCII only, safe in a header value.
bool is_header_safe_credential(std::string_view credential);

// The chat model.
struct KimiClient {
  std::string account_id;
  std::string api_token;
  std::string model;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;

  Endpoint endpoint() const;
  // One chat-completions call (kimi.hpp).
  std::expected<Choice, std::string> chat(const json::Value& body) const;
  std::expected<Choice, std::string> chat(std::string body) const;
  // The conversation and tools as one request, reduced to its first choice (kimi.hpp).
  std::expected<ChatReply, std::string> chat_completion(std::span<const orchestrator::ConversationMessage> messages,
                                                        std::optional<std::span<const json::Value>> tools,
                                                        float temperature) const;
  // The same, written into `buffer`, whose storage a caller keeps from one request to the next.
  std::expected<ChatReply, std::string> chat_completion(std::span<const orchestrator::ConversationMessage> messages,
                                                        std::optional<std::span<const json::Value>> tools,
                                                        float temperature, std::string& buffer) const;
  // Sends `body` and hands the buffer back.
  std::expected<Choice, std::string> post(std::string& body) const;
  friend bool operator==(const KimiClient&, const KimiClient&) = default;
};

struct DeepgramClient {
  std::string api_key;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;

  // From connecting to the last byte of the reply.
  std::chrono::milliseconds time_limit{std::chrono::seconds(120)};

  // deepgram.hpp
  static std::expected<DeepgramClient, std::string> for_proxy(std::string access_token);
  Endpoint endpoint() const;
  std::expected<project::transcript_cache::DetailedTranscript, std::string> transcribe(
      base::ByteView audio, std::string_view content_type) const;
  static std::expected<project::transcript_cache::DetailedTranscript, std::string> parse_words(std::string_view reply);
  friend bool operator==(const DeepgramClient&, const DeepgramClient&) = default;
};

struct ElevenLabsClient {
  std::string api_key;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;

  // `path` begins with "/" and lies below the API base ("/v1/text-to-speech/{voice}").
  std::string url(std::string_view path) const;
  // The request with its one credential header; refused when that credential is unfit for a header.
  std::expected<HttpRequest, std::string> add_auth(HttpRequest request) const;
  friend bool operator==(const ElevenLabsClient&, const ElevenLabsClient&) = default;
};

struct SarvamClient {
  std::string api_key;
  std::optional<std::string> proxy_base_url;
  std::string auth_jwt;
  HttpClient http;

  // `path` begins with "/" ("/translate").
  std::string url(std::string_view path) const;
  std::expected<HttpRequest, std::string> add_auth(HttpRequest request) const;
  friend bool operator==(const SarvamClient&, const SarvamClient&) = default;
};

// Segmentation; always called directly, its key travels in the request body.
struct RoboflowClient {
  std::string api_key;
  std::string workspace;
  std::string workflow;
  HttpClient http;

  // roboflow.hpp
  std::expected<std::vector<roboflow::RoboflowDetection>, std::string> run_workflow(
      const roboflow::RoboflowRequest& request) const;
  std::expected<std::vector<roboflow::RoboflowDetection>, std::string> segment_url(std::string_view image_url) const;
  friend bool operator==(const RoboflowClient&, const RoboflowClient&) = default;
};

// The Workers AI model runner.
struct CloudflareAiClient {
  std::string account_id;
  std::string api_token;
  std::string gateway_id;
  std::optional<std::string> proxy_base_url;
  std::optional<std::string> auth_jwt;
  HttpClient http;

  // The run address of one model and its "Bearer {}" value. A proxy
  // client without a signed-in user's token fails rather than hand the proxy
  // its Cloudflare token.
  std::expected<Endpoint, std::string> model_endpoint(std::string_view model) const;

  // cloudflare_ai.hpp
  template <class Payload, class Body>
  std::expected<Payload, std::string> run_model(std::string_view model, const Body& body) const;
  // The exchange half of run_model: the 2xx reply's text, or the error.
  std::expected<std::string, std::string> post_model(std::string_view model, std::string body) const;
  std::expected<CfGenerated, std::string> generate_image(std::string_view prompt, CfImageModel model,
                                                         std::optional<CfAspectRatio> aspect,
                                                         std::optional<std::string_view> size,
                                                         std::optional<std::string_view> style) const;
  std::expected<CfGenerated, std::string> generate_video(std::string_view prompt, CfVideoModel model,
                                                         std::uint32_t duration, std::optional<CfAspectRatio> aspect,
                                                         std::optional<std::string_view> image) const;
  std::expected<CfGenerated, std::string> generate_audio(std::string_view text, std::string_view voice,
                                                         CfSpeechModel model, std::optional<float> speed,
                                                         std::optional<CfEmotion> emotion) const;
  std::expected<CfGenerated, std::string> generate_music(std::string_view prompt, bool instrumental,
                                                         std::optional<std::string_view> lyrics) const;
  friend bool operator==(const CloudflareAiClient&, const CloudflareAiClient&) = default;
};

}  // namespace ve::assistant::providers
