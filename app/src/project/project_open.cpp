// What opening a project reads before the editor is touched: a snapshot file
// with its baseline and timeline view, the folder a chosen path means, and
// what a damaged folder still holds.
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <future>
#include <utility>

#include "project/project_open.hpp"
#include "app_log.hpp"

#include "editor_state.hpp"
#include "file_writer.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/core/diff.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/storage.hpp"
#include "ve/project/version.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// "20261215T145000Z": the time a damaged file was set aside, safe in a file name.
std::string utc_stamp() {
  // The stamp counts whole seconds, so two calls within one second give the same text;
  // `move_aside_damaged` tells such names apart by a number.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace

// Judges by the name alone and never looks at the disk: "/a/film.quillaro" and "/a/project.loro"
// both give "/a". A name that is only ".quillaro" has its dot at position 0, is not taken for a
// manifest and comes back as it is.
fs::path project_folder_of(const fs::path& chosen) {
  const fs::path name = chosen.filename();
  const std::string text = name.string();
  const auto dot = text.rfind('.');
  const bool manifest = dot != std::string::npos && dot != 0 && text.substr(dot + 1) == "quillaro";
  const bool snapshot = text == "project.loro";
  // A bare "project.loro" has an empty parent; the path itself is returned then, not an empty one.
  if ((manifest || snapshot) && chosen.has_parent_path() && !chosen.parent_path().empty()) return chosen.parent_path();
  return chosen;
}

std::expected<fs::path, std::string> move_aside_damaged(const fs::path& file) {
  const std::string base = file.filename().string() + ".corrupt-" + utc_stamp();
  fs::path target = file.parent_path() / base;
  // `symlink_status` does not follow links, so even a dangling link counts as a taken name; a
  // rename would replace it. With the plain name taken, the next tried end in "-2", then "-3".
  for (int n = 2; fs::exists(fs::symlink_status(target)); ++n)
    target = file.parent_path() / fmt::format("{}-{}", base, n);
  std::error_code ec;
  fs::rename(file, target, ec);
  if (ec) return std::unexpected(ec.message());
  return target;
}

namespace {
// A path where nothing exists holds no project, so a new one may take it.
bool holds_a_project(const fs::path& folder) {
  std::error_code ec;
  // The bare name needs its own check: for ".quillaro" `extension()` is empty, so the loop below
  // would pass over it.
  if (fs::exists(fs::symlink_status(folder / ".quillaro", ec)) ||
      fs::exists(fs::symlink_status(folder / "project.loro", ec)))
    return true;
  // Something other than a folder, such as a plain file, also counts as taken, since no project
  // folder can be made there.
  if (!fs::is_directory(folder, ec)) return fs::exists(fs::symlink_status(folder, ec));
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".quillaro") return true;
  }
  return false;
}
}  // namespace

fs::path unused_project_folder(const fs::path& folder) {
  if (!holds_a_project(folder)) return folder;
  const fs::path parent = folder.parent_path();
  const std::string name = folder.filename().string();
  // With "Film" and "Film-2" both taken, the result is "Film-3". Nothing is created here, so the
  // name is not reserved.
  for (int n = 2;; ++n) {
    fs::path candidate = parent / fmt::format("{}-{}", name, n);
    if (!holds_a_project(candidate)) return candidate;
  }
}

std::expected<LoadedSnapshot, std::string> load_project_snapshot(const fs::path& loro_path) {
  const fs::path folder = loro_path.parent_path();
  const fs::path committed = folder / "committed.loro";
  std::error_code ec;
  // The baseline is decoded on a thread of its own while this one decodes the
  // project: a committed project's open takes one decode's time, not two.
  // (Where no thread can be started, it is decoded here, when it is taken.)
  std::optional<std::future<project::loro_serde::DocResult<core::Project>>> baseline;
  // A dangling link passes this check too, so it ends in the warning below and not as a project
  // without a baseline.
  if (fs::exists(fs::symlink_status(committed, ec)))
    baseline = std::async(std::launch::async | std::launch::deferred,
                          [committed] { return project::loro_serde::load_from_loro_file(committed); });

  auto loaded = project::loro_serde::load_from_loro_file(loro_path);
  if (!loaded) {
    // Leaving here destroys the future, which first waits for a decode running on its own thread;
    // a deferred one is never run.
    return std::unexpected(
        fmt::format("Failed to load project from {}: {}", loro_path.string(), loaded.error().to_string()));
  }
  log()->info("loaded project from {}", loro_path.string());
  LoadedSnapshot out;
  out.folder = folder;
  out.project = std::move(*loaded);
  // Set before the fallbacks below copy the project, so that a baseline made from it carries the
  // same path.
  out.project.path = out.folder;

  if (baseline) {
    if (auto decoded = baseline->get()) {
      log()->info("loaded committed baseline from {}", committed.string());
      out.baseline = std::move(*decoded);
    } else {
      // A damaged baseline does not fail the open. The copy equals the project, so comparing the
      // two shows no changes until the next edit.
      log()->warn("committed.loro at {} could not be loaded ({}); using current as baseline", committed.string(),
                  decoded.error().to_string());
      out.baseline = out.project;
    }
  } else {
    out.baseline = out.project;
  }

  if (auto view = read_saved_editor_state(out.folder)) {
    log()->info("Restored editor state: zoom={}, scroll={}", view->zoom, view->scroll_offset);
    out.view = *view;
  }
  return out;
}

IntactState intact_project_state(const fs::path& folder, const project::VersionControl& vcs) {
  IntactState out;
  std::vector<std::string> failures;
  const fs::path committed = folder / "committed.loro";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(committed, ec))) {
    // Set before decoding, so it stays true when the file is damaged: the caller can tell a lost
    // commit from none at all.
    out.any_commit = true;
    if (auto decoded = project::loro_serde::load_from_loro_file(committed)) {
      out.project = std::move(*decoded);
      out.source = "its last committed state (committed.loro)";
      return out;
    } else {
      failures.push_back("committed.loro: " + decoded.error().to_string());
    }
  }
  const std::string& branch = vcs.current_branch();
  // Tells a branch without commits from one whose head cannot be read; only the second is reported
  // as a failure.
  const bool has_ref = fs::exists(fs::symlink_status(vcs.refs() / "heads" / branch, ec));
  out.any_commit = out.any_commit || has_ref;
  auto head = vcs.head_commit_id_for_branch(branch);
  if (!head && has_ref) failures.push_back(fmt::format("branch \"{}\": {}", branch, head.error().to_string()));
  if (head) {
    const std::string hex = project::storage::hash_to_hex(*head).substr(0, 8);
    auto commit = project::version::read_commit(vcs.objects(), *head);
    auto state = vcs.state_at_commit(*head);
    // Both must read: `state` holds the project, `commit` the message that names it to the user.
    if (commit && state) {
      if (auto parsed = core::Project::from_json_slice(*state)) {
        out.project = std::move(*parsed);
        out.source = fmt::format("the head commit of \"{}\", \"{}\" ({})", branch, commit->message, hex);
        return out;
      } else {
        failures.push_back(fmt::format("commit {}: {}", hex, parsed.error().to_string()));
      }
    } else {
      // Asks only the one that failed for its error: if `commit` was read, it must be `state`.
      failures.push_back(fmt::format("commit {}: {}", hex, (commit ? state.error() : commit.error()).to_string()));
    }
  }
  // Reached only when nothing could be read. Two failures are joined as "committed.loro: …; commit
  // 1a2b3c4d: …"; with nothing committed, `source` stays empty.
  for (const auto& f : failures) out.source += (out.source.empty() ? "" : "; ") + f;
  return out;
}

}  // namespace ve::app
