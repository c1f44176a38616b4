#pragma once
// A brain whose every client talks to one loopback server through the proxy
// routes, and the calls the tool tests make on it.
#include <memory>
#include <string>
#include <string_view>

#include "test_server.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::testing {

inline constexpr std::string_view tool_token = "jwt-7f3a-secret";

class ToolBench {
 public:
  ToolBench();
  // Fails the running test when any log line so far holds a credential.
  ~ToolBench();
  orchestrator::Brain& brain() { return *brain_; }
  TestServer& server() { return server_; }

  // The executor's answer to one call, written as JSON text.
  std::string call(std::string_view tool, std::string_view arguments_json) const;
  orchestrator::ProviderToolResult result(std::string_view tool, std::string_view arguments_json) const;
  // Only the request that reached the server last.
  RecordedRequest last() const;

 private:
  TestServer server_;
  std::unique_ptr<orchestrator::Brain> brain_;
};

// {"error":"..."} for `text`.
std::string error_json(std::string_view text);

}  // namespace ve::assistant::testing
