#include "ve/collab/session_meta.hpp"

#include <system_error>

#include "ve/base/atomic_file.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/json/codec.hpp"
#include "ve/platform/credentials.hpp"
#include "ve/project/settings.hpp"

namespace ve::collab {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_collab::session"); }

std::filesystem::path normal(const std::filesystem::path& folder) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(folder, ec);
  return (ec ? folder : abs).lexically_normal();
}

// A record in the shared temporary folder is not tied to a project; a key found
// in such a file is never trusted.
bool is_temp_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return false;
  auto a = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto b = std::filesystem::weakly_canonical(tmp, ec);
  return !ec && a == b;
}

std::string service() { return std::string(project::settings::keychain_service); }

std::optional<std::string> stored_key(const std::filesystem::path& folder) {
  auto store = platform::credential_store();
  if (!store) return std::nullopt;
  auto got = store->get(service(), CollabSessionMeta::key_account(folder));
  if (!got) {
    log()->warn("Could not read the collaboration host key from the credential store: {}", got.error());
    return std::nullopt;
  }
  return *got;
}

}  // namespace

std::string CollabSessionMeta::key_account(const std::filesystem::path& folder) {
  return "collab-host-key:" + normal(folder).string();
}

std::optional<std::array<std::uint8_t, 32>> CollabSessionMeta::host_key() const {
  if (!host_secret_key_hex || host_secret_key_hex->size() != 64) return std::nullopt;
  auto bytes = base::hex_decode(*host_secret_key_hex);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

void CollabSessionMeta::set_host_key(const std::array<std::uint8_t, 32>& key) {
  host_secret_key_hex = base::hex_encode(base::ByteView(key.data(), key.size()));
}

std::expected<void, std::string> CollabSessionMeta::save(const std::filesystem::path& folder) const {
  CollabSessionMeta file = *this;
  file.version = 1;
  file.host_secret_key_hex.reset();
  auto text = json::to_string_pretty(file, "  ");
  if (!text) return std::unexpected(text.error().to_string());

  if (auto store = platform::credential_store()) {
    const auto account = key_account(folder);
    if (auto key = host_key()) {
      auto hex = base::hex_encode(base::ByteView(key->data(), key->size()));
      if (auto st = store->set(service(), account, hex); !st)
        log()->warn("Could not store the collaboration host key ({}); it is kept for this session only", st.error());
      else if (!store->persistent())
        log()->warn("No Secret Service: the collaboration host key is kept for this session only");
    } else if (role == "joiner") {
      // A joiner has no key of its own; a host key stored for this folder
      // belongs to another record (a host session started here) and stays.
    } else if (auto st = store->remove(service(), account); !st) {
      log()->warn("Could not remove the collaboration host key from the credential store: {}", st.error());
    }
  }

  // The session code in the record carries the session's secret.
  auto written = base::atomic_write_private(folder / kSessionFileName, *text);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

std::optional<CollabSessionMeta> CollabSessionMeta::load(const std::filesystem::path& folder) {
  const auto path = folder / kSessionFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = base::read_text_file(path);
  if (!text) return std::nullopt;
  auto meta = json::from_str<CollabSessionMeta>(*text);
  if (!meta) return std::nullopt;

  // An older file kept the key in the clear. In a project folder it moves into
  // the store; a key in a temporary-folder record is never used. Either way the
  // file is rewritten without it.
  auto legacy = std::move(meta->host_secret_key_hex);
  meta->host_secret_key_hex = stored_key(folder);
  if (legacy) {
    if (!meta->host_secret_key_hex && !is_temp_folder(folder)) meta->host_secret_key_hex = std::move(legacy);
    if (auto st = meta->save(folder); !st) log()->warn("Failed to write collab_session.json: {}", st.error());
  }
  return std::move(*meta);
}

void CollabSessionMeta::remove(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / kSessionFileName, ec);
  if (auto store = platform::credential_store()) (void)store->remove(service(), key_account(folder));
}

}  // namespace ve::collab
