#pragma once
// The state behind ThumbnailStore, shared by its source files.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache {

struct ThumbnailStore::Impl {
  fs::path cache_root;
  fs::path thumbnails_dir;
  fs::path waveforms_dir;
  std::uint64_t memory_limit = default_memory_limit;
  std::function<base::UtcTime()> clock;

  std::shared_mutex index_lock;
  CacheIndex index;

  // Lock order: memory_bytes_lock before memory_lock.
  std::shared_mutex memory_lock;
  std::unordered_map<std::string, std::vector<std::uint8_t>> memory;
  std::shared_mutex memory_bytes_lock;
  std::uint64_t memory_bytes = 0;

  // Saves run one at a time, so the last one to write holds the newest index.
  std::mutex save_lock;

  base::UtcTime now() const { return clock ? clock() : base::utc_now(); }
  std::int64_t now_unix() const { return std::chrono::floor<std::chrono::seconds>(now()).time_since_epoch().count(); }

  // The entry folder of a validated key; empty for any other text.
  fs::path entry_dir_of_key(std::string_view key) const;
  void insert_memory(std::string key, std::vector<std::uint8_t> bytes);
};

}  // namespace ve::project::thumbnail_cache
