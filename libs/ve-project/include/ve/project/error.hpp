#pragma once
// The one error type of the project folder, its history, the manifest, the
// settings files and the caches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "ve/json/error.hpp"

namespace ve::project {

// A file-system failure: the system's error code and the error's own text.
struct IoError {
  std::error_code code;
  std::string message;

  static IoError from(std::error_code code);
  // A failure that has no errno of its own (invalid UTF-8 content and the like).
  static IoError custom(std::errc code, std::string message);
  // The current errno.
  static IoError last();

  friend bool operator==(const IoError&, const IoError&) = default;
};

class ProjectError {
 public:
  enum class Kind : std::uint8_t {
    NotFound,
    ReadError,
    SerializationError,
    InvalidFormat,
    VersionControlError,
    BranchNotFound,
    CommitNotFound,
    MergeConflict,
    JsonError,
  };

  static ProjectError not_found(std::filesystem::path path);
  static ProjectError read_error(IoError error);
  static ProjectError read_error(std::error_code code) { return read_error(IoError::from(code)); }
  static ProjectError serialization(std::string text) { return {Kind::SerializationError, std::move(text)}; }
  static ProjectError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text)}; }
  static ProjectError version_control(std::string text) { return {Kind::VersionControlError, std::move(text)}; }
  static ProjectError branch_not_found(std::string text) { return {Kind::BranchNotFound, std::move(text)}; }
  static ProjectError commit_not_found(std::string text) { return {Kind::CommitNotFound, std::move(text)}; }
  static ProjectError merge_conflict(std::string text) { return {Kind::MergeConflict, std::move(text)}; }
  static ProjectError json(std::string text) { return {Kind::JsonError, std::move(text)}; }
  // A JSON failure passed on unchanged: its message with " at line L column C"
  // when it has a place.
  static ProjectError json(const ve::json::Error& error) { return json(error.to_string()); }

  Kind kind() const noexcept { return kind_; }
  // The payload of the text kinds; empty for NotFound and ReadError.
  const std::string& text() const noexcept;
  // The payload of NotFound; empty otherwise.
  const std::filesystem::path& path() const noexcept;
  // The payload of ReadError; a default value otherwise.
  const IoError& io() const noexcept;

  // The display form: "Project not found: {}", "Failed to read project: {}" ...
  std::string to_string() const;
  // The kind's name and the payload in parentheses: NotFound("/a/b").
  std::string debug_string() const;

  friend bool operator==(const ProjectError&, const ProjectError&) = default;

 private:
  using Payload = std::variant<std::string, std::filesystem::path, IoError>;
  ProjectError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

std::string_view kind_name(ProjectError::Kind kind) noexcept;

template <typename T>
using Result = std::expected<T, ProjectError>;

// GoogleTest and stream output show the display form.
std::ostream& operator<<(std::ostream& os, const ProjectError& error);

}  // namespace ve::project

template <>
struct fmt::formatter<ve::project::ProjectError> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const ve::project::ProjectError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
