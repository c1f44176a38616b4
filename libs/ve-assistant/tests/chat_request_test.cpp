/*
 * Pins both directions of the chat wire format: the body that write_chat_request produces, and the
 * ChatReply that chat_completion reduces from a response. The first test calls the writer
 * directly, while the second scripts a canned reply on a ChatModel and goes through its brain's
 * kimi client. Request bodies are compared as whole strings, so member order, spacing and number
 * formatting all count as behaviour.
 */
#include <gtest/gtest.h>

#include "chat_model.hpp"
#include "ve/assistant/providers/kimi.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::providers {
namespace {

using orchestrator::ConversationMessage;
using testing::ChatModel;
using testing::Reply;

TEST(ChatRequest, MembersInWireOrderAbsentOnesLeftOut) {
  const std::vector<ConversationMessage> messages = {
      {"user", "hi", std::nullopt, std::nullopt, std::nullopt},
      {"assistant", std::nullopt, "why", std::vector<ToolCallEntry>{{"c1", "function", {"seek", R"({"t":1})"}}},
       std::nullopt},
      {"tool", R"({"ok":true})", std::nullopt, std::nullopt, "c1"},
  };
  const std::vector<json::Value> tools = {json::parse(R"({"type":"function","function":{"name":"seek"}})").value()};
  struct Case {
    std::optional<std::span<const json::Value>> tools;
    float temperature;
    std::string tail;
  };
  // An empty tool list still writes "tools":[] and tool_choice, while nullopt drops both members.
  // The 0.7f case needs float formatting: widened to double it would print as 0.699999988...
  const Case cases[] = {
      {tools, 1.0f,
       R"(,"tools":[{"type":"function","function":{"name":"seek"}}],"tool_choice":"auto","temperature":1.0,"max_tokens":24000})"},
      {std::span<const json::Value>{}, 0.7f,
       R"(,"tools":[],"tool_choice":"auto","temperature":0.7,"max_tokens":24000})"},
      {std::nullopt, 0.0f, R"(,"temperature":0.0,"max_tokens":24000})"},
  };
  for (const auto& c : cases) {
    auto body = write_chat_request("m", messages, c.tools, c.temperature);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, R"({"model":"m","messages":[{"role":"user","content":"hi"},)"
                     R"({"role":"assistant","reasoning_content":"why","tool_calls":[{"id":"c1","type":"function",)"
                     R"("function":{"name":"seek","arguments":"{\"t\":1}"}}]},)"
                     R"({"role":"tool","content":"{\"ok\":true}","tool_call_id":"c1"}])" +
                         c.tail);
  }
  // The byte 0xFF cannot occur in UTF-8, so the writer has to report an error instead of a body.
  const std::vector<ConversationMessage> broken = {
      {"user", std::string("bad \xff"), std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_FALSE(write_chat_request("m", broken, std::nullopt, 1.0f));
}

TEST(ChatCompletion, ReducesTheFirstChoice) {
  struct Case {
    std::string body;
    ChatReply reply;
  };
  // A missing or null finish_reason reads as "stop", and the "length" of the second choice must
  // not leak into the first. A null tool_calls gives an empty list.
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"},"finish_reason":"length"}]})",
       {{}, "stop", "one", std::nullopt}},
      {R"({"choices":[{"message":{"role":"assistant","reasoning_content":"r","tool_calls":[{"id":"a","type":"function",)"
       R"("function":{"name":"seek","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})",
       {{{"a", "function", {"seek", "{}"}}}, "tool_calls", std::nullopt, "r"}},
      {R"({"choices":[{"message":{"content":"x","tool_calls":null},"finish_reason":null}]})",
       {{}, "stop", "x", std::nullopt}},
  };
  for (const auto& c : cases) {
    ChatModel model("");
    model.script({Reply::json(200, c.body)});
    const auto& kimi = model.brain->kimi;
    auto r = kimi.chat_completion(model.brain->messages, std::nullopt, 1.0f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.reply) << c.body;
  }
}

}  // namespace
}  // namespace ve::assistant::providers
