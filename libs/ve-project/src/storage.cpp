#include "ve/project/storage.hpp"

#include "fs_util.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/blake3.hpp"

namespace ve::project::storage {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hash_to_hex(const ObjectId& id) { return base::hex_encode(id); }

Result<ObjectId> hex_to_hash(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(ProjectError::invalid_format("Invalid hex length"));
  ObjectId id{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(ProjectError::invalid_format("Invalid hex"));
    if (count < id.size()) id[count] = static_cast<std::uint8_t>(hi << 4 | lo);
    ++count;
  }
  if (count != id.size()) return std::unexpected(ProjectError::invalid_format("Invalid hash length"));
  return id;
}

ObjectId object_id(base::ByteView bytes) { return base::blake3(bytes); }

std::filesystem::path object_path(const std::filesystem::path& objects, const ObjectId& id) {
  std::string hex = hash_to_hex(id);
  return objects / hex.substr(0, 2) / hex.substr(2);
}

Result<ObjectId> write_object(const std::filesystem::path& objects, base::ByteView bytes, Durability durability) {
  ObjectId id = object_id(bytes);
  std::string hex = hash_to_hex(id);
  auto folder = objects / hex.substr(0, 2);
  auto target = folder / hex.substr(2);
  if (detail::exists(target)) {
    // Written once and never changed, so an intact file is left alone. A
    // damaged one would make every later read fail, so it is replaced.
    auto existing = base::read_file(target);
    if (existing && object_id(*existing) == id) return id;
  }
  const bool new_folder = !detail::exists(folder);
  if (auto made = detail::create_directories(folder); !made) return std::unexpected(made.error());
  // A flushed object in a folder of its own is found after a power cut only
  // when the folder's entry is on the device too.
  if (new_folder && durability == Durability::Flushed)
    if (auto synced = detail::sync_folder(objects); !synced) return std::unexpected(synced.error());
  // Two writers of one object must not share a temporary: one's rename would
  // publish the other's half-written file.
  auto tmp = detail::unique_temporary(folder, ".tmp_" + hex.substr(2, 8) + "-");
  if (auto written = detail::write_replacing(target, tmp, bytes, durability == Durability::Flushed); !written)
    return std::unexpected(written.error());
  return id;
}

Result<base::Bytes> read_object(const std::filesystem::path& objects, const ObjectId& id) {
  auto path = object_path(objects, id);
  if (!detail::exists(path)) return std::unexpected(ProjectError::not_found(path));
  auto bytes = detail::read_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (object_id(*bytes) != id)
    return std::unexpected(ProjectError::invalid_format("Object hash mismatch - data corruption detected"));
  return std::move(*bytes);
}

}  // namespace ve::project::storage
