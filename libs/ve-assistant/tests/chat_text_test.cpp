#include "ve/assistant/chat_text.hpp"

#include <gtest/gtest.h>

namespace ve::assistant {
namespace {

TEST(FriendlyAiError, FirstMatchingRowWinsOnAsciiLowerCase) {
  const std::string server = "The AI service hit a temporary server error. Try again in a moment.";
  const std::string unreachable = "The AI service is unreachable right now. Try again in a few seconds.";
  const std::string rate = "You're being rate-limited. Wait a few seconds and try again.";
  const std::string session = "Your session expired — refreshing it now. Resend your message in a moment, or sign in again.";
  const std::string slow = "The AI service didn't respond in time. Try again.";
  const std::string offline = "Couldn't reach the AI service. Check your internet connection.";
  const std::string other = "Something went wrong talking to the AI. Try again.";
  const std::pair<std::string, std::string> cases[] = {
      {"API error 500 Internal Server Error", server},
      {"INTERNAL SERVER ERROR", server},
      {"API error 401: upstream said 500", server},  // row order, not position in the text
      {"502 Bad Gateway", unreachable},
      {"Service Unavailable", unreachable},
      {"gateway timeout", unreachable},
      {"API error 429 Too Many Requests", rate},
      {"Rate of requests over the LIMIT", rate},
      {"rate only", other},
      {"API error 401 Unauthorized", session},
      {"403 Forbidden", session},
      {"Request timed out", slow},
      {"stall TIMEOUT", slow},
      {"Connection refused", offline},
      {"DNS lookup failed", offline},
      {"", other},
      // Only ASCII letters are lowered: a Turkish dotted capital I stays as it is.
      {"CONNECTİON", other},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(friendly_ai_error(error), expected) << error;
}

}  // namespace
}  // namespace ve::assistant
