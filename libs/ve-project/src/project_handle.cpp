// The project handle: the version history first, the branch store as its mirror.

#include "ve/project/project_handle.hpp"

#include <algorithm>

#include "fs_util.hpp"
#include "history_replay.hpp"
#include "ve/base/log.hpp"
#include "ve/core/finite.hpp"
#include "ve/core/json.hpp"
#include "ve/project/domain.hpp"
#include "ve/project/temporaries.hpp"

namespace ve::project {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_project"); }

fs::path store_folder(const fs::path& dir) { return dir / ".quillaro" / "loro"; }

// A non-finite float is written as null by the JSON form and then cannot be
// read back, so a state holding one would be a commit nobody can check out.
Result<void> check_finite(const core::Project& project) {
  if (auto bad = core::find_non_finite(project))
    return std::unexpected(ProjectError::serialization(
        fmt::format("project holds a non-finite number at {} ({}); not committed", bad->path, bad->value)));
  return {};
}

// A store folder with something in it that the handle does not have open.
bool holds_a_store(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder, ec) && !(fs::is_directory(folder, ec) && fs::is_empty(folder, ec));
}

Result<base::Bytes> project_state(const core::Project& project) {
  auto text = project.to_json();
  if (!text) return std::unexpected(ProjectError::serialization(text.error().to_string()));
  return base::Bytes(text->begin(), text->end());
}

}  // namespace

Result<ProjectHandle> ProjectHandle::open(const fs::path& dir, version::Environment env) {
  if (!detail::exists(dir)) return std::unexpected(ProjectError::not_found(dir));
  const auto started = temporaries::before_now();
  auto manifest = ProjectManifest::load(dir);
  if (!manifest) return std::unexpected(manifest.error());
  auto vcs = VersionControl::open(dir, std::move(env));
  if (!vcs) return std::unexpected(vcs.error());
  std::optional<LoroVcs> store;
  const fs::path folder = store_folder(dir);
  if (detail::exists(folder)) {
    auto opened = LoroVcs::open(folder);
    if (opened)
      store.emplace(std::move(*opened));
    else
      log()->warn("LoroVcs at {} could not be opened ({}); falling back to legacy VCS", folder.string(),
                  opened.error().message);
  }
  // Saves and history writes that a crash cut off before their rename.
  if (const auto removed = temporaries::remove_stale_in_project(dir, started); removed.files > 0)
    log()->info("removed {} temporaries ({} bytes) that interrupted writes left in {}", removed.files, removed.bytes,
                dir.string());
  return ProjectHandle(dir, std::move(*manifest), std::move(*vcs), std::move(store));
}

Result<ProjectHandle> ProjectHandle::create(const fs::path& dir, std::string_view name, version::Environment env) {
  for (const fs::path& folder :
       {dir, dir / ".quillaro" / "objects", dir / ".quillaro" / "refs" / "heads", dir / ".quillaro" / "refs" / "tags"})
    if (auto made = detail::create_directories(folder); !made) return std::unexpected(made.error());
  ProjectManifest manifest = ProjectManifest::create(std::string(name));
  if (auto saved = manifest.save(dir); !saved) return std::unexpected(saved.error());
  auto vcs = VersionControl::init(dir, std::move(env));
  if (!vcs) return std::unexpected(vcs.error());
  return ProjectHandle(dir, std::move(manifest), std::move(*vcs), std::nullopt);
}

Result<ObjectId> ProjectHandle::commit(std::string_view message, base::ByteView state) {
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  auto id = vcs.commit(message, state);
  if (!id) return id;
  auto project = core::Project::from_json_slice(state);
  if (!project)
    log()->warn("skipping LoroVcs mirror commit (state isn't a JSON Project): {}", project.error().to_string());
  else
    mirror_commit(*project);
  return id;
}

Result<ObjectId> ProjectHandle::commit_project(std::string_view message, const core::Project& project) {
  if (auto ok = check_finite(project); !ok) return std::unexpected(ok.error());
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  // The state first: a project that cannot be written stores nothing.
  auto state = project_state(project);
  if (!state) return std::unexpected(state.error());
  auto split = domain::split_project(project);
  if (!split) return std::unexpected(split.error());
  if (auto stored = domain::store_domains(dir / ".quillaro" / "objects", *split); !stored)
    return std::unexpected(stored.error());
  auto id = vcs.commit(message, *state);
  if (!id) return id;
  mirror_commit(project);
  log()->info("Committed project with domain-split storage");
  return id;
}

bool ProjectHandle::recover_store() {
  const fs::path folder = store_folder(dir);
  auto opened = LoroVcs::open(folder);
  if (opened) {
    branch_store.emplace(std::move(*opened));
    log()->info("LoroVcs at {} opened on a later try", folder.string());
    return true;
  }
  // The project at hand is one branch's; the history holds them all.
  auto branches = detail::branches_from_history(vcs);
  if (!branches) {
    log()->warn(
        "LoroVcs at {} could not be opened ({}) nor rebuilt from the version history ({}); merges take "
        "the version history's path",
        folder.string(), opened.error().message, branches.error().to_string());
    return false;
  }
  const std::size_t count = branches->size();
  auto rebuilt = LoroVcs::replace(folder, std::move(*branches), vcs.current_branch());
  if (!rebuilt) {
    log()->warn(
        "LoroVcs at {} could not be opened ({}) nor rebuilt from the version history ({}); merges take "
        "the version history's path",
        folder.string(), opened.error().message, rebuilt.error().message);
    return false;
  }
  branch_store.emplace(std::move(*rebuilt));
  log()->warn("LoroVcs at {} could not be opened ({}); rebuilt it from the version history of {} branches",
              folder.string(), opened.error().message, count);
  return true;
}

void ProjectHandle::mirror_commit(const core::Project& project) {
  // Initialising over a store that did not open would make this branch's
  // project the store's "main", and the next merge into main would drop
  // main's own edits.
  if (!branch_store && holds_a_store(store_folder(dir)) && !recover_store()) return;
  if (!branch_store) {
    const fs::path folder = store_folder(dir);
    auto made = LoroVcs::init(folder, project);
    if (!made) {
      log()->warn("LoroVcs init failed at {}: {}", folder.string(), made.error().message);
      return;
    }
    branch_store.emplace(std::move(*made));
    log()->info("initialised LoroVcs at {}", folder.string());
    // The store starts with "main"; a commit made on another branch also
    // gets that branch, so that its later commits have a place to go.
    if (const std::string& current = vcs.current_branch(); current != branch_store->head_name())
      if (auto forked = branch_store->create_branch(current); !forked)
        log()->warn("LoroVcs mirror create_branch({}): {}", current, forked.error().message);
    return;
  }
  // The mirror belongs on the branch the commit went to. The store's head can
  // be elsewhere (its branch creation switches to the new branch, a mirror
  // checkout can have failed); writing there would put this branch's edits
  // into another branch's document, and a later CRDT merge would replay them.
  const std::string& current = vcs.current_branch();
  if (branch_store->head_name() != current) {
    auto names = branch_store->list_branches();
    const bool has = names && std::find(names->begin(), names->end(), current) != names->end();
    if (!has) {
      log()->warn("LoroVcs has no branch '{}' (head is '{}'); mirror commit skipped", current,
                  branch_store->head_name());
      return;
    }
    if (auto moved = branch_store->checkout(current); !moved) {
      log()->warn("LoroVcs mirror commit skipped: checkout of '{}' failed: {}; LoroVcs head remains '{}'", current,
                  moved.error().message, branch_store->head_name());
      return;
    }
  }
  if (auto ok = branch_store->commit(project); !ok) log()->warn("LoroVcs mirror commit failed: {}", ok.error().message);
}

Result<base::Bytes> ProjectHandle::checkout(std::string_view branch) {
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  auto state = vcs.checkout(branch);
  if (!state) return state;
  if (branch_store)
    if (auto moved = branch_store->checkout(branch); !moved)
      log()->warn("LoroVcs mirror checkout({}) skipped: {}; LoroVcs head remains '{}'", branch, moved.error().message,
                  branch_store->head_name());
  return state;
}

Result<void> ProjectHandle::create_branch(std::string_view name) {
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  if (auto made = vcs.create_branch(name); !made) return made;
  if (branch_store)
    if (auto made = branch_store->create_branch(name); !made)
      log()->warn("LoroVcs mirror create_branch({}): {}", name, made.error().message);
  return {};
}

Result<core::Project> ProjectHandle::merge_loro(std::string_view source) {
  if (!branch_store) return std::unexpected(ProjectError::version_control("LoroVcs not initialised"));
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  auto merged = branch_store->merge(source);
  if (!merged) return std::unexpected(ProjectError::version_control(merged.error().message));
  return std::move(*merged);
}

Result<ProjectHandle::PreparedMerge> ProjectHandle::prepare_merge(std::string_view source, std::string_view target) {
  if (!branch_store && holds_a_store(store_folder(dir))) recover_store();
  if (!branch_store) return legacy_merge_state(source, target);
  // The CRDT merge goes into the store's head; it stands for this merge only
  // when that head is the branch being merged into.
  if (branch_store->head_name() != target) {
    log()->warn("LoroVcs head '{}' is not the merge target '{}'; falling back to legacy merge",
                branch_store->head_name(), target);
    return legacy_merge_state(source, target);
  }
  auto names = branch_store->list_branches();
  if (!names || std::find(names->begin(), names->end(), source) == names->end()) {
    log()->warn(
        "LoroVcs missing branch '{}'; falling back to legacy merge (per-field CRDT merge unavailable for this "
        "project until both branches have been touched post-migration)",
        source);
    return legacy_merge_state(source, target);
  }
  // Held in memory: the store keeps its merge only once the history has
  // recorded it.
  auto merged = branch_store->prepare_merge(source);
  if (!merged) {
    log()->warn("merge_loro of '{}' failed ({}); falling back to legacy", source, merged.error().message);
    return legacy_merge_state(source, target);
  }
  log()->info("merge_loro: per-field CRDT merge of '{}' into '{}' OK", source, target);
  auto state = project_state(merged->project);
  if (!state) return std::unexpected(state.error());
  core::Project project = merged->project;
  return PreparedMerge{std::move(project), std::move(*state), std::move(*merged)};
}

Result<ProjectHandle::PreparedMerge> ProjectHandle::legacy_merge_state(std::string_view source,
                                                                       std::string_view target) {
  auto head = vcs.head_commit_id_for_branch(source);
  if (!head) return std::unexpected(head.error());
  auto commit = version::read_commit(vcs.objects(), *head);
  if (!commit) return std::unexpected(commit.error());
  auto state = storage::read_object(vcs.objects(), commit->state);
  if (!state) return std::unexpected(state.error());
  auto project = core::Project::from_json_slice(*state);
  if (!project) return std::unexpected(ProjectError::serialization(project.error().to_string()));
  // The source's state is taken whole. That loses nothing when the target's
  // head is already in the source's history; otherwise say what is dropped.
  if (auto target_head = vcs.head_commit_id_for_branch(target); target_head && *target_head != *head) {
    if (!vcs.reachable_commits(source).contains(*target_head))
      log()->warn(
          "legacy merge takes the state of '{}' whole: changes committed on '{}' since the branches diverged "
          "are not in the merged state",
          source, target);
  }
  return PreparedMerge{std::move(*project), std::move(*state), std::nullopt};
}

template <class Record>
Result<MergeResult> ProjectHandle::finish_merge(PreparedMerge prepared, Record&& record) {
  auto id = record(base::ByteView(prepared.state));
  if (!id) return std::unexpected(id.error());
  if (prepared.store)
    if (auto kept = branch_store->finish_merge(std::move(*prepared.store)); !kept)
      log()->warn("LoroVcs mirror merge not saved: {}", kept.error().message);
  return MergeResult{*id, std::move(prepared.project)};
}

Result<MergeResult> ProjectHandle::merge_branch(std::string_view source) {
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  const std::string target = vcs.current_branch();
  auto prepared = prepare_merge(source, target);
  if (!prepared) return std::unexpected(prepared.error());
  return finish_merge(std::move(*prepared), [&](base::ByteView state) { return vcs.merge(source, state); });
}

Result<MergeResult> ProjectHandle::merge_pull_request_smart(std::string_view pull_request_id) {
  auto held = vcs.lock();
  if (!held) return std::unexpected(held.error());
  auto pr = vcs.get_pull_request(pull_request_id);
  if (!pr) return std::unexpected(pr.error());
  if (pr->status == PullRequestStatus::Merged || pr->status == PullRequestStatus::Closed)
    return std::unexpected(ProjectError::version_control(
        fmt::format("PR '{}' cannot be merged (status: {})", pull_request_id, version::status_name(pr->status))));
  auto prepared = prepare_merge(pr->source_branch, pr->target_branch);
  if (!prepared) return std::unexpected(prepared.error());
  return finish_merge(std::move(*prepared),
                      [&](base::ByteView state) { return vcs.merge_pull_request(pull_request_id, state); });
}

}  // namespace ve::project
