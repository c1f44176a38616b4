// Pruning, clearing and measuring the thumbnail cache.
//
// Entry folders are always derived from the entry's key (64 lower-case
// hexadecimal characters) inside "thumbnails", never taken from the path that
// "index.bin" records: a damaged or foreign index cannot make prune delete or
// measure anything outside the cache.

#include <algorithm>
#include <limits>

#include "thumbnail_cache_impl.hpp"
#include "thumbnail_cache_io.hpp"
#include "ve/base/log.hpp"

namespace ve::project::thumbnail_cache {

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::int64_t kSecondsPerDay = 86'400;

struct Snapshot {
  std::string key;
  std::int64_t updated_at = 0;
};

struct Candidate {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t updated_at = 0;
};

// The key check guarantees 64 characters, so both substr calls are in range. A key starting with
// "ab" maps to the folder "ab" and, inside it, a folder named by the other 62 characters.
void delete_entry_folder(const ThumbnailStore::Impl& impl, std::string_view key) {
  if (!is_hash_text(key)) return;
  detail::remove_below(impl.thumbnails_dir, std::string(key.substr(0, 2)), std::string(key.substr(2)));
}

// Any key or folder that fails a check counts as 0 bytes, so it adds nothing to the total that
// prune compares with its limit.
std::uint64_t entry_folder_size(const ThumbnailStore::Impl& impl, std::string_view key) {
  const fs::path folder = impl.entry_dir_of_key(key);
  if (folder.empty()) return 0;
  // The two levels below "thumbnails" must be real folders, not links.
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder.parent_path(), ec))) return 0;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return 0;
  return detail::folder_size(folder, detail::WalkCount::Everything);
}

}  // namespace

// Works in two passes: entries older than the cutoff go first, then the oldest survivors until the
// rest fits the size limit. The index is saved only if something was removed.
Result<void> ThumbnailStore::prune(std::uint64_t max_size_gb, std::uint32_t max_age_days) const {
  // 2^34 GiB is 2^64 bytes, one more than the type can hold, so such limits become the maximum. A
  // limit of 3 gives 3'221'225'472 bytes.
  const std::uint64_t max_bytes =
      max_size_gb >= (std::uint64_t{1} << 34) ? std::numeric_limits<std::uint64_t>::max() : max_size_gb * kGiB;

  // Keys and times are copied under the shared lock, so the slow folder work below runs without
  // blocking other users of the index.
  std::vector<Snapshot> snapshot;
  {
    std::shared_lock guard(impl_->index_lock);
    snapshot.reserve(impl_->index.entries.size());
    for (const auto& [key, entry] : impl_->index.entries) snapshot.push_back({key, entry.updated_at});
  }

  auto remove_key = [this](const std::string& key) {
    std::unique_lock guard(impl_->index_lock);
    impl_->index.entries.erase(key);
  };

  // Widening before the multiplication avoids 32-bit overflow. For 30 days the cutoff lies
  // 2'592'000 seconds back, and an entry exactly at the cutoff stays.
  const std::int64_t cutoff = impl_->now_unix() - static_cast<std::int64_t>(max_age_days) * kSecondsPerDay;
  std::size_t by_age = 0;
  std::vector<Candidate> candidates;
  for (auto& item : snapshot) {
    if (item.updated_at < cutoff) {
      delete_entry_folder(*impl_, item.key);
      remove_key(item.key);
      ++by_age;
    } else {
      // The size is taken in its own statement because the next one moves the key away.
      const std::uint64_t size = entry_folder_size(*impl_, item.key);
      candidates.push_back({std::move(item.key), size, item.updated_at});
    }
  }

  std::size_t by_size = 0;
  std::uint64_t total = 0;
  for (const auto& c : candidates) total = detail::saturating_add(total, c.size);
  if (total > max_bytes) {
    const std::uint64_t excess = total - max_bytes;
    // Puts the oldest first; equal times keep their snapshot order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.updated_at < b.updated_at; });
    std::uint64_t freed = 0;
    for (const auto& c : candidates) {
      // With sizes 4, 3 and 5 and a limit of 8, the excess is 4, so removing the first entry is
      // enough. Testing before each deletion stops as soon as the excess is covered.
      if (freed >= excess) break;
      delete_entry_folder(*impl_, c.key);
      remove_key(c.key);
      ++by_size;
      freed = detail::saturating_add(freed, c.size);
    }
  }

  if (by_age == 0 && by_size == 0) return {};
  base::logger(detail::log_target)
      ->info("Cache prune: removed {} entries by age (>{} days), {} by size (>{} GB)", by_age, max_age_days, by_size,
             max_size_gb);
  return save_index();
}

// Empties memory first, then the folder, then the index. If the folder step fails, the index keeps
// its entries while memory is already empty. Waveform files aren't touched.
Result<void> ThumbnailStore::clear() const {
  {
    // Takes both locks in the order fixed in Impl, so the map and its byte count change together
    // and can't deadlock with other code that keeps the order.
    std::unique_lock bytes_guard(impl_->memory_bytes_lock);
    std::unique_lock guard(impl_->memory_lock);
    impl_->memory.clear();
    impl_->memory_bytes = 0;
  }
  std::error_code ec;
  // Looks at the path itself: if it is a link, the link is removed and a real folder takes its
  // place.
  const bool present = fs::exists(fs::symlink_status(impl_->thumbnails_dir, ec));
  if (!ec && present) {
    fs::remove_all(impl_->thumbnails_dir, ec);
    if (ec) return std::unexpected(ProjectError::read_error(ec));
    fs::create_directory(impl_->thumbnails_dir, ec);
    if (ec) return std::unexpected(ProjectError::read_error(ec));
  }
  {
    std::unique_lock guard(impl_->index_lock);
    impl_->index.entries.clear();
  }
  return save_index();
}

// Measures only the folders of indexed entries, so it can differ from disk_bytes in stats, which
// walks the whole thumbnails folder but counts regular files alone.
std::uint64_t ThumbnailStore::current_size_bytes() const {
  std::vector<std::string> keys;
  {
    std::shared_lock guard(impl_->index_lock);
    keys.reserve(impl_->index.entries.size());
    for (const auto& item : impl_->index.entries) keys.push_back(item.first);
  }
  std::uint64_t total = 0;
  for (const auto& key : keys) total = detail::saturating_add(total, entry_folder_size(*impl_, key));
  return total;
}

CacheStats ThumbnailStore::stats() const {
  // Held until return, the folder walk included, so changes to the index wait that long. The two
  // memory locks are taken one after the other, so the byte count and entry count may come from
  // slightly different moments.
  std::shared_lock index_guard(impl_->index_lock);
  CacheStats out;
  out.entries = impl_->index.entries.size();
  {
    std::shared_lock guard(impl_->memory_bytes_lock);
    out.memory_bytes = impl_->memory_bytes;
  }
  {
    std::shared_lock guard(impl_->memory_lock);
    out.memory_entries = impl_->memory.size();
  }
  out.disk_bytes = detail::folder_size(impl_->thumbnails_dir, detail::WalkCount::RegularFiles);
  return out;
}

}  // namespace ve::project::thumbnail_cache
