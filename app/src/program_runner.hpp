#pragma once
// Runs a command-line program found on the search path with an argument
// vector (never a shell) and waits for it, keeping what it printed.
#include <expected>
#include <string>
#include <vector>

namespace ve::app {

struct ProgramOutput {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;
  std::string err;
  bool succeeded() const { return exit_code == 0; }
};

// The error is the system's text when the program could not be started.
std::expected<ProgramOutput, std::string> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace ve::app

#include <filesystem>
#include <optional>
#include <string_view>

namespace ve::app {

// A new empty file of a fresh unique name "{prefix}XXXXXX{suffix}" in the
// private per-user temporary folder; none when it cannot be made.
std::optional<std::filesystem::path> private_temp_file(std::string_view prefix, std::string_view suffix);

}  // namespace ve::app
