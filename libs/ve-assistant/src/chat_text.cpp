#include "ve/assistant/chat_text.hpp"

#include <array>
#include <vector>

namespace ve::assistant {

namespace {

struct ErrorRow {
  std::vector<std::string_view> any_of;
  std::string_view message;
};

}  // namespace

std::string friendly_ai_error(std::string_view error) {
  std::string lower(error);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  static const std::array<ErrorRow, 6> rows = {{
      {{"500", "internal server error"}, "The AI service hit a temporary server error. Try again in a moment."},
      {{"502", "bad gateway", "503", "service unavailable", "504", "gateway timeout"},
       "The AI service is unreachable right now. Try again in a few seconds."},
      {{"429"}, "You're being rate-limited. Wait a few seconds and try again."},
      {{"401", "403", "unauthorized", "forbidden"},
       "Your session expired — refreshing it now. Resend your message in a moment, or sign in again."},
      {{"timed out", "timeout", "timed-out"}, "The AI service didn't respond in time. Try again."},
      {{"connection", "dns", "network"}, "Couldn't reach the AI service. Check your internet connection."},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool hit = false;
    for (auto s : rows[i].any_of) hit = hit || has(s);
    // Rate limits are also told by the two words together.
    if (i == 2) hit = hit || (has("rate") && has("limit"));
    if (hit) return std::string(rows[i].message);
  }
  return "Something went wrong talking to the AI. Try again.";
}

}  // namespace ve::assistant
