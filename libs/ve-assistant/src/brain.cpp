/*
 * Builds an assistant whose provider clients share one proxy base and token, and trims its
 * conversation towards byte limits. Brain::create refuses a missing or unfit proxy setup, fills in
 * the clients and the filtered tool list, and puts the system prompt at messages[0].
 * trim_conversation relies on that slot, shortening and dropping messages from index 1 on. The
 * remaining helpers describe a tool call for the editor to run and turn language text into an enum
 * value.
 */
#include "ve/assistant/orchestrator/brain.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "ve/assistant/providers/proxy.hpp"
#include "ve/assistant/orchestrator/tool_definitions.hpp"
#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

// The system prompt's bytes, compiled in from the resource file.
extern "C" const unsigned char ve_assistant_system_prompt[];
// The array above is declared without a bound, so sizeof cannot give its length and the size has
// to come as its own symbol.
extern "C" const std::size_t ve_assistant_system_prompt_size;

namespace ve::assistant::orchestrator {

using namespace providers;

namespace {

std::shared_ptr<spdlog::logger> log() {
  static auto l = base::logger("assistant.brain");
  return l;
}

// Limits are in bytes. The kept head and tail add up to 37,500, well under this limit, so a
// message that was shortened once is not cut again on the next trim.
constexpr std::size_t per_message_limit = 50'000;
constexpr std::size_t kept_head = 25'000;
constexpr std::size_t kept_tail = 12'500;
// Flat allowance added for each tool call on top of its name and argument bytes.
constexpr std::size_t tool_call_overhead = 40;
constexpr std::size_t conversation_limit = 400'000;

// Head and tail are cut on character boundaries, both shorter where a cut
// would split a character; the marker counts the bytes actually left out.
void shorten(std::string& content) {
  std::size_t head = kept_head;
  while (head > 0 && !base::utf8::is_char_boundary(content, head)) --head;
  // The subtraction is unsigned, so content must hold at least kept_tail bytes; the caller passes
  // only content above per_message_limit, which also keeps the tail from overlapping the head.
  // With 60,000 ASCII bytes the head ends at 25,000, the tail starts at 47,500 and the marker
  // reports 22,500.
  std::size_t tail_start = content.size() - kept_tail;
  while (tail_start < content.size() && !base::utf8::is_char_boundary(content, tail_start)) ++tail_start;
  std::string out;
  // The marker's fixed text is 26 bytes and a 64-bit count has at most 20 digits, so 48 covers it
  // without a reallocation.
  out.reserve(head + 48 + (content.size() - tail_start));
  out.append(content, 0, head);
  out += fmt::format("... [truncated {} chars] ...", tail_start - head);
  out.append(content, tail_start, std::string::npos);
  content = std::move(out);
}

}  // namespace

std::string_view system_prompt() {
  return {reinterpret_cast<const char*>(ve_assistant_system_prompt), ve_assistant_system_prompt_size};
}

// Weight of a message against conversation_limit; the role is not counted. A call with a 10-byte
// name and 100 bytes of arguments adds 150.
std::size_t trimmed_size(const ConversationMessage& m) {
  std::size_t n = (m.content ? m.content->size() : 0) + (m.reasoning_content ? m.reasoning_content->size() : 0);
  if (m.tool_calls)
    for (const auto& call : *m.tool_calls)
      n += call.function.name.size() + call.function.arguments.size() + tool_call_overhead;
  return n;
}

// Returns an error text before any client is built if the base or the token is absent, or if
// check_proxy_base rejects the base.
std::expected<Brain, std::string> Brain::create(const BrainConfig& config) {
  if (!config.proxy_base_url || !config.auth_jwt) return std::unexpected(std::string(missing_proxy_config_message));
  const std::string& base = *config.proxy_base_url;
  const std::string& jwt = *config.auth_jwt;
  if (auto fit = check_proxy_base(base); !fit) return std::unexpected(fit.error());
  const ProxyConfig proxy{base, jwt};
  const std::string location = "us-central1";
  const std::string project = "__PROJECT__";

  // Designated initialisers must follow the declaration order of Brain's members. The optional
  // clients start empty and are assigned below, except roboflow, which stays empty. The cancel
  // flag sits behind a shared pointer, so copies of this brain see the same flag.
  Brain b{
      .kimi = KimiClient{"", "", "@cf/moonshotai/kimi-k2.6", base, jwt, HttpClient()},
      .gemini_video = GeminiVideoClient{"", proxy, HttpClient()},
      .deepgram = DeepgramClient{"", base, jwt, HttpClient()},
      .elevenlabs = ElevenLabsClient{"", base, jwt, HttpClient()},
      .sarvam = SarvamClient{"", base, jwt, HttpClient()},
      .roboflow = std::nullopt,
      .veo = std::nullopt,
      .lyria = std::nullopt,
      .chirp = std::nullopt,
      .gemini_tts = std::nullopt,
      .video_intelligence = std::nullopt,
      .nano_banana = std::nullopt,
      .imagen = std::nullopt,
      .cloudflare = CloudflareAiClient{},
      .messages = {},
      .tools = {},
      .pending_tool_calls = {},
      .action_results = {},
      .pending_step_description = std::nullopt,
      .plan = std::nullopt,
      .cancel_flag = std::make_shared<std::atomic<bool>>(false),
      .event_sink = std::nullopt,
      .tool_iterations = 0,
  };
  b.gemini_tts = GeminiTtsClient{"", location, std::nullopt, proxy, HttpClient()};
  b.nano_banana = NanoBananaClient{"", std::nullopt, proxy, HttpClient()};
  b.imagen = ImagenClient{location, std::nullopt, std::nullopt, proxy, HttpClient(), false};
  b.veo = VeoClient{location, std::nullopt, project, proxy, HttpClient(), false};
  b.lyria = LyriaClient{location, std::nullopt, project, proxy, HttpClient(), false};
  b.chirp = ChirpClient{"", location, project, proxy, HttpClient()};
  b.video_intelligence = VideoIntelligenceClient{location, std::nullopt, std::nullopt, proxy, HttpClient(), true};
  b.cloudflare = CloudflareAiClient{"", "", "default", base, jwt, HttpClient()};

  b.tools = build_tool_definitions();
  // Filter before logging, so that the count is of the tools left on offer.
  apply_launch_filter(b.tools);
  log()->info("AI tool surface: {} tools enabled for launch", b.tools.size());
  b.messages.push_back(
      ConversationMessage{"system", std::string(system_prompt()), std::nullopt, std::nullopt, std::nullopt});
  return b;
}

void Brain::trim_conversation() {
  auto& m = messages;
  if (m.size() < 2) return;
  // Starts at 1 so the system prompt is left whole. Only content is cut here; reasoning text and
  // call arguments keep their length but still count in the total below.
  for (std::size_t i = 1; i < m.size(); ++i)
    if (m[i].content && m[i].content->size() > per_message_limit) shorten(*m[i].content);
  if (m.size() == 2) return;

  // Sizes are summed once; the oldest units are then counted off the front
  // and erased together, so a long conversation costs one pass.
  std::size_t total = 0;
  for (const auto& msg : m) total += trimmed_size(msg);
  std::size_t drop_end = 1;  // messages [1, drop_end) go
  // drop_end stays below m.size() on every pass, because the break leaves at least one message
  // beyond the unit.
  while (total > conversation_limit) {
    // A unit: the oldest message and the tool messages right after it, which
    // would answer calls that are gone once it is.
    std::size_t unit_end = drop_end + 1;
    while (unit_end < m.size() && m[unit_end].role == "tool") ++unit_end;
    // The total may therefore stay over the limit: with a system message, one assistant message
    // and its two tool replies, unit_end is 4 of 4 and nothing is dropped.
    if (m.size() - unit_end < 1) break;  // one message must stay after the system message
    for (std::size_t i = drop_end; i < unit_end; ++i) total -= trimmed_size(m[i]);
    drop_end = unit_end;
  }
  if (drop_end > 1) m.erase(m.begin() + 1, m.begin() + static_cast<std::ptrdiff_t>(drop_end));
}

// Runs nothing itself; it returns a record naming the tool and its arguments, marked for execution
// in the editor.
json::Value Brain::tool_editor_action(std::string_view name, const json::Value& arguments) {
  json::Value::Object o;
  o.push_back({"action", json::Value::make_string(std::string(name))});
  o.push_back({"arguments", arguments});
  o.push_back({"execute_in", json::Value::make_string("editor")});
  json::Value out(std::move(o));
  out.sort_keys();
  return out;
}

// Accepts a language's code or name in any letter case, without stripping surrounding spaces. The
// root locale keeps lower-casing independent of the user's settings, such as the Turkish dotless
// i. The matching row's index is cast to the enum, so the table must stay in enumerator order.
std::expected<IndianLanguage, std::string> Brain::parse_indian_language(std::string_view text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  for (std::size_t i = 0; i < indian_language_table.size(); ++i)
    if (lower == indian_language_table[i].code || lower == indian_language_table[i].name)
      return static_cast<IndianLanguage>(i);
  return std::unexpected(fmt::format("Unknown language: {}", text));
}

}  // namespace ve::assistant::orchestrator
