#pragma once
// One assistant turn as the editor runs it: the text the editor sends with a
// prompt, the worker bodies that run the turn off the UI thread, and the
// chat panel's exchanges that a turn opens and completes.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/chat_history.hpp"
#include "ve/assistant/preferences.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/base/channel.hpp"
#include "ve/core/project.hpp"
#include "ve/project/settings.hpp"

namespace ve::assistant {

// "16:9", "9:16", "1:1", "4:3", "3:4"; any other index is "16:9".
std::string_view aspect_ratio_text(std::uint64_t index);

struct ModelRow {
  std::string_view id;
  std::string_view backend;
};
// A chosen display name's catalogue row (exact match), else the kind's fallback.
ModelRow resolve_model(ModelKind kind, std::string_view display_name);

// Whether the prompt may tell the model to call a tool by this name.
using ToolFilter = std::function<bool(std::string_view)>;

// The tools `brain` offers its model that the editor runs rather than refuses.
ToolFilter callable_tools(const orchestrator::Brain& brain);

// The description of the media pool, the active sequence, playback and the
// chosen generation settings that goes with every prompt. A line that tells
// the model which generation tool to call is written only for a tool that
// `may_call` lets through, and names no other tool that it does not.
std::string editor_context_text(const core::Project& project, double playhead, bool is_playing,
                                const GenerationChoices& choices, const ToolFilter& may_call);

// Preferences, "[Current Editor State]" and "[User Message]" sections.
std::string turn_message(const project::AiSettings& prefs, std::string_view context, std::string_view prompt);

// What a turn's worker sends back: the outcome, and the assistant itself.
struct BrainTurnResult {
  std::expected<orchestrator::BrainResponse, std::string> outcome;
  std::optional<orchestrator::Brain> brain;
};

// Worker bodies. Each always sends exactly one result (a failure inside the
// turn becomes its error text) unless the receiver is gone, then asks for a
// repaint.
void brain_send_thread(base::Sender<BrainTurnResult> sender, orchestrator::Brain brain, std::string message,
                       std::function<void()> repaint);
void brain_resume_thread(base::Sender<BrainTurnResult> sender, orchestrator::Brain brain,
                         orchestrator::EditorActionOutcome outcome, std::function<void()> repaint);

// A pending exchange for a prompt just sent.
void push_pending_exchange(std::vector<ChatDisplayMessage>& turns, std::string prompt);
// Completes the newest pending exchange (steps in progress become completed)
// or appends a completed one with an empty prompt.
void finish_exchange(std::vector<ChatDisplayMessage>& turns, std::string reply,
                     std::optional<std::vector<orchestrator::PlanStep>> plan,
                     std::vector<orchestrator::ActionResult> actions, bool cancelled);

}  // namespace ve::assistant
