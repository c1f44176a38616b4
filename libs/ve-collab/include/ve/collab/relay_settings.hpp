#pragma once
// The relay of the user's settings, as the endpoint takes it.
#include <optional>
#include <string>

#include "ve/p2p/relay.hpp"
#include "ve/project/settings.hpp"

namespace ve::collab {

// None when no relay URL is set.
std::optional<p2p::RelayConfig> relay_config(const project::CollabSettings& settings, std::string credential);
// From "collab_relay.json" and the credential store; none when unset or the file
// cannot be read (logged: a session then runs without a relay).
std::optional<p2p::RelayConfig> load_relay_settings();
// Why the URL is no relay URL this editor can use; nothing when it is, or is empty.
std::optional<std::string> check_relay_url(const std::string& url);

}  // namespace ve::collab
