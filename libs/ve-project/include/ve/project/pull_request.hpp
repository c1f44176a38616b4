#pragma once
// Pull requests of the version history: one pretty JSON file each in
// ".quillaro/pull_requests", named "<id>.json".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ve/base/time.hpp"
#include "ve/json/describe.hpp"

namespace ve::project::version {

enum class PullRequestStatus : std::uint8_t { Open, Approved, Merged, Closed };

constexpr auto json_describe(json::Tag<PullRequestStatus>) {
  return json::enumeration<PullRequestStatus>(
      "PullRequestStatus", {{"Open", "Open"}, {"Approved", "Approved"}, {"Merged", "Merged"}, {"Closed", "Closed"}});
}

// "Open", "Approved", "Merged", "Closed": the JSON names and the display form.
std::string_view status_name(PullRequestStatus status) noexcept;
std::optional<PullRequestStatus> status_from_name(std::string_view name) noexcept;

struct PullRequest {
  std::string id;  // "pr-<created_at>-<source with '/' as '-'>"
  std::string source_branch;
  std::string target_branch;
  std::string title;
  std::string author;
  PullRequestStatus status = PullRequestStatus::Open;
  std::int64_t created_at = 0;  // Unix seconds, UTC
  std::int64_t updated_at = 0;
  std::uint64_t commits_ahead = 0;
  std::optional<std::string> reviewer;
  bool is_remote = false;
  std::optional<std::string> remote_peer;

  // Reads the object form (keys in any order, unknown keys skipped,
  // `reviewer` and `remote_peer` optional) or the array form of all twelve values.
  static std::expected<PullRequest, json::Error> from_json_str(std::string_view text);
  // The file's text: fourteen lines, two-space indentation, no final line end.
  std::expected<std::string, json::Error> to_json_pretty() const;

  static constexpr auto json_describe() {
    return json::record<PullRequest>(
        "PullRequest", json::field("id", &PullRequest::id), json::field("source_branch", &PullRequest::source_branch),
        json::field("target_branch", &PullRequest::target_branch), json::field("title", &PullRequest::title),
        json::field("author", &PullRequest::author), json::field("status", &PullRequest::status),
        json::field("created_at", &PullRequest::created_at), json::field("updated_at", &PullRequest::updated_at),
        json::field("commits_ahead", &PullRequest::commits_ahead), json::field("reviewer", &PullRequest::reviewer),
        json::field("is_remote", &PullRequest::is_remote), json::field("remote_peer", &PullRequest::remote_peer));
  }

  friend bool operator==(const PullRequest&, const PullRequest&) = default;
};

struct PullRequestSummary {
  std::string id;
  std::string source_branch;
  std::string target_branch;
  std::string title;
  std::string author;
  std::optional<std::string> remote_peer;
  std::uint64_t commits_ahead = 0;
  base::UtcTime created_at{};
  bool is_remote = false;
  PullRequestStatus status = PullRequestStatus::Open;

  friend bool operator==(const PullRequestSummary&, const PullRequestSummary&) = default;
};

}  // namespace ve::project::version

namespace ve::project {
using version::PullRequest;
using version::PullRequestStatus;
using version::PullRequestSummary;
}  // namespace ve::project
