#pragma once
// Opening an address in the user's web browser.
#include <expected>
#include <string>

namespace ve::platform {

// Runs `xdg-open` with the address as its only argument, its standard streams
// on /dev/null, and waits for it. The error names the command and how it ended.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace ve::platform
