/*
 * Puts a made-up conversation into a bare Brain, trims it and compares what is left. Two limits
 * are exercised: a message text above 50,000 bytes loses its middle, and a conversation above
 * 400,000 bytes loses its oldest messages after the system message. The helpers build messages of
 * exact sizes, and `roles` reduces the result to role and size so that whole conversations compare
 * as short lists.
 */
#include <gtest/gtest.h>

#include "ve/assistant/orchestrator/brain.hpp"

using namespace ve::assistant::orchestrator;

namespace {

// Size 0 gives an empty text, which is different from the absent content that `calls` produces.
ConversationMessage msg(std::string role, std::size_t size, char fill = 'a') {
  return ConversationMessage{std::move(role), std::string(size, fill), std::nullopt, std::nullopt, std::nullopt};
}

// Each call uses the ten-byte name split_clip; the size formula in the tool call test counts on
// that length.
ConversationMessage calls(std::vector<std::string> ids, std::size_t args_size) {
  ConversationMessage m{"assistant", std::nullopt, std::nullopt, std::vector<ToolCallEntry>{}, std::nullopt};
  for (auto& id : ids) m.tool_calls->push_back({id, "function", {"split_clip", std::string(args_size, 'x')}});
  return m;
}

ConversationMessage answer(std::string id, std::size_t size) {
  auto m = msg("tool", size);
  m.tool_call_id = std::move(id);
  return m;
}

// A Brain whose conversation is exactly these messages; trimming needs nothing else.
Brain with(std::vector<ConversationMessage> messages) {
  Brain b{};
  b.messages = std::move(messages);
  return b;
}

// Absent content prints as 0, just like an empty text, so an assistant message with calls only
// would read "assistant:0".
std::vector<std::string> roles(const Brain& b) {
  std::vector<std::string> r;
  for (const auto& m : b.messages) r.push_back(m.role + ":" + std::to_string(m.content ? m.content->size() : 0));
  return r;
}

}  // namespace

TEST(Trim, ShortensOnlyContentAboveTheLimit) {
  std::string exact(50'000, 'e');
  // Three letters mark the parts: 25,000 bytes of head, 12,501 of middle and 12,500 of tail make
  // 50,001, one byte above the limit. Only the m's may disappear.
  std::string over(25'000, 'h');
  over += std::string(12'501, 'm');
  over += std::string(12'500, 't');
  auto b = with({msg("system", 60'000), msg("user", 0), msg("user", 0)});
  b.messages[1].content = exact;
  b.messages[2].content = over;
  b.messages[2].reasoning_content = std::string(70'000, 'r');
  // The conversation holds about 230,000 bytes with the reasoning, well below 400,000, so no
  // message is dropped and shortening is tested alone.
  b.trim_conversation();
  EXPECT_EQ(b.messages[0].content->size(), 60'000u);  // the system message is never cut
  EXPECT_EQ(*b.messages[1].content, exact);
  EXPECT_EQ(*b.messages[2].content,
            std::string(25'000, 'h') + "... [truncated 12501 chars] ..." + std::string(12'500, 't'));
  EXPECT_EQ(b.messages[2].reasoning_content->size(), 70'000u);  // reasoning is counted, never cut
  // Once shortened, a message stays as it is.
  const auto once = b.messages;
  // The shortened text is 37,531 bytes with its marker, below the limit, so a second pass finds
  // nothing to cut.
  b.trim_conversation();
  EXPECT_EQ(b.messages, once);
}

TEST(Trim, CutInsideACharacterMovesIntoTheKeptPart) {
  // "€" is three bytes; byte 25,000 and byte length − 12,500 both fall inside one.
  std::string text = std::string(24'999, 'a') + "€" + std::string(30'000, 'b') + "€" + std::string(12'499, 'c');
  // The length is 67,504. The first "€" covers bytes 24,999 to 25,001 and the second 55,002 to
  // 55,004, while the cuts aim at 25,000 and 55,004. Both characters go whole, leaving 24,999 and
  // 12,499 bytes and a reported 30,006.
  const std::size_t len = text.size();
  auto b = with({msg("system", 10), msg("user", 0)});
  b.messages[1].content = text;
  b.trim_conversation();
  const std::string& out = *b.messages[1].content;
  const std::string marker = "... [truncated " + std::to_string(len - 24'999 - 12'499) + " chars] ...";
  EXPECT_EQ(out, std::string(24'999, 'a') + marker + std::string(12'499, 'c'));
  // An ASCII text of the same length reports length − 37,500.
  auto plain = with({msg("system", 10), msg("user", len)});
  plain.trim_conversation();
  EXPECT_NE(plain.messages[1].content->find("[truncated " + std::to_string(len - 37'500) + " chars]"),
            std::string::npos);
}

TEST(Trim, DropsOldestMessagesAboveTheConversationLimit) {
  struct Case {
    const char* what;
    std::vector<ConversationMessage> in;
    std::vector<std::string> out;
  };
  // Messages after the first stay at or below 50,000 bytes, so nothing is shortened and only
  // dropping shows. At 400,001 bytes one user message goes and 350,001 remain. When the system
  // message alone exceeds the limit, dropping continues until it and the newest message are left.
  const Case cases[] = {
      {"exactly at the limit",
       {msg("system", 100'000), msg("user", 50'000), msg("assistant", 50'000), msg("user", 50'000),
        msg("assistant", 50'000), msg("user", 50'000), msg("assistant", 50'000)},
       {"system:100000", "user:50000", "assistant:50000", "user:50000", "assistant:50000", "user:50000",
        "assistant:50000"}},
      {"one byte over",
       {msg("system", 100'001), msg("user", 50'000), msg("assistant", 50'000), msg("user", 50'000),
        msg("assistant", 50'000), msg("user", 50'000), msg("assistant", 50'000)},
       {"system:100001", "assistant:50000", "user:50000", "assistant:50000", "user:50000", "assistant:50000"}},
      {"two messages are never dropped",
       {msg("system", 500'000), msg("user", 40'000)},
       {"system:500000", "user:40000"}},
      {"three lose at most one",
       {msg("system", 500'000), msg("user", 40'000), msg("user", 40'000)},
       {"system:500000", "user:40000"}},
      {"a long system message stays",
       {msg("system", 450'000), msg("user", 10), msg("assistant", 10), msg("user", 10)},
       {"system:450000", "user:10"}},
  };
  for (const auto& c : cases) {
    auto b = with(c.in);
    b.trim_conversation();
    EXPECT_EQ(roles(b), c.out) << c.what;
  }
}

TEST(Trim, ToolCallsCountAndGoWithTheirAnswers) {
  // No content, but two calls with long arguments: 2 × (10 + 200,000 + 40) bytes.
  auto caller = calls({"c1", "c2"}, 200'000);
  EXPECT_EQ(trimmed_size(caller), 2u * (10 + 200'000 + 40));
  {
    // The calls weigh 400,100 bytes, so the total is 400,120 although no message has long content.
    // Arguments are not shortened; the whole message goes.
    auto b = with({msg("system", 10), caller, msg("user", 10)});
    b.trim_conversation();
    EXPECT_EQ(roles(b), (std::vector<std::string>{"system:10", "user:10"}));
  }
  {
    // The assistant message goes together with both of its answers, never leaving a tool message first.
    auto b = with({msg("system", 10), caller, answer("c1", 10), answer("c2", 10), msg("user", 5), msg("assistant", 5)});
    b.trim_conversation();
    EXPECT_EQ(roles(b), (std::vector<std::string>{"system:10", "user:5", "assistant:5"}));
  }
  {
    // A unit is not removed when nothing would stay after the system message.
    auto b = with({msg("system", 10), caller, answer("c1", 10), answer("c2", 10)});
    b.trim_conversation();
    EXPECT_EQ(b.messages.size(), 4u);
  }
  {
    // A tool message whose call is already gone goes with the oldest message.
    auto bulky = msg("user", 10);
    // Sized so that the system message, this one and the last make 10 + 399,985 + 5 = 400,000
    // bytes, exactly the limit. With either tool message still present the total would be too
    // high.
    bulky.reasoning_content = std::string(399'975, 'r');
    auto b = with({msg("system", 10), answer("lost", 10), answer("lost2", 10), bulky, msg("user", 5)});
    b.trim_conversation();  // 400,010 bytes; dropping both orphans leaves 400,000
    EXPECT_EQ(roles(b), (std::vector<std::string>{"system:10", "user:10", "user:5"}));
  }
}

// An empty conversation has no system message to keep, and a lone one has nothing after it to
// drop, even at 900,000 bytes.
TEST(Trim, NothingToDoForShortConversations) {
  auto empty = with({});
  empty.trim_conversation();
  EXPECT_TRUE(empty.messages.empty());
  auto one = with({msg("system", 900'000)});
  one.trim_conversation();
  EXPECT_EQ(one.messages[0].content->size(), 900'000u);
}
