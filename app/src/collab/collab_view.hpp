#pragma once
// What the editor keeps about a collaboration session for its Collab tab, the
// one request the tab hands back per frame, and the name rules that texts
// from peers must pass before they reach the repository.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ve::app {

enum class CollabStatus : std::uint8_t { Offline, Starting, Hosting, Connecting, Connected };

struct CollabPeerEntry {
  std::string id;  // 64 lower-case hexadecimal characters
  std::string status_text;
  std::optional<std::string> display_name;
  bool is_host = false;
  bool connected = false;
  bool operator==(const CollabPeerEntry&) const = default;
};

struct CollabRequest {
  struct StartSession {
    bool operator==(const StartSession&) const = default;
  };
  struct EndSession {
    bool operator==(const EndSession&) const = default;
  };
  struct Join {
    std::string code;
    bool operator==(const Join&) const = default;
  };
  struct CopyCode {
    bool operator==(const CopyCode&) const = default;
  };
  std::variant<StartSession, EndSession, Join, CopyCode> value;
  bool operator==(const CollabRequest&) const = default;
};
// The side panel's name for the same request.
using CollabAction = CollabRequest;

// The status line of the tab's header.
const char* collab_status_text(CollabStatus status);

// "peer-" and at most 16 of the letters, digits (any script), "-" and "_" of
// `from`, in order; everything else is dropped.
std::string peer_branch_name(std::string_view from);

// A branch name or pull-request id from a peer that may name a file in the
// repository: not empty, not "." or "..", no "/", "\", NUL or other control
// character, and valid UTF-8.
bool is_plain_peer_name(std::string_view name);

// "📬 N pending pull request(s)"; empty for 0.
std::string pending_pr_notice(std::uint64_t count);

}  // namespace ve::app
