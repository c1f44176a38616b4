#pragma once
// The user's own settings ("settings.json" in the configuration folder) and
// the signed-in account. The account's profile and token expiry live in the
// file; its two tokens live in the credential store only and never reach the
// file or a log line (the records below print them redacted).
//
// Reading is tolerant in the usual ways of our JSON files: any key may be
// missing (its default is taken), unknown keys are skipped, a record may be
// an array of its values in declaration order that stops early, an
// enumeration may be {"name": null}. It is strict about the rest: a repeated
// key, null for a value that is not optional, a wrong type or an integer that
// does not fit fail with the reader's message and place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/project/error.hpp"
#include "ve/project/shortcuts.hpp"

namespace ve::project {

using Resolution = std::pair<std::uint32_t, std::uint32_t>;  // width, height

enum class Theme : std::uint8_t { Light, Dark, System };
constexpr auto json_describe(json::Tag<Theme>) {
  return json::enumeration<Theme>("Theme", {{"light", "Light"}, {"dark", "Dark"}, {"system", "System"}});
}

enum class TrackHeight : std::uint8_t { Compact, Normal, Tall };
constexpr auto json_describe(json::Tag<TrackHeight>) {
  return json::enumeration<TrackHeight>("TrackHeight",
                                        {{"compact", "Compact"}, {"normal", "Normal"}, {"tall", "Tall"}});
}

// Window position and size; written as [x, y, width, height].
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

}  // namespace ve::project

template <>
struct ve::json::Codec<ve::project::WindowGeometry> {
  using value_type = ve::project::WindowGeometry;
  using Tuple = std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>;
  static value_type from(const Tuple& t) { return {std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)}; }
  static Tuple to(const value_type& g) { return {g.x, g.y, g.width, g.height}; }
  static Status read(Reader& r, value_type& out) {
    Tuple t{};
    if (auto st = Codec<Tuple>::read(r, t); !st) return st;
    out = from(t);
    return {};
  }
  static Status read(const Value& v, value_type& out, ValueFlavor f) {
    Tuple t{};
    if (auto st = Codec<Tuple>::read(v, t, f); !st) return st;
    out = from(t);
    return {};
  }
  static void write(Writer& w, const value_type& g) { Codec<Tuple>::write(w, to(g)); }
  static void debug(std::string& out, const value_type& g) { Codec<Tuple>::debug(out, to(g)); }
};

namespace ve::project {

namespace settings {
// The plan of a profile that names none: "free".
std::string default_plan();
}  // namespace settings

struct ProxySettings {
  bool auto_generate = false;
  std::uint64_t size_threshold_mb = 500;
  Resolution resolution{1280, 720};
  std::string codec = "h264";

  static constexpr auto json_describe() {
    using json::field;
    using S = ProxySettings;
    return json::record<S>("ProxySettings", field("auto_generate", &S::auto_generate).defaulted(),
                           field("size_threshold_mb", &S::size_threshold_mb).with<json::codecs::U64>().defaulted(),
                           field("resolution", &S::resolution).defaulted(), field("codec", &S::codec).defaulted());
  }
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

struct CacheSettings {
  std::uint64_t max_size_gb = 50;
  std::optional<std::filesystem::path> custom_path;
  std::uint32_t max_age_days = 30;

  static constexpr auto json_describe() {
    using json::field;
    using S = CacheSettings;
    return json::record<S>("CacheSettings", field("max_size_gb", &S::max_size_gb).with<json::codecs::U64>().defaulted(),
                           field("custom_path", &S::custom_path).defaulted(),
                           field("max_age_days", &S::max_age_days).defaulted());
  }
  friend bool operator==(const CacheSettings&, const CacheSettings&) = default;
};

struct TimelineSettings {
  TrackHeight track_height = TrackHeight::Normal;
  bool show_waveforms = true;
  bool show_thumbnails = true;

  static constexpr auto json_describe() {
    using json::field;
    using S = TimelineSettings;
    return json::record<S>("TimelineSettings", field("track_height", &S::track_height).defaulted(),
                           field("show_waveforms", &S::show_waveforms).defaulted(),
                           field("show_thumbnails", &S::show_thumbnails).defaulted());
  }
  friend bool operator==(const TimelineSettings&, const TimelineSettings&) = default;
};

struct AiSettings {
  std::string default_video_model = "veo31_fast";
  std::string default_image_aspect = "16:9";
  std::uint32_t default_music_seconds = 30;

  static constexpr auto json_describe() {
    using json::field;
    using S = AiSettings;
    return json::record<S>("AiSettings", field("default_video_model", &S::default_video_model).defaulted(),
                           field("default_image_aspect", &S::default_image_aspect).defaulted(),
                           field("default_music_seconds", &S::default_music_seconds).defaulted());
  }
  friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

enum class RelayAuthMode : std::uint8_t { Password, SharedSecret };
constexpr auto json_describe(json::Tag<RelayAuthMode>) {
  return json::enumeration<RelayAuthMode>("RelayAuthMode",
                                          {{"password", "Password"}, {"shared_secret", "SharedSecret"}});
}

// The relay that collaboration sessions use to reach peers behind NATs: a TURN
// server the user runs or is given ("turn:host:port"). There is no default
// server. It has a file of its own, "collab_relay.json" beside "settings.json"
// (whose keys are fixed); its password or shared secret lives in the credential
// store only.
struct CollabSettings {
  std::string relay_url;  // empty: no relay
  std::string relay_username;
  RelayAuthMode relay_auth = RelayAuthMode::Password;

  static constexpr auto json_describe() {
    using json::field;
    using S = CollabSettings;
    return json::record<S>("CollabSettings", field("relay_url", &S::relay_url).defaulted(),
                           field("relay_username", &S::relay_username).defaulted(),
                           field("relay_auth", &S::relay_auth).defaulted());
  }
  friend bool operator==(const CollabSettings&, const CollabSettings&) = default;

  // The defaults when there is no file; read and written as "settings.json" is.
  static Result<CollabSettings> load();
  Result<void> save() const;
};

struct UserProfile {
  std::string clerk_id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::string plan = settings::default_plan();

  static constexpr auto json_describe() {
    using json::field;
    using S = UserProfile;
    return json::record<S>("UserProfile", field("clerk_id", &S::clerk_id), field("email", &S::email),
                           field("name", &S::name).defaulted(), field("avatar_url", &S::avatar_url).defaulted(),
                           field("plan", &S::plan).defaulted());
  }
  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// The signed-in account. In "settings.json" only `user` and `expires_at` are
// written; the tokens are read from older files and then moved to the
// credential store (see UserSettings::load).
struct AuthState {
  std::string access_token;
  std::string refresh_token;
  UserProfile user;
  std::int64_t expires_at = 0;  // Unix seconds, UTC

  // The expiry of a token that lives `lifetime` seconds from `now`,
  // saturating at the ends of the 64-bit range.
  static std::int64_t expiry_after(std::int64_t now, std::int64_t lifetime) noexcept;
  // Whether the access token has expired or expires within `margin` seconds
  // of `now`; exact over the whole 64-bit range (no value wraps).
  bool expires_within(std::int64_t now, std::int64_t margin) const noexcept;

  friend bool operator==(const AuthState&, const AuthState&) = default;
};

// The credential store's secret: {"access_token":"…","refresh_token":"…"}.
struct StoredTokens {
  std::string access_token;
  std::string refresh_token;
  friend bool operator==(const StoredTokens&, const StoredTokens&) = default;
};

}  // namespace ve::project

// Written without the tokens; the debug text shows them as <redacted>.
template <>
struct ve::json::Codec<ve::project::AuthState> {
  using value_type = ve::project::AuthState;
  static Status read(Reader& r, value_type& out);
  static Status read(const Value& v, value_type& out, ValueFlavor f);
  static void write(Writer& w, const value_type& v);
  static void debug(std::string& out, const value_type& v);
};

// Written whole (this is the secret's text); the debug text is redacted.
template <>
struct ve::json::Codec<ve::project::StoredTokens> {
  using value_type = ve::project::StoredTokens;
  static Status read(Reader& r, value_type& out);
  static Status read(const Value& v, value_type& out, ValueFlavor f);
  static void write(Writer& w, const value_type& v);
  static void debug(std::string& out, const value_type& v);
};

namespace ve::project {

struct UserSettings {
  Theme theme = Theme::Dark;
  bool auto_save = true;
  std::uint32_t auto_save_interval = 0;  // seconds; the editor treats values below 5 as 5
  Resolution default_resolution{1920, 1080};
  double default_frame_rate = 24.0;
  std::uint64_t recent_project_limit = 20;
  std::optional<std::filesystem::path> default_project_path;
  std::optional<std::filesystem::path> last_project_path;
  std::optional<WindowGeometry> window_geometry;
  settings::ShortcutMap keyboard_shortcuts;  // overrides of settings::default_keyboard_shortcuts()
  float ui_scale = 1.0f;
  bool show_welcome_screen = true;
  bool hardware_acceleration = true;
  ProxySettings proxy_settings;
  CacheSettings cache_settings;
  TimelineSettings timeline_settings;
  AiSettings ai_settings;
  std::optional<AuthState> auth;  // absent when signed out

  // A value-initialised UserSettings{} holds the defaults.

  // config_dir()/"settings.json": the defaults when there is no such file
  // (nothing is created); ReadError when it cannot be read or is not UTF-8;
  // InvalidFormat with the reader's message and place when it does not
  // parse. With `auth` present, the tokens are then restored from the
  // credential store, or moved into it from an older file (which is then
  // saved again without them), or else `auth` is dropped.
  static Result<UserSettings> load();
  // Writes the pretty text through a fresh "<file>.tmp-<16 hex>", flushed, a
  // rename and a flush of the folder, creating the folder first. SerializationError (nothing written) when a path is
  // not UTF-8.
  Result<void> save() const;

  // Stores the tokens in the credential store (a failure is logged and the
  // tokens then live in memory only) and takes the new state. The caller saves.
  void set_auth(AuthState state);
  // Deletes the stored tokens (a failure is logged) and signs out. The caller saves.
  void clear_auth();

  // The file's text: two-space indentation, every key in declaration order,
  // no final line end.
  std::expected<std::string, json::Error> to_json_pretty() const;
  // The reading rules above, without the token step.
  static std::expected<UserSettings, json::Error> from_json_str(std::string_view text);

  static constexpr auto json_describe() {
    using json::field;
    using S = UserSettings;
    return json::record<S>(
        "UserSettings", field("theme", &S::theme).defaulted(), field("auto_save", &S::auto_save).defaulted(),
        field("auto_save_interval", &S::auto_save_interval).defaulted(),
        field("default_resolution", &S::default_resolution).defaulted(),
        field("default_frame_rate", &S::default_frame_rate).defaulted(),
        field("recent_project_limit", &S::recent_project_limit).defaulted(),
        field("default_project_path", &S::default_project_path).defaulted(),
        field("last_project_path", &S::last_project_path).defaulted(),
        field("window_geometry", &S::window_geometry).defaulted(),
        field("keyboard_shortcuts", &S::keyboard_shortcuts).defaulted(), field("ui_scale", &S::ui_scale).defaulted(),
        field("show_welcome_screen", &S::show_welcome_screen).defaulted(),
        field("hardware_acceleration", &S::hardware_acceleration).defaulted(),
        field("proxy_settings", &S::proxy_settings).defaulted(),
        field("cache_settings", &S::cache_settings).defaulted(),
        field("timeline_settings", &S::timeline_settings).defaulted(),
        field("ai_settings", &S::ai_settings).defaulted(), field("auth", &S::auth).defaulted());
  }

  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// Debug texts, tokens redacted (also what test failures print).
std::ostream& operator<<(std::ostream& os, const AuthState& auth);
std::ostream& operator<<(std::ostream& os, const StoredTokens& tokens);
std::ostream& operator<<(std::ostream& os, const UserSettings& settings);

namespace settings {

// The credential store item of the sign-in tokens.
inline constexpr std::string_view keychain_service = "com.quillaro.app";
inline constexpr std::string_view keychain_account = "auth-tokens";

// The credential store item of the collaboration relay's password or shared secret.
inline constexpr std::string_view relay_keychain_account = "collab-relay";
// Stores the relay's credential (an empty text removes it); the store's error text on failure.
std::expected<void, std::string> store_relay_credential(const std::string& credential);
// The stored credential; empty when there is none or it cannot be read.
std::string load_relay_credential();

// Puts both tokens into the item of the process-wide credential store; the
// store's error text on failure.
std::expected<void, std::string> store_auth_tokens(std::string access_token, std::string refresh_token);
// Both tokens from that item; nothing when there is no item, it cannot be
// read, or its text is not the two-token object.
std::optional<StoredTokens> load_auth_tokens();

}  // namespace settings

}  // namespace ve::project
