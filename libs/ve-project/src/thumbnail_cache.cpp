/*
 * Caches thumbnails and waveforms of media under a root folder, addressed by content hash, and
 * keeps encoded thumbnails in a size-limited memory map too. Storing a frame resamples and encodes
 * it for each size, writes the file and then fills the memory map; the entry's meta file follows,
 * then the index, so both come after the images they describe. Reads try memory first, then disk,
 * and put what they load into memory. The memory map, its byte count, the index and the saving of
 * the index each have their own lock, and the order in which these are taken matters.
 */
#include "ve/project/thumbnail_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "thumbnail_cache_impl.hpp"
#include "thumbnail_cache_io.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/project/folders.hpp"
#include "ve/project/thumbnail_cache_archive.hpp"

namespace ve::project::thumbnail_cache {

namespace {

// In the unit of the frame timestamps; append_thumbnails skips a frame closer than this to one it
// has.
constexpr double kDuplicateWindow = 0.5;
constexpr const char* kMetaFile = "meta.json";

std::string path_text(const fs::path& path) { return base::utf8::from_lossy(path.native()); }

}  // namespace

// --- Impl ---------------------------------------------------------------------

fs::path ThumbnailStore::Impl::entry_dir_of_key(std::string_view key) const {
  // Tested before the key is cut up, since substr throws on a key that is too short. Callers get
  // an empty path for text that is not a hash.
  if (!is_hash_text(key)) return {};
  return thumbnails_dir / std::string(key.substr(0, 2)) / std::string(key.substr(2));
}

// Keeps memory_bytes equal to the summed sizes in the map. The bytes lock is held throughout, so
// two inserts cannot mix their accounting, while the map's lock is taken in short steps that let
// readers in between. The bytes lock always comes first here; taking them the other way round
// elsewhere could deadlock. With a limit of 100, 80 held and 30 arriving, dropping an entry of 20
// leaves 60 + 30 = 90, which fits.
void ThumbnailStore::Impl::insert_memory(std::string key, std::vector<std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  std::unique_lock bytes_guard(memory_bytes_lock);
  // No recency is kept: whatever the map yields first goes.
  while (memory_limit < detail::saturating_add(memory_bytes, size)) {
    std::unique_lock guard(memory_lock);
    // An image larger than the whole limit empties the map and is then stored all the same.
    if (memory.empty()) break;
    auto first = memory.begin();
    memory_bytes -= first->second.size();
    memory.erase(first);
  }
  std::unique_lock guard(memory_lock);
  auto [it, inserted] = memory.try_emplace(std::move(key));
  // An entry being replaced gives back its old size before the new one is added, or the count
  // would drift upwards.
  if (!inserted) memory_bytes -= it->second.size();
  it->second = std::move(bytes);
  memory_bytes += size;
}

// --- creation -----------------------------------------------------------------

ThumbnailStore::ThumbnailStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because the unique_ptr has to be able to delete
// it. A moved-from store has no Impl, so its methods must not be called.
ThumbnailStore::ThumbnailStore(ThumbnailStore&&) noexcept = default;
ThumbnailStore& ThumbnailStore::operator=(ThumbnailStore&&) noexcept = default;
ThumbnailStore::~ThumbnailStore() = default;

Result<ThumbnailStore> ThumbnailStore::create() { return open(cache_dir()); }

// Creates both folders and loads the index before a store exists, so a caller gets either a usable
// store or the error.
Result<ThumbnailStore> ThumbnailStore::open(fs::path cache_root, ThumbnailStoreOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->thumbnails_dir = cache_root / "thumbnails";
  impl->waveforms_dir = cache_root / "waveforms";
  if (auto st = detail::create_directories(impl->thumbnails_dir); !st) return std::unexpected(st.error());
  if (auto st = detail::create_directories(impl->waveforms_dir); !st) return std::unexpected(st.error());
  auto index = load_cache_index(cache_root);
  if (!index) return std::unexpected(std::move(index).error());
  impl->index = std::move(*index);
  // Moved only now, as the folder paths and the index loading above still needed it.
  impl->cache_root = std::move(cache_root);
  impl->memory_limit = options.memory_limit;
  impl->clock = std::move(options.clock);
  return ThumbnailStore(std::move(impl));
}

// Creates the store on first use, under a lock so that two threads cannot both do it. A failure is
// logged and gives nullptr without being remembered, so the next call tries again. Callers must
// not delete the result.
const ThumbnailStore* shared_thumbnail_store() {
  // Never destroyed: detached threads may still use the store at exit.
  static std::mutex* lock = new std::mutex;
  static const ThumbnailStore* store = nullptr;
  std::lock_guard guard(*lock);
  if (store == nullptr) {
    auto created = ThumbnailStore::create();
    if (!created) {
      base::logger(detail::log_target)->error("Failed to initialize thumbnail store: {}", created.error());
      return nullptr;
    }
    store = new ThumbnailStore(std::move(*created));
  }
  return store;
}

// --- places -------------------------------------------------------------------

const fs::path& ThumbnailStore::cache_root() const noexcept { return impl_->cache_root; }
const fs::path& ThumbnailStore::thumbnails_dir() const noexcept { return impl_->thumbnails_dir; }
const fs::path& ThumbnailStore::waveforms_dir() const noexcept { return impl_->waveforms_dir; }
std::uint64_t ThumbnailStore::memory_limit() const noexcept { return impl_->memory_limit; }

fs::path ThumbnailStore::entry_dir(const ContentHash& hash) const { return impl_->entry_dir_of_key(hash_to_hex(hash)); }

fs::path ThumbnailStore::frame_dir(const ContentHash& hash, std::uint32_t frame_index) const {
  return entry_dir(hash) / frame_folder_name(frame_index);
}

// The first two hex digits name a subfolder and the rest the file: a hash starting "ab12" lies in
// "ab" as "12….rkyv". store_waveform builds the same path itself, so the two must change together.
fs::path ThumbnailStore::waveform_path(const ContentHash& hash) const {
  const std::string hex = hash_to_hex(hash);
  return impl_->waveforms_dir / hex.substr(0, 2) / (hex.substr(2) + ".rkyv");
}

// Returns a copy made under the lock; later changes to the index do not show in it.
CacheIndex ThumbnailStore::index_snapshot() const {
  std::shared_lock guard(impl_->index_lock);
  return impl_->index;
}

// --- thumbnails ---------------------------------------------------------------

namespace {

// The working buffers of one store, kept across its frames and sizes: a
// full-size image is 8 MB resampled and up to 41 MB of encoder room, which
// would otherwise be mapped and released for every frame.
struct Scratch {
  // Left untouched for a frame that already has the target size.
  std::vector<std::uint8_t> resampled;
  QoiScratch qoi;
};

// Writes one size kind of a frame and keeps its bytes in memory.
Result<void> produce_size(ThumbnailStore::Impl& impl, const std::string& hex, const fs::path& frame_folder,
                          std::uint32_t frame_index, const VideoFrame& frame, ThumbnailSize size, Scratch& scratch) {
  const auto& info = size_info(size);
  Result<std::vector<std::uint8_t>> encoded;
  // A frame of exactly the target size is encoded from its own pixels, which saves the resampling.
  if (frame.width == info.width && frame.height == info.height) {
    encoded = encode_qoi(info.width, info.height, frame.data, scratch.qoi);
  } else {
    resample_bilinear_into(frame.data, frame.width, frame.height, info.width, info.height, scratch.resampled);
    encoded = encode_qoi(info.width, info.height, scratch.resampled, scratch.qoi);
  }
  if (!encoded) return std::unexpected(std::move(encoded).error());
  // The file comes first: when writing it fails, memory does not get an image that the disk lacks.
  if (auto st = detail::write_in_place(frame_folder / std::string(info.file_name), *encoded); !st) return st;
  impl.insert_memory(memory_key(hex, frame_index, size), std::move(*encoded));
  return {};
}

// Stops at the first size that fails and leaves the sizes already written on disk. Callers then
// return before writing the meta.
Result<void> produce_frame(ThumbnailStore::Impl& impl, const std::string& hex, const fs::path& entry,
                           std::uint32_t frame_index, const VideoFrame& frame, Scratch& scratch) {
  const fs::path folder = entry / frame_folder_name(frame_index);
  if (auto st = detail::create_directories(folder); !st) return st;
  for (ThumbnailSize size : store_order)
    if (auto st = produce_size(impl, hex, folder, frame_index, frame, size, scratch); !st) return st;
  return {};
}

Result<void> write_meta(const fs::path& entry, const ThumbnailMeta& meta) {
  const std::string text = meta_to_json(meta);
  return detail::write_in_place(entry / kMetaFile, base::as_bytes(text));
}

}  // namespace

// Writes the frames as 0, 1, 2 and so on, and replaces any earlier meta instead of merging with
// it. The position of a frame is both its folder number and its place in the timestamps, which
// get_timeline_thumbnails relies on to pair them.
Result<void> ThumbnailStore::store_thumbnails(const ContentHash& hash, std::span<const VideoFrame> frames,
                                              std::uint32_t source_width, std::uint32_t source_height,
                                              double duration) const {
  const std::string hex = hash_to_hex(hash);
  const fs::path entry = entry_dir(hash);
  if (auto st = detail::create_directories(entry); !st) return st;

  ThumbnailMeta meta;
  meta.timestamps.reserve(frames.size());
  Scratch scratch;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    meta.timestamps.push_back(frames[i].timestamp);
    if (auto st = produce_frame(*impl_, hex, entry, static_cast<std::uint32_t>(i), frames[i], scratch); !st) return st;
  }
  meta.frame_count = static_cast<std::uint32_t>(frames.size());
  meta.duration = duration;
  meta.source_width = source_width;
  meta.source_height = source_height;
  meta.created = impl_->now();
  if (auto st = write_meta(entry, meta); !st) return st;

  {
    // The block ends before save_index, which takes the same lock again; holding it across that
    // call would deadlock.
    std::unique_lock guard(impl_->index_lock);
    impl_->index.entries.insert_or_assign(
        hex, CacheEntry{hash, path_text(entry), meta.frame_count, true, impl_->now_unix()});
  }
  if (auto st = save_index(); !st) return st;
  base::logger(detail::log_target)->info("Cached {} thumbnails for hash {}", frames.size(), hex.substr(0, 8));
  return {};
}

// Adds frames behind those already stored and returns how many were new. The given source size and
// duration count only when no readable meta exists; otherwise the stored values stay.
Result<std::size_t> ThumbnailStore::append_thumbnails(const ContentHash& hash, std::span<const VideoFrame> frames,
                                                      std::uint32_t source_width, std::uint32_t source_height,
                                                      double duration) const {
  if (frames.empty()) return std::size_t{0};
  const std::string hex = hash_to_hex(hash);
  const fs::path entry = entry_dir(hash);
  if (auto st = detail::create_directories(entry); !st) return std::unexpected(st.error());

  std::optional<ThumbnailMeta> existing;
  const fs::path meta_path = entry / kMetaFile;
  if (detail::exists(meta_path)) {
    bool opened = false;
    auto bytes = detail::read_file(meta_path, &opened);
    // A meta that could not even be opened may still be intact, so the error is returned instead
    // of the entry being started over.
    if (!bytes && !opened) return std::unexpected(std::move(bytes).error());
    // A file that cannot be read as a meta starts the entry afresh.
    if (bytes) {
      if (auto read = meta_from_json(base::as_text(*bytes))) existing = std::move(*read);
    }
  }
  ThumbnailMeta meta;
  if (existing) {
    meta = std::move(*existing);
  } else {
    meta.duration = duration;
    meta.source_width = source_width;
    meta.source_height = source_height;
    meta.created = impl_->now();
  }

  std::size_t added = 0;
  Scratch scratch;
  for (const VideoFrame& frame : frames) {
    // Also compares with frames added earlier in this call. With 0.0 and 1.0 stored, 1.4 is
    // skipped at a distance of 0.4, 1.5 is kept because 0.5 is not less than the window, and 1.8
    // is then skipped for being 0.3 from 1.5.
    const bool near_stored = std::any_of(meta.timestamps.begin(), meta.timestamps.end(),
                                         [&](double t) { return std::fabs(t - frame.timestamp) < kDuplicateWindow; });
    // The count is also the next folder number; going past its maximum would wrap to 0 and
    // overwrite the first frame.
    if (near_stored || meta.frame_count == std::numeric_limits<std::uint32_t>::max()) continue;
    // On failure the meta stays as it was, so frames written by this call are not counted and a
    // later append reuses their numbers.
    if (auto st = produce_frame(*impl_, hex, entry, meta.frame_count, frame, scratch); !st)
      return std::unexpected(st.error());
    // Timestamp and count grow together, and only after the frame is on disk, so that entry n of
    // the list keeps describing folder n.
    meta.timestamps.push_back(frame.timestamp);
    ++meta.frame_count;
    ++added;
  }
  // With nothing new, the meta and the index are not rewritten.
  if (added == 0) return std::size_t{0};

  if (auto st = write_meta(entry, meta); !st) return std::unexpected(st.error());
  {
    std::unique_lock guard(impl_->index_lock);
    impl_->index.entries.insert_or_assign(
        hex, CacheEntry{hash, path_text(entry), meta.frame_count, true, impl_->now_unix()});
  }
  if (auto st = save_index(); !st) return std::unexpected(st.error());
  return added;
}

// A missing file gives an empty optional, whereas one that cannot be read or decoded gives an
// error. Memory holds the encoded bytes, so even a hit is decoded each time.
Result<std::optional<DecodedImage>> ThumbnailStore::get_thumbnail(const ContentHash& hash, std::uint32_t frame_index,
                                                                  ThumbnailSize size) const {
  const std::string hex = hash_to_hex(hash);
  std::string key = memory_key(hex, frame_index, size);
  {
    // Held while decoding, because insert_memory could otherwise erase the bytes being read. The
    // lock is shared, so several readers can decode at once.
    std::shared_lock guard(impl_->memory_lock);
    if (auto it = impl_->memory.find(key); it != impl_->memory.end()) {
      auto image = decode_qoi(it->second);
      if (!image) return std::unexpected(std::move(image).error());
      return std::optional<DecodedImage>(std::move(*image));
    }
  }
  const fs::path file = frame_dir(hash, frame_index) / std::string(size_info(size).file_name);
  if (!detail::exists(file)) return std::optional<DecodedImage>();
  auto bytes = detail::read_file(file);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto image = decode_qoi(*bytes);
  if (!image) return std::unexpected(std::move(image).error());
  // Reached only after the bytes decoded, so a damaged file does not enter memory. Two threads
  // that miss together may both get here; the later one simply replaces the entry.
  impl_->insert_memory(std::move(key), std::move(*bytes));
  return std::optional<DecodedImage>(std::move(*image));
}

// The index alone is not enough, as the entry's folder may have been deleted since it was
// recorded.
bool ThumbnailStore::has_thumbnails(const ContentHash& hash) const {
  std::shared_lock guard(impl_->index_lock);
  auto it = impl_->index.entries.find(hash_to_hex(hash));
  return it != impl_->index.entries.end() && it->second.has_thumbnails && detail::exists(it->second.path);
}

// An entry without a meta gives an empty list, not an error. A frame whose image file is missing
// is left out, and the others keep their own timestamps. A single image that fails to decode fails
// the whole call.
Result<std::vector<std::pair<double, DecodedImage>>> ThumbnailStore::get_timeline_thumbnails(
    const ContentHash& hash) const {
  std::vector<std::pair<double, DecodedImage>> out;
  const fs::path meta_path = entry_dir(hash) / kMetaFile;
  if (!detail::exists(meta_path)) return out;
  auto bytes = detail::read_file(meta_path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto meta = meta_from_json(base::as_text(*bytes));
  if (!meta) return std::unexpected(std::move(meta).error());
  for (std::size_t i = 0; i < meta->timestamps.size(); ++i) {
    auto image = get_thumbnail(hash, static_cast<std::uint32_t>(i), ThumbnailSize::Timeline);
    if (!image) return std::unexpected(std::move(image).error());
    if (*image) out.emplace_back(meta->timestamps[i], std::move(**image));
  }
  return out;
}

// --- waveforms ----------------------------------------------------------------

Result<void> ThumbnailStore::store_waveform(const ContentHash& hash, const CachedWaveform& waveform) const {
  const std::string hex = hash_to_hex(hash);
  const fs::path folder = impl_->waveforms_dir / hex.substr(0, 2);
  if (auto st = detail::create_directories(folder); !st) return st;
  auto bytes = encode_waveform(waveform);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  const std::string rest = hex.substr(2);
  // The temporary lies in the same folder as its target and is named after the hash, so waveforms
  // of different media do not share one.
  if (auto st = detail::write_replacing(folder / (rest + ".rkyv"), folder / (".tmp_" + rest + ".rkyv"), *bytes); !st)
    return st;
  base::logger(detail::log_target)->info("Cached waveform for hash {}", hex.substr(0, 8));
  return {};
}

// Returns false, which is not an error, for synthetic peaks: they are not stored, so they cannot
// later be taken for a cached waveform. Real peaks are saved with the current rate and version
// constants.
Result<bool> ThumbnailStore::store_extracted_waveform(const ContentHash& hash, std::vector<float> peaks,
                                                      double duration, bool synthetic) const {
  if (synthetic) return false;
  auto st =
      store_waveform(hash, CachedWaveform{waveform_peaks_per_second, waveform_version, std::move(peaks), duration});
  if (!st) return std::unexpected(std::move(st).error());
  return true;
}

Result<std::optional<CachedWaveform>> ThumbnailStore::get_waveform(const ContentHash& hash) const {
  const fs::path file = waveform_path(hash);
  if (!detail::exists(file)) return std::optional<CachedWaveform>();
  auto bytes = detail::read_file(file);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto waveform = decode_waveform(*bytes);
  // decode_waveform has an error type of its own, wrapped here as a serialization error to fit the
  // result.
  if (!waveform) return std::unexpected(ProjectError::serialization(std::move(waveform).error()));
  return std::optional<CachedWaveform>(std::move(*waveform));
}

// Tests only that the file exists; get_waveform can still fail on its content.
bool ThumbnailStore::has_waveform(const ContentHash& hash) const { return detail::exists(waveform_path(hash)); }

// --- index --------------------------------------------------------------------

Result<void> ThumbnailStore::save_index() const {
  // Held until the file is written. Savers share one temporary name, and without this lock an
  // older encoding could also land after a newer one. It is taken before the index lock, which
  // callers must have released.
  std::lock_guard save_guard(impl_->save_lock);
  Result<base::Bytes> bytes;
  {
    // Covers the encoding alone, so lookups and updates of the index do not wait for the disk.
    std::shared_lock guard(impl_->index_lock);
    bytes = encode_cache_index(impl_->index);
  }
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return detail::write_replacing(impl_->cache_root / "index.bin", impl_->cache_root / "index.bin.tmp", *bytes);
}

}  // namespace ve::project::thumbnail_cache
