/*
 * Changes, replaces and saves the open project while a saver thread may still be copying it, which
 * is why release_live comes before a change to project_. After an edit's change has run,
 * follow_edit tells the peers, the preview and the saver, as its options ask. Saves asked for
 * during an edit wait in deferred_saves_ until the outermost one ends. Ended saves come back
 * through collect_save_outcomes, which updates save_failure and keeps the project's outcomes for
 * the frame.
 */
#include "project/project_session.hpp"
#include "app_log.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ve/base/log.hpp"
#include "ve/core/diff.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// The shortest auto-save interval, whatever the settings say.
constexpr std::uint32_t kMinAutosaveSeconds = 5;

}  // namespace

std::string EditGroup::label() const {
  if (steps == 1) return fmt::format("{}: {}", owner, first_step);
  return fmt::format("{}: {} edits", owner, steps);
}

std::optional<std::string> ProjectSession::active_sequence_text() const {
  const core::Sequence* sequence = project_.active_sequence();
  if (sequence == nullptr) return std::nullopt;
  std::string text;
  sequence->serialize(text);
  return text;
}

// Compares the sequence's text from before the change with its text now, so an edit that touched
// only other data leaves the group and the history alone. With states A, B and C, the first edit
// stores the hashes of A (entry) and B (left); the second starts from B, finds A still the newest
// entry and only moves left_hash to C, so one undo leads from C back to A.
void ProjectSession::record_in_group(EditGroup& group, std::string_view step, const std::string& before) {
  const core::Sequence* sequence = project_.active_sequence();
  const std::optional<std::string> after = active_sequence_text();
  if (sequence == nullptr || !after || *after == before) return;
  const std::uint64_t before_hash = core::UndoSystem::hash_string(before);
  const std::uint64_t after_hash = core::UndoSystem::hash_string(*after);
  auto& stack = undo_system.undo_stack;
  const auto newest_is = [&](std::uint64_t hash) {
    return !stack.empty() && stack.back().sequence_id == sequence->id &&
           core::UndoSystem::hash_string(stack.back().state) == hash;
  };
  // Each test rules out one interruption: a closed group, an undo that can still be redone, a
  // sequence changed since the group's last edit, and a newer entry on top of the group's own.
  if (group.steps > 0 && undo_system.redo_stack.empty() && before_hash == group.left_hash &&
      newest_is(group.entry_hash)) {
    ++group.steps;
    stack.back().description = group.label();
    group.left_hash = after_hash;
    return;
  }
  // Both are set before label() reads them below; with steps at 1 it names the step instead of a
  // count.
  group.first_step = std::string(step);
  group.steps = 1;
  // The change is known to have happened, so it is recorded after an undo
  // too; a state the history already holds as its newest entry (a snapshot
  // taken for an edit that changed nothing) becomes the group's entry.
  if (!undo_system.record_before_change(before, group.label(), sequence->id)) {
    if (!newest_is(before_hash)) {
      // No entry holds the state from before this edit, so a later one must not join.
      group.close();
      return;
    }
    stack.back().description = group.label();
  }
  group.entry_hash = before_hash;
  group.left_hash = after_hash;
}

// Runs once the edit's own depth count is gone: an outermost edit's save is queued directly, a
// nested one's is deferred.
void ProjectSession::follow_edit(const EditOptions& options) {
  if (options.mark_dirty) mark_changed_for_peers();
  if (options.rebuild_preview) ask_preview_rebuild();
  switch (options.save) {
    case EditOptions::Save::None: break;
    case EditOptions::Save::Now: autosave_project(); break;
    case EditOptions::Save::Pending: pending_save_project = true; break;
  }
}

void ProjectSession::replace(core::Project next, Replacement why) {
  saver_.release_live();
  if (why == Replacement::Switch) {
    log()->info("Clearing editor state for project switch");
    // The saves of the project that goes end, and are recorded, before its
    // failed-save notice is let go of with it.
    wait_for_saves();
    // The frame reports the saves that ended since its start, and the notice
    // is drawn after that: these are yet to be seen.
    std::optional<SaveFailure> unseen;
    // The last failure wins. The outcomes are only read here and still go to the next
    // take_save_outcomes.
    for (const auto& ended : ended_saves_)
      if (!ended.result) unseen = SaveFailure{ended.file, ended.result.error()};
    // Left in the list, these requests would be carried out on the project that comes in.
    deferred_saves_.clear();
    set_committed_baseline(std::nullopt);
    undo_system.clear();
    pending_save_project = false;
    pending_load_project = false;
    // A failed save belonged to the project that is let go of now.
    save_failure.reset();
    // Both hooks run while project_ is still the old project.
    if (unseen && save_failed_at_switch) save_failed_at_switch(*unseen);
    if (clear_for_switch) clear_for_switch();
  }
  reclaimer_.drop(std::exchange(project_, std::move(next)));
  ++revision_;
}

void ProjectSession::set_committed_baseline(std::optional<core::Project> baseline) {
  if (committed_baseline_) reclaimer_.drop(std::move(*committed_baseline_));
  committed_baseline_ = std::move(baseline);
  ++revision_;
}

// The change answers true only for Restored, so after another outcome neither the revision, the
// peers nor the preview move. The outcome leaves through the captured variable, as edit returns
// just a bool. A snapshot would add an entry to the very history being stepped through.
core::UndoOutcome ProjectSession::undo() {
  core::UndoOutcome outcome = core::UndoOutcome::Nothing;
  const bool restored =
      edit("", [&](core::Project& p) { return (outcome = undo_system.undo(p)) == core::UndoOutcome::Restored; },
           {.snapshot = false, .save = EditOptions::Save::None});
  if (restored) log()->info("Undo performed");
  return outcome;
}

core::UndoOutcome ProjectSession::redo() {
  core::UndoOutcome outcome = core::UndoOutcome::Nothing;
  const bool restored =
      edit("", [&](core::Project& p) { return (outcome = undo_system.redo(p)) == core::UndoOutcome::Restored; },
           {.snapshot = false, .save = EditOptions::Save::None});
  if (restored) log()->info("Redo performed");
  return outcome;
}

std::expected<void, std::string> ProjectSession::save_project_to(const fs::path& file) {
  // A queued auto-save holds an older state: it must not land after this one.
  wait_for_saves();
  if (auto saved = project::loro_serde::save_to_loro_file(project_, file); !saved) {
    const std::string reason = saved.error().to_string();
    note_project_save(file, std::unexpected(reason));
    return std::unexpected("Failed to save project: " + reason);
  }
  note_project_save(file, {});
  return {};
}

void ProjectSession::note_project_save(const fs::path& file, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    if (save_failure) log()->info("Saved {} after a failed save", file.string());
    save_failure.reset();
    return;
  }
  save_failure = SaveFailure{file, outcome.error()};
}

// True means accepted, not written. Inside an edit each kind is kept once, so three auto-saves
// asked for there end as one.
bool ProjectSession::queue_project_save(ProjectSaver::Kind kind) {
  if (!project_.path) return false;
  if (edit_depth_ > 0) {
    // The edit around this one still changes the project, which the saver
    // would be reading.
    if (std::find(deferred_saves_.begin(), deferred_saves_.end(), kind) == deferred_saves_.end())
      deferred_saves_.push_back(kind);
    return true;
  }
  saver_.queue(project_, *project_.path / "project.loro", kind);
  return true;
}

void ProjectSession::queue_deferred_saves() {
  // The list is emptied before the loop, because queue_project_save may append to it.
  for (const ProjectSaver::Kind kind : std::exchange(deferred_saves_, {})) (void)queue_project_save(kind);
}

// Outcomes are handled in the order the saver returns them, so a failure followed by a success
// leaves no save_failure.
void ProjectSession::collect_save_outcomes() {
  for (auto& outcome : saver_.take_outcomes()) {
    if (outcome.kind == ProjectSaver::Kind::Baseline) {
      // The baseline's file, not the project's: no save of the project failed.
      if (!outcome.result)
        log()->warn("failed to persist committed baseline at {}: {}", outcome.file.string(), outcome.result.error());
      continue;
    }
    if (outcome.result) {
      note_project_save(outcome.file, {});
      if (outcome.kind == ProjectSaver::Kind::Autosave)
        log()->debug("Autosave OK -> {}", json::debug_string(outcome.file.string()));
    } else {
      note_project_save(outcome.file, std::unexpected(outcome.result.error()));
      if (outcome.kind == ProjectSaver::Kind::Autosave)
        log()->warn("Autosave failed: Failed to save project: {}", outcome.result.error());
    }
    ended_saves_.push_back(std::move(outcome));
  }
}

std::vector<ProjectSaver::Outcome> ProjectSession::take_save_outcomes() {
  collect_save_outcomes();
  return std::exchange(ended_saves_, {});
}

void ProjectSession::wait_for_saves() {
  saver_.wait_idle();
  collect_save_outcomes();
}

void ProjectSession::autosave_project() {
  if (!settings || !settings->auto_save) return;
  (void)queue_project_save(ProjectSaver::Kind::Autosave);
}

void ProjectSession::periodic_autosave(const std::function<Clock::time_point()>& clock) {
  if (!settings || !settings->auto_save || !project_.path) return;
  const auto now = clock();
  // A setting of 2 gives 5 seconds; 60 stays 60.
  const auto interval = std::chrono::seconds(std::max(settings->auto_save_interval, kMinAutosaveSeconds));
  // Without an earlier auto-save the first call saves at once.
  if (last_autosave && now - *last_autosave < interval) return;
  autosave_project();
  // The interval counts from the request, so a slow or failed save does not bring the next one
  // forward.
  last_autosave = now;
}

// Compares the two projects on each call; an unknown baseline counts as changed.
bool ProjectSession::has_uncommitted_changes() const {
  if (!committed_baseline_) return true;
  return !core::diff::diff(*committed_baseline_, project_).empty();
}

// Writes on the calling thread. A failure is only logged: save_failure speaks for the project's
// own file.
void ProjectSession::save_committed_baseline() {
  if (!committed_baseline_ || !project_.path) return;
  const fs::path file = *project_.path / "committed.loro";
  if (auto saved = project::loro_serde::save_to_loro_file(*committed_baseline_, file); !saved) {
    log()->warn("failed to persist committed baseline at {}: {}", file.string(), saved.error().to_string());
  }
}

}  // namespace ve::app
