#pragma once
// Texts the chat shows for a turn.
#include <string>
#include <string_view>

namespace ve::assistant {

// The message a failed turn shows instead of the service's raw error text:
// substrings of the ASCII-lower-cased text, the first matching row wins.
std::string friendly_ai_error(std::string_view error);

}  // namespace ve::assistant
