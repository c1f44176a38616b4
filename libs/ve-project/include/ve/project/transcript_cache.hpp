#pragma once
// The per-user cache of word-level transcripts: one compact JSON file per
// media file, named by a fingerprint of the file's size, modification time
// and first and last mebibyte (never its path, so a moved file keeps its
// transcript).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ve::project::transcript_cache {

struct TranscriptWord {
  std::string text;
  double start = 0.0;
  double end = 0.0;
  std::optional<std::uint32_t> speaker;
  bool is_filler = false;
  float confidence = 0.0f;

  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

struct DetailedTranscript {
  std::vector<TranscriptWord> words;
  std::string text;

  friend bool operator==(const DetailedTranscript&, const DetailedTranscript&) = default;
};

// Bytes read from each end of a file.
inline constexpr std::uint64_t fingerprint_window = 1'048'576;

// BLAKE3 of the size (u64 LE), the modification time in nanoseconds (u128
// LE, 0 before 1970) and the file's first and, when it is longer than the
// window, last 1 MiB; 64 lower-case hexadecimal characters.
std::expected<std::string, std::error_code> fingerprint(const std::filesystem::path& path);

// "quillaro"/"transcripts" in the user's cache folder, or in the private
// temporary folder when there is no home folder. Not created here.
std::filesystem::path transcripts_dir();

// "{fingerprint}.json" in the cache folder; nothing unless the fingerprint is
// 64 lower-case hexadecimal characters.
std::optional<std::filesystem::path> transcript_path(std::string_view fingerprint);

// The cached transcript, or nothing on any failure.
std::optional<DetailedTranscript> load(std::string_view fingerprint);

// Writes "{fingerprint}.json.tmp" and renames it over "{fingerprint}.json".
// Refuses (invalid_argument) a malformed fingerprint and a transcript with a
// time or confidence that is not finite, which could not be read back.
std::expected<void, std::error_code> save(std::string_view fingerprint, const DetailedTranscript& transcript);

// The compact JSON text of a transcript, and its reader (both forms of the
// records, unknown keys skipped, nothing after the document).
std::string to_json(const DetailedTranscript& transcript);
std::optional<DetailedTranscript> from_json(std::string_view text);

}  // namespace ve::project::transcript_cache
