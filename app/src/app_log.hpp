#pragma once
// The editor's loggers, one definition for all its sources: they are compiled
// several to a translation unit (cmake/unity.cmake), where each source's own
// copy in an unnamed namespace would be a second definition of one name.
#include <memory>

#include "ve/base/log.hpp"

namespace ve::app {

// "ve_app": the editor's own messages.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::logger("ve_app");
  return logger;
}

// "ve_app::media": imports and the media services.
inline const std::shared_ptr<spdlog::logger>& media_log() {
  static const auto logger = base::logger("ve_app::media");
  return logger;
}

}  // namespace ve::app
