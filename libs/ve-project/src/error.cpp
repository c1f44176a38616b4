/*
 * Builds project errors and turns them into text. An error pairs a kind with a payload that holds
 * a string, a path or an I/O error. The accessors return the payload when it has their type and a
 * shared empty value otherwise, so a caller may use any of them without checking the kind first.
 * Both renderings switch on the kind to pick the accessor that fits it, one giving a sentence for
 * users, the other a form for debugging.
 */
#include "ve/project/error.hpp"

#include <cerrno>
#include <ostream>

#include "ve/base/utf8.hpp"

namespace ve::project {

namespace {

// The accessors return references, so their fallbacks need static storage: a local empty value
// would be gone by the time the caller looked at it.
const std::string kEmptyText;
const std::filesystem::path kEmptyPath;
const IoError kNoIoError;

std::string path_text(const std::filesystem::path& path) { return base::utf8::from_lossy(path.native()); }

// Quoted with the escapes a debugging dump uses, so that control characters
// in a payload stay visible.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // The loop variable is unsigned because a plain char may be negative for bytes from 0x80 up,
  // which would then pass the `c < 0x20` test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

IoError IoError::from(std::error_code code) { return {code, code.message()}; }

IoError IoError::custom(std::errc code, std::string message) {
  return {std::make_error_code(code), std::move(message)};
}

// Call this directly after the failing system call, since any call in between may overwrite errno.
IoError IoError::last() { return from({errno, std::generic_category()}); }

ProjectError ProjectError::not_found(std::filesystem::path path) { return {Kind::NotFound, std::move(path)}; }

ProjectError ProjectError::read_error(IoError error) { return {Kind::ReadError, std::move(error)}; }

const std::string& ProjectError::text() const noexcept {
  // get_if gives null for another alternative where std::get would throw, which a noexcept
  // function must not let happen. The returned reference lives only as long as this error.
  const auto* s = std::get_if<std::string>(&payload_);
  return s ? *s : kEmptyText;
}

const std::filesystem::path& ProjectError::path() const noexcept {
  const auto* p = std::get_if<std::filesystem::path>(&payload_);
  return p ? *p : kEmptyPath;
}

const IoError& ProjectError::io() const noexcept {
  const auto* e = std::get_if<IoError>(&payload_);
  return e ? *e : kNoIoError;
}

std::string_view kind_name(ProjectError::Kind kind) noexcept {
  switch (kind) {
    case ProjectError::Kind::NotFound: return "NotFound";
    case ProjectError::Kind::ReadError: return "ReadError";
    case ProjectError::Kind::SerializationError: return "SerializationError";
    case ProjectError::Kind::InvalidFormat: return "InvalidFormat";
    case ProjectError::Kind::VersionControlError: return "VersionControlError";
    case ProjectError::Kind::BranchNotFound: return "BranchNotFound";
    case ProjectError::Kind::CommitNotFound: return "CommitNotFound";
    case ProjectError::Kind::MergeConflict: return "MergeConflict";
    case ProjectError::Kind::JsonError: return "JsonError";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string ProjectError::to_string() const {
  switch (kind_) {
    case Kind::NotFound: return "Project not found: " + path_text(path());
    case Kind::ReadError: return "Failed to read project: " + io().message;
    case Kind::SerializationError: return "Serialization error: " + text();
    case Kind::InvalidFormat: return "Invalid project format: " + text();
    case Kind::VersionControlError: return "Version control error: " + text();
    case Kind::BranchNotFound: return "Branch not found: " + text();
    case Kind::CommitNotFound: return "Commit not found: " + text();
    case Kind::MergeConflict: return "Merge conflict: " + text();
    case Kind::JsonError: return "JSON error: " + text();
  }
  return {};
}

// Renders as the kind name with the payload in parentheses, such as NotFound("/a/b") or
// ReadError(Io { code: 2, message: "..." }). The doubled braces in the format string print as
// single ones.
std::string ProjectError::debug_string() const {
  std::string out(kind_name(kind_));
  switch (kind_) {
    case Kind::NotFound: out += "(" + debug_quoted(path_text(path())) + ")"; break;
    case Kind::ReadError:
      out += fmt::format("(Io {{ code: {}, message: {} }})", io().code.value(), debug_quoted(io().message));
      break;
    default: out += "(" + debug_quoted(text()) + ")"; break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const ProjectError& error) { return os << error.to_string(); }

}  // namespace ve::project
