/*
 * Turns collaboration state into display text and applies the rules for names that come from
 * peers. peer_branch_name builds a name by dropping unwanted characters, while is_plain_peer_name
 * only accepts or refuses one as it stands. Both step through UTF-8 by code point with ICU, and no
 * function here keeps state.
 */
#include "collab/collab_view.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace ve::app {

const char* collab_status_text(CollabStatus status) {
  switch (status) {
    case CollabStatus::Offline: return "Offline";
    case CollabStatus::Starting: return "Starting...";
    case CollabStatus::Hosting: return "Hosting";
    case CollabStatus::Connecting: return "Connecting...";
    case CollabStatus::Connected: return "Connected";
  }
  // Reached only by a value outside the enumerators.
  return "Offline";
}

std::string peer_branch_name(std::string_view from) {
  std::string out = "peer-";
  std::size_t kept = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(from.data());
  const auto n = static_cast<std::int32_t>(from.size());
  std::int32_t i = 0;
  while (i < n && kept < 16) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past the sequence even when it is broken, so the loop cannot stall.
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;  // a broken sequence is no letter
    const auto type = u_charType(c);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric || c == '-' || c == '_') {
      // Copies all bytes of the code point, so the limit of 16 counts characters, not bytes: "Zoë
      // R!" gives "peer-ZoëR".
      out.append(from.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      ++kept;
    }
  }
  return out;
}

bool is_plain_peer_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto n = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0 || c == '/' || c == '\\' || u_iscntrl(c)) return false;
  }
  return true;
}

std::string pending_pr_notice(std::uint64_t count) {
  if (count == 0) return {};
  return fmt::format("\U0001F4EC {} pending pull request{}", count, count == 1 ? "" : "s");
}

}  // namespace ve::app
