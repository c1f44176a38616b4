#pragma once
// The assistant's set-up in the editor.
#include <optional>
#include <string>

#include "ve/assistant/orchestrator/brain.hpp"

namespace ve::app::ai_chat {

// The assistant for a signed-in user: every provider through the AI proxy
// (its base address from the proxy setting) with the user's token. Nothing
// without a token, or when the proxy address is one the token may not go to.
std::optional<assistant::orchestrator::Brain> create_brain(const std::optional<std::string>& access_token);

}  // namespace ve::app::ai_chat
