/*
 * Loads and saves the user settings and the collaboration settings as JSON files in the
 * configuration folder, and keeps login tokens and the relay credential in the platform's
 * credential store. The codec for AuthState can read tokens from a file but never writes them, so
 * after parsing, load() fetches them from the store, or moves them there when the file still holds
 * them. Setting or clearing the login changes the store and the object in memory; the settings
 * file follows only with save(). Debug and stream output shows whether a token is present, not its
 * text.
 */
#include "ve/project/settings.hpp"

#include <ostream>

#include "fs_util.hpp"
#include "settings_log.hpp"
#include "ve/base/log.hpp"
#include "ve/json/debug.hpp"
#include "ve/platform/credentials.hpp"
#include "ve/project/folders.hpp"

namespace ve::project {

namespace {

// AuthState as a file may hold it: the tokens only in files from before they
// moved to the credential store.
struct AuthFile {
  std::string access_token;
  std::string refresh_token;
  UserProfile user;
  std::int64_t expires_at = 0;

  static constexpr auto json_describe() {
    using json::field;
    // The tokens are marked as defaulted because Codec<AuthState>::write leaves them out; a file
    // saved by this code must still parse.
    return json::record<AuthFile>("AuthState", field("access_token", &AuthFile::access_token).defaulted(),
                                  field("refresh_token", &AuthFile::refresh_token).defaulted(),
                                  field("user", &AuthFile::user), field("expires_at", &AuthFile::expires_at));
  }
};

AuthState from_file(AuthFile&& f) {
  return AuthState{std::move(f.access_token), std::move(f.refresh_token), std::move(f.user), f.expires_at};
}

// The plain shape of StoredTokens for parsing. Neither token is marked as defaulted here, unlike
// in AuthFile, since both are written together.
struct TokensText {
  std::string access_token;
  std::string refresh_token;

  static constexpr auto json_describe() {
    using json::field;
    return json::record<TokensText>("StoredTokens", field("access_token", &TokensText::access_token),
                                    field("refresh_token", &TokensText::refresh_token));
  }
};

void append_secret(std::string& out, const std::string& token) {
  // Whether there is a token is worth seeing; the token itself never is.
  out += token.empty() ? "\"\"" : "<redacted>";
}

std::shared_ptr<spdlog::logger> log() { return base::logger(detail::settings_log_target); }

}  // namespace

}  // namespace ve::project

namespace ve::json {

using ve::project::AuthFile;
using ve::project::AuthState;
using ve::project::StoredTokens;
using ve::project::TokensText;

// Parses into an AuthFile first and converts it afterwards, so a failed read leaves the output
// untouched.
Status Codec<AuthState>::read(Reader& r, AuthState& out) {
  AuthFile f;
  if (auto st = Codec<AuthFile>::read(r, f); !st) return st;
  out = ve::project::from_file(std::move(f));
  return {};
}

Status Codec<AuthState>::read(const Value& v, AuthState& out, ValueFlavor flavor) {
  AuthFile f;
  if (auto st = Codec<AuthFile>::read(v, f, flavor); !st) return st;
  out = ve::project::from_file(std::move(f));
  return {};
}

// Writes only the user and the expiry. Adding the tokens here would put them in the settings file;
// the empty ones a later read yields are filled in by restore_tokens.
void Codec<AuthState>::write(Writer& w, const AuthState& v) {
  w.begin_object();
  w.key("user");
  Codec<ve::project::UserProfile>::write(w, v.user);
  w.key("expires_at");
  w.i64(v.expires_at);
  w.end_object();
}

// Passes both tokens through append_secret, so a signed-in state prints "<redacted>" and one
// without tokens prints an empty pair of quotes.
void Codec<AuthState>::debug(std::string& out, const AuthState& v) {
  out += "AuthState { access_token: ";
  ve::project::append_secret(out, v.access_token);
  out += ", refresh_token: ";
  ve::project::append_secret(out, v.refresh_token);
  out += ", user: ";
  Codec<ve::project::UserProfile>::debug(out, v.user);
  out += ", expires_at: ";
  append_i64(out, v.expires_at);
  out += " }";
}

Status Codec<StoredTokens>::read(Reader& r, StoredTokens& out) {
  TokensText t;
  if (auto st = Codec<TokensText>::read(r, t); !st) return st;
  out = StoredTokens{std::move(t.access_token), std::move(t.refresh_token)};
  return {};
}

Status Codec<StoredTokens>::read(const Value& v, StoredTokens& out, ValueFlavor flavor) {
  TokensText t;
  if (auto st = Codec<TokensText>::read(v, t, flavor); !st) return st;
  out = StoredTokens{std::move(t.access_token), std::move(t.refresh_token)};
  return {};
}

// Unlike the codec for AuthState, this one writes both tokens in full, because its text is what
// store_auth_tokens puts into the credential store. It is not meant for files or logs.
void Codec<StoredTokens>::write(Writer& w, const StoredTokens& v) {
  w.begin_object();
  w.key("access_token");
  w.string(v.access_token);
  w.key("refresh_token");
  w.string(v.refresh_token);
  w.end_object();
}

void Codec<StoredTokens>::debug(std::string& out, const StoredTokens& v) {
  out += "StoredTokens { access_token: ";
  ve::project::append_secret(out, v.access_token);
  out += ", refresh_token: ";
  ve::project::append_secret(out, v.refresh_token);
  out += " }";
}

}  // namespace ve::json

namespace ve::project {

namespace settings {

std::string default_plan() { return "free"; }

// Both tokens go into a single entry as one JSON text, so they are replaced together and a new
// access token cannot end up beside an old refresh token.
std::expected<void, std::string> store_auth_tokens(std::string access_token, std::string refresh_token) {
  auto store = platform::credential_store();
  if (!store) return std::unexpected(std::string("no credential store"));
  auto text = json::to_string(StoredTokens{std::move(access_token), std::move(refresh_token)});
  if (!text) return std::unexpected(text.error().to_string());
  return store->set(std::string(keychain_service), std::string(keychain_account), *text);
}

std::expected<void, std::string> store_relay_credential(const std::string& credential) {
  auto store = platform::credential_store();
  if (!store) return std::unexpected(std::string("no credential store"));
  // An empty credential means that there is none, so the entry is removed instead of being stored
  // empty. load_relay_credential returns the same empty string for a missing entry.
  if (credential.empty()) return store->remove(std::string(keychain_service), std::string(relay_keychain_account));
  return store->set(std::string(keychain_service), std::string(relay_keychain_account), credential);
}

// No store, a failed lookup and a missing entry all give an empty string; callers cannot tell them
// apart.
std::string load_relay_credential() {
  auto store = platform::credential_store();
  if (!store) return {};
  auto secret = store->get(std::string(keychain_service), std::string(relay_keychain_account));
  if (!secret || !*secret) return {};
  return **secret;
}

std::optional<StoredTokens> load_auth_tokens() {
  auto store = platform::credential_store();
  if (!store) return std::nullopt;
  auto secret = store->get(std::string(keychain_service), std::string(keychain_account));
  // The first test catches a failed lookup, the second a lookup that worked but found no entry.
  if (!secret || !*secret) return std::nullopt;
  auto tokens = json::from_str<StoredTokens>(**secret);
  // Text that does not parse counts as having no tokens, which makes restore_tokens treat the user
  // as signed out.
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

}  // namespace settings

// Clamps to the ends of the 64-bit range instead of wrapping. A sum overflows only when both
// numbers have the same sign, so the sign of the lifetime tells which end was passed: now = 100
// with the largest lifetime gives the maximum, an expiry that is never reached.
std::int64_t AuthState::expiry_after(std::int64_t now, std::int64_t lifetime) noexcept {
  std::int64_t out;
  if (!__builtin_add_overflow(now, lifetime, &out)) return out;
  return lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// True from the margin before the expiry onwards, including that moment and any time after it.
// With an expiry of 1000 and a margin of 60 it turns true at 940.
bool AuthState::expires_within(std::int64_t now, std::int64_t margin) const noexcept {
  // Compared in 128 bits, where expires_at - margin cannot wrap.
  return static_cast<__int128>(now) >= static_cast<__int128>(expires_at) - margin;
}

namespace {

constexpr const char* kFileName = "settings.json";

// The token step of load(), run when the file names a signed-in account.
Result<void> restore_tokens(UserSettings& settings) {
  // The caller must have checked that auth is set; it is dereferenced without a test.
  AuthState& auth = *settings.auth;
  // Both tokens must be in the file for the move. With only one of them, the pair from the store
  // is used instead.
  if (!auth.access_token.empty() && !auth.refresh_token.empty()) {
    // A file from before the tokens moved to the credential store.
    auto stored = settings::store_auth_tokens(auth.access_token, auth.refresh_token);
    // Saving rewrites the file without the tokens, while the object in memory keeps them. If that
    // save fails, load() fails too.
    if (stored) return settings.save();
    // A store that refuses the tokens does not end the login: they stay in memory and the file is
    // not rewritten at this point.
    log()->warn("Failed to migrate auth tokens to keychain: {}", stored.error());
    return {};
  }
  if (auto tokens = settings::load_auth_tokens()) {
    auth.access_token = std::move(tokens->access_token);
    auth.refresh_token = std::move(tokens->refresh_token);
  } else {
    // An account without tokens cannot be used, so the user counts as signed out. Only the object
    // in memory changes; the file still names the account.
    settings.auth.reset();
  }
  return {};
}

}  // namespace

// A missing file gives default settings, while an unreadable or malformed one is an error, so a
// damaged file is not silently replaced by defaults.
Result<UserSettings> UserSettings::load() {
  const auto path = config_dir() / kFileName;
  if (!detail::exists(path)) return UserSettings{};
  auto text = detail::read_utf8(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = from_json_str(*text);
  if (!parsed) return std::unexpected(ProjectError::invalid_format(parsed.error().to_string()));
  UserSettings settings = std::move(*parsed);
  if (settings.auth)
    if (auto st = restore_tokens(settings); !st) return std::unexpected(std::move(st).error());
  return settings;
}

Result<void> UserSettings::save() const {
  const auto dir = config_dir();
  if (auto st = detail::create_directories(dir); !st) return st;
  auto text = to_json_pretty();
  if (!text) return std::unexpected(ProjectError::serialization(text.error().message()));
  const auto target = dir / kFileName;
  return detail::write_atomic(target, base::as_bytes(*text));
}

// A failing store is only logged, and the login still works for as long as this object lives. The
// tokens are copied for the store before the state is moved into auth; the other order would store
// emptied strings.
void UserSettings::set_auth(AuthState state) {
  if (auto stored = settings::store_auth_tokens(state.access_token, state.refresh_token); !stored)
    log()->warn("Failed to store auth tokens in keychain: {}", stored.error());
  auth = std::move(state);
}

void UserSettings::clear_auth() {
  auto store = platform::credential_store();
  if (!store) {
    log()->warn("Failed to delete auth tokens from keychain: {}", "no credential store");
  } else if (auto removed =
                 store->remove(std::string(settings::keychain_service), std::string(settings::keychain_account));
             !removed) {
    // The store treats a missing item as removed, so this is a real failure.
    log()->warn("Failed to delete auth tokens from keychain: {}", removed.error());
  }
  // Runs whatever happened to the store, so the user is signed out in memory even when the entry
  // could not be deleted.
  auth.reset();
}

constexpr const char* kRelayFileName = "collab_relay.json";

// Follows the same pattern as UserSettings::load but has no credential step; the relay credential
// is fetched separately through load_relay_credential.
Result<CollabSettings> CollabSettings::load() {
  const auto path = config_dir() / kRelayFileName;
  if (!detail::exists(path)) return CollabSettings{};
  auto text = detail::read_utf8(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = json::from_str<CollabSettings>(*text);
  if (!parsed) return std::unexpected(ProjectError::invalid_format(parsed.error().to_string()));
  return std::move(*parsed);
}

Result<void> CollabSettings::save() const {
  const auto dir = config_dir();
  if (auto st = detail::create_directories(dir); !st) return st;
  auto text = json::to_string_pretty(*this);
  if (!text) return std::unexpected(ProjectError::serialization(text.error().message()));
  return detail::write_atomic(dir / kRelayFileName, base::as_bytes(*text));
}

std::expected<std::string, json::Error> UserSettings::to_json_pretty() const { return json::to_string_pretty(*this); }

std::expected<UserSettings, json::Error> UserSettings::from_json_str(std::string_view text) {
  return json::from_str<UserSettings>(text);
}

// These operators go through the debug codecs and not through the JSON writers, which matters for
// StoredTokens: its JSON text contains the tokens, its debug text does not.
std::ostream& operator<<(std::ostream& os, const AuthState& auth) { return os << json::debug_string(auth); }
std::ostream& operator<<(std::ostream& os, const StoredTokens& tokens) { return os << json::debug_string(tokens); }
std::ostream& operator<<(std::ostream& os, const UserSettings& settings) { return os << json::debug_string(settings); }

}  // namespace ve::project
