#pragma once
// The saved record of a collaboration session in a project folder
// ("collab_session.json"), and the host key beside it in the credential store.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ve/base/time.hpp"
#include "ve/json/describe.hpp"
#include "ve/project/recent_projects.hpp"

namespace ve::collab {

enum class SyncMode : std::uint8_t { Live, Branch };

constexpr auto json_describe(json::Tag<SyncMode>) {
  return json::enumeration<SyncMode>("SyncMode", {{"Live", "Live"}, {"Branch", "Branch"}});
}

inline constexpr const char* kSessionFileName = "collab_session.json";

struct CollabSessionMeta {
  std::uint32_t version = 1;
  std::string role;  // "host" or "joiner"
  std::string session_code;
  // The host key as 64 hexadecimal characters. Read from the credential store
  // (or from an old file that still carries it); never written to the file.
  std::optional<std::string> host_secret_key_hex;
  base::UtcTime created_at{};
  base::UtcTime last_active_at{};
  std::optional<SyncMode> sync_mode;

  // The key's 32 bytes when the text is exactly 64 hexadecimal digits.
  std::optional<std::array<std::uint8_t, 32>> host_key() const;
  void set_host_key(const std::array<std::uint8_t, 32>& key);

  // Writes the record (temporary file, then rename) and stores or removes the
  // folder's host key in the credential store. The error is the reason's text.
  std::expected<void, std::string> save(const std::filesystem::path& folder) const;
  // Nothing when the file is missing, unreadable or does not fit the record.
  static std::optional<CollabSessionMeta> load(const std::filesystem::path& folder);
  // Removes the file and the folder's credential-store item; failures are ignored.
  static void remove(const std::filesystem::path& folder);

  // The credential-store account of a folder's host key.
  static std::string key_account(const std::filesystem::path& folder);

  static constexpr auto json_describe() {
    using json::field;
    using M = CollabSessionMeta;
    return json::record<M>("CollabSessionMeta", field("version", &M::version).defaulted(), field("role", &M::role),
                           field("session_code", &M::session_code),
                           field("host_secret_key_hex", &M::host_secret_key_hex).defaulted().skip_if_none(),
                           field("created_at", &M::created_at).with<project::detail::UtcTimeCodec>(),
                           field("last_active_at", &M::last_active_at).with<project::detail::UtcTimeCodec>(),
                           field("sync_mode", &M::sync_mode).defaulted().skip_if_none());
  }
  friend bool operator==(const CollabSessionMeta&, const CollabSessionMeta&) = default;
};

}  // namespace ve::collab
