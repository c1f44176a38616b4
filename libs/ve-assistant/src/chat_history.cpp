/*
 * Keeps the chat conversations, reads and writes them as JSON, and turns stored messages back into
 * the panel's exchanges. Reading goes through the record descriptions, while serialize writes the
 * outer objects by hand so that empty members can be left out; the key names must agree on both
 * sides. The push methods all go through active_conversation_mut, which creates a conversation
 * when none is active, and each refreshes updated_at.
 */
#include "ve/assistant/chat_history.hpp"

#include <chrono>
#include <utility>

#include "ve/base/utf8.hpp"
#include "ve/core/types.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/tool_json.hpp"

// Reading descriptions of the records the brain and the file share. They are
// declared in the records' own namespaces so that the codecs find them.
namespace ve::assistant::orchestrator {

constexpr auto json_describe(json::Tag<PlanStepStatus>) {
  return json::enumeration<PlanStepStatus>(
      "PlanStepStatus", {{"pending", "Pending"}, {"in_progress", "InProgress"}, {"completed", "Completed"}});
}

}  // namespace ve::assistant::orchestrator

// A step without active_form can still be read; the member then takes its default.
template <>
struct ve::json::Describe<ve::assistant::orchestrator::PlanStep> {
  using T = ve::assistant::orchestrator::PlanStep;
  static constexpr auto value =
      json::record<T>("PlanStep", json::field("content", &T::content),
                      json::field("active_form", &T::active_form).defaulted(), json::field("status", &T::status));
};

template <>
struct ve::json::Describe<ve::assistant::orchestrator::Plan> {
  using T = ve::assistant::orchestrator::Plan;
  static constexpr auto value = json::record<T>("Plan", json::field("steps", &T::steps));
};

// Serves both directions: saved actions are read through it and write_message writes them through
// it.
template <>
struct ve::json::Describe<ve::assistant::orchestrator::ActionResult> {
  using T = ve::assistant::orchestrator::ActionResult;
  // Objects inside a result are written with their keys in ascending order.
  static constexpr auto value =
      json::record<T>("ActionResult", json::field("action", &T::action), json::field("success", &T::success),
                      tools::free_form_field("result", &T::result), json::field("error", &T::error),
                      json::field("step_description", &T::step_description).defaulted(),
                      json::field("step_index", &T::step_index).defaulted());
};

namespace ve::assistant {

constexpr auto json_describe(json::Tag<ChatRole>) {
  return json::enumeration<ChatRole>("ChatRole", {{"user", "User"}, {"assistant", "Assistant"}, {"system", "System"}});
}

}  // namespace ve::assistant

// write_message leaves out plan, actions, cancelled and error when they hold nothing, so they are
// defaulted here to let such a message be read back. A member added here also needs a line in
// write_message, or it is lost on saving.
template <>
struct ve::json::Describe<ve::assistant::ChatMessage> {
  using T = ve::assistant::ChatMessage;
  static constexpr auto value =
      json::record<T>("ChatMessage", json::field("role", &T::role), json::field("content", &T::content),
                      json::field("tool_calls", &T::tool_calls), json::field("tool_results", &T::tool_results),
                      json::field("plan", &T::plan).defaulted(), json::field("actions", &T::actions).defaulted(),
                      json::field("cancelled", &T::cancelled).defaulted(), json::field("error", &T::error).defaulted());
};

// The keys repeat those in write_conversation; rename one in both places or saved conversations
// stop loading.
template <>
struct ve::json::Describe<ve::assistant::ChatConversation> {
  using T = ve::assistant::ChatConversation;
  static constexpr auto value =
      json::record<T>("ChatConversation", json::field("id", &T::id), json::field("title", &T::title),
                      json::field("created_at", &T::created_at), json::field("updated_at", &T::updated_at),
                      json::field("messages", &T::messages));
};

template <>
struct ve::json::Describe<ve::assistant::ChatHistory> {
  using T = ve::assistant::ChatHistory;
  static constexpr auto value =
      json::record<T>("ChatHistory", json::field("conversations", &T::conversations),
                      json::field("active_conversation_id", &T::active_conversation_id).defaulted());
};

namespace ve::assistant {

namespace {

// The members a message carries only when they hold something.
void write_message(json::Writer& w, const ChatMessage& m) {
  w.begin_object();
  w.key("role");
  json::write(w, m.role);
  w.key("content");
  w.string(m.content);
  // The test is for presence, not content: a list that is set but empty is still written, whereas
  // an empty actions list below is left out.
  if (m.tool_calls) {
    w.key("tool_calls");
    json::write(w, *m.tool_calls);
  }
  if (m.tool_results) {
    w.key("tool_results");
    json::write(w, *m.tool_results);
  }
  if (m.plan) {
    w.key("plan");
    json::write(w, *m.plan);
  }
  if (!m.actions.empty()) {
    w.key("actions");
    json::write(w, m.actions);
  }
  // False is expressed by leaving the key out.
  if (m.cancelled) {
    w.key("cancelled");
    w.boolean(true);
  }
  if (m.error) {
    w.key("error");
    w.string(*m.error);
  }
  w.end_object();
}

void write_conversation(json::Writer& w, const ChatConversation& c) {
  w.begin_object();
  w.key("id");
  w.string(c.id);
  w.key("title");
  w.string(c.title);
  w.key("created_at");
  w.u64(c.created_at);
  w.key("updated_at");
  w.u64(c.updated_at);
  // Written even when there are no messages, as an empty array.
  w.key("messages");
  w.begin_array();
  for (const auto& m : c.messages) write_message(w, m);
  w.end_array();
  w.end_object();
}

// Covers Unicode white space beyond ASCII, such as the no-break space and the ideographic space,
// so titles are trimmed in any script.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

ChatMessage message(ChatRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// Joins a prompt with the assistant message that answered it. A plan is reduced to its steps, and
// the reply's tool calls and tool results are not carried over.
ChatDisplayMessage exchange_from_reply(std::string prompt, const ChatMessage& reply) {
  ChatDisplayMessage d;
  d.prompt = std::move(prompt);
  d.response = reply.content;
  d.actions = reply.actions;
  if (reply.plan) d.plan = reply.plan->steps;
  d.error = reply.error;
  d.cancelled = reply.cancelled;
  return d;
}

}  // namespace

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number once cast to
  // unsigned.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Takes the first 40 characters, counted as code points, and only then trims white space, so a
// title can be shorter than 40. The dots depend on the length of the whole prompt: 5 spaces
// followed by 40 letters give 35 letters and "...". An empty or short all-blank prompt gives an
// empty title.
std::string title_from_prompt(std::string_view prompt) {
  constexpr std::size_t kTitleChars = 40;
  // Text that is not UTF-8 never reaches here from the prompt box; it is cut
  // by bytes rather than refused.
  if (!base::utf8::is_valid(prompt)) {
    std::string cut(base::utf8::truncate_to_bytes(prompt, kTitleChars));
    return prompt.size() > kTitleChars ? cut + "..." : cut;
  }
  const std::u32string chars = base::utf8::to_u32(prompt);
  std::u32string_view head(chars.data(), std::min(chars.size(), kTitleChars));
  while (!head.empty() && is_white_space(head.front())) head.remove_prefix(1);
  while (!head.empty() && is_white_space(head.back())) head.remove_suffix(1);
  std::string title = base::utf8::from_u32(head);
  if (chars.size() > kTitleChars) title += "...";
  return title;
}

// The title holds until push_user_message finds the conversation still empty and replaces it. One
// clock reading sets both times, so they start equal.
ChatConversation ChatConversation::create() {
  ChatConversation c;
  c.id = core::Id::create().value;
  c.title = "New Chat";
  c.created_at = c.updated_at = unix_now();
  return c;
}

std::expected<ChatHistory, json::Error> ChatHistory::deserialize(std::string_view text) {
  return json::from_str<ChatHistory>(text);
}

std::expected<std::string, json::Error> ChatHistory::serialize() const {
  std::string out;
  out.reserve(128);
  json::Writer w(out, "  ");
  w.begin_object();
  w.key("conversations");
  w.begin_array();
  for (const auto& c : conversations) write_conversation(w, c);
  w.end_array();
  // Written as null when no conversation is active, so the key is present in either case.
  w.key("active_conversation_id");
  if (active_conversation_id)
    w.string(*active_conversation_id);
  else
    w.null();
  w.end_object();
  w.finish();
  // Write errors are gathered in the writer and checked once here, after finish; on failure the
  // partial text is discarded.
  if (w.failed()) return std::unexpected(*w.error());
  return out;
}

// Finds the active conversation or makes one. An id that matches no conversation is treated like
// no id: a new conversation is added and becomes active. The reference points into the vector, so
// it must not be held across another insertion into conversations.
ChatConversation& ChatHistory::active_conversation_mut() {
  if (active_conversation_id)
    for (auto& c : conversations)
      if (c.id == *active_conversation_id) return c;
  conversations.push_back(ChatConversation::create());
  active_conversation_id = conversations.back().id;
  return conversations.back();
}

// Unlike the mutable version this creates nothing; it returns null when no id is set or the id
// matches no conversation.
const ChatConversation* ChatHistory::active_conversation() const {
  if (!active_conversation_id) return nullptr;
  for (const auto& c : conversations)
    if (c.id == *active_conversation_id) return &c;
  return nullptr;
}

void ChatHistory::push_user_message(std::string content) {
  auto& c = active_conversation_mut();
  // Must run before the push, which both moves content away and makes the list non-empty. If an
  // assistant message came first, the title stays as it was.
  if (c.messages.empty()) c.title = title_from_prompt(content);
  c.messages.push_back(message(ChatRole::user, std::move(content)));
  c.updated_at = unix_now();
}

void ChatHistory::push_assistant_message(std::string content, std::optional<Plan> plan,
                                         std::vector<ActionResult> actions, std::optional<std::string> error) {
  auto& c = active_conversation_mut();
  auto m = message(ChatRole::assistant, std::move(content));
  m.plan = std::move(plan);
  m.actions = std::move(actions);
  m.error = std::move(error);
  c.messages.push_back(std::move(m));
  c.updated_at = unix_now();
}

// Stored under the assistant role with its calls attached; rebuild_exchanges therefore treats it
// as a reply like any other.
void ChatHistory::push_tool_call_message(std::string content, std::vector<tools::ToolCall> calls) {
  auto& c = active_conversation_mut();
  auto m = message(ChatRole::assistant, std::move(content));
  m.tool_calls = std::move(calls);
  c.messages.push_back(std::move(m));
  c.updated_at = unix_now();
}

void ChatHistory::push_assistant_text(std::string content) {
  auto& c = active_conversation_mut();
  c.messages.push_back(message(ChatRole::assistant, std::move(content)));
  c.updated_at = unix_now();
}

// Pairs each user message with the assistant message directly after it. User A, assistant B,
// assistant C, user D become (A, B), (empty prompt, C) and (D, no reply). A system message yields
// no exchange, but one standing between a prompt and its reply keeps them from being paired.
std::vector<ChatDisplayMessage> rebuild_exchanges(const std::vector<ChatMessage>& messages) {
  std::vector<ChatDisplayMessage> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.role == ChatRole::system) continue;
    if (m.role == ChatRole::assistant) {
      out.push_back(exchange_from_reply("", m));
      continue;
    }
    if (i + 1 < messages.size() && messages[i + 1].role == ChatRole::assistant) {
      out.push_back(exchange_from_reply(m.content, messages[i + 1]));
      // Steps over the reply just used, which would otherwise appear again with an empty prompt.
      ++i;
    } else {
      // Reached when the prompt is the last message or is followed by something other than an
      // assistant message.
      ChatDisplayMessage d;
      d.prompt = m.content;
      out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace ve::assistant
