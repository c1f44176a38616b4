#pragma once
// The logger target of the settings, sign-in and shortcut modules.

#include <string_view>

namespace ve::project::detail {
inline constexpr std::string_view settings_log_target = "ve_project::settings";
}  // namespace ve::project::detail
