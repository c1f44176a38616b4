#include "tool_bodies_support.hpp"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "ve/assistant/providers/roboflow.hpp"
#include "ve/base/log.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::testing {

namespace {

// Every log line of the process from the first bench on, at debug level.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> suite_log() {
  static auto sink = [] {
    base::init_logging();
    auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000);
    auto def = spdlog::default_logger();
    def->sinks().push_back(s);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
      if (l != def) l->sinks().push_back(s);
    });
    spdlog::set_level(spdlog::level::debug);
    return s;
  }();
  return sink;
}

}  // namespace

ToolBench::ToolBench() {
  suite_log();
  orchestrator::BrainConfig config;
  config.proxy_base_url = server_.base_url();
  config.auth_jwt = std::string(tool_token);
  brain_ = std::make_unique<orchestrator::Brain>(orchestrator::Brain::create(config).value());
  // The shipped brain has no segmentation client; the tests give it one on the same server.
  setenv("QUILLARO_ROBOFLOW_API_URL", (server_.base_url() + "/").c_str(), 1);
  brain_->roboflow = providers::RoboflowClient{"rf-key", "ws", "seg", {}};
}

ToolBench::~ToolBench() {
  for (const std::string& line : suite_log()->last_formatted())
    if (line.find(tool_token) != std::string::npos || line.find("rf-key") != std::string::npos)
      ADD_FAILURE() << "a credential reached the log: " << line;
}

orchestrator::ProviderToolResult ToolBench::result(std::string_view tool, std::string_view arguments_json) const {
  auto args = json::parse(arguments_json);
  if (!args) throw std::runtime_error("bad arguments in test: " + std::string(arguments_json));
  return brain_->execute_provider_tool({"call-1", std::string(tool), std::move(*args)});
}

std::string ToolBench::call(std::string_view tool, std::string_view arguments_json) const {
  return json::to_string(result(tool, arguments_json).result).value();
}

RecordedRequest ToolBench::last() const {
  auto all = server_.requests();
  if (all.empty()) throw std::runtime_error("no request reached the server");
  return all.back();
}

std::string error_json(std::string_view text) {
  json::Value v(json::Value::Object{{"error", json::Value::make_string(text)}});
  return json::to_string(v).value();
}

}  // namespace ve::assistant::testing
