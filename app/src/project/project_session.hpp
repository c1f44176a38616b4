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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "project/project_saver.hpp"
#include "reclaimer.hpp"
#include "ve/core/project.hpp"
#include "ve/core/undo.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/settings.hpp"

namespace ve::app {

// Edits that undo as one, such as those of an assistant turn. The first edit
// that changes the active sequence records the state from before it; a later
// one joins that entry while it is still the newest and nothing else changed
// the sequence in between (a user's edit, an undo, a peer), and starts a new
// entry otherwise. The entry's label says what the group did.
struct EditGroup {
  explicit EditGroup(std::string owner_name) : owner(std::move(owner_name)) {}

  std::string owner;  // what the label starts with
  std::string first_step;
  std::size_t steps = 0;         // edits under the current entry; 0: no entry yet
  std::uint64_t entry_hash = 0;  // the entry's state
  std::uint64_t left_hash = 0;   // the state the group's last edit left

  // "owner: first_step" for one edit, "owner: N edits" for several.
  std::string label() const;
  // The next edit starts a new entry.
  void close() { steps = 0; }
};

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
  // Joins the group's entry in place of a snapshot of its own; only a change
  // of the active sequence is recorded.
  EditGroup* group = nullptr;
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

  ProjectSession() = default;
  // The saver may still be copying the project.
  ~ProjectSession() { saver_.release_live(); }
  ProjectSession(const ProjectSession&) = delete;
  ProjectSession& operator=(const ProjectSession&) = delete;

  const core::Project& project() const { return project_; }
  // The project for changes that are not the user's edits and are followed
  // by their own code: facts about media arriving from workers, a peer's
  // changes, the project's own name and folder; and for the assistant's
  // tools, which run inside an edit of their turn's group. Counts as a
  // change (see revision()).
  core::Project& mutable_project() {
    saver_.release_live();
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
  // A grouped edit (`options.group`) takes no snapshot first: it records the
  // state from before it only once the active sequence did change. An edit
  // made inside a grouped one belongs to the group's entry and takes no
  // snapshot of its own.
  template <class Change>
  bool edit(std::string_view label, Change&& change, EditOptions options = {}) {
    saver_.release_live();
    std::optional<std::string> before;
    if (options.group)
      before = active_sequence_text();
    else if (options.snapshot && grouped_depth_ == 0)
      undo_system.save_state(project_, label);
    bool changed = true;
    {
      DepthScope scope{grouped_depth_, options.group != nullptr};
      DepthScope editing{edit_depth_, true};
      if constexpr (std::is_void_v<std::invoke_result_t<Change&, core::Project&>>) {
        change(project_);
      } else {
        changed = static_cast<bool>(change(project_));
      }
    }
    if (options.group && before) record_in_group(*options.group, label, *before);
    if (changed) {
      ++revision_;
      follow_edit(options);
    }
    if (edit_depth_ == 0) queue_deferred_saves();
    return changed;
  }

  // Puts `next` in place of the open project; the old one is freed off the
  // UI thread. Nothing follows the swap: the preview is not asked to show
  // the new project (the start-up's empty one, which nothing shows yet).
  void replace(core::Project next, Replacement why);
  // The same swap, then `settle` runs with the new project in place (its
  // baseline, its media made local, what the rest of the editor resets for
  // it), and then the preview is asked once to show it, as after an edit.
  // `settle` returns whether the preview follows (one that returns nothing
  // always does): a peer's project whose media are not here yet waits.
  template <class Settle>
  void replace(core::Project next, Replacement why, Settle&& settle) {
    replace(std::move(next), why);
    bool show = true;
    if constexpr (std::is_void_v<std::invoke_result_t<Settle&>>) {
      settle();
    } else {
      show = static_cast<bool>(settle());
    }
    if (show) ask_preview_rebuild();
  }

  // The editor's own undo and redo of the active sequence: the peers and the
  // preview follow a restore; nothing is saved.
  core::UndoOutcome undo();
  core::UndoOutcome redo();

  // Writes the project to `file` on this thread and records the outcome
  // (`save_failure`). Saves still running on the saver end first, so this one,
  // the newest, is what the file keeps.
  std::expected<void, std::string> save_project_to(const std::filesystem::path& file);
  // Hands the project to the saver for "project.loro" in its folder and
  // returns at once; the outcome is recorded by `take_save_outcomes`. The
  // saver copies it on its own thread; every way of changing the project
  // here waits for that copy first. Asked for inside an edit, the save is
  // queued when the outermost edit has ended (the edit still changes the
  // project meanwhile). False when the project has no folder.
  bool queue_project_save(ProjectSaver::Kind kind);
  // Hands a copy of the project as it stands to `take`, taken off the UI
  // thread as a save's copy is (ProjectSaver::share); returns at once. Not
  // from inside an edit, whose change is still running.
  void share_project(std::function<void(std::shared_ptr<const core::Project>)> take) {
    saver_.share(project_, std::move(take));
  }
  // Runs `read` on the project itself where that copy would be taken
  // (ProjectSaver::read), for a reader that needs no copy; returns at once.
  // Not from inside an edit.
  void read_project(std::function<void(const core::Project&)> read) { saver_.read(project_, std::move(read)); }
  // Records the outcomes of the saver's saves that ended (a failure is kept
  // for the user, a success clears the last one) and returns those not
  // returned before, for the frame to report.
  std::vector<ProjectSaver::Outcome> take_save_outcomes();
  // Returns once every queued save has ended, their outcomes recorded.
  void wait_for_saves();
  // Records a save of the project into `file`: a failure is kept for the
  // user, a success clears the last one.
  void note_project_save(const std::filesystem::path& file, const std::expected<void, std::string>& outcome);
  // Saves into the project folder when auto-save is on, off the UI thread;
  // the outcome is logged and recorded when it comes back.
  void autosave_project();
  // The auto-save timer: saves when its interval passed since the last one.
  void periodic_autosave(const std::function<Clock::time_point()>& clock);
  // No baseline, or the project differs from it.
  bool has_uncommitted_changes() const;
  // Writes the baseline to the folder's "committed.loro" (both must be set).
  void save_committed_baseline();

  // What the App wires in. `rebuild_preview` follows an edit and a settled
  // replacement (the one way the preview is asked to rebuild); `clear_for_switch`
  // clears what the rest of the editor keeps for the project that goes;
  // `save_ended` runs on the saver's thread when a save ends (it wakes the frame).
  std::function<void()> rebuild_preview;
  std::function<void()> clear_for_switch;
  void set_save_ended(std::function<void()> save_ended) { saver_.set_on_outcome(std::move(save_ended)); }
  // A save of the project that goes failed while a switch waited for it:
  // the failure would otherwise go with the project before it was shown.
  std::function<void(const SaveFailure&)> save_failed_at_switch;
  // The user's settings, for the auto-save switch and interval; none: auto-save is off.
  const project::UserSettings* settings = nullptr;

  std::optional<project::ProjectHandle> project_handle;
  std::string current_branch = "main";
  // Frees replaced projects off the UI thread; joins when the session goes.
  Reclaimer reclaimer_;
  // Writes the saves queued through `queue_project_save`; joins when the
  // session goes, after the saves asked for.
  ProjectSaver saver_;
  // The peers have not yet been sent the project as it stands. Set through
  // mark_changed_for_peers(), cleared once a snapshot has been handed over.
  bool collab_dirty = false;
  void mark_changed_for_peers() { collab_dirty = true; }
  core::UndoSystem undo_system;
  bool pending_save_project = false;  // an implicit save; follows the auto-save setting
  bool pending_load_project = false;
  // The project's last save failed. It is shown, and the top bar says "Not
  // saved", until a save succeeds.
  std::optional<SaveFailure> save_failure;
  std::optional<Clock::time_point> last_autosave;

 private:
  struct DepthScope {
    int& depth;
    bool counts;
    DepthScope(int& d, bool c) : depth(d), counts(c) { depth += counts ? 1 : 0; }
    ~DepthScope() { depth -= counts ? 1 : 0; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
  };

  void follow_edit(const EditOptions& options);
  void ask_preview_rebuild() {
    if (rebuild_preview) rebuild_preview();
  }
  void queue_deferred_saves();
  void collect_save_outcomes();

  std::vector<ProjectSaver::Outcome> ended_saves_;

  // The active sequence as an undo entry holds it; none without one.
  std::optional<std::string> active_sequence_text() const;
  void record_in_group(EditGroup& group, std::string_view step, const std::string& before);

  int grouped_depth_ = 0;
  int edit_depth_ = 0;  // edits whose change is running
  std::vector<ProjectSaver::Kind> deferred_saves_;

  core::Project project_ = core::Project::create("Untitled Project");
  std::optional<core::Project> committed_baseline_;
  std::uint64_t revision_ = 0;
};

}  // namespace ve::app
