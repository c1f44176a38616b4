/*
 * Pins the saved form of the chat history and the rules for changing it in memory. One group of
 * tests serializes a ChatHistory to exact text, reads it back, and lists which variant spellings
 * are accepted and which make the read fail with a position. The other group pushes messages and
 * checks how titles, the active conversation and the rebuilt prompt and response pairs follow from
 * them. Two small builders supply conversations and messages with fixed values, so expected texts
 * can be written out literally.
 */
#include "ve/assistant/chat_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ve::assistant {
namespace {

// The title and both times are constants, which keeps the serialized text the same from run to
// run.
ChatConversation conversation(std::string id, std::vector<ChatMessage> messages = {}) {
  ChatConversation c;
  c.id = std::move(id);
  c.title = "T";
  c.created_at = 10;
  c.updated_at = 20;
  c.messages = std::move(messages);
  return c;
}

// Fills in just the role and the content. The other members keep their defaults, which is what the
// tests on omitted members depend on.
ChatMessage msg(ChatRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

TEST(ChatHistoryFile, WritesTheExactPrettyForm) {
  // An empty list stays on one line, a missing active id is written as null rather than dropped,
  // and there is no newline after the closing brace.
  EXPECT_EQ(ChatHistory{}.serialize().value(), "{\n  \"conversations\": [],\n  \"active_conversation_id\": null\n}");

  ChatHistory one;
  one.conversations.push_back(conversation("c1", {msg(ChatRole::user, "hi")}));
  one.active_conversation_id = "c1";
  EXPECT_EQ(one.serialize().value(),
            "{\n"
            "  \"conversations\": [\n"
            "    {\n"
            "      \"id\": \"c1\",\n"
            "      \"title\": \"T\",\n"
            "      \"created_at\": 10,\n"
            "      \"updated_at\": 20,\n"
            "      \"messages\": [\n"
            "        {\n"
            "          \"role\": \"user\",\n"
            "          \"content\": \"hi\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"active_conversation_id\": \"c1\"\n"
            "}");
}

TEST(ChatHistoryFile, MembersThatHoldNothingAreLeftOutButActionResultsAreWhole) {
  auto m = msg(ChatRole::assistant, "done");
  m.tool_calls.emplace();  // present but empty: still written
  ActionResult a;
  a.action = "split_clip";
  a.success = true;
  m.actions.push_back(a);
  ActionResult b;
  b.action = "x";
  // The keys are given as z, then a, on purpose, so that sorted output can be told apart from
  // output in insertion order.
  b.result = json::Value::make_object({{"z", json::Value::make_u64(1)}, {"a", json::Value::make_string("s")}});
  b.step_index = 3;
  m.actions.push_back(b);
  ChatHistory h;
  h.conversations.push_back(conversation("c", {m}));
  const std::string text = h.serialize().value();
  EXPECT_NE(text.find("\"tool_calls\": [],"), std::string::npos) << text;
  // For a message, an optional member without a value and a cancelled flag left unset are not
  // written. An action result differs: its empty members appear as null, as the next check shows.
  EXPECT_EQ(text.find("tool_results"), std::string::npos);
  EXPECT_EQ(text.find("cancelled"), std::string::npos);
  EXPECT_NE(text.find("\"action\": \"split_clip\",\n"
                      "              \"success\": true,\n"
                      "              \"result\": null,\n"
                      "              \"error\": null,\n"
                      "              \"step_description\": null,\n"
                      "              \"step_index\": null\n"),
            std::string::npos)
      << text;
  // Keys of a free-form result come out sorted.
  EXPECT_LT(text.find("\"a\": \"s\""), text.find("\"z\": 1")) << text;
  // The text holds a before z, so reading it back gives that order. The expected value is
  // rearranged to match before the two histories are compared.
  h.conversations[0].messages[0].actions[1].result =
      json::Value::make_object({{"a", json::Value::make_string("s")}, {"z", json::Value::make_u64(1)}});
  EXPECT_EQ(ChatHistory::deserialize(text).value(), h);
}

TEST(ChatHistoryFile, TextsRoundTripWithTheirEscapes) {
  ChatHistory h;
  h.conversations.push_back(conversation("c", {msg(ChatRole::user, "q\"b\\t\tc\x01 é 日本")}));
  const std::string text = h.serialize().value();
  EXPECT_NE(text.find(R"("q\"b\\t\tc\u0001 é 日本")"), std::string::npos) << text;
  EXPECT_EQ(ChatHistory::deserialize(text).value(), h);
  EXPECT_EQ(text.back(), '}');
}

TEST(ChatHistoryFile, ReadsTheAcceptedForms) {
  // Leaves the messages array open. The loop below appends one message and then closes the array,
  // the conversation, the list and the whole object.
  constexpr std::string_view conv_head = R"({"id":"c","title":"t","created_at":1,"updated_at":2,"messages":[)";
  struct Case {
    std::string_view name;
    std::string message;  // one message inside one conversation
    ChatMessage want;
  };
  auto with_plan = msg(ChatRole::assistant, "r");
  with_plan.plan = Plan{{PlanStep{"a", "", PlanStepStatus::pending}}};
  auto with_action = msg(ChatRole::user, "p");
  ActionResult kept;
  kept.action = "a";
  kept.success = false;
  kept.result = json::Value::make_array({json::Value::make_u64(1), json::Value::make_string("x")});
  with_action.actions.push_back(kept);
  // Left-out members get their defaults, so a step without active_form reads as an empty string. A
  // message may also be an array whose values are taken by position, role first and content
  // second, and an enum may be an object with the variant as its key and null as its value.
  // Unknown keys are skipped together with whatever they contain.
  const Case cases[] = {
      {"object without the defaulted members", R"({"role":"user","content":"p"})", msg(ChatRole::user, "p")},
      {"null tool calls", R"({"role":"user","content":"p","tool_calls":null})", msg(ChatRole::user, "p")},
      {"unknown keys anywhere", R"({"model":{"deep":[1]},"role":"user","content":"p"})", msg(ChatRole::user, "p")},
      {"array of four", R"(["user","p",null,null])", msg(ChatRole::user, "p")},
      {"enum object form and a step without active_form",
       R"({"role":{"assistant":null},"content":"r","plan":{"steps":[{"content":"a","status":{"pending":null}}]}})",
       with_plan},
      {"a result value kept as it is",
       R"({"role":"user","content":"p","actions":[{"action":"a","success":false,"result":[1,"x"],"error":null}]})",
       with_action},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"conversations":[)") + std::string(conv_head) + c.message + "]}]}";
    auto got = ChatHistory::deserialize(text);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
    ASSERT_EQ(got->conversations.size(), 1u) << c.name;
    EXPECT_EQ(got->conversations[0].messages.at(0), c.want) << c.name;
    // These texts have no active_conversation_id at all, and that reads as no active conversation
    // rather than as an error.
    EXPECT_FALSE(got->active_conversation_id.has_value()) << c.name;
  }
}

TEST(ChatHistoryFile, RefusesTheWholeFileWithLineAndColumn) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view says;
  };
  // Stops after created_at so that each case can supply, omit or repeat updated_at itself.
  const std::string head = "{\"conversations\":[{\"id\":\"c\",\"title\":\"t\",\"created_at\":1,";
  // One bad member refuses the whole text instead of dropping a message. Role and status names
  // must match exactly, including case. Null is not the same as absent: a step may omit
  // active_form, but a null there is an invalid type. A time written as 1.7e9 is refused even
  // though its value is whole, and twenty nines do not fit in 64 bits.
  const Case cases[] = {
      {"wrong-case role", head + R"("updated_at":2,"messages":[{"role":"User","content":"p"}]}]})", "unknown variant"},
      {"role tool", head + R"("updated_at":2,"messages":[{"role":"tool","content":"p"}]}]})", "unknown variant"},
      {"status done",
       head +
           R"("updated_at":2,"messages":[{"role":"user","content":"p","plan":{"steps":[{"content":"a","status":"done"}]}}]}]})",
       "unknown variant"},
      {"null active_form",
       head +
           R"("updated_at":2,"messages":[{"role":"user","content":"p","plan":{"steps":[{"content":"a","active_form":null,"status":"pending"}]}}]}]})",
       "invalid type"},
      {"null actions", head + R"("updated_at":2,"messages":[{"role":"user","content":"p","actions":null}]}]})",
       "invalid type"},
      {"float time",
       "{\"conversations\":[{\"id\":\"c\",\"title\":\"t\",\"created_at\":1.7e9,\"updated_at\":2,\"messages\":[]}]}",
       "invalid type"},
      {"time out of range", head + R"("updated_at":99999999999999999999,"messages":[]}]})", "line 1"},
      {"missing updated_at", head + R"("messages":[]}]})", "missing field `updated_at`"},
      {"duplicate key", head + R"("updated_at":2,"updated_at":3,"messages":[]}]})", "duplicate field `updated_at`"},
      {"trailing text", "{\"conversations\":[]} x", "trailing characters"},
      {"second line", "{\n\"conversations\": 5}", "line 2"},
  };
  for (const auto& c : cases) {
    auto got = ChatHistory::deserialize(c.text);
    ASSERT_FALSE(got.has_value()) << c.name;
    const std::string message = got.error().to_string();
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << c.name << ": " << message;
  }
}

TEST(ChatConversations, TitleComesFromTheFirstPromptByCharacters) {
  // The limit is 40 characters. Exactly 40 stay as they are, while 50 are cut to 40 and get three
  // dots. In the last case the cut falls after 39 letters and one space, and that space is trimmed
  // before the dots are added.
  const struct {
    std::string prompt;
    std::string title;
  } cases[] = {
      {"  twenty characters  ", "twenty characters"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(50, 'b'), std::string(40, 'b') + "..."},
      {std::string(39, 'c') + "  tail", std::string(39, 'c') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_prompt(c.prompt), c.title) << c.prompt;
  std::string japanese;
  for (int i = 0; i < 30; ++i) japanese += "語";
  EXPECT_EQ(title_from_prompt(japanese), japanese);  // 90 bytes, 30 characters
  std::string long_japanese = japanese + japanese;
  // The substring takes 30 bytes, which is ten characters of three bytes each. With the 30
  // characters before it the expected title has 40, cut from 60.
  EXPECT_EQ(title_from_prompt(long_japanese), japanese + std::string(japanese, 0, 30) + "...");

  ChatHistory h;
  h.push_user_message("first prompt");
  // A later prompt joins the active conversation and must not rename it.
  h.push_user_message("second prompt");
  ASSERT_EQ(h.conversations.size(), 1u);
  EXPECT_EQ(h.conversations[0].title, "first prompt");
  EXPECT_EQ(h.active_conversation_id, h.conversations[0].id);
  EXPECT_EQ(h.conversations[0].id.size(), 36u);
  EXPECT_EQ(h.conversations[0].messages.size(), 2u);
}

TEST(ChatConversations, AStaleActiveIdStartsANewConversation) {
  ChatHistory h;
  h.conversations.push_back(conversation("old"));
  // No conversation has this id. The message must go to a new conversation, not to the existing
  // one that happens to be last.
  h.active_conversation_id = "gone";
  h.push_assistant_message("reply", std::nullopt, {}, std::string("boom"));
  ASSERT_EQ(h.conversations.size(), 2u);
  // The conversation starts with a reply, so there is no prompt to take a title from.
  EXPECT_EQ(h.conversations[1].title, "New Chat");
  EXPECT_EQ(h.active_conversation_id, h.conversations[1].id);
  EXPECT_EQ(h.conversations[1].messages.at(0).error, "boom");
  // Not a strict comparison, because both times may be taken within the same clock tick.
  EXPECT_GE(h.conversations[1].updated_at, h.conversations[1].created_at);
  EXPECT_TRUE(h.conversations[0].messages.empty());
}

TEST(ChatConversations, ExchangesAreRebuiltFromTheMessages) {
  auto reply = msg(ChatRole::assistant, "r");
  reply.plan = Plan{{PlanStep{"s", "doing s", PlanStepStatus::completed}}};
  reply.cancelled = true;
  reply.tool_calls.emplace();
  const auto u1 = msg(ChatRole::user, "u1");
  const auto u2 = msg(ChatRole::user, "u2");
  const auto sys = msg(ChatRole::system, "s");

  // The system message is skipped. The second prompt arrives before the first was answered, so the
  // first exchange stays without a response, and the reply with its plan and cancelled flag goes
  // to the second.
  auto got = rebuild_exchanges({u1, sys, u2, reply});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].prompt, "u1");
  EXPECT_FALSE(got[0].response.has_value());
  EXPECT_EQ(got[1].prompt, "u2");
  EXPECT_EQ(got[1].response, "r");
  ASSERT_TRUE(got[1].plan.has_value());
  EXPECT_EQ(got[1].plan->at(0).active_form, "doing s");
  EXPECT_TRUE(got[1].cancelled);

  // A reply with no prompt before it is not lost: it gets an exchange of its own with an empty
  // prompt.
  got = rebuild_exchanges({reply, u1});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].prompt, "");
  EXPECT_EQ(got[0].response, "r");
  EXPECT_EQ(got[1].prompt, "u1");
  EXPECT_FALSE(got[1].response.has_value());
}

}  // namespace
}  // namespace ve::assistant
