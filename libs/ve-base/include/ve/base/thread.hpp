#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace ve::base {

// Linux keeps 15 bytes of a thread name; longer names are cut on a character boundary.
std::string thread_name_for_os(std::string_view name);

// Starts a detached thread carrying `name`. A naming failure is ignored; a thread
// that cannot be started is fatal ("failed to spawn thread", std::runtime_error).
void spawn_named(std::string_view name, std::function<void()> fn);

// The current thread's OS-visible name.
std::string current_thread_name();

}  // namespace ve::base
