#include "ve/base/thread.hpp"

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "ve/base/utf8.hpp"

namespace ve::base {

std::string thread_name_for_os(std::string_view name) {
  return std::string(utf8::truncate_to_bytes(name, 15));
}

void spawn_named(std::string_view name, std::function<void()> fn) {
  std::string os_name = thread_name_for_os(name);
  try {
    std::thread t([os_name = std::move(os_name), fn = std::move(fn)]() mutable {
      (void)pthread_setname_np(pthread_self(), os_name.c_str());
      fn();
    });
    t.detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace ve::base
