#pragma once
// Native open and save panels for one file. A panel blocks its caller until
// the user closes it, so callers run it on a thread of their own.

#include <deque>
#include <filesystem>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

namespace ve::platform {

struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;  // without the dot; "*" for any file

  bool operator==(const FileFilter&) const = default;
};

enum class PanelKind { Open, Save, Folder };

struct FilePanel {
  PanelKind kind = PanelKind::Open;
  std::vector<FileFilter> filters;          // shown in this order
  std::optional<std::string> default_name;  // save panels only
  std::optional<std::string> start_folder;  // where a folder panel opens

  bool operator==(const FilePanel&) const = default;
};

// Shows a panel and waits for it: the chosen path, or none when the user
// cancelled (or no panel could be shown, which the provider logs).
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::optional<std::filesystem::path> run(const FilePanel& panel) = 0;
};

// The argument vector that shows `panel` with zenity, program name first.
std::vector<std::string> zenity_arguments(const FilePanel& panel, const std::string& program = "zenity");

// Panels through the zenity program, started without a shell. Exit status 0
// with a path on standard output is a choice, 1 is a cancel; a program that
// cannot be started or fails otherwise counts as a cancel with an error line.
class ZenityFileDialogs final : public FileDialogs {
 public:
  explicit ZenityFileDialogs(std::string program = "zenity") : program_(std::move(program)) {}
  std::optional<std::filesystem::path> run(const FilePanel& panel) override;

 private:
  std::string program_;
};

// Answers from a script, for tests: each run records its panel and takes the
// next answer, waiting for one when none is queued yet. Thread-safe.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  void answer(std::optional<std::filesystem::path> path);
  std::optional<std::filesystem::path> run(const FilePanel& panel) override;
  std::vector<FilePanel> panels() const;  // every panel shown so far
  std::size_t waiting() const;            // runs blocked for an answer

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<FilePanel> panels_;
  std::size_t waiting_ = 0;
};

}  // namespace ve::platform
