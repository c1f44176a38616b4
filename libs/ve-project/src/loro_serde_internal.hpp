#pragma once
// Helpers shared by the writer, the reader and the update of project documents.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ve/base/utf8.hpp"
#include "ve/core/fields.hpp"
#include "ve/core/timeline.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde::detail {

template <class... Args>
std::unexpected<DocError> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(DocError{fmt::format(text, std::forward<Args>(args)...)});
}

// Propagates the error of an expression yielding a DocResult.
#define VE_LORO_TRY(expr)                                                                             \
  do {                                                                                                \
    if (auto ve_loro_r_ = (expr); !ve_loro_r_) return std::unexpected(std::move(ve_loro_r_.error())); \
  } while (0)

// The document's names of enumeration values: the JSON names, except the
// track kind, which is lower case here.
inline std::string_view doc_name(core::TrackKind kind) noexcept {
  return kind == core::TrackKind::Video ? "video" : "audio";
}
template <core::DescribedEnum E>
std::string_view doc_name(E value) noexcept {
  return core::json_name(value);
}

// A path as it is stored: its bytes as UTF-8, invalid sequences as U+FFFD.
inline std::string path_text(const std::filesystem::path& path) { return base::utf8::from_lossy(path.native()); }

// Writes `bytes` to `tmp` (a new file), forces it to the device, renames it
// over `path` and forces the folder. Each failure is "<text>: <system's
// text>" with the text of its step; the temporary is removed and `path`
// untouched.
struct FlushedWriteTexts {
  std::string_view create;
  std::string_view write;
  std::string_view fsync;
  std::string_view rename;
};
DocResult<void> write_flushed(const std::filesystem::path& path, const std::filesystem::path& tmp,
                              std::span<const std::uint8_t> bytes, const FlushedWriteTexts& texts);

// Exact equality in the document's kinds; numbers as doubles, so NaN never
// equals and 0.0 equals -0.0.
bool same_stored(const crdt::Value& stored, const crdt::Value& wanted);
bool holds_same(const crdt::Map& map, std::string_view key, const crdt::Value& wanted);

// The update's three texts for setting element i of a list of numbers.
struct NumberTexts {
  std::string_view del;
  std::string_view ins;
  std::string_view append;
};
inline constexpr NumberTexts kNumberList{"list del", "list ins", "list ins"};

// Sets element i to `value` unless it holds that number. `len` is the list's
// length, kept up to date here: long number lists are walked element by
// element, and asking the list each time costs a lookup.
DocResult<void> write_number(crdt::List& list, std::size_t i, double value, const NumberTexts& texts, std::size_t& len);

// A document file read whole, refused unread when it is over the import cap:
// "<what>: {}" with the I/O error, or naming the file when it is too large.
DocResult<base::Bytes> read_document_file(const std::filesystem::path& path, std::string_view what);

// A document file of this program's own (project.loro, committed.loro, a
// branch file) as a document: read through read_document_file, imported on
// trust in its checksummed state. "<import_what>: <path>: {}" when the import
// fails; a state that could not be used is rebuilt from the file's history
// with a warning naming the file.
DocResult<crdt::Document> load_document_file(const std::filesystem::path& path, std::string_view read_what,
                                             std::string_view import_what);

inline double widen(float v) noexcept { return static_cast<double>(v); }
inline float narrow(double v) noexcept { return static_cast<float>(v); }
inline std::int64_t as_i64(std::uint64_t v) noexcept { return static_cast<std::int64_t>(v); }

}  // namespace ve::project::loro_serde::detail
