#pragma once
// What the shell asks of the sign-in task.
#include <string>
#include <variant>

namespace ve::app {

namespace auth_command {
struct StartLogin {};
struct CancelLogin {};
struct Logout {
  std::string refresh_token;
};
struct Refresh {
  std::string refresh_token;
};
}  // namespace auth_command
using AuthCommand =
    std::variant<auth_command::StartLogin, auth_command::CancelLogin, auth_command::Logout, auth_command::Refresh>;

}  // namespace ve::app
