#pragma once
// The messages the shell sends to its long-running tasks: the sign-in task and
// a running collaboration session.
#include <filesystem>
#include <string>
#include <variant>

#include "auth/auth_command.hpp"
#include "ve/collab/vcs_message.hpp"
#include "ve/core/project.hpp"

namespace ve::app {

namespace collab_command {
// A copy of the project for the joined peers.
struct Snapshot {
  core::Project project;
};
// A media file to offer to the peers by its content hash.
struct AddMediaFile {
  std::filesystem::path path;
};
// A version-control message for the peers.
struct Vcs {
  collab::VcsMessage message;
};
}  // namespace collab_command
using CollabCommand = std::variant<collab_command::Snapshot, collab_command::AddMediaFile, collab_command::Vcs>;

}  // namespace ve::app
