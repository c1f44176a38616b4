#pragma once
// The answered path of the assistant's pending actions: what the model is
// told back, word for word, after each action it asks for. The entry
// (`AssistantArea::execute_brain_action_with_result`) is declared in
// assistant_area.hpp; these are the pieces of it that need no editor.
#include <optional>
#include <string>
#include <string_view>

#include "ve/core/project.hpp"
#include "ve/json/value.hpp"

namespace ve::app {

// The actions whose AI providers are still called directly instead of through
// the AI proxy: they are refused before anything is read or touched. The
// action table's rows say which they are; these ask it.
bool is_proxy_only_action(std::string_view name) noexcept;
std::string proxy_only_refusal_text(std::string_view name);

// The three answers of the clean-up request.
inline constexpr std::string_view kCleanupSignedOut =
    "Cleanup needs the user signed in — it transcribes the audio through the proxy. Tell the user to sign in, then "
    "try again. Do NOT claim anything was cleaned up.";
inline constexpr std::string_view kCleanupStarted =
    "Cleanup STARTED and is running in the background (extract audio → transcribe → cut silences & filler words; "
    "~30s on first run, near-instant once the clip is transcribed). This is NOT a failure — the trimmed timeline "
    "appears automatically when it finishes, with a summary. Tell the user their clip is being cleaned up now. Do NOT "
    "retry this tool and do NOT say it already finished.";
inline constexpr std::string_view kCleanupNotStarted =
    "Couldn't start cleanup — there's no video clip to clean, or a cleanup is already running. Tell the user.";

// The media pool as one JSON object per item, in the pool's order, each with
// "media_id", "name", "duration", "type", "path" and "description" written in
// that order. A duration that is not finite is null (JSON has no NaN).
json::Value collect_media_pool_json(const core::Project& project);

// The id of the last video clip of the active sequence that shows `media_id`
// and starts exactly at `start`; empty when there is none.
std::string new_clip_id_for_media(const core::Project& project, std::string_view media_id, double start);

}  // namespace ve::app
