#pragma once
// The open project and what belongs to it alone: its folder's handle and
// branch, the state last committed, the editor's undo history, whether the
// session's peers are behind, and when it is saved. The project is read
// through `project()` and changed through `edit`; `replace` is the one place
// another project takes its place.
//
// The session knows nothing of the preview or the rest of the editor: what
// they do after an edit or a switch comes in through the hooks the App sets.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "reclaimer.hpp"
#include "ve/core/project.hpp"
#include "ve/core/undo.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/settings.hpp"

namespace ve::app {

// How an edit of the session is followed. The defaults are those of a
// user's timeline edit. (Outside the class: a default argument may not use
// the member initializers of a class nested in the one being defined.)
struct SessionEditOptions {
  enum class Save {
    None,     // nothing is written
    Now,      // the auto-save, when it is on and the project has a folder
    Pending,  // the frame's save request, which asks for a folder when there is none
  };
  bool snapshot = true;         // an undo snapshot of the active sequence, taken before the change runs
  bool mark_dirty = true;       // the session's peers get the project at the next shipment
  bool rebuild_preview = true;  // the preview rebuilds its timeline once
  Save save = Save::Now;
};

class ProjectSession {
 public:
  using Clock = std::chrono::steady_clock;
  using EditOptions = SessionEditOptions;

  // Why the open project is replaced; each says what goes with the old one.
  enum class Replacement {
    // Another project comes in (opened, created, joined, an old single
    // file): its baseline, history and pending saves go, and so does what the
    // rest of the editor kept for it.
    Switch,
    // A snapshot file read in place of the open project; the history and the
    // rest of the editor stay.
    Reload,
    // The same project's new state: a host's snapshot, a checkout, a merge.
    NewState,
  };

  // The project last saved or failed to save: the file and the system's reason.
  struct SaveFailure {
    std::filesystem::path file;
    std::string reason;
  };

  const core::Project& project() const { return project_; }
  // The project for changes that are not the user's edits and are followed
  // by their own code: facts about media arriving from workers, the
  // assistant's tools, a peer's changes, the project's own name and folder.
  // Counts as a change (see revision()).
  core::Project& mutable_project() {
    ++revision_;
    return project_;
  }

  // The project as last committed; none when it is not known.
  const std::optional<core::Project>& committed_baseline() const { return committed_baseline_; }
  // The baseline let go of is freed off the UI thread.
  void set_committed_baseline(std::optional<core::Project> baseline);
  // For a change made to the baseline alongside the project's own; none without one.
  core::Project* mutable_committed_baseline() {
    ++revision_;
    return committed_baseline_ ? &*committed_baseline_ : nullptr;
  }

  // Moves on whenever the project or its baseline may have changed: every
  // edit that changed something, replacement, undo and redo, every mutable
  // access and every new baseline. What is worked out from the two (the pending changes) is kept
  // while it stands still.
  std::uint64_t revision() const { return revision_; }

  // Takes the undo snapshot (labelled `label`), runs `change` on the project,
  // then marks the session dirty, asks the preview for one rebuild and saves,
  // each as `options` say. `change` returns whether it changed anything (a
  // change that returns nothing always does); when it did not, nothing
  // follows it but the snapshot already taken. Returns that answer.
  template <class Change>
  bool edit(std::string_view label, Change&& change, EditOptions options = {}) {
    if (options.snapshot) undo_system.save_state(project_, label);
    bool changed = true;
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, core::Project&>>) {
      change(project_);
    } else {
      changed = static_cast<bool>(change(project_));
    }
    if (changed) {
      ++revision_;
      follow_edit(options);
    }
    return changed;
  }

  // Puts `next` in place of the open project; the old one is freed off the UI thread.
  void replace(core::Project next, Replacement why);

  // The editor's own undo and redo of the active sequence: the peers and the
  // preview follow a restore; nothing is saved.
  void undo();
  void redo();

  // Writes the project to `file` and records the outcome (`save_failure`).
  std::expected<void, std::string> save_project_to(const std::filesystem::path& file);
  // Records a save of the project into `file`: a failure is kept for the
  // user, a success clears the last one.
  void note_project_save(const std::filesystem::path& file, const std::expected<void, std::string>& outcome);
  // Saves into the project folder when auto-save is on; failures are logged and recorded.
  void autosave_project();
  // The auto-save timer: saves when its interval passed since the last one.
  void periodic_autosave(const std::function<Clock::time_point()>& clock);
  // No baseline, or the project differs from it.
  bool has_uncommitted_changes() const;
  // Writes the baseline to the folder's "committed.loro" (both must be set).
  void save_committed_baseline();

  // What the App wires in. `rebuild_preview` follows an edit; `clear_for_switch`
  // clears what the rest of the editor keeps for the project that goes.
  std::function<void()> rebuild_preview;
  std::function<void()> clear_for_switch;
  // The user's settings, for the auto-save switch and interval; none: auto-save is off.
  const project::UserSettings* settings = nullptr;

  std::optional<project::ProjectHandle> project_handle;
  std::string current_branch = "main";
  // Frees replaced projects off the UI thread; joins when the session goes.
  Reclaimer reclaimer_;
  bool collab_dirty = false;
  core::UndoSystem undo_system;
  bool pending_save_project = false;  // an implicit save; follows the auto-save setting
  bool pending_load_project = false;
  // The project's last save failed. It is shown, and the top bar says "Not
  // saved", until a save succeeds.
  std::optional<SaveFailure> save_failure;
  std::optional<Clock::time_point> last_autosave;

 private:
  void follow_edit(const EditOptions& options);

  core::Project project_ = core::Project::create("Untitled Project");
  std::optional<core::Project> committed_baseline_;
  std::uint64_t revision_ = 0;
};

}  // namespace ve::app
