// Pull requests: their file, their review states and the merge they end in.

#include "ve/project/pull_request.hpp"

#include <algorithm>

#include "fs_util.hpp"
#include "ve/project/version.hpp"
#include "version_internal.hpp"

namespace ve::project::version {

// Taken from the JSON layer, so an error message spells a status the way the JSON layer names it.
std::string_view status_name(PullRequestStatus status) noexcept { return json::json_name(status); }

std::optional<PullRequestStatus> status_from_name(std::string_view name) noexcept {
  return json::from_json_name<PullRequestStatus>(name);
}

std::expected<PullRequest, json::Error> PullRequest::from_json_str(std::string_view text) {
  return json::from_str<PullRequest>(text);
}

std::expected<std::string, json::Error> PullRequest::to_json_pretty() const { return json::to_string_pretty(*this); }

// Used for a new pull request and for each change of status below, so the whole record is
// rewritten every time. The id is checked first because it becomes part of a file name; the folder
// is created on demand, which lets the first pull request of a project work without any setup. The
// first step that fails ends the write and its error is returned.
Result<void> write_pull_request(const std::filesystem::path& root, const PullRequest& pr) {
  if (auto ok = check_pull_request_id(pr.id); !ok) return ok;
  auto folder = root / "pull_requests";
  if (auto made = detail::create_directories(folder); !made) return made;
  auto text = pr.to_json_pretty();
  if (!text) return std::unexpected(ProjectError::serialization(text.error().to_string()));
  auto target = folder / (pr.id + ".json");
  // Never a pull request's own name: those end in ".json".
  auto tmp = detail::unique_temporary(folder, pr.id + ".json.tmp-");
  return detail::write_replacing(target, tmp, base::as_bytes(*text), true);
}

// Joins the id as it stands, without a check. Callers either pass it through check_pull_request_id
// first or, as create_pull_request does, build it from a checked branch name.
std::filesystem::path VersionControl::pull_request_path(std::string_view id) const {
  return root_ / "pull_requests" / (std::string(id) + ".json");
}

// Reads one pull request from disk on every call; nothing is cached here. A malformed id, a
// missing file, an unreadable file and text that does not parse each return an error. The id check
// has to come before the path is built, since the path uses the id unchanged.
Result<PullRequest> VersionControl::get_pull_request(std::string_view id) const {
  if (auto ok = check_pull_request_id(id); !ok) return std::unexpected(ok.error());
  auto path = pull_request_path(id);
  if (!detail::exists(path))
    return std::unexpected(ProjectError::version_control(fmt::format("Pull request '{}' not found", id)));
  auto text = detail::read_utf8(path);
  if (!text) return std::unexpected(text.error());
  auto pr = PullRequest::from_json_str(*text);
  if (!pr) return std::unexpected(ProjectError::serialization(fmt::format("Failed to parse PR: {}", pr.error())));
  return std::move(*pr);
}

Result<PullRequest> VersionControl::create_pull_request(std::string_view source, std::string_view target,
                                                        std::string_view title) {
  if (auto ok = check_branch_name(source); !ok) return std::unexpected(ok.error());
  if (auto ok = check_branch_name(target); !ok) return std::unexpected(ok.error());
  if (!detail::exists(head_ref_path(source)))
    return std::unexpected(ProjectError::branch_not_found(std::string(source)));
  if (!detail::exists(head_ref_path(target)))
    return std::unexpected(ProjectError::branch_not_found(std::string(target)));
  if (source == target)
    return std::unexpected(ProjectError::version_control("Source and target branches must be different"));

  // The source must have a readable head, but a failure for the target is tolerated: target_head
  // then holds no value and the walk below simply has no stopping commit.
  auto source_head = head_commit_id_for_branch(source);
  if (!source_head) return std::unexpected(source_head.error());
  auto target_head = head_commit_id_for_branch(target);
  std::uint64_t ahead = 0;
  std::optional<ObjectId> at = *source_head;
  // Counts commits from the source head back through parent links until it meets the target head
  // or runs out of parents. With c3 -> c2 -> c1 on the source and the target at c1, it counts c3
  // and c2 and stores 2; when both branches point at the same commit it stores 0.
  while (at) {
    if (target_head && *at == *target_head) break;
    auto commit = read_commit(objects_, *at);
    if (!commit) return std::unexpected(commit.error());
    ++ahead;
    at = commit->parent;
  }

  PullRequest pr;
  pr.created_at = env_.now();
  pr.updated_at = pr.created_at;
  // A slash in a branch name would turn the file name into a path with a subfolder, so
  // "feature/audio" becomes "feature-audio". Created at second 1700000000, it gives the id
  // "pr-1700000000-feature-audio".
  std::string flat(source);
  std::replace(flat.begin(), flat.end(), '/', '-');
  // One file per pull request: a second one from the same branch in the
  // same second gets a numbered id instead of overwriting the first.
  const std::string base_id = fmt::format("pr-{}-{}", pr.created_at, flat);
  pr.id = base_id;
  // The first clash gets the suffix "-2", the next "-3", until a free file name is found. The
  // numbering also separates branches that flatten to the same text, such as "a/b" and "a-b".
  for (int n = 2; detail::exists(pull_request_path(pr.id)); ++n) pr.id = fmt::format("{}-{}", base_id, n);
  pr.source_branch = std::string(source);
  pr.target_branch = std::string(target);
  pr.title = std::string(title);
  pr.author = env_.author_name();
  pr.status = PullRequestStatus::Open;
  pr.commits_ahead = ahead;
  if (auto ok = write_pull_request(root_, pr); !ok) return std::unexpected(ok.error());
  detail::vcs_log()->info("Created pull request '{}': {} -> {}", pr.id, source, target);
  return pr;
}

// Moves a pull request from Open to Approved and accepts no other starting status, so approving
// twice is an error. The changed record is returned only once it is on disk.
Result<PullRequest> VersionControl::approve_pull_request(std::string_view id) {
  auto pr = get_pull_request(id);
  if (!pr) return pr;
  if (pr->status != PullRequestStatus::Open)
    return std::unexpected(
        ProjectError::version_control(fmt::format("PR '{}' is not open (status: {})", id, status_name(pr->status))));
  pr->status = PullRequestStatus::Approved;
  pr->reviewer = env_.author_name();
  pr->updated_at = env_.now();
  if (auto ok = write_pull_request(root_, *pr); !ok) return std::unexpected(ok.error());
  detail::vcs_log()->info("Approved pull request '{}'", id);
  return pr;
}

// Accepts every status except Merged, because a merge cannot be taken back by closing. Closing one
// that is already Closed succeeds and only refreshes the reviewer and the time.
Result<PullRequest> VersionControl::close_pull_request(std::string_view id) {
  auto pr = get_pull_request(id);
  if (!pr) return pr;
  if (pr->status == PullRequestStatus::Merged)
    return std::unexpected(ProjectError::version_control(fmt::format("PR '{}' is already merged", id)));
  pr->status = PullRequestStatus::Closed;
  pr->reviewer = env_.author_name();
  pr->updated_at = env_.now();
  if (auto ok = write_pull_request(root_, *pr); !ok) return std::unexpected(ok.error());
  detail::vcs_log()->info("Closed pull request '{}'", id);
  return pr;
}

Result<ObjectId> VersionControl::merge_pull_request(std::string_view id, base::ByteView state) {
  // Taken before the record is read and kept in a local until the function returns, so the status
  // check, the checkout, the merge and the final write all happen under the same lock.
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto pr = get_pull_request(id);
  if (!pr) return std::unexpected(pr.error());
  // Approval is not a condition: an Open pull request can be merged as well as an Approved one.
  if (pr->status == PullRequestStatus::Merged || pr->status == PullRequestStatus::Closed)
    return std::unexpected(ProjectError::version_control(
        fmt::format("PR '{}' cannot be merged (status: {})", id, status_name(pr->status))));
  // The merge names only the source branch, so the target has to be the current one first. Nothing
  // here switches back afterwards, so the target stays current even when the merge fails.
  if (current_branch_ != pr->target_branch)
    if (auto out = checkout(pr->target_branch); !out) return std::unexpected(out.error());
  auto merged = merge(pr->source_branch, state);
  if (!merged) return merged;
  // Set only after the merge has succeeded; a failed merge returns earlier and leaves the stored
  // status as it was.
  pr->status = PullRequestStatus::Merged;
  pr->reviewer = env_.author_name();
  pr->updated_at = env_.now();
  if (auto ok = write_pull_request(root_, *pr); !ok) return std::unexpected(ok.error());
  detail::vcs_log()->info("Merged pull request '{}' -> commit {}", id, detail::short_id(*merged));
  return merged;
}

// A project without the folder has an empty list, not an error. A file that cannot be read fails
// the whole call, while one that reads but does not parse is left out of the result.
Result<std::vector<PullRequestSummary>> VersionControl::list_pull_requests() const {
  std::vector<PullRequestSummary> out;
  auto folder = root_ / "pull_requests";
  if (!detail::exists(folder)) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ProjectError::read_error(ec));
    const auto& path = it->path();
    // ".json" after a name that does not start with that dot.
    if (path.filename().extension() != ".json") continue;
    auto text = detail::read_utf8(path);
    if (!text) return std::unexpected(text.error());
    auto pr = PullRequest::from_json_str(*text);
    if (!pr) continue;
    out.push_back({pr->id, pr->source_branch, pr->target_branch, pr->title, pr->author, pr->remote_peer,
                   pr->commits_ahead, utc_from_seconds(pr->created_at), pr->is_remote, pr->status});
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before its
  // own check can run. Without this test a listing cut short would pass for a complete one.
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  // Newest first. Records created in the same second keep the order in which the folder listed
  // them.
  std::stable_sort(out.begin(), out.end(), [](const PullRequestSummary& a, const PullRequestSummary& b) {
    return a.created_at > b.created_at;
  });
  return out;
}

// Open here means not yet finished: Approved pull requests stay in, and the newest-first order is
// kept.
Result<std::vector<PullRequestSummary>> VersionControl::list_open_pull_requests() const {
  auto all = list_pull_requests();
  if (!all) return all;
  std::erase_if(*all, [](const PullRequestSummary& s) {
    return s.status == PullRequestStatus::Merged || s.status == PullRequestStatus::Closed;
  });
  return all;
}

}  // namespace ve::project::version
