/*
 * Exercises the Kimi chat client against a loopback TestServer: what it posts, how it reads a
 * reply, and which error text each failure gives. Each test registers a reply, builds a client for
 * that server through client_for, and calls chat with the small fixed body from request_body. The
 * result is either the first choice or an error string. Server state is not shared between tests,
 * so recorded requests belong to the test that reads them.
 */
#include "ve/assistant/providers/kimi.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"
#include "ve/json/json.hpp"

using namespace ve::assistant::providers;
using namespace ve::assistant::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

// Short limits let the failure tests end in seconds; the stall limit of 1 s also determines the
// delay needed in the stall test.
HttpOptions quick() {
  HttpOptions o;
  o.connect_timeout = 2s;
  o.stall_timeout = 1s;
  return o;
}

KimiClient client_for(const TestServer& server, std::string jwt = "jwt-1") {
  // The base address gets an extra trailing slash here, while the tests expect the target to be
  // exactly chat_path, so the client must not double the slash.
  return KimiClient{"", "", "@cf/moonshotai/kimi-k2.6", server.base_url() + "/", std::move(jwt), HttpClient(quick())};
}

// The parse result is dereferenced unchecked, so the literal has to stay valid JSON. Its key order
// matters as well, because the first test compares the sent body as text.
ve::json::Value request_body() { return *ve::json::parse(R"({"model":"@cf/moonshotai/kimi-k2.6","messages":[]})"); }

}  // namespace

TEST(KimiChat, PostsTheBodyWithBearerAndJsonType) {
  TestServer server;
  server.on(
      "POST", chat_path,
      Reply::json(
          200,
          R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}],"usage":{"total_tokens":3}})"));
  auto choice = client_for(server).chat(request_body());
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ(choice->message.content, "hi");
  // The reply names no finish_reason, so "stop" is the default. The fields id, index and usage are
  // passed over.
  EXPECT_EQ(choice->finish_reason, "stop");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, chat_path);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer jwt-1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"model":"@cf/moonshotai/kimi-k2.6","messages":[]})");
}

TEST(KimiChat, RepliesGiveTheirResultsInCheckOrder) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: a choice
  };
  // The HTTP status is checked first, so a 401 quotes its raw body instead of reading the error
  // inside it. Then the whole reply must parse, then an error field wins over any choices, and
  // last comes the test for an empty list. Arrays can stand for objects, but by position and
  // without defaults: a message needs four elements, so three give "invalid length" and five
  // "trailing characters". A choice needs its finish reason there too, although the object form
  // may omit it.
  const std::vector<Case> cases = {
      {200, "{}", "No response from Kimi"},
      {200, R"({"choices":[]})", "No response from Kimi"},
      {200, R"({"choices":null})", "No response from Kimi"},
      {200, R"({"choices":[{"message":{"content":"a"}}],"error":{"message":"quota","code":429}})", "Kimi error: quota"},
      {200, R"({"error":{"message":"bad","code":{"k":[1]}}})", "Kimi error: bad"},
      {401, R"({"error":{"message":"expired"}})",
       R"(Kimi API error 401 Unauthorized: {"error":{"message":"expired"}})"},
      {503, "", "Kimi API error 503 Service Unavailable: "},
      {599, "busy", "Kimi API error 599 <unknown status code>: busy"},
      {200, R"({"error":{"code":1}})", "Failed to parse Kimi response: missing field `message`"},
      {200, R"({"choices":[{"finish_reason":"stop"}]})", "Failed to parse Kimi response: missing field `message`"},
      {200, R"({"choices":[],"choices":[]})", "Failed to parse Kimi response: duplicate field `choices`"},
      {200,
       R"({"choices":[{"message":{"tool_calls":[{"type":"function","function":{"name":"n","arguments":"{}"}}]}}]})",
       "Failed to parse Kimi response: missing field `id`"},
      {200, R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"n","arguments":"{}"}}]}}]})",
       "Failed to parse Kimi response: missing field `type`"},
      {200,
       R"({"choices":[{"message":{"tool_calls":[{"id":"c","type":"function","function":{"name":"n","arguments":{}}}]}}]})",
       "Failed to parse Kimi response: invalid type"},
      {200, R"({"choices":[{"message":{"content":5}}]})", "Failed to parse Kimi response: invalid type"},
      {200, R"({"choices":[[["assistant","x",null]]]})", "Failed to parse Kimi response: invalid length"},
      {200, R"({"choices":[[["assistant","x",null,null,1],"stop"]]})",
       "Failed to parse Kimi response: trailing characters"},
      {200, R"({"choices":[[["assistant","x",null,null]]]})", "Failed to parse Kimi response: invalid length"},
      {200, "not json", "Failed to parse Kimi response: "},
      {200, "[1]", "Failed to parse Kimi response: "},
      {200, R"({"choices":[{"message":{"content":null}}]})", ""},
      {200, R"([[[["assistant","x",null,null],"length"]],null])", ""},
  };
  for (const auto& c : cases) {
    // The cases share the assertions below, so the trace shows which body failed.
    SCOPED_TRACE(c.body);
    TestServer server;
    server.on("POST", chat_path, Reply::json(c.status, c.body));
    auto r = client_for(server).chat(request_body());
    // For accepted replies only success is checked; the contents are covered by the other tests.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

TEST(KimiChat, ReadsToolCallsInOrderAndKeepsOnlyTheFirstChoice) {
  TestServer server;
  // The first tool call comes as an object and the second as an array, and both must give the same
  // kind of entry. The arguments are a JSON string and stay text: "{\"at\":1}" is unescaped to
  // {"at":1} but not turned into an object.
  server.on("POST", chat_path, Reply::json(200, R"({"choices":[
    {"message":{"role":"assistant","content":null,"reasoning_content":"think","tool_calls":[
       {"id":"c1","type":"function","function":{"name":"split_clip","arguments":"{\"at\":1}"},"index":0},
       ["c2","function",["add_marker","{}"]]]},"finish_reason":"tool_calls","logprobs":null},
    {"message":{"content":"second"},"finish_reason":"stop"}]})"));
  auto r = client_for(server).chat(request_body());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->finish_reason, "tool_calls");
  // A null content is kept as absent, not as an empty string.
  EXPECT_EQ(r->message.content, std::nullopt);
  EXPECT_EQ(r->message.reasoning_content, "think");
  ASSERT_TRUE(r->message.tool_calls);
  EXPECT_EQ(*r->message.tool_calls, (std::vector<ToolCallEntry>{{"c1", "function", {"split_clip", R"({"at":1})"}},
                                                                {"c2", "function", {"add_marker", "{}"}}}));
}

TEST(KimiChat, TransportFailuresAndStallsAreRequestFailures) {
  TestServer server;
  // The two replies are used up in order, one per request, so the dropped call must come before
  // the stalled one. The 9 s delay lies above 5 + 1 = 6 s; if the client waited it out, {} would
  // give "No response from Kimi" instead.
  server.on("POST", chat_path, std::vector<Reply>{Reply::dropped(), [] {
                                                    Reply r = Reply::json(200, "{}");
                                                    // curl averages its speed over the last five seconds, and the
                                                    // request body was sent just now: silence must outlast that window
                                                    // plus the 1 s limit.
                                                    r.head_delay = 9s;

                                                    return r;
                                                  }()});
  auto dropped = client_for(server).chat(request_body());
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("Kimi request failed: connection failed before any reply arrived"))
      << dropped.error();
  auto stalled = client_for(server).chat(request_body());
  ASSERT_FALSE(stalled);
  // No byte of a reply has arrived when the stall limit strikes, so the text is the same as for a
  // dropped connection.
  EXPECT_TRUE(stalled.error().starts_with("Kimi request failed: connection failed before any reply arrived"))
      << stalled.error();
}

TEST(KimiChat, AnUnsafeTokenIsNeverSent) {
  TestServer server;
  // A reply is ready, so a request that did go out would end in a different error.
  server.on("POST", chat_path, Reply::json(200, "{}"));
  // A line break inside the token would end the Authorization header early and start another, so
  // the client refuses it before sending.
  auto r = client_for(server, "a\nb").chat(request_body());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Kimi request failed: invalid credential");
  EXPECT_EQ(server.request_count(), 0u);
}
