// The chat panel's pure texts: ages, title cuts, history rows, the Markdown
// subset of replies, inline runs and the error messages.
#include "ve/assistant/chat_text.hpp"

#include <gtest/gtest.h>

namespace ve::assistant {
namespace {

// Ages are whole seconds divided downwards, so 3599 gives 59 minutes. "Yesterday" spans 86400 to
// 172799, and the day count starts with 172800 / 86400 = 2.
TEST(RelativeTimeLabel, AgesAtTheEdges) {
  const std::uint64_t now = 1'000'000;
  const struct {
    std::int64_t age;
    const char* want;
  } cases[] = {
      {0, "Just now"},        {59, "Just now"},        {60, "1 minutes ago"}, {3599, "59 minutes ago"},
      {3600, "1 hours ago"},  {86399, "23 hours ago"}, {86400, "Yesterday"},  {172799, "Yesterday"},
      {172800, "2 days ago"}, {-500, "Just now"},
  };
  // The subtraction is unsigned: an age of -500 wraps round to now + 500, a timestamp in the
  // future, which must still read "Just now".
  for (const auto& c : cases) EXPECT_EQ(relative_time_label(now - c.age, now), c.want) << c.age;
  // Here the timestamp is later than now, so a plain unsigned now - updated would wrap to an
  // enormous age.
  EXPECT_EQ(relative_time_label(5, 0), "Just now") << "a clock before 1970 reads 0";
}

// Whether to cut is decided in bytes (over 28 for the header, over 38 for a history row), but what
// is kept is counted in characters (25 and 35). The ten euro signs pass the byte limit yet fit
// within 25 characters, so the whole text stays and still gains the dots.
TEST(TitleCuts, ByBytesThenCharacters) {
  EXPECT_EQ(header_title_cut(std::string(28, 'a')), std::string(28, 'a'));
  EXPECT_EQ(header_title_cut(std::string(29, 'a')), std::string(25, 'a') + "...");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\u20AC";  // three bytes each
  EXPECT_EQ(header_title_cut(ten), ten + "...") << "30 bytes, but only ten characters";
  EXPECT_EQ(history_row_cut(std::string(38, 'b')), std::string(38, 'b'));
  EXPECT_EQ(history_row_cut(std::string(39, 'b')), std::string(35, 'b') + "...");
  // 0xC3 opens a two-byte sequence whose second byte is absent here; the cut must neither drop it
  // nor read past the end.
  EXPECT_EQ(first_chars("a\xC3", 5), "a\xC3") << "a cut-off sequence counts byte by byte";
}

ChatConversation conv(std::string id, std::string title, std::uint64_t updated) {
  ChatConversation c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.updated_at = updated;
  return c;
}

// Expected order by updated_at is b (30), e (20), then a and c, tied at 10 and kept in list order.
// The active d has the newest stamp, so it would come first if it were not left out.
TEST(HistoryRows, NewestFirstStableWithoutTheActiveOne) {
  ChatHistory h;
  h.conversations = {conv("a", "Cut the Intro", 10), conv("b", "colour grade", 30), conv("c", "Intro music", 10),
                     conv("d", "active one", 99), conv("e", "ÉCLAIR titles", 20)};
  h.active_conversation_id = "d";
  // Ids are single letters, so joining them shows both the selection and the order in one string.
  auto ids = [](const std::vector<HistoryRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.id;
    return out;
  };
  EXPECT_EQ(ids(history_rows(h, "")), "beac");
  EXPECT_EQ(ids(history_rows(h, "INTRO")), "ac") << "case-insensitive, ties in list order";
  EXPECT_EQ(ids(history_rows(h, "éclair")), "e") << "Unicode lower-casing";
  EXPECT_EQ(ids(history_rows(h, "active")), "") << "the active conversation is never listed";
  // The space belongs to the query: " intro" occurs in "Cut the Intro" but not in "Intro music",
  // which starts with the word. The next query ends in two spaces, and no title has two after
  // "intro".
  EXPECT_EQ(ids(history_rows(h, " intro")), "a");
  EXPECT_EQ(ids(history_rows(h, "intro  ")), "") << "no trimming";
  // The active id still says "d" at this point, so an id that matches no conversation must be
  // harmless too.
  h.conversations.resize(0);
  EXPECT_TRUE(history_rows(h, "").empty());
}

// Flattens the parsed blocks into one string so that a table row can state its whole result. Code
// blocks print their language and code, with "open" added when the closing fence never came; other
// blocks print their text only if it is not empty.
std::string describe(const std::vector<MarkdownBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    // Indexed by the numeric value of MarkdownKind, so the names must stay in the enumerator
    // order. Adding or moving an enumerator means changing this list as well.
    static const char* names[] = {"rule", "h3", "h2", "h1", "bullet", "numbered", "quote", "para", "blank", "code"};
    out += names[static_cast<int>(b.kind)];
    if (!b.number.empty()) out += "#" + std::string(b.number);
    if (b.kind == MarkdownKind::code) {
      out += "[" + std::string(b.language) + "|" + b.code + "]";
      if (!b.closed) out += "open";
    } else if (!b.text.empty()) {
      out += "(" + std::string(b.text) + ")";
    }
    out += ";";
  }
  return out;
}

TEST(ChatMarkdown, LineClassifier) {
  // A closing fence may carry trailing text, which is dropped. A fence that never closes loses its
  // language, and one with nothing after it yields no block. List numbers are kept as text, so
  // "007" keeps its zeros, and four digits make a paragraph. Markers need a following space, a
  // rule is exactly three characters, and a final newline adds no blank block.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"```cpp\nint a;\n  b();\n```", "code[cpp|int a;\n  b();\n];"},
      {"``` \nx\n``` trailing", "code[|x\n];"},
      {"```\n```", "code[|];"},
      {"```python\nprint(1)", "code[|print(1)\n]open;"},
      {"text\n```", "para(text);"},
      {"  ```js\n    y\n  ```", "code[js|    y\n];"},
      {"12. x", "numbered#12(x);"},
      {"007. bond", "numbered#007(bond);"},
      {"1234. x", "para(1234. x);"},
      {"a. x", "para(a. x);"},
      {"1.x", "para(1.x);"},
      {"#x", "para(#x);"},
      {"#### x", "para(#### x);"},
      {"### a\n## b\n# c", "h3(a);h2(b);h1(c);"},
      {"---\n***\n___\n----", "rule;rule;rule;para(----);"},
      {"> q\n>q", "quote(q);para(>q);"},
      {"- a\n* b\n-a", "bullet(a);bullet(b);para(-a);"},
      {"**bold** start", "para(**bold** start);"},
      {"  indented", "para(  indented);"},
      {"a\r\n\r\nb\n", "para(a);blank;para(b);"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_chat_markdown(c.text)), c.want) << c.text;
}

TEST(ChatMarkdown, InlineSegments) {
  using K = SegmentKind;
  // Unclosed markers differ: an open star or double star stays in the plain text, but an open
  // backtick still turns the rest of the line into code. Empty pairs such as "****" and "``"
  // vanish without leaving a segment, and a star inside backticks is literal.
  const struct {
    const char* line;
    std::vector<InlineSegment> want;
  } cases[] = {
      {"**a", {{"**a", K::plain}}},
      {"x **a", {{"x **a", K::plain}}},
      {"*a*", {{"a", K::italic}}},
      {"`*`", {{"*", K::code}}},
      {"a * b", {{"a * b", K::plain}}},
      {"end *", {{"end *", K::plain}}},
      {"*open", {{"*open", K::plain}}},
      {"say **hi** now", {{"say ", K::plain}, {"hi", K::bold}, {" now", K::plain}}},
      {"****", {}},
      {"``", {}},
      {"run `ls -l", {{"run ", K::plain}, {"ls -l", K::code}}},
      {"`a`*b*c", {{"a", K::code}, {"b", K::italic}, {"c", K::plain}}},
      {"***", {{"***", K::plain}}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_segments(c.line), c.want) << c.line;
}

TEST(FriendlyAiError, FirstMatchingRowInTableOrder) {
  const std::string server = "The AI service hit a temporary server error. Try again in a moment.";
  const std::string down = "The AI service is unreachable right now. Try again in a few seconds.";
  const std::string rate = "You're being rate-limited. Wait a few seconds and try again.";
  const std::string auth =
      "Your session expired — refreshing it now. Resend your message in a moment, or sign in again.";
  const std::string slow = "The AI service didn't respond in time. Try again.";
  const std::string net = "Couldn't reach the AI service. Check your internet connection.";
  const std::string other = "Something went wrong talking to the AI. Try again.";
  // The want members are references to the strings above, which outlive the table. "request timed
  // out after 500 ms" gets the server message because the row matching 500 is tried before the
  // timeout row.
  const struct {
    const char* error;
    const std::string& want;
  } cases[] = {
      {"HTTP 500 Internal Server Error", server},
      {"request timed out after 500 ms", server},
      {"Proxy error 503: Service Unavailable", down},
      {"Bad Gateway", down},
      {"HTTP 429", rate},
      {"Rate LIMIT exceeded", rate},
      {"HTTP 401 Unauthorized", auth},
      {"FORBIDDEN", auth},
      {"Operation Timed-Out", slow},
      {"DNS lookup failed", net},
      {"Connection refused", net},
      {"", other},
      {"CONNECTİON", other},  // a dotted capital I is not an ASCII letter
  };
  for (const auto& c : cases) EXPECT_EQ(friendly_ai_error(c.error), c.want) << c.error;
}

TEST(FriendlyAiError, FirstMatchingRowWinsOnAsciiLowerCase) {
  const std::string server = "The AI service hit a temporary server error. Try again in a moment.";
  const std::string unreachable = "The AI service is unreachable right now. Try again in a few seconds.";
  const std::string rate = "You're being rate-limited. Wait a few seconds and try again.";
  const std::string session =
      "Your session expired — refreshing it now. Resend your message in a moment, or sign in again.";
  const std::string slow = "The AI service didn't respond in time. Try again.";
  const std::string offline = "Couldn't reach the AI service. Check your internet connection.";
  const std::string other = "Something went wrong talking to the AI. Try again.";
  // "gateway timeout" also contains a timeout word, but the unreachable row comes first. The
  // rate-limit row needs both "rate" and "limit", anywhere in the text, so "rate only" falls
  // through to the general message.
  const std::pair<std::string, std::string> cases[] = {
      {"API error 500 Internal Server Error", server},
      {"INTERNAL SERVER ERROR", server},
      {"API error 401: upstream said 500", server},  // row order, not position in the text
      {"502 Bad Gateway", unreachable},
      {"Service Unavailable", unreachable},
      {"gateway timeout", unreachable},
      {"API error 429 Too Many Requests", rate},
      {"Rate of requests over the LIMIT", rate},
      {"rate only", other},
      {"API error 401 Unauthorized", session},
      {"403 Forbidden", session},
      {"Request timed out", slow},
      {"stall TIMEOUT", slow},
      {"Connection refused", offline},
      {"DNS lookup failed", offline},
      {"", other},
      // Only ASCII letters are lowered: a Turkish dotted capital I stays as it is.
      {"CONNECTİON", other},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(friendly_ai_error(error), expected) << error;
}

// Narrower than the friendly text: a 403 gets the session message from friendly_ai_error but does
// not count as an expired session here.
TEST(FriendlyAiError, ExpiredSession) {
  EXPECT_TRUE(is_expired_session_error("Chat model error 401"));
  EXPECT_TRUE(is_expired_session_error("UNAUTHORIZED"));
  EXPECT_TRUE(is_expired_session_error("Invalid or expired token"));
  EXPECT_FALSE(is_expired_session_error("403 Forbidden"));
}

}  // namespace
}  // namespace ve::assistant
