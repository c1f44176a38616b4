#pragma once
// Collects what the assistant's loggers write while it lives.
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ve/base/log.hpp"

namespace ve::assistant::testing {

struct CapturedLog {
  std::ostringstream text;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  std::vector<std::shared_ptr<spdlog::logger>> loggers = {ve::base::logger("assistant.brain"),
                                                          ve::base::logger("assistant.http")};
  CapturedLog() {
    for (auto& l : loggers) {
      l->sinks().push_back(sink);
      l->set_level(spdlog::level::trace);
    }
  }
  ~CapturedLog() {
    for (auto& l : loggers) {
      l->sinks().pop_back();
      l->set_level(spdlog::level::info);
    }
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string str() {
    for (auto& l : loggers) l->flush();
    return text.str();
  }
};

}  // namespace ve::assistant::testing
