/*
 * Builds the relay configuration from the user's settings and checks a relay URL before use. An
 * empty URL means that no relay is wanted, and is not an error.
 */
#include "ve/collab/relay_settings.hpp"

#include "ve/base/log.hpp"

namespace ve::collab {

std::optional<p2p::RelayConfig> relay_config(const project::CollabSettings& settings, std::string credential) {
  if (settings.relay_url.empty()) return std::nullopt;
  p2p::RelayConfig c;
  c.url = settings.relay_url;
  c.username = settings.relay_username;
  c.credential = std::move(credential);
  // Any mode other than SharedSecret is treated as a password.
  c.auth = settings.relay_auth == project::RelayAuthMode::SharedSecret ? p2p::RelayAuth::SharedSecret
                                                                       : p2p::RelayAuth::Password;
  return c;
}

std::optional<p2p::RelayConfig> load_relay_settings() {
  auto settings = project::CollabSettings::load();
  if (!settings) {
    base::logger("ve_collab::endpoint")
        ->warn("Relay settings not read, no relay used: {}", settings.error().to_string());
    return std::nullopt;
  }
  // Checked before the call below, so the stored credential is not read when no relay is set.
  if (settings->relay_url.empty()) return std::nullopt;
  return relay_config(*settings, project::settings::load_relay_credential());
}

// Returns the reason a URL is refused, or nothing when it is acceptable.
std::optional<std::string> check_relay_url(const std::string& url) {
  if (url.empty()) return std::nullopt;
  auto parsed = p2p::parse_relay_url(url);
  if (!parsed) return parsed.error();
  if (parsed->peer) return std::string("a relay URL of the settings names no peer");
  return std::nullopt;
}

}  // namespace ve::collab
