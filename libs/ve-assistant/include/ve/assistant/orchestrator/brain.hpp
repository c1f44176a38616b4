#pragma once
// The assistant's orchestrator: one client per AI service (every one reached
// through the AI proxy with the user's token), the conversation with the chat
// model, the tools offered to it and the state of the current turn.
//
//   auto brain = Brain::create({.proxy_base_url = settings.ai_proxy_url, .auth_jwt = token});
//   if (!brain) { log->warn("AI Brain unavailable: {}", brain.error()); ... }
//
// A refreshed token replaces the clients (set_auth_token); the conversation stays.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/assistant/providers/service_clients.hpp"
#include "ve/base/channel.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::providers::veo {
struct VeoRun;
}

namespace ve::assistant::orchestrator {

// Only the proxy pair: this editor never calls a service with keys of its own.
struct BrainConfig {
  std::optional<std::string> proxy_base_url;
  std::optional<std::string> auth_jwt;
};

enum class IndianLanguage {
  Hindi,
  Tamil,
  Telugu,
  Kannada,
  Malayalam,
  Bengali,
  Marathi,
  Gujarati,
  Punjabi,
  Odia,
  English
};

struct IndianLanguageInfo {
  std::string_view code;  // ISO 639-1
  std::string_view name;
};
inline constexpr std::array<IndianLanguageInfo, 11> indian_language_table = {{
    {"hi", "hindi"},
    {"ta", "tamil"},
    {"te", "telugu"},
    {"kn", "kannada"},
    {"ml", "malayalam"},
    {"bn", "bengali"},
    {"mr", "marathi"},
    {"gu", "gujarati"},
    {"pa", "punjabi"},
    {"or", "odia"},
    {"en", "english"},
}};
inline constexpr const IndianLanguageInfo& info(IndianLanguage l) {
  return indian_language_table[static_cast<std::size_t>(l)];
}

// The message `Brain::create` refuses an incomplete proxy configuration with.
inline constexpr std::string_view missing_proxy_config_message =
    "AI proxy config (proxy_base_url + auth_jwt) is required; built without `direct-keys`";

struct Brain {
  providers::KimiClient kimi;
  providers::GeminiVideoClient gemini_video;
  std::optional<providers::DeepgramClient> deepgram;
  std::optional<providers::ElevenLabsClient> elevenlabs;
  std::optional<providers::SarvamClient> sarvam;
  std::optional<providers::RoboflowClient> roboflow;
  std::optional<providers::VeoClient> veo;
  std::optional<providers::LyriaClient> lyria;
  std::optional<providers::ChirpClient> chirp;
  std::optional<providers::GeminiTtsClient> gemini_tts;
  std::optional<providers::VideoIntelligenceClient> video_intelligence;
  std::optional<providers::NanoBananaClient> nano_banana;
  std::optional<providers::ImagenClient> imagen;
  providers::CloudflareAiClient cloudflare;
  std::vector<ConversationMessage> messages;
  std::vector<json::Value> tools;
  std::vector<PendingToolCall> pending_tool_calls;
  std::vector<ActionResult> action_results;
  std::optional<std::string> pending_step_description;
  std::optional<Plan> plan;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::optional<base::Sender<BrainEvent>> event_sink;
  std::uint64_t tool_iterations = 0;
  // The id of the editor action this turn handed back last, answered by a
  // resume_with_results that names none.
  std::optional<std::string> handed_back_call_id;
  // The request body's storage, reused: a fresh block per request costs more
  // to hand back to the system than the body costs to write.
  std::string request_buffer;

  // Every client through the proxy, the system message alone in the
  // conversation and the launch set of tools. Refuses a configuration without
  // both proxy fields, and a base that would send the token in the clear.
  static std::expected<Brain, std::string> create(const BrainConfig& config);

  // Every client again with this token and the same proxy base (brain_token.cpp);
  // the conversation, the plan and the turn's state are kept. Refused like
  // create(); the brain is then unchanged.
  std::expected<void, std::string> set_auth_token(const std::string& token);

  // Shortens very long messages and drops the oldest ones (after the system
  // message) while the conversation is too large for one request. An assistant
  // message that called tools goes together with the tool messages answering it.
  void trim_conversation();

  // The hand-off record of a tool call the editor executes:
  // {"action": name, "arguments": a copy of the arguments, "execute_in": "editor"}.
  static json::Value tool_editor_action(std::string_view name, const json::Value& arguments);

  // The "video_interpolate" tool: generates the frames between two frames with
  // the Veo client and answers with the video as Base64 and how to import it.
  std::expected<json::Value, std::string> interpolate_video(const json::Value& arguments) const;
  std::expected<json::Value, std::string> interpolate_video(const json::Value& arguments,
                                                            const providers::veo::VeoRun& run) const;

  // The "chirp_transcribe" tool: recognises the Base64 audio of the arguments
  // with the Chirp client and answers with the text and one segment per word.
  std::expected<json::Value, std::string> chirp_transcribe(const json::Value& arguments) const;

  // A language by its two-letter code or English name, in any letter case.
  static std::expected<IndianLanguage, std::string> parse_indian_language(std::string_view text);

  // One assistant turn (chat_loop.cpp). Each call blocks on the caller's worker
  // thread until the turn ends, hands an editor action back, sees the cancel
  // flag or fails with the chat model's error text. A running request is not
  // interrupted: a cancel takes effect at the next pass.
  //
  //   auto r = brain.send_message(prompt);
  //   while (r && r->pending_editor_action) r = brain.resume_with_results(run(*r->pending_editor_action));
  std::expected<BrainResponse, std::string> send_message(std::string text);
  std::expected<BrainResponse, std::string> resume_with_results(EditorActionOutcome outcome);
  std::expected<BrainResponse, std::string> run_chat_loop();

  // Events of the running turn go here; the previous sender is dropped.
  void set_event_sink(std::optional<base::Sender<BrainEvent>> sink);

  // The tool names the editor runs itself: exact, case-sensitive.
  static bool is_editor_action(std::string_view name);

  // Runs one of the brain's own tools by name; every failure is a result with
  // success false and {"error": text}, never a failed call.
  ProviderToolResult execute_provider_tool(const PendingToolCall& call) const;
};

// The system prompt, byte for byte.
std::string_view system_prompt();

// What trimming counts for one message: content, reasoning, and each call's
// name and arguments plus a fixed overhead.
std::size_t trimmed_size(const ConversationMessage& m);

}  // namespace ve::assistant::orchestrator
