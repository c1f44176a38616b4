#pragma once
// What the welcome screen asks of the frame, at most one request a frame.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ve::app {

struct WelcomeAction {
  struct CreateProject {
    std::string name;                          // trimmed by the screen
    std::filesystem::path folder;              // the chosen location joined with the name
    std::vector<std::filesystem::path> files;  // media to import once the project is open
    bool operator==(const CreateProject&) const = default;
  };
  struct OpenProjectFile {
    std::filesystem::path path;  // a manifest, a folder or an old single-file project
    bool operator==(const OpenProjectFile&) const = default;
  };
  struct OpenRecent {
    std::filesystem::path path;  // the card's project folder
    bool operator==(const OpenRecent&) const = default;
  };
  struct JoinSession {
    std::string code;  // trimmed by the screen
    bool operator==(const JoinSession&) const = default;
  };
  std::variant<CreateProject, OpenProjectFile, OpenRecent, JoinSession> value;
  bool operator==(const WelcomeAction&) const = default;
};

// A new project's name must be one path component of its own.
bool valid_project_name(std::string_view name);

// The join code as a folder name takes: its ASCII letters and digits. None
// when the code holds a character that could steer a path ("/", "\", ".",
// control characters) or keeps nothing.
std::optional<std::string> join_code_letters(std::string_view code);

// The start of a join code for the log: its first four characters and "…".
std::string join_code_for_log(std::string_view code);

}  // namespace ve::app
