// The CRDT branch store.

#include "ve/project/loro_vcs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "fs_util.hpp"
#include "loro_serde_internal.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

namespace ve::project {

namespace fs = std::filesystem;
using loro_serde::detail::fail;

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_project::loro_vcs"); }

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Uses the overload that doesn't throw; a path that can't be examined counts as not there.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Whether a store folder holds anything a new store would overwrite.
bool holds_history(const fs::path& root) {
  std::error_code ec;
  if (fs::exists(root / "HEAD", ec)) return true;
  const fs::path branches = root / "branches";
  // A folder that can't be listed counts as holding history, so an error here never makes the
  // store look empty.
  if (fs::is_directory(branches, ec)) return !fs::is_empty(branches, ec) || ec;
  // Something other than a folder in place of "branches" or of the root counts too, as no store
  // could be created over it.
  return fs::exists(branches, ec) || (fs::exists(root, ec) && !fs::is_directory(root, ec));
}

// Plain write of a small file, not flushed: "HEAD" is replaced by a rename,
// which is what keeps it whole.
DocResult<void> write_plain(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(DocError{errno_text(errno)});
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write stopped by a signal before it wrote anything is repeated; a short write only moves
    // `done` forward and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The code is saved before close, which may overwrite errno. A write of zero bytes sets no
      // errno, so EIO stands in for it.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(DocError{errno_text(code)});
    }
    done += static_cast<std::size_t>(n);
  }
  // An interrupted close is not counted as a failure and is not repeated, because the descriptor
  // may already be released and its number in use elsewhere.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(DocError{errno_text(errno)});
  return {};
}

// Moves a store that does not open out of the way, keeping its files.
DocResult<void> set_aside(const fs::path& root, std::string_view why) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // For a root named "store" this gives "store.broken-" and the seconds. If that name is taken,
  // "-1", "-2" and so on are added until one is free. The new name stays in the same parent
  // folder, so a rename is enough and no files are copied.
  const std::string base = root.filename().string() + ".broken-" + std::to_string(secs);
  fs::path aside = root.parent_path() / base;
  for (int n = 1; path_exists(aside); ++n) aside = root.parent_path() / (base + "-" + std::to_string(n));
  std::error_code ec;
  fs::rename(root, aside, ec);
  if (ec) return fail("set aside unreadable store {}: {}", root.string(), ec.message());
  log()->warn("LoroVcs at {} could not be opened ({}); moved it to {} before initialising a new store", root.string(),
              why, aside.string());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- files

namespace loro_vcs {

// The suffix is appended as text, so a dot in the name survives: "a.b" becomes "a.b.loro", and
// list_branches takes off only the last extension to get "a.b" back. The name goes into the path
// unchecked; callers run check_branch_name on names that come from outside.
fs::path branch_path(const fs::path& root, std::string_view name) {
  return root / "branches" / (std::string(name) + ".loro");
}

// The temporary file is made inside the root so that the rename stays on one file system and
// replaces HEAD in one step. On either failure it is removed and the old HEAD stays. The name is
// written without a line end.
DocResult<void> write_head(const fs::path& root, std::string_view name) {
  const fs::path tmp = detail::unique_temporary(root, "HEAD.tmp-");
  if (auto w = write_plain(tmp, name); !w) {
    ::unlink(tmp.c_str());
    return fail("write HEAD tmp: {}", w.error().message);
  }
  std::error_code ec;
  fs::rename(tmp, root / "HEAD", ec);
  if (ec) {
    ::unlink(tmp.c_str());
    return fail("rename HEAD: {}", ec.message());
  }
  return {};
}

// Keeps a branch name to a single path component, since it becomes a file name under "branches".
// The length 3 is given to the string_view because the set ends in a NUL character, which a plain
// C string constructor would take as the end.
DocResult<void> check_branch_name(std::string_view name) {
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) return fail("invalid branch name '{}'", name);
  return {};
}

}  // namespace loro_vcs

// ---------------------------------------------------------------- branches

DocResult<LoroBranch> LoroBranch::load(std::string_view name, const fs::path& path) {
  auto doc = loro_serde::detail::load_document_file(path, "read branch file", "import branch snapshot");
  if (!doc) return std::unexpected(doc.error());
  return LoroBranch{std::string(name), std::move(*doc)};
}

// Writes the full snapshot each time, not just the latest changes, so one later successful save
// makes up for an earlier failed one. Missing parent folders are created first.
DocResult<void> LoroBranch::save(const fs::path& path) {
  const base::Bytes bytes = doc.export_snapshot();
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("create parent dir: {}", ec.message());
  }
  return loro_serde::detail::write_flushed(path, loro_serde::temporary_path(path), bytes,
                                           {"create tmp", "write tmp", "fsync tmp", "rename tmp → final"});
}

// Asks the other document only for what this one lacks, going by this one's version vector. The
// import changes `doc` directly, so a caller that may still refuse the result has to merge into a
// copy, as LoroVcs::prepare_merge does.
DocResult<void> LoroBranch::merge(LoroBranch& other) {
  const base::Bytes updates = other.doc.export_updates(doc.version_vector());
  if (auto r = doc.import(updates, loro_serde::import_limits()); !r)
    return fail("loro merge import: {}", r.error().message);
  return {};
}

// ---------------------------------------------------------------- the store

DocResult<LoroVcs> LoroVcs::init(const fs::path& root, const core::Project& project) {
  if (holds_history(root))
    if (auto opened = open(root); !opened) VE_LORO_TRY(set_aside(root, opened.error().message));
  {
    std::error_code ec;
    fs::create_directories(root / "branches", ec);
    if (ec) return fail("create repo dir: {}", ec.message());
  }
  auto doc = loro_serde::project_to_doc(project);
  if (!doc) return std::unexpected(doc.error());
  LoroBranch main{"main", std::move(*doc)};
  // The branch file is saved before HEAD is written, so that HEAD does not name a branch that has
  // no file yet.
  VE_LORO_TRY(main.save(loro_vcs::branch_path(root, main.name)));
  VE_LORO_TRY(loro_vcs::write_head(root, main.name));
  LoroVcs vcs(root, std::move(main));
  // Remembers which project the document holds at this version, so that the first commit can work
  // from the differences.
  vcs.applied_ = Applied{vcs.head_.doc.version_vector(), project};
  return vcs;
}

DocResult<LoroVcs> LoroVcs::replace(const fs::path& root, std::vector<LoroBranch> branches, std::string_view head) {
  // Both checks on `head` come before anything is written, so a wrong name costs no disk work and
  // leaves the old store alone.
  VE_LORO_TRY(loro_vcs::check_branch_name(head));
  if (std::none_of(branches.begin(), branches.end(), [&](const LoroBranch& b) { return b.name == head; }))
    return fail("branch '{}' not found", head);
  // Built apart and moved in whole: a crash midway leaves the old store, or
  // no store, never a store with some of the branches.
  const fs::path fresh = detail::unique_temporary(root.parent_path(), root.filename().string() + ".rebuild-");
  // Removal errors are swallowed so that the caller sees the failure that led here.
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(fresh, ec);
  };
  {
    std::error_code ec;
    fs::create_directories(fresh / "branches", ec);
    if (ec) return fail("create repo dir: {}", ec.message());
  }
  for (LoroBranch& branch : branches) {
    // Each name is checked before it is turned into a path.
    if (auto ok = loro_vcs::check_branch_name(branch.name); !ok) {
      discard();
      return std::unexpected(ok.error());
    }
    if (auto saved = branch.save(loro_vcs::branch_path(fresh, branch.name)); !saved) {
      discard();
      return std::unexpected(saved.error());
    }
  }
  if (auto written = loro_vcs::write_head(fresh, head); !written) {
    discard();
    return std::unexpected(written.error());
  }
  // Flushes the folder entries of the branch files before the new store takes the place of the old
  // one.
  if (auto synced = detail::sync_folder(fresh / "branches"); !synced) {
    discard();
    return fail("{}", synced.error().to_string());
  }
  // The old store is moved aside and not deleted. It has to go first, as a folder can't be renamed
  // onto one that holds files.
  if (path_exists(root))
    if (auto aside = set_aside(root, "replaced by a store rebuilt from the version history"); !aside) {
      discard();
      return std::unexpected(aside.error());
    }
  std::error_code ec;
  fs::rename(fresh, root, ec);
  if (ec) {
    discard();
    return fail("move rebuilt store to {}: {}", root.string(), ec.message());
  }
  // Flushes the parent folder so that the rename itself lasts. The new store is already in place
  // by now, so an error from here on doesn't mean the old one is back.
  if (auto synced = detail::sync_folder(root.parent_path()); !synced) return fail("{}", synced.error().to_string());
  // Reads the store back from disk, so the returned object reflects what was written.
  return open(root);
}

// HEAD leads to the branch: its text must be valid UTF-8, is trimmed, and must pass as a branch
// name before it is used in a path. Only that one branch is loaded. applied_ stays unset, so the
// first commit has no earlier project to compare with.
DocResult<LoroVcs> LoroVcs::open(const fs::path& root) {
  auto bytes = base::read_file(root / "HEAD");
  if (!bytes) return fail("read HEAD: {}", bytes.error().message());
  const std::string text(bytes->begin(), bytes->end());
  if (!base::utf8::is_valid(text)) return fail("read HEAD: stream did not contain valid UTF-8");
  const std::string name(detail::trim(text));
  if (name.empty()) return fail("HEAD is empty");
  VE_LORO_TRY(loro_vcs::check_branch_name(name));
  auto branch = LoroBranch::load(name, loro_vcs::branch_path(root, name));
  if (!branch) return std::unexpected(branch.error());
  return LoroVcs(root, std::move(*branch));
}

DocResult<std::vector<std::string>> LoroVcs::list_branches() const {
  std::vector<std::string> names;
  const fs::path folder = root_ / "branches";
  std::error_code ec;
  // No "branches" folder means no branches, not a fault.
  if (!fs::is_directory(folder, ec)) return names;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("read branches: {}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("read entry: {}", ec.message());
    const fs::path file = it->path().filename();
    if (file.extension() != ".loro") continue;
    std::string stem = file.stem().native();
    if (!base::utf8::is_valid(stem)) continue;
    names.push_back(std::move(stem));
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before the
  // check inside it can run; the error has to be caught here.
  if (ec) return fail("read entry: {}", ec.message());
  // Folder order is unspecified, so sorting gives callers a stable list.
  std::sort(names.begin(), names.end());
  return names;
}

// Forks the head's document in memory, then writes the branch file, then HEAD, and only then
// switches head_. A failure at any step leaves this object on its old branch.
DocResult<void> LoroVcs::create_branch(std::string_view name) {
  if (name.empty()) return fail("branch name must not be empty");
  VE_LORO_TRY(loro_vcs::check_branch_name(name));
  auto names = list_branches();
  if (!names) return std::unexpected(names.error());
  if (std::find(names->begin(), names->end(), name) != names->end()) return fail("branch '{}' already exists", name);
  LoroBranch fork{std::string(name), head_.doc.fork()};
  VE_LORO_TRY(fork.save(loro_vcs::branch_path(root_, name)));
  VE_LORO_TRY(loro_vcs::write_head(root_, name));
  head_ = std::move(fork);
  applied_.reset();
  return {};
}

DocResult<void> LoroVcs::commit(const core::Project& project) {
  const core::Project* before = nullptr;
  // The remembered project may serve as the base only if the document has not moved since: nothing
  // pending and the same version. Otherwise `before` stays null and apply_project_to_doc gets no
  // base.
  if (applied_ && !head_.doc.has_pending_changes() && head_.doc.version_vector() == applied_->version)
    before = &applied_->project;
  if (auto r = loro_serde::apply_project_to_doc(head_.doc, project, before); !r) {
    // A failed apply may have written part of the project, so the remembered one can no longer be
    // relied on as a base.
    applied_.reset();
    return r;
  }
  head_.doc.commit();
  // The version is taken after the document's commit so that it covers the new writes. Assigning
  // applied_ also replaces the project `before` points at, so `before` must not be used past this
  // point.
  applied_ = Applied{head_.doc.version_vector(), project};
  // If saving fails, the change is still in the document in memory, and the next successful save
  // writes it along with the rest.
  return head_.save(loro_vcs::branch_path(root_, head_.name));
}

DocResult<core::Project> LoroVcs::checkout(std::string_view name) {
  VE_LORO_TRY(loro_vcs::check_branch_name(name));
  const fs::path path = loro_vcs::branch_path(root_, name);
  if (!path_exists(path)) return fail("branch '{}' not found", name);
  auto branch = LoroBranch::load(name, path);
  if (!branch) return std::unexpected(branch.error());
  // The branch is read as a project before HEAD is changed, so one that loads but doesn't read as
  // a project can't become the head. Everything that can fail comes before head_ is replaced.
  auto project = loro_serde::project_from_doc(branch->doc);
  if (!project) return std::unexpected(project.error());
  VE_LORO_TRY(loro_vcs::write_head(root_, name));
  head_ = std::move(*branch);
  applied_.reset();
  return project;
}

DocResult<LoroVcs::PreparedMerge> LoroVcs::prepare_merge(std::string_view source) {
  if (source == head_.name) return fail("cannot merge a branch into itself");
  VE_LORO_TRY(loro_vcs::check_branch_name(source));
  const fs::path path = loro_vcs::branch_path(root_, source);
  if (!path_exists(path)) return fail("branch '{}' not found", source);
  // The source is taken from its saved file, so the merge sees what was last saved there.
  auto other = LoroBranch::load(source, path);
  if (!other) return std::unexpected(other.error());
  // The merge goes into a copy: the head's own document keeps its state
  // until the merge is kept, so that a refused merge leaves nothing behind
  // for the next commit to pick up.
  PreparedMerge prepared{LoroBranch{head_.name, head_.doc.fork()}, {}};
  VE_LORO_TRY(prepared.merged.merge(*other));
  // Reading the merged copy shows whether the combined changes still form a project; if not, the
  // merge is refused here and nothing has been written.
  auto project = loro_serde::project_from_doc(prepared.merged.doc);
  if (!project) return std::unexpected(project.error());
  prepared.project = std::move(*project);
  return prepared;
}

// Second half of a merge, to be run while the head is still as prepare_merge found it, because
// head_ is replaced whole by the prepared copy. The name check refuses a merge prepared before a
// switch to another branch. Saving comes first, so a failed save leaves head_ unchanged.
DocResult<void> LoroVcs::finish_merge(PreparedMerge&& prepared) {
  if (prepared.merged.name != head_.name) return fail("merge prepared for branch '{}'", prepared.merged.name);
  VE_LORO_TRY(prepared.merged.save(loro_vcs::branch_path(root_, head_.name)));
  head_ = std::move(prepared.merged);
  applied_.reset();
  return {};
}

DocResult<core::Project> LoroVcs::merge(std::string_view source) {
  auto prepared = prepare_merge(source);
  if (!prepared) return std::unexpected(prepared.error());
  // Copied out before finish_merge, which is given `prepared` as an rvalue and may move from it.
  core::Project project = prepared->project;
  VE_LORO_TRY(finish_merge(std::move(*prepared)));
  return project;
}

}  // namespace ve::project
