// The project's stored conversations: reading them when a project opens,
// writing them after the saves the user asks for, and the chat panel's
// exchanges rebuilt from the active conversation.
#include <system_error>

#include <fmt/format.h>

#include "assistant/ai_chat.hpp"
#include "app_log.hpp"
#include "assistant/assistant_area.hpp"
#include "file_writer.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/log.hpp"
#include "ve/json/debug.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// Moves conversations between memory and the chat file in the open project's folder, and builds
// the assistant from a sign-in token. Loading replaces the history and the shown exchanges only
// once the file has been read and parsed; a failure raises a flag that the next save checks before
// it touches the file. Both save entry points share one writer and differ only in whether the
// write runs on the calling thread. Without a project path, loading and saving do nothing.
constexpr const char* kChatHistoryFile = "chat_history.json";

std::expected<assistant::ChatHistory, std::string> read_chat_history(const fs::path& file) {
  auto bytes = base::read_file(file);
  if (!bytes) return std::unexpected(fmt::format("Failed to read chat history: {}", bytes.error().message()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto parsed = assistant::ChatHistory::deserialize(text);
  if (!parsed) return std::unexpected(fmt::format("Failed to parse chat history: {}", parsed.error().to_string()));
  return std::move(*parsed);
}

}  // namespace

namespace ai_chat {

// Checks the token, the proxy address and the creation itself in that order; the first failure is
// logged and gives nullopt. An empty token counts as none, and being signed out is logged as
// information, not as an error.
std::optional<assistant::orchestrator::Brain> create_brain(const std::optional<std::string>& access_token) {
  auto log = base::logger("ve_app::ai_chat");
  if (!access_token || access_token->empty()) {
    log->info("AI Brain unavailable: sign in to enable AI.");
    return std::nullopt;
  }
  auto base = assistant::providers::ai_proxy_base_url();
  if (!base) {
    log->error("AI Brain unavailable: {}", base.error());
    return std::nullopt;
  }
  auto brain = assistant::orchestrator::Brain::create({.proxy_base_url = *base, .auth_jwt = *access_token});
  if (!brain) {
    log->error("AI Brain unavailable: {}", brain.error());
    return std::nullopt;
  }
  log->info("AI Brain initialized in proxy mode (keys server-side)");
  return std::move(*brain);
}

}  // namespace ai_chat

void AssistantArea::rebuild_chat_display(const std::vector<assistant::ChatMessage>& messages) {
  chat_turns = assistant::rebuild_exchanges(messages);
}

void AssistantArea::load_chat_history(const AssistantEditor& editor) {
  if (!editor.session.project().path) return;
  const fs::path file = *editor.session.project().path / kChatHistoryFile;
  std::error_code ec;
  // The overload with `ec` gives false instead of throwing when the lookup fails, so that case
  // ends like a project without a history.
  if (!fs::exists(file, ec)) return;
  auto loaded = read_chat_history(file);
  if (!loaded) {
    log()->warn("Failed to load chat history: {}", loaded.error());
    chat_history_unreadable = true;
    return;
  }
  chat_history = std::move(*loaded);
  chat_history_unreadable = false;
  if (const auto* active = chat_history.active_conversation())
    rebuild_chat_display(active->messages);
  else
    chat_turns.clear();
  log()->info("Chat history loaded from {}", json::debug_string(file.string()));
}

void AssistantArea::save_chat_history(const AssistantEditor& editor) { write_chat_history(editor, false); }

void AssistantArea::save_chat_history_now(const AssistantEditor& editor) { write_chat_history(editor, true); }

void AssistantArea::write_chat_history(const AssistantEditor& editor, bool wait) {
  if (!editor.session.project().path) return;
  const fs::path file = *editor.session.project().path / kChatHistoryFile;
  // Serialized before the old file is touched: a failure here leaves the file and the unreadable
  // flag as they were.
  auto text = chat_history.serialize();
  if (!text) {
    log()->warn("Failed to serialize chat history: {}", text.error().to_string());
    return;
  }
  if (chat_history_unreadable) {
    // The conversations in that file could not be read, but they are the
    // user's: keep them beside the new file rather than write over them.
    const fs::path aside =
        *editor.session.project().path / fmt::format("{}.unreadable-{}", kChatHistoryFile, assistant::unix_now());
    std::error_code ec;
    fs::rename(file, aside, ec);
    std::error_code probe;
    // A failed rename stops the save only while the old file is still there; if it is gone,
    // nothing can be overwritten. The separate `probe` keeps the rename's own error in `ec` for
    // the message and the check below.
    if (ec && fs::exists(file, probe)) {
      log()->warn("Could not move the unreadable chat history aside ({}); not saving over it", ec.message());
      return;
    }
    if (!ec) log()->info("Unreadable chat history kept as {}", json::debug_string(aside.string()));
    // Lowered after the move, so later saves replace the new file instead of moving that aside
    // too.
    chat_history_unreadable = false;
  }
  if (wait)
    file_write_thread(file, std::move(*text), file_write_ticket(file));
  else
    start_file_write(file, std::move(*text));
}

}  // namespace ve::app
