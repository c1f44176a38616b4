#pragma once
// Writes the open project's "project.loro" on a thread of its own. Turning a
// project of thousands of clips into its document and flushing it to the disk
// takes tens to hundreds of milliseconds: done on the UI thread, the auto-save
// would freeze the window every few seconds. The UI thread hands over a copy
// and goes on; the outcome comes back through `take_outcomes`.
//
// Saves run one at a time in the order they were asked for, so the file always
// ends with the last state asked for. A save still waiting when a newer one of
// the same file comes in is dropped: the newer one writes all it would have.
//
//   saver.queue(project, file, ProjectSaver::Kind::Autosave);   // returns at once
//   ...
//   for (auto& outcome : saver.take_outcomes()) ...             // in a later frame
//
// The destructor lets the saves already asked for finish, then joins.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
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
    Autosave,  // the editor's own: the timer, an edit, a peer's project taken in
    Pending,   // the frame's save request
    Command,   // the user's save shortcut
    Retry,     // the notice's Retry after a failed save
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

  // Asks for `project` to be written to `file`.
  void queue(core::Project project, std::filesystem::path file, Kind kind);
  // Returns once every save asked for so far has ended; their outcomes are
  // then waiting in `take_outcomes`.
  void wait_idle();
  // The outcomes of the saves that ended since the last call, oldest first.
  std::vector<Outcome> take_outcomes();
  // A save is waiting or running.
  bool busy() const;

 private:
  struct Request {
    core::Project project;
    std::filesystem::path file;
    Kind kind;
  };

  void run();

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Request> queue_;
  std::vector<Outcome> outcomes_;
  std::function<void()> on_outcome_;
  bool running_ = false;  // a request was taken off the queue and is being written
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ve::app
