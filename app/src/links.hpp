#pragma once
// The messages the shell sends to its long-running tasks: the sign-in task and
// a running collaboration session.
#include <filesystem>
#include <string>
#include <variant>

#include "auth/auth_command.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/vcs_message.hpp"
#include "ve/core/project.hpp"

namespace ve::app {

using collab::CollabCommand;
using collab::CollabEvent;

}  // namespace ve::app
