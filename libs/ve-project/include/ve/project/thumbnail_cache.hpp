#pragma once
// The disk cache of per-media thumbnails and waveform peaks, with a bounded
// memory cache of encoded images in front of it.
//
// Layout under the cache root:
//   thumbnails/hh/rest/meta.json              the entry's ThumbnailMeta
//   thumbnails/hh/rest/NNNNNN/{full,preview,panel,timeline}.qoi
//   waveforms/hh/rest.rkyv                    the archived CachedWaveform
//   index.bin                                 the archived CacheIndex
// where hh is the first two hexadecimal characters of the media's content
// hash and rest the other 62, and NNNNNN the frame index with at least six
// digits.
//
// One store serves every thread. It guards itself with three reader-writer
// locks: the index, the memory map and the memory byte count; whoever holds
// both memory locks takes the byte count first.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/base/time.hpp"
#include "ve/project/error.hpp"
#include "ve/project/qoi.hpp"

namespace ve::project::thumbnail_cache {

namespace fs = std::filesystem;

// The 32-byte BLAKE3 content hash that keys a media file in the cache.
using ContentHash = std::array<std::uint8_t, 32>;

// One decoded frame as the media workers hand it over.
struct VideoFrame {
  std::vector<std::uint8_t> data;  // RGBA, 4 bytes per pixel, rows from the top: width × height × 4
  double timestamp = 0.0;          // seconds into the media
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const VideoFrame&, const VideoFrame&) = default;
};

// --- size kinds ---------------------------------------------------------------

enum class ThumbnailSize : std::uint8_t { Timeline, Panel, Preview, Full };

struct ThumbnailSizeInfo {
  ThumbnailSize size;
  std::string_view name;
  std::uint32_t width;
  std::uint32_t height;
  std::string_view file_name;
};

// In enumeration order.
inline constexpr std::array<ThumbnailSizeInfo, 4> thumbnail_sizes = {{
    {ThumbnailSize::Timeline, "Timeline", 160, 90, "timeline.qoi"},
    {ThumbnailSize::Panel, "Panel", 120, 90, "panel.qoi"},
    {ThumbnailSize::Preview, "Preview", 480, 270, "preview.qoi"},
    {ThumbnailSize::Full, "Full", 1920, 1080, "full.qoi"},
}};

constexpr const ThumbnailSizeInfo& size_info(ThumbnailSize size) noexcept {
  return thumbnail_sizes[static_cast<std::size_t>(size)];
}

// The order in which a stored frame's images are produced.
inline constexpr std::array<ThumbnailSize, 4> store_order = {ThumbnailSize::Full, ThumbnailSize::Preview,
                                                             ThumbnailSize::Panel, ThumbnailSize::Timeline};

// --- records ------------------------------------------------------------------

// The "meta.json" of an entry.
struct ThumbnailMeta {
  std::uint32_t frame_count = 0;
  std::vector<double> timestamps;  // one per stored frame, in frame-index order
  double duration = 0.0;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  base::UtcTime created{};

  friend bool operator==(const ThumbnailMeta&, const ThumbnailMeta&) = default;
};

struct CachedWaveform {
  std::uint32_t peaks_per_second = 0;
  std::uint32_t version = 0;
  std::vector<float> peaks;
  double duration = 0.0;

  friend bool operator==(const CachedWaveform&, const CachedWaveform&) = default;
};

struct CacheEntry {
  ContentHash hash{};
  std::string path;  // the entry folder, as UTF-8 text
  std::uint32_t frame_count = 0;
  bool has_thumbnails = false;
  std::int64_t updated_at = 0;  // Unix seconds of the last store or append

  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

struct CacheIndex {
  std::uint32_t version = 1;
  std::map<std::string, CacheEntry> entries;  // keyed by the 64-character hash text

  friend bool operator==(const CacheIndex&, const CacheIndex&) = default;
};

struct CacheStats {
  std::uint64_t entries = 0;
  std::uint64_t memory_entries = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t disk_bytes = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// --- names --------------------------------------------------------------------

// 64 lower-case hexadecimal characters, two per byte in byte order.
std::string hash_to_hex(const ContentHash& hash);
// The 32 bytes that exactly 64 hexadecimal characters (either case) spell.
std::optional<ContentHash> hex_to_hash(std::string_view text);
// Exactly 64 lower-case hexadecimal characters: the only text taken as a key
// that names a folder or file.
bool is_hash_text(std::string_view text) noexcept;

// "000003": the frame index in decimal with at least six digits.
std::string frame_folder_name(std::uint32_t frame_index);
// "<hash text>_000003_Panel"
std::string memory_key(std::string_view hash_text, std::uint32_t frame_index, ThumbnailSize size);

// --- "meta.json" --------------------------------------------------------------

// The pretty text of the file (two-space indentation, no line end after "}").
// Durations and timestamps that are not finite are written as 0.0, so that
// the store can always read its own files back.
std::string meta_to_json(const ThumbnailMeta& meta);
// All six keys required, others skipped, none twice; or an array of the six
// values. Fails with JsonError and the reader's message.
Result<ThumbnailMeta> meta_from_json(std::string_view text);

// --- the store ----------------------------------------------------------------

inline constexpr std::uint32_t waveform_peaks_per_second = 50;
inline constexpr std::uint32_t waveform_version = 1;

inline constexpr std::uint64_t default_memory_limit = 536'870'912;  // 512 MiB

struct ThumbnailStoreOptions {
  std::uint64_t memory_limit = default_memory_limit;
  // The time of stores, appends and prunes; the system clock when empty.
  std::function<base::UtcTime()> clock;
};

class ThumbnailStore {
 public:
  // A store at `cache_dir()` as it is now.
  static Result<ThumbnailStore> create();
  // A store at `cache_root`: creates "thumbnails" and "waveforms" and loads
  // "index.bin" (an unreadable file fails; a damaged one starts empty).
  static Result<ThumbnailStore> open(fs::path cache_root, ThumbnailStoreOptions options = {});

  ThumbnailStore(ThumbnailStore&&) noexcept;
  ThumbnailStore& operator=(ThumbnailStore&&) noexcept;
  ~ThumbnailStore();

  const fs::path& cache_root() const noexcept;
  const fs::path& thumbnails_dir() const noexcept;
  const fs::path& waveforms_dir() const noexcept;
  fs::path entry_dir(const ContentHash& hash) const;
  fs::path frame_dir(const ContentHash& hash, std::uint32_t frame_index) const;
  fs::path waveform_path(const ContentHash& hash) const;
  std::uint64_t memory_limit() const noexcept;

  // Thumbnails.
  Result<void> store_thumbnails(const ContentHash& hash, std::span<const VideoFrame> frames, std::uint32_t source_width,
                                std::uint32_t source_height, double duration) const;
  // Adds the frames that are not within 0.5 s of one already stored;
  // returns how many were added.
  Result<std::size_t> append_thumbnails(const ContentHash& hash, std::span<const VideoFrame> frames,
                                        std::uint32_t source_width, std::uint32_t source_height, double duration) const;
  Result<std::optional<DecodedImage>> get_thumbnail(const ContentHash& hash, std::uint32_t frame_index,
                                                    ThumbnailSize size) const;
  bool has_thumbnails(const ContentHash& hash) const;
  Result<std::vector<std::pair<double, DecodedImage>>> get_timeline_thumbnails(const ContentHash& hash) const;

  // Waveforms (not indexed).
  Result<void> store_waveform(const ContentHash& hash, const CachedWaveform& waveform) const;
  Result<std::optional<CachedWaveform>> get_waveform(const ContentHash& hash) const;
  bool has_waveform(const ContentHash& hash) const;
  // What the waveform loader keeps of an extraction: its peaks at
  // waveform_peaks_per_second, format waveform_version. A synthetic
  // stand-in curve is never cached; returns whether the waveform was stored.
  Result<bool> store_extracted_waveform(const ContentHash& hash, std::vector<float> peaks, double duration,
                                        bool synthetic) const;

  // Writes the index to "index.bin" through "index.bin.tmp".
  Result<void> save_index() const;

  // Removes entries older than `max_age_days`, then the oldest until the
  // indexed folders fit in `max_size_gb` GiB.
  Result<void> prune(std::uint64_t max_size_gb, std::uint32_t max_age_days) const;
  // Empties the memory cache, "thumbnails" and the index; waveforms stay.
  Result<void> clear() const;
  // Disk space of the indexed entry folders.
  std::uint64_t current_size_bytes() const;
  CacheStats stats() const;

  // A copy of the index as it is now.
  CacheIndex index_snapshot() const;

  // The state behind the store (defined in its sources).
  struct Impl;

 private:
  explicit ThumbnailStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The one store of the process, created on first use at `cache_dir()`. When it
// cannot be created the failure is logged ("Failed to initialize thumbnail
// store: …") and nullptr returned; a later call tries again.
const ThumbnailStore* shared_thumbnail_store();

// --- media cache keys ---------------------------------------------------------

// BLAKE3 of the path text (invalid UTF-8 replaced by U+FFFD), the size as u64
// little-endian and the modification time in nanoseconds as u128
// little-endian. The file's contents are not read.
ContentHash compute_content_hash(const fs::path& path, std::uint64_t size, unsigned __int128 mtime_ns);

struct MediaContentHash {
  std::string hash_text;
  ContentHash hash{};
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;

  friend bool operator==(const MediaContentHash&, const MediaContentHash&) = default;
};

// The hash of a media file, reusing the cached one while size and
// modification time are unchanged and it spells 32 bytes in hexadecimal.
// Nothing when the file cannot be examined.
std::optional<MediaContentHash> media_content_hash(const fs::path& path,
                                                   const std::optional<std::string>& cached_content_hash,
                                                   std::optional<std::uint64_t> cached_file_size,
                                                   std::optional<__int128> cached_file_mtime_ns);

inline constexpr std::uint32_t media_thumbnail_width = 120;
inline constexpr std::uint32_t media_thumbnail_height = 90;

// Nearest-neighbour sample of an RGBA frame into 120 × 90 RGBA (43,200
// bytes), stretched whatever the aspect ratio. A 120 × 90 frame comes back
// unchanged (whatever its length); source pixels missing from a short buffer
// stay zero.
std::vector<std::uint8_t> downscale_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height);

// Bilinear resample of an RGBA frame to exactly out_width × out_height, as
// the store produces its size kinds. Bytes beyond the end of a short source
// count as 0.
std::vector<std::uint8_t> resample_bilinear(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height);
// The same into `out`, whose storage is reused: a filmstrip's frames are
// resampled one after another into one buffer.
void resample_bilinear_into(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                            std::uint32_t out_width, std::uint32_t out_height, std::vector<std::uint8_t>& out);

}  // namespace ve::project::thumbnail_cache
