/*
 * Checks DeepgramClient from the request it sends to the transcript it returns, along with its
 * filler test, reply parser and charset decoding. Tests of requests and timing go through a local
 * TestServer; the others call the parsing helpers directly on fixed text.
 */
#include "ve/assistant/providers/deepgram.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

using namespace ve::assistant::providers;
using namespace ve::assistant::testing;
using namespace std::chrono_literals;

namespace {

// The 30 s stall timeout is far longer than the 1 s time limit, so in the slow-reply cases it is
// the limit that ends the call. The extra slashes on the base URL must be trimmed for the route to
// match.
DeepgramClient client_for(const TestServer& server) {
  HttpOptions o;
  o.connect_timeout = 2s;
  o.stall_timeout = 30s;
  DeepgramClient c{"", server.base_url() + "//", "jwt-d", HttpClient(o)};
  c.time_limit = 1s;
  return c;
}

// The first word has a speaker and the second has none, so one reply covers both cases.
const std::string reply_body =
    R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":"Um, hi","words":[)"
    R"({"word":"Um,","start":0,"end":0.5,"confidence":1,"speaker":0},{"word":"hi","start":0.5,"end":1,"confidence":0.9}]}]}]}})";

}  // namespace

TEST(Deepgram, SendsTheListenQueryAndReadsWords) {
  TestServer server;
  // Registered without a query, though the request carries one: the server matches on the path
  // alone.
  server.on("POST", "/v1/p/deepgram/v1/listen", Reply::json(200, reply_body));
  // Includes control bytes, since the audio must arrive as raw bytes, unchanged.
  const std::string audio = "OggS\x01\x02";
  auto t = client_for(server).transcribe(ve::base::as_bytes(audio), "audio/ogg");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->text, "Um, hi");
  ASSERT_EQ(t->words.size(), 2u);
  // The reply has no filler field; the flag is worked out from the text "Um,".
  EXPECT_TRUE(t->words[0].is_filler);
  // Speaker 0 is a real speaker and must stay distinct from an absent one, checked next.
  EXPECT_EQ(t->words[0].speaker, 0u);
  EXPECT_FALSE(t->words[1].speaker);
  EXPECT_FLOAT_EQ(t->words[1].confidence, 0.9f);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target,
            "/v1/p/deepgram/v1/"
            "listen?model=nova-3&smart_format=true&punctuate=true&diarize=true&filler_words=true&utterances=true");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer jwt-d");
  EXPECT_EQ(seen[0].header("Content-Type"), "audio/ogg");
  EXPECT_EQ(seen[0].body, audio);
}

// A word is trimmed of outer whitespace and marks such as comma, period, question mark or
// ellipsis, lowercased, and then compared as a whole.
TEST(Deepgram, FillerTest) {
  struct Case {
    std::string word;
    bool filler;
  };
  for (const auto& c : std::vector<Case>{{"Um,", true},
                                         {" uh-huh. ", true},
                                         {"UHH", true},
                                         {"erm?", true},
                                         {"HMM\xE2\x80\xA6", true},
                                         {"\xE2\x80\x83mm\xC2\xA0", true},
                                         {"mm-hmm", false},
                                         {"uhm", false},
                                         {"hm", false},
                                         {"...", false},
                                         {"Er-", false},
                                         {"--", false},
                                         {"", false},
                                         {"\xC3\x9Cm", false}}) {
    EXPECT_EQ(deepgram::is_filler(c.word), c.filler) << c.word;
  }
}

// Calls the parser without a server. confidence is required and speaker must be a non-negative
// integer, but a missing words list just gives an empty one.
TEST(Deepgram, ReplyCasesGiveTheirTexts) {
  struct Case {
    std::string body;
    std::string error;
  };
  for (
      const auto& c : std::vector<Case>{
          {R"({"results":{"channels":[]}})", "No transcription alternatives in response"},
          {R"({"results":{"channels":[{"alternatives":[]}]}})", "No transcription alternatives in response"},
          {R"({"results":{"channels":[{"alternatives":[{"transcript":"x","words":[{"word":"a","start":0,"end":1}]}]}]}})",
           "Failed to parse Deepgram response: missing field `confidence`"},
          {R"({"results":{"channels":[{"alternatives":[{"transcript":"x","words":[{"word":"a","start":0,"end":1,"confidence":1,"speaker":-1}]}]}]}})",
           "Failed to parse Deepgram response: "},
          {R"({"results":{"channels":[{"alternatives":[{"transcript":"x","words":[{"word":"a","start":0,"end":1,"confidence":1,"speaker":1.5}]}]}]}})",
           "Failed to parse Deepgram response: "},
          {R"({"results":{"channels":[{"alternatives":[{"transcript":"only"}]}]}})", ""},
      }) {
    auto r = DeepgramClient::parse_words(c.body);
    // An empty error marks the row that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->words.empty());
      EXPECT_EQ(r->text, "only");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

// The server hands out the three replies in order, one per call, so the calls below must keep this
// sequence.
TEST(Deepgram, StatusAndTimeLimitTexts) {
  TestServer server;
  // The body is 22 bytes sent in chunks of 10 with 2 s between them, so the 1 s limit runs out
  // after the head has arrived but before the body is complete.
  Reply stalled = Reply::json(200, std::string(20, ' ') + "{}");
  stalled.drip_chunk = 10;
  stalled.drip_interval = 2s;
  Reply silent = Reply::json(200, "{}");
  // Here not even the head arrives within the limit, so the error comes from the request step.
  silent.head_delay = 2s;
  server.on("POST", "/v1/p/deepgram/v1/listen", std::vector<Reply>{Reply::json(401, "nope"), stalled, silent});
  auto c = client_for(server);
  const std::string audio = "a";
  auto unauthorized = c.transcribe(ve::base::as_bytes(audio), "audio/ogg");
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error(), "Deepgram API error 401 Unauthorized: nope");
  auto mid_body = c.transcribe(ve::base::as_bytes(audio), "audio/ogg");
  ASSERT_FALSE(mid_body);
  EXPECT_TRUE(mid_body.error().starts_with("Failed to read response body: ")) << mid_body.error();
  auto no_head = c.transcribe(ve::base::as_bytes(audio), "audio/ogg");
  ASSERT_FALSE(no_head);
  // The 120s is fixed wording: it appears even though this client's limit is 1 s.
  EXPECT_TRUE(no_head.error().starts_with("Request failed (or timed out after 120s): ")) << no_head.error();
}

// Byte E9 is "é" in ISO-8859-1 and becomes C3 A9. Without a charset the text is read as UTF-8,
// where a lone E9 is invalid and turns into U+FFFD, the bytes EF BF BD.
TEST(Deepgram, ReplyTextFollowsItsCharset) {
  const std::string latin1 = "caf\xE9";
  EXPECT_EQ(deepgram::decode_reply_text(ve::base::as_bytes(latin1), "application/json; charset=ISO-8859-1"),
            "caf\xC3\xA9");
  EXPECT_EQ(deepgram::decode_reply_text(ve::base::as_bytes(latin1), "application/json"), "caf\xEF\xBF\xBD");
}
