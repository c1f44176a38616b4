#pragma once
// A Brain whose chat model is the loopback test server, with reply bodies in
// the chat-completions wire format.
//
//   ChatModel model;
//   model.script({ChatModel::calls("", {{"split_clip", R"({"at":1})"}}), ChatModel::answer("Done.")});
//   auto r = model.brain->send_message("cut");
//   auto bodies = model.bodies();   // the request bodies as the server got them
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_server.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/json/writer.hpp"

namespace ve::assistant::testing {

inline constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

struct ChatModel {
  TestServer server;
  std::unique_ptr<orchestrator::Brain> brain;

  // A short system message and no tools keep the bodies readable.
  explicit ChatModel(std::string base_suffix = "//") {
    auto made = orchestrator::Brain::create({server.base_url() + base_suffix, std::string("jwt-SECRET")});
    EXPECT_TRUE(made.has_value());
    brain = std::make_unique<orchestrator::Brain>(std::move(*made));
    brain->messages = {{"system", std::string("sys"), std::nullopt, std::nullopt, std::nullopt}};
    brain->tools.clear();
    providers::HttpOptions quick;
    quick.connect_timeout = std::chrono::seconds(2);
    quick.stall_timeout = std::chrono::seconds(1);
    brain->kimi.http = providers::HttpClient(quick);
  }

  void script(std::vector<Reply> replies) { server.on("POST", chat_path, std::move(replies)); }

  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path() == chat_path) out.push_back(r.body);
    return out;
  }

  static std::string quoted(std::string_view s) {
    std::string out;
    json::Writer w(out);
    w.string(s);
    w.finish();
    return out;
  }

  // A final answer; content nullopt leaves it out.
  static Reply answer(std::optional<std::string> content, std::string finish_reason = "stop") {
    std::string message =
        content ? R"({"role":"assistant","content":)" + quoted(*content) + "}" : R"({"role":"assistant"})";
    return Reply::json(
        200, R"({"choices":[{"index":0,"message":)" + message + R"(,"finish_reason":)" + quoted(finish_reason) + "}]}");
  }

  // A reply asking for tools; calls get the ids c1, c2, ... in order.
  static Reply calls(std::optional<std::string> content, std::vector<std::pair<std::string, std::string>> named,
                     std::string finish_reason = "tool_calls") {
    std::string list;
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (i) list += ',';
      list += R"({"id":"c)" + std::to_string(i + 1) + R"(","type":"function","function":{"name":)" +
              quoted(named[i].first) + R"(,"arguments":)" + quoted(named[i].second) + "}}";
    }
    std::string message = R"({"role":"assistant")";
    if (content) message += R"(,"content":)" + quoted(*content);
    message += R"(,"tool_calls":[)" + list + "]}";
    return Reply::json(200,
                       R"({"choices":[{"message":)" + message + R"(,"finish_reason":)" + quoted(finish_reason) + "}]}");
  }
};

}  // namespace ve::assistant::testing
