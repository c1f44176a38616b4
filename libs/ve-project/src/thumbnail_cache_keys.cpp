// Names and content hashes of the thumbnail cache.

#include <sys/stat.h>

#include <fmt/format.h>

#include "ve/base/blake3.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/utf8.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache {

namespace {
// Gives -1 for a character that is no hexadecimal digit, which the caller tests before combining
// digits.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hash_to_hex(const ContentHash& hash) { return base::hex_encode(hash); }

// Accepts upper and lower case, unlike is_hash_text. Any other length or character gives nullopt,
// never a partial hash.
std::optional<ContentHash> hex_to_hash(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  ContentHash out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a7" becomes 10 << 4 | 7 = 167.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Only the lower-case form passes, so one hash can't name two different folders.
bool is_hash_text(std::string_view text) noexcept {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Six digits are a minimum, not a limit: 42 becomes "000042", while 1234567 keeps all seven
// digits.
std::string frame_folder_name(std::uint32_t frame_index) { return fmt::format("{:06}", frame_index); }

std::string memory_key(std::string_view hash_text, std::uint32_t frame_index, ThumbnailSize size) {
  return fmt::format("{}_{:06}_{}", hash_text, frame_index, size_info(size).name);
}

// Hashes the path, size and modification time; the file's bytes are never read. Moving or touching
// a file therefore changes its key. Both numbers are laid out least significant byte first at a
// fixed total of 24 bytes, so the result is the same on every host and the path's end is
// unambiguous.
ContentHash compute_content_hash(const fs::path& path, std::uint64_t size, unsigned __int128 mtime_ns) {
  std::uint8_t numbers[24];
  for (int i = 0; i < 8; ++i) numbers[i] = static_cast<std::uint8_t>(size >> (8 * i));
  for (int i = 0; i < 16; ++i) numbers[8 + i] = static_cast<std::uint8_t>(mtime_ns >> (8 * i));
  base::Blake3Hasher hasher;
  hasher.update(base::utf8::from_lossy(path.native()));
  hasher.update(base::ByteView(numbers, sizeof numbers));
  return hasher.finalize();
}

// Reuses the cached hash when size and modification time both still match, and computes it
// otherwise. A file that can't be queried gives nullopt.
std::optional<MediaContentHash> media_content_hash(const fs::path& path,
                                                   const std::optional<std::string>& cached_content_hash,
                                                   std::optional<std::uint64_t> cached_file_size,
                                                   std::optional<__int128> cached_file_mtime_ns) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned __int128 mtime_ns = 0;
  // Times before 1970 become 0, since the value is unsigned. 5 s and 7 ns give 5'000'000'007.
  if (st.st_mtim.tv_sec >= 0)
    mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);

  // The sign is tested before the cast, which would turn a negative time into a huge positive one.
  if (cached_content_hash && cached_file_size && cached_file_mtime_ns && *cached_file_size == size &&
      *cached_file_mtime_ns >= 0 && static_cast<unsigned __int128>(*cached_file_mtime_ns) == mtime_ns) {
    // A cached text that doesn't decode falls through to a fresh computation.
    if (auto bytes = hex_to_hash(*cached_content_hash))
      return MediaContentHash{*cached_content_hash, *bytes, size, mtime_ns};
  }
  const ContentHash hash = compute_content_hash(path, size, mtime_ns);
  return MediaContentHash{hash_to_hex(hash), hash, size, mtime_ns};
}

}  // namespace ve::project::thumbnail_cache
