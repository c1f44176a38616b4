#pragma once
// Writes the open project's "project.loro" on a thread of its own. Turning a
// project of thousands of clips into its document and flushing it to the disk
// takes tens to hundreds of milliseconds: done on the UI thread, the auto-save
// would freeze the window every few seconds.
//
// Even the copy a save needs costs the better part of a millisecond per
// thousand clips, so the UI thread does not take it either: it hands over the
// project it edits, a second thread of the saver copies it at once, and the
// owner calls `release_live` before it next changes the project. That call
// returns at once when the copy is taken (the usual case: a copy takes far
// less than a frame and begins as soon as it is asked for); a copy the
// thread has not begun yet is taken there, so a change never waits longer
// than one copy.
//
// The same copy serves whoever else needs the project as it stands without
// holding up the UI thread: `share` hands it to a function as soon as it is
// taken. Whoever needs only to read it (a hosted session's document takes in
// what changed) reads the project itself there through `read`, and no copy
// is taken for it.
//
// Saves run one at a time in the order they were asked for, so the file always
// ends with the last state asked for. A save still waiting when a newer one of
// the same file and kind comes in is dropped: the newer one writes all it
// would have.
//
//   saver.queue(project, file, ProjectSaver::Kind::Autosave);   // returns at once
//   saver.release_live();                                       // before `project` changes
//   ...
//   for (auto& outcome : saver.take_outcomes()) ...             // in a later frame
//
// The destructor lets the saves already asked for finish, then joins; the
// project handed over must still be there (or released) when it runs.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ve/core/project.hpp"

namespace ve::app {

class ProjectSaver {
 public:
  // Who asked, so that the outcome is reported the way that caller reports it.
  enum class Kind {
    Autosave,    // the editor's own: the timer, an edit, a peer's project taken in
    Pending,     // the frame's save request
    Command,     // the user's save shortcut
    Retry,       // the notice's Retry after a failed save
    Leave,       // Home: the editor gives way to the welcome screen
    NewProject,  // the new-project shortcut, which leaves for the welcome screen
    Created,     // the first save of a project made or joined from the welcome screen
    Assistant,   // after an assistant's action that changed the project
    SaveAs,      // the project-save panel's new folder
    Baseline,    // the baseline beside a Save As's save ("committed.loro"): not the project's own file
  };

  struct Outcome {
    std::filesystem::path file;
    Kind kind = Kind::Autosave;
    // The error is the save's own text, without a "Failed to save project" prefix.
    std::expected<void, std::string> result;
  };

  // `on_outcome` runs on the saver's thread after each save has ended (the
  // editor wakes its frame with it); it must not block.
  explicit ProjectSaver(std::function<void()> on_outcome = {});
  ~ProjectSaver();
  ProjectSaver(const ProjectSaver&) = delete;
  ProjectSaver& operator=(const ProjectSaver&) = delete;

  void set_on_outcome(std::function<void()> on_outcome);

  // Asks for `live`, as it is now, to be written to `file`; returns at once.
  // `live` is read from the saver's thread until `release_live` returns, and
  // must not change before then. Every save asked for before a release reads
  // the same object.
  void queue(const core::Project& live, std::filesystem::path file, Kind kind);
  // Hands a copy of `live`, as it is now, to `take` and returns at once. The
  // copy is the one the saves asked for since the last release share; `take`
  // runs on the thread that took it (the saver's, or the owner's inside
  // `release_live`) before the project is released, and must not block.
  // `live` is held to the same rules as in `queue`.
  void share(const core::Project& live, std::function<void(std::shared_ptr<const core::Project>)> take);
  // Runs `read` on `live` itself, as it is now, and returns at once: for one
  // who needs only what changed (the session document follows an edit part
  // by part), a copy of the whole project is waste. `read` runs where a copy
  // would be taken (the saver's thread, or the owner's inside
  // `release_live`) before the project is released; it must not block.
  // `live` is held to the same rules as in `queue`.
  void read(const core::Project& live, std::function<void(const core::Project&)> read);
  // Returns once no save reads the project handed over and every copy shared
  // has been handed to its taker: the project may change then.
  void release_live();
  // Returns once every save asked for so far has ended; their outcomes are
  // then waiting in `take_outcomes`.
  void wait_idle();
  // The outcomes of the saves that ended since the last call, oldest first.
  std::vector<Outcome> take_outcomes();
  // A save is waiting or running.
  bool busy() const;
  // How many copies of the project the owner's thread had to take itself
  // because the saver's thread had not begun one (for the benchmarks).
  std::uint64_t copies_taken_by_owner() const;

 private:
  struct Request {
    std::shared_ptr<const core::Project> project;  // none yet: the copy of `live_` under way
    std::filesystem::path file;
    Kind kind;
    bool dropped = false;  // a newer save of the same file and kind came in first
  };

  bool start_threads();
  // `owner`: on the owner's thread, inside `release_live`.
  void copy_live(std::unique_lock<std::mutex>& lock, bool owner);
  void run_copies();
  void run_writes();

  mutable std::mutex mu_;
  std::condition_variable copy_wanted_;
  std::condition_variable released_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Request> queue_;
  // Given the next copy of `live_` when it is taken.
  std::vector<std::function<void(std::shared_ptr<const core::Project>)>> takers_;
  // Run on `live_` itself when the copy would be taken.
  std::vector<std::function<void(const core::Project&)>> readers_;
  std::vector<Outcome> outcomes_;
  std::function<void()> on_outcome_;
  const core::Project* live_ = nullptr;  // read by a save still waiting for its copy
  bool copying_ = false;                 // a copy of `live_` is being taken
  bool running_ = false;                 // a request was taken off the queue and is being written
  bool stopping_ = false;
  std::uint64_t owner_copies_ = 0;
  std::thread copier_;
  std::thread writer_;
};

}  // namespace ve::app
