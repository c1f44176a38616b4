/*
 * Keeps transcripts as JSON files named after a fingerprint of the media file they belong to.
 * fingerprint() hashes the file's size, modification time and the two ends of its content into 64
 * hex characters, and transcript_path() turns that text into a path. load() and save() both go
 * through transcript_path(), so a malformed fingerprint reaches no file. Loading reports failure
 * as an empty optional, while saving returns an error code and puts the finished file in place
 * with a rename.
 */
#include "ve/project/transcript_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include "ve/base/atomic_file.hpp"
#include "ve/base/blake3.hpp"
#include "ve/json/json.hpp"
#include "ve/platform/folders.hpp"

namespace ve::project::transcript_cache {

namespace fs = std::filesystem;

constexpr auto json_describe(json::Tag<TranscriptWord>) {
  using json::field;
  // The quoted strings are the keys in the JSON text, so changing one also changes how files
  // already in the cache are read.
  return json::record<TranscriptWord>("TranscriptWord",                                //
                                      field("text", &TranscriptWord::text),            //
                                      field("start", &TranscriptWord::start),          //
                                      field("end", &TranscriptWord::end),              //
                                      field("speaker", &TranscriptWord::speaker),      //
                                      field("is_filler", &TranscriptWord::is_filler),  //
                                      field("confidence", &TranscriptWord::confidence));
}

constexpr auto json_describe(json::Tag<DetailedTranscript>) {
  using json::field;
  return json::record<DetailedTranscript>("DetailedTranscript",                        //
                                          field("words", &DetailedTranscript::words),  //
                                          field("text", &DetailedTranscript::text));
}

namespace {

// Call this straight after the failing system call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Reads until `buf` is full or the file ends.
std::expected<std::size_t, std::error_code> read_up_to(int fd, std::uint8_t* buf, std::size_t size) {
  std::size_t done = 0;
  // read() may deliver fewer bytes than asked for, so one call is not enough to fill the buffer.
  while (done < size) {
    const ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Owns one descriptor and closes it on every way out of the scope. Copying is deleted, since two
// owners would close the same number twice. A negative value may be wrapped, so the result of
// open() can be checked afterwards.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Only lower-case hex passes. The text becomes a file name, and this rule also keeps slashes and
// dots out of it.
bool is_fingerprint(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// JSON has no way to write NaN or infinity, so save() turns such transcripts away.
bool all_finite(const DetailedTranscript& t) noexcept {
  for (const auto& w : t.words)
    if (!std::isfinite(w.start) || !std::isfinite(w.end) || !std::isfinite(w.confidence)) return false;
  return true;
}

// Two saves of one fingerprint share the temporary name; one lock keeps every
// save's write and rename together.
std::mutex& save_lock() {
  // Allocated and not freed, so the mutex still exists if something saves while static objects are
  // being destroyed.
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

std::expected<std::string, std::error_code> fingerprint(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds since 1970, so 1 s and 5 ns become 1000000005. Times before 1970 count as 0.
  unsigned __int128 mtime_ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);

  base::Blake3Hasher hasher;
  std::uint8_t numbers[24];
  // Shifting fixes the byte order as least significant first on any machine: a size of 258 is
  // stored as 2, 1, 0, 0 and so on. The time follows in the next 16 bytes.
  for (int i = 0; i < 8; ++i) numbers[i] = static_cast<std::uint8_t>(size >> (8 * i));
  for (int i = 0; i < 16; ++i) numbers[8 + i] = static_cast<std::uint8_t>(mtime_ns >> (8 * i));
  hasher.update(base::ByteView(numbers, sizeof numbers));

  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> buf(fingerprint_window);
  auto head = read_up_to(fd.get(), buf.data(), buf.size());
  if (!head) return std::unexpected(head.error());
  hasher.update(base::ByteView(buf.data(), *head));
  // A file no longer than the window has been hashed whole by now. For a longer one the last
  // window is added, overlapping the first when the size is under two windows. Bytes between the
  // two count only through the size and modification time.
  if (size > fingerprint_window) {
    if (::lseek(fd.get(), -static_cast<off_t>(fingerprint_window), SEEK_END) < 0) return std::unexpected(last_error());
    auto tail = read_up_to(fd.get(), buf.data(), buf.size());
    if (!tail) return std::unexpected(tail.error());
    hasher.update(base::ByteView(buf.data(), *tail));
  }
  return base::digest_hex(hasher.finalize());
}

// Falls back to the temporary folder, and to an empty path when there is neither.
// transcript_path() turns the empty path into no result.
fs::path transcripts_dir() {
  if (auto base = platform::cache_dir()) return *base / "quillaro" / "transcripts";
  if (auto tmp = platform::temp_dir()) return *tmp / "quillaro" / "transcripts";
  return {};
}

std::optional<fs::path> transcript_path(std::string_view fp) {
  if (!is_fingerprint(fp)) return std::nullopt;
  fs::path dir = transcripts_dir();
  if (dir.empty()) return std::nullopt;
  return dir / (std::string(fp) + ".json");
}

std::string to_json(const DetailedTranscript& transcript) {
  auto text = json::to_string(transcript);
  return text ? std::move(*text) : std::string();
}

std::optional<DetailedTranscript> from_json(std::string_view text) {
  auto t = json::from_str<DetailedTranscript>(text);
  if (!t) return std::nullopt;
  return std::move(*t);
}

// A bad fingerprint, a missing file and text that does not parse all give nullopt, so the caller
// sees each as a cache miss.
std::optional<DetailedTranscript> load(std::string_view fp) {
  auto path = transcript_path(fp);
  if (!path) return std::nullopt;
  auto bytes = base::read_file(*path);
  if (!bytes) return std::nullopt;
  return from_json(base::as_text(*bytes));
}

std::expected<void, std::error_code> save(std::string_view fp, const DetailedTranscript& transcript) {
  auto path = transcript_path(fp);
  if (!path || !all_finite(transcript)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec);
  const std::string text = to_json(transcript);
  fs::path tmp = *path;
  // The temporary sits beside its target, because rename() can only replace a file within one file
  // system.
  tmp += ".tmp";

  std::lock_guard guard(save_lock());
  // O_TRUNC clears whatever an earlier failed save left under this name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it gets an error of its own. The code is taken before
      // close(), which may change errno.
      const std::error_code error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so this is checked before the rename
  // replaces the older transcript.
  if (::close(fd) != 0) return std::unexpected(last_error());
  if (::rename(tmp.c_str(), path->c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace ve::project::transcript_cache
