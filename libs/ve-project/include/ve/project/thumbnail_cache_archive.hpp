#pragma once
// The archived forms of the cache index ("index.bin") and of waveform files.
//
// "index.bin" holds the index's map as a hash table: with n entries, capacity
// c = max(n × 8 / 7, n + 1), placed by FxHash of the key. From the first byte:
// the out-of-line texts of the occupied buckets (bucket 0 first, key before
// path), zero padding to 8, c slots of 64 bytes in reverse bucket order, the
// control bytes (c rounded up to 16, plus 15; each byte repeats the one c
// places before it), zero padding to 4, and the 16-byte root: version,
// offset from that field to the first control byte, n, c. The empty index is
// the root alone: version, offset 1, 0, 0.
//
// A waveform file: the peaks as f32 from the first byte, zero padding to 8,
// then the 24-byte root: peaks_per_second, version, offset from that field
// back to the first peak, peak count, duration.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ve/base/encoding.hpp"
#include "ve/project/error.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache {

// FxHash (multiplier 0x517cc1b727220a95) of a text as a hash table key: the
// bytes as little-endian 8-byte words, then 4-, 2- and 1-byte tail words,
// then the byte 0xFF.
std::uint64_t fx_hash_text(std::string_view text) noexcept;

// The table size for n entries (0 for none).
std::uint32_t index_capacity(std::size_t n) noexcept;
// The number of control bytes of a table of capacity c (0 for none).
std::size_t index_control_size(std::uint32_t c) noexcept;

inline constexpr std::size_t index_root_size = 16;
inline constexpr std::size_t index_slot_size = 64;
inline constexpr std::size_t waveform_root_size = 24;

// SerializationError with the encoder's text when a text or offset does not
// fit the archived form.
Result<base::Bytes> encode_cache_index(const CacheIndex& index);
// The validator's text on a damaged buffer.
std::expected<CacheIndex, std::string> decode_cache_index(base::ByteView bytes);

// Loads "index.bin" from the cache root: empty (version 1) when there is no
// file or it fails validation (with a warning); ReadError when it exists but
// cannot be read.
Result<CacheIndex> load_cache_index(const fs::path& cache_root);

Result<base::Bytes> encode_waveform(const CachedWaveform& waveform);
std::expected<CachedWaveform, std::string> decode_waveform(base::ByteView bytes);

}  // namespace ve::project::thumbnail_cache
