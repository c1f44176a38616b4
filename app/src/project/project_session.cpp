#include "project/project_session.hpp"

#include <algorithm>
#include <utility>

#include "ve/base/log.hpp"
#include "ve/core/diff.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_app"); }

// The shortest auto-save interval, whatever the settings say.
constexpr std::uint32_t kMinAutosaveSeconds = 5;

}  // namespace

void ProjectSession::follow_edit(const EditOptions& options) {
  if (options.mark_dirty) collab_dirty = true;
  if (options.rebuild_preview && rebuild_preview) rebuild_preview();
  switch (options.save) {
    case EditOptions::Save::None:
      break;
    case EditOptions::Save::Now:
      autosave_project();
      break;
    case EditOptions::Save::Pending:
      pending_save_project = true;
      break;
  }
}

void ProjectSession::replace(core::Project next, Replacement why) {
  if (why == Replacement::Switch) {
    log()->info("Clearing editor state for project switch");
    set_committed_baseline(std::nullopt);
    undo_system.clear();
    pending_save_project = false;
    pending_load_project = false;
    // A failed save belonged to the project that is let go of now.
    save_failure.reset();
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

void ProjectSession::undo() {
  const bool restored = edit(
      "", [&](core::Project& p) { return undo_system.undo(p) == core::UndoOutcome::Restored; },
      {.snapshot = false, .save = EditOptions::Save::None});
  if (restored) log()->info("Undo performed");
}

void ProjectSession::redo() {
  const bool restored = edit(
      "", [&](core::Project& p) { return undo_system.redo(p) == core::UndoOutcome::Restored; },
      {.snapshot = false, .save = EditOptions::Save::None});
  if (restored) log()->info("Redo performed");
}

std::expected<void, std::string> ProjectSession::save_project_to(const fs::path& file) {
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

void ProjectSession::autosave_project() {
  if (!settings || !settings->auto_save || !project_.path) return;
  const fs::path file = *project_.path / "project.loro";
  if (auto saved = save_project_to(file)) {
    log()->debug("Autosave OK -> {}", json::debug_string(file.string()));
  } else {
    log()->warn("Autosave failed: {}", saved.error());
  }
}

void ProjectSession::periodic_autosave(const std::function<Clock::time_point()>& clock) {
  if (!settings || !settings->auto_save || !project_.path) return;
  const auto now = clock();
  const auto interval = std::chrono::seconds(std::max(settings->auto_save_interval, kMinAutosaveSeconds));
  if (last_autosave && now - *last_autosave < interval) return;
  autosave_project();
  last_autosave = now;
}

bool ProjectSession::has_uncommitted_changes() const {
  if (!committed_baseline_) return true;
  return !core::diff::diff(*committed_baseline_, project_).empty();
}

void ProjectSession::save_committed_baseline() {
  if (!committed_baseline_ || !project_.path) return;
  const fs::path file = *project_.path / "committed.loro";
  if (auto saved = project::loro_serde::save_to_loro_file(*committed_baseline_, file); !saved) {
    log()->warn("failed to persist committed baseline at {}: {}", file.string(), saved.error().to_string());
  }
}

}  // namespace ve::app
