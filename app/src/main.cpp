#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_main.hpp"
#include "startup.hpp"
#include "ve/codec/gst_setup.hpp"

namespace {

// The threads besides this one, by name. GLib's "gmain" is left out: GIO
// starts it on first use and it serves the whole process until it ends.
std::string other_threads() {
  std::string names;
  std::error_code ec;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "gmain") continue;
    if (!names.empty()) names += ", ";
    names += name.empty() ? task.path().filename().string() : name;
  }
  return names;
}

// Every one of the editor's threads is stopped and joined before main
// returns: one still running while the statics are destroyed can crash the
// process. GStreamer's parked pool threads are let go and given a moment.
void report_threads_left() {
  // A window closed at once may leave GStreamer still reading its registry.
  (void)ve::codec::wait_for_gstreamer_setup();
  ve::codec::release_idle_gstreamer_threads();
  std::string left = other_threads();
  for (int i = 0; i < 40 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = other_threads();
  }
  if (!left.empty()) std::fprintf(stderr, "Threads still running at exit: %s\n", left.c_str());
}

}  // namespace

int main() {
  ve::app::StartupTrace::process();  // the start-up's times count from here
  auto result = ve::app::app_main();
  report_threads_left();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
