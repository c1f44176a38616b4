/*
 * Drives HttpClient against a TestServer on the loopback address and checks both ends of the
 * exchange. The usual path is to register canned replies by method and path, build a client from
 * quick(), send a request, then compare the result with the requests the server recorded. A send
 * gives either a reply, which may carry an error status such as 404, or a transport error whose
 * flags tell how far the transfer got. Tests therefore assert on the result before reading the
 * reply or the error. Stall and drip tests depend on real time, so their delays are tied to the
 * limits in quick().
 */
#include "ve/assistant/providers/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <atomic>

#include "test_server.hpp"
#include "ve/base/log.hpp"
#include "ve/json/value.hpp"

using namespace ve::assistant::providers;
using namespace ve::assistant::testing;
using namespace std::chrono_literals;

namespace {

// The 1 s stall limit is one half of the timing tests: a 3 s head delay has to exceed it and a 400
// ms drip pause has to stay below it. Changing it means changing those delays too.
HttpOptions quick() {
  HttpOptions o;
  o.connect_timeout = 2s;
  o.stall_timeout = 1s;
  return o;
}

// The names of the parts of a multipart body, in the order they appear.
std::vector<std::string> part_names(const std::string& body) {
  // Searches for the attribute text instead of parsing the multipart format, so a payload
  // containing the same text would be counted as a part. The test data has none.
  std::vector<std::string> names;
  std::size_t at = 0;
  while ((at = body.find("name=\"", at)) != std::string::npos) {
    // Steps past the six characters of the match, so the position is now the first character of
    // the value and the next search cannot find the same place again.
    at += 6;
    // The search text also matches the tail of the filename attribute. That attribute up to its
    // opening quote is ten characters long, so looking ten back finds "file" there and something
    // else for a plain name. This needs at least ten characters before the value, which the
    // boundary and disposition header supply.
    if (body.compare(at - 10, 4, "file") == 0) continue;  // filename="…"
    names.push_back(body.substr(at, body.find('"', at) - at));
  }
  return names;
}

}  // namespace

// Checks the exact wire form of a large raw upload and of a JSON post: header order, a single
// length header, and no header that curl would add for a big body by itself.
TEST(HttpClient, SendsHeadersInOrderWithOneLengthAndNoExpect) {
  TestServer server;
  server.on("PUT", "/upload", Reply::json(200, "{}"));
  server.on("POST", "/v1/run", Reply::json(201, R"({"ok":true})"));
  HttpClient http(quick());

  const std::string big(3 << 20, 'x');  // large enough that curl would otherwise ask for 100-continue
  auto put = http.send(HttpRequest::put(server.base_url() + "/upload?part=1")
                           .header("X-Zeta", "1")
                           .header("Authorization", "Bearer t")
                           .header("x-alpha", "")
                           .bytes(big, "application/octet-stream"));
  ASSERT_TRUE(put) << put.error().message;
  EXPECT_EQ(put->status, 200);

  ve::json::Value body =
      ve::json::Value::make_object({{"b", ve::json::Value::make_string("é/ü")}, {"a", ve::json::Value::make_u64(1)}});
  auto post =
      http.send(HttpRequest::post(server.base_url() + "/v1/run").header("Authorization", "Bearer t").json(body));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->text(), R"({"ok":true})");

  // The two sends ran one after the other, so index 0 is the upload and index 1 the JSON post.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  const auto& up = seen[0];
  EXPECT_EQ(up.method, "PUT");
  EXPECT_EQ(up.target, "/upload?part=1");
  EXPECT_EQ(up.body.size(), big.size());
  // A count is needed besides the value, because a length set by both the caller's side and curl
  // would show up as two headers with the same content.
  EXPECT_EQ(up.header_count("Content-Length"), 1u);
  EXPECT_EQ(up.header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(up.header_count("Expect"), 0u);
  EXPECT_EQ(up.header_count("Transfer-Encoding"), 0u);
  // Keeps just the headers this test set, since the HTTP library adds its own, such as Host. The
  // names are compared case-sensitively, so a changed spelling drops out of the list and fails the
  // comparison.
  std::vector<std::string> mine;
  for (const auto& [k, v] : up.headers)
    if (k == "X-Zeta" || k == "Authorization" || k == "x-alpha" || k == "Content-Type") mine.push_back(k + "=" + v);
  // The empty x-alpha must still go out as a header with no value; curl drops a header written as
  // a bare name and colon. Content-Type comes last, after the three headers set by hand.
  EXPECT_EQ(mine, (std::vector<std::string>{"X-Zeta=1", "Authorization=Bearer t",
                                            "x-alpha=", "Content-Type=application/octet-stream"}));

  const auto& run = seen[1];
  EXPECT_EQ(run.header("Content-Type"), "application/json");
  EXPECT_EQ(run.body, R"({"b":"é/ü","a":1})");  // raw UTF-8, no "/" escape, in the value's own order
  EXPECT_EQ(run.header_count("Content-Length"), 1u);
}

// Routes are registered without a query, yet the DELETE that carries one finds its route, and the
// recorded target still holds the full query.
TEST(HttpClient, GetAndDeleteCarryTheirQueryAndReadHeadersInAnyCase) {
  TestServer server;
  Reply r = Reply::text(200, "gone");
  // One name is stored in mixed case and one in lower case, and the lookups below use the opposite
  // case, so a match in either direction depends on case-insensitive comparison.
  r.headers = {{"X-Upload-URL", "https://up/1"}, {"x-goog-upload-status", "final"}};
  server.on("DELETE", "/v1beta/files/abc", r);
  server.on("GET", "/v1beta/files/abc", Reply::json(200, "{\"state\":\"ACTIVE\"}"));
  HttpClient http(quick());

  auto del = http.send(HttpRequest::del(server.base_url() + "/v1beta/files/abc?force=true"));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->header("x-upload-url"), "https://up/1");
  EXPECT_EQ(del->header("X-GOOG-UPLOAD-STATUS"), "final");
  // An absent header converts to false, which keeps it distinct from a header that is present but
  // empty.
  EXPECT_FALSE(del->header("X-Missing"));
  auto get = http.send(HttpRequest::get(server.base_url() + "/v1beta/files/abc"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->text(), "{\"state\":\"ACTIVE\"}");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/v1beta/files/abc?force=true");
  EXPECT_TRUE(seen[0].body.empty());
  EXPECT_EQ(seen[1].method, "GET");
}

TEST(HttpClient, MultipartPartsGoOutInOrder) {
  TestServer server;
  server.on("POST", "/speech-to-text", Reply::json(200, "{}"));
  HttpClient http(quick());
  // The leading zero byte would end the payload at once if it were handled as a C string, and 0xFF
  // is not valid UTF-8, so the bytes survive just when they are copied by length.
  ve::base::Bytes audio = {0x00, 0xFF, 0x52, 0x49, 0x46, 0x46};
  auto reply =
      http.send(HttpRequest::post(server.base_url() + "/speech-to-text")
                    .header("Authorization", "Bearer t")
                    .multipart({MultipartFile{"file", "audio.wav", "audio/wav", audio},
                                MultipartText{"model", "saarika:v2"}, MultipartText{"language_code", "hi-IN"}}));
  ASSERT_TRUE(reply) << reply.error().message;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& body = seen[0].body;
  // A file part and text parts share one ordered list; sending the files after the fields would
  // give model, language_code, file and fail here.
  EXPECT_EQ(part_names(body), (std::vector<std::string>{"file", "model", "language_code"}));
  EXPECT_NE(body.find("filename=\"audio.wav\""), std::string::npos);
  EXPECT_NE(body.find("Content-Type: audio/wav"), std::string::npos);
  // The explicit size is required: building the string from the pointer alone would stop at the
  // leading zero, and searching for an empty string succeeds in any body.
  EXPECT_NE(body.find(std::string(reinterpret_cast<const char*>(audio.data()), audio.size())), std::string::npos);
  EXPECT_NE(body.find("saarika:v2"), std::string::npos);
  // The boundary itself is not fixed by the test, so the check stops at the prefix.
  EXPECT_TRUE(seen[0].header("Content-Type")->starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(seen[0].header_count("Expect"), 0u);
}

// An HTTP error status is still a completed exchange: the send succeeds, ok() is false, and the
// phrase is looked up from the code.
TEST(HttpClient, StatusCarriesTheTablePhraseNotTheWire) {
  TestServer server;
  server.on("GET", "/a", Reply::text(404, "missing"));
  server.on("GET", "/b", Reply::json(429, R"({"error":"slow down"})"));
  server.on("GET", "/c", Reply::text(503, ""));
  // 599 has no entry in the phrase table, so the text falls back to the placeholder while the
  // number is kept.
  server.on("GET", "/d", Reply::text(599, "odd"));
  HttpClient http(quick());
  struct Case {
    const char* path;
    std::string_view status;
    std::string_view body;
  };
  for (const Case& c :
       {Case{"/a", "404 Not Found", "missing"}, Case{"/b", "429 Too Many Requests", R"({"error":"slow down"})"},
        Case{"/c", "503 Service Unavailable", ""}, Case{"/d", "599 <unknown status code>", "odd"}}) {
    auto r = http.send(HttpRequest::get(server.base_url() + c.path));
    ASSERT_TRUE(r) << c.path;
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(r->status_text(), c.status);
    EXPECT_EQ(r->text(), c.body);
  }
  // The free functions give the same phrases without a reply; 299 shows that an unlisted code in
  // the success range gets the placeholder too.
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

TEST(HttpClient, BodyReadsAsLossyText) {
  TestServer server;
  // The body is two ASCII letters followed by two bytes that cannot occur in UTF-8; the count of 4
  // gives its length explicitly.
  server.on("GET", "/bin", Reply::text(200, std::string("ok\xff\xfe", 4)));
  HttpClient http(quick());
  auto r = http.send(HttpRequest::get(server.base_url() + "/bin"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 4u);
  // The stored body stays at 4 bytes, while the text form replaces each bad byte with the
  // three-byte replacement character, giving 2 + 3 + 3 = 8 bytes.
  EXPECT_EQ(r->text(), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Callers can use head_received to tell a request that got no answer from one whose answer broke
// off midway, so each failure here checks that flag.
TEST(HttpClient, TransportFailuresSayWhetherTheHeadArrived) {
  TestServer server;
  server.on("POST", "/drop", Reply::dropped());
  Reply cut = Reply::json(200, std::string(5000, 'a'));
  // The reply declares 5000 bytes but the connection ends after 1000, so the client has the status
  // line and a body that is too short.
  cut.cut_after = 1000;
  server.on("GET", "/cut", cut);
  HttpClient http(quick());

  // Nothing listens on this port, so the connection attempt itself fails and the server's request
  // count is untouched.
  auto refused = http.send(HttpRequest::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().head_received);
  EXPECT_TRUE(refused.error().message.starts_with("connection failed before any reply arrived: "))
      << refused.error().message;

  auto dropped = http.send(HttpRequest::post(server.base_url() + "/drop").json_text("{}"));
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(dropped.error().head_received);
  // A count of one shows that the dropped POST was not sent again. A silent retry could run a
  // non-repeatable operation twice.
  EXPECT_EQ(server.request_count(), 1u);

  auto partial = http.send(HttpRequest::get(server.base_url() + "/cut"));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().head_received);
  // The error keeps the status that had already arrived, so a success code can appear in a failed
  // result.
  EXPECT_EQ(partial.error().status, 200);
  EXPECT_TRUE(partial.error().message.starts_with("connection failed after the reply head arrived (status 200 OK): "))
      << partial.error().message;

  // A scheme other than HTTP comes back as an ordinary error from the send, with no reply head.
  auto bad_url = http.send(HttpRequest::get("ftp://127.0.0.1/x"));
  ASSERT_FALSE(bad_url);
  EXPECT_FALSE(bad_url.error().head_received);
}

TEST(HttpClient, SilenceIsGivenUpButADripIsNot) {
  TestServer server;
  Reply slow_head = Reply::json(200, "{}");
  // Three seconds of silence outlasts the 1 s stall limit before a single header is sent, so the
  // failure must report that no head arrived.
  slow_head.head_delay = 3s;
  server.on("GET", "/slow", slow_head);
  Reply drip = Reply::text(200, std::string(40, 'd'));
  // 40 bytes in pieces of 10 make four pieces; the three pauses between them add up to 1.2 s, past
  // the stall limit as a sum though not one by one.
  drip.drip_chunk = 10;
  drip.drip_interval = 400ms;  // each pause shorter than the 1 s stall limit, the whole longer
  server.on("GET", "/drip", drip);
  HttpClient http(quick());

  auto stalled = http.send(HttpRequest::get(server.base_url() + "/slow"));
  ASSERT_FALSE(stalled);
  EXPECT_FALSE(stalled.error().head_received);

  auto dripped = http.send(HttpRequest::get(server.base_url() + "/drip"));
  ASSERT_TRUE(dripped) << dripped.error().message;
  EXPECT_EQ(dripped->text(), std::string(40, 'd'));
}

TEST(HttpClient, ATotalLimitEndsADripThatNeverStalls) {
  TestServer server;
  Reply drip = Reply::text(200, std::string(40, 'd'));
  drip.drip_chunk = 10;
  drip.drip_interval = 400ms;
  server.on("GET", "/drip", drip);
  HttpOptions o = quick();
  // At 400 ms a pause, the limit of 700 ms falls before the third piece is due, so the head and
  // part of the body are in when the transfer ends. No pause reaches the stall limit, which leaves
  // the total limit as the cause.
  o.total_timeout = 700ms;
  auto cut = HttpClient(o).send(HttpRequest::get(server.base_url() + "/drip"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().head_received);
}

// The progress hook hears the body grow toward its declared length, and a
// hook that says stop ends the transfer with an error saying so.
TEST(HttpClient, ProgressIsToldTheBodysBytesAndCanStopTheTransfer) {
  // The 150 ms pauses spread the body over time, so the hook has a chance to see counts between
  // nothing and the full 40.
  TestServer server;
  Reply drip = Reply::text(200, std::string(40, 'd'));
  drip.drip_chunk = 10;
  drip.drip_interval = 150ms;
  server.on("GET", "/drip", drip);
  HttpClient http(quick());

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  auto whole = http.send(HttpRequest::get(server.base_url() + "/drip").on_progress([&](auto bytes, auto total) {
    seen.emplace_back(bytes, total);
    return true;
  }));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->text(), std::string(40, 'd'));
  ASSERT_FALSE(seen.empty());
  // Sorting by a strict less-than accepts equal neighbours, so repeated reports of the same count
  // pass and a count that goes backwards fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  // Wants at least one report such as 10 of 40, with the declared total filled in; reports of 0
  // and 40 alone would not prove progress during the transfer.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto& p) {
    return p.first > 0 && p.first < 40 && p.second == 40u;
  })) << "no count between the first and the last byte";

  std::uint64_t at_stop = 0;
  // Lets reports of zero bytes through and says stop at the first one that counts any body, so the
  // transfer has begun but cannot have finished.
  auto stopped = http.send(HttpRequest::get(server.base_url() + "/drip").on_progress([&](auto bytes, auto) {
    at_stop = bytes;
    return bytes == 0;
  }));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().stopped);
  EXPECT_NE(stopped.error().message.find("the transfer was stopped"), std::string::npos) << stopped.error().message;
  EXPECT_LT(at_stop, 40u);

  // Without a hook nothing says stopped.
  server.on("GET", "/gone", Reply::dropped());
  auto dropped = http.send(HttpRequest::get(server.base_url() + "/gone"));
  ASSERT_FALSE(dropped);
  // The stopped flag separates a caller's own decision from a network failure, so a dropped
  // connection must leave it unset.
  EXPECT_FALSE(dropped.error().stopped);
}

// A body sink takes a success's body as it arrives, after a followed
// redirect too, and the limit and the progress count it; an error reply's
// body is kept as usual; a sink that refuses a piece ends the transfer.
TEST(HttpClient, ABodySinkTakesASuccesssBodyPieceByPiece) {
  TestServer server;
  Reply drip = Reply::text(200, std::string(40, 'd'));
  drip.drip_chunk = 10;
  drip.drip_interval = 50ms;
  server.on("GET", "/drip", drip);
  // The redirect reply has a body of its own, so a sink that wrongly took it would hold "moved" in
  // front of the 40 expected bytes.
  Reply hop = Reply::text(302, "moved");
  hop.headers = {{"Location", "/drip"}};
  server.on("GET", "/hop", hop);
  server.on("GET", "/missing", Reply::text(404, "gone"));
  HttpClient http(quick());

  for (const char* path : {"/drip", "/hop"}) {
    SCOPED_TRACE(path);
    std::string sunk;
    std::size_t pieces = 0;
    std::uint64_t last_progress = 0;
    // The hooks capture locals by reference, which works because the send has finished with them
    // by the time it returns.
    auto r = http.send(HttpRequest::get(server.base_url() + path)
                           .redirects_followed()
                           .on_progress([&](auto bytes, auto) {
                             last_progress = bytes;
                             return true;
                           })
                           .body_to([&](ve::base::ByteView piece) {
                             sunk += ve::base::as_text(piece);
                             ++pieces;
                             return true;
                           }));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    // Bytes handed to the sink are not kept a second time in the reply.
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(sunk, std::string(40, 'd'));
    // The number of pieces depends on how the network reads fall, so the test asks for at least
    // two, enough to rule out one delivery at the end.
    EXPECT_GE(pieces, 2u);
    // On the redirected path the 5 bytes of the first reply must not be added to the count, which
    // would make 45.
    EXPECT_LE(last_progress, 40u);
  }

  std::string sunk;
  // No piece of a 404 reaches the sink, so a caller writing to a file does not end up with an
  // error page in it.
  auto missing = http.send(HttpRequest::get(server.base_url() + "/missing").body_to([&](ve::base::ByteView piece) {
    sunk += ve::base::as_text(piece);
    return true;
  }));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text(), "gone");
  EXPECT_TRUE(sunk.empty());

  // The sink accepts everything and the reply stores nothing, yet 40 bytes against a limit of 25
  // still fails.
  auto limited =
      http.send(HttpRequest::get(server.base_url() + "/drip").body_limit(25).body_to([](auto) { return true; }));
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().message.find("larger than 25 bytes"), std::string::npos) << limited.error().message;

  std::size_t taken = 0;
  // Accepts the first piece (1 < 2) and refuses the second (2 < 2 is false). The final count of 2
  // shows that no piece is offered after a refusal.
  auto refused = http.send(HttpRequest::get(server.base_url() + "/drip").body_to([&](auto) { return ++taken < 2; }));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().sink_refused);
  // A refusing sink and a progress hook that says stop set different flags, so a caller can tell a
  // failed write from a cancellation.
  EXPECT_FALSE(refused.error().stopped);
  EXPECT_TRUE(refused.error().head_received);
  EXPECT_EQ(taken, 2u);
}

// Without redirects_followed() the 302 is handed back as it is; the single recorded request proves
// that the target, though registered, was not contacted.
TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  TestServer server;
  Reply moved = Reply::text(302, "");
  moved.headers = {{"Location", "/elsewhere"}};
  server.on("POST", "/start", moved);
  server.on("POST", "/elsewhere", Reply::json(200, "{}"));
  HttpClient http(quick());
  auto r =
      http.send(HttpRequest::post(server.base_url() + "/start").header("Authorization", "Bearer t").json_text("{}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_text(), "302 Found");
  EXPECT_EQ(r->header("location"), "/elsewhere");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, AskedForRedirectsAreFollowedToHttpOnlyAndBodiesKeptWithinTheLimit) {
  TestServer server;
  const auto moved = [](std::string to) {
    Reply r = Reply::text(302, "");
    r.headers = {{"Location", std::move(to)}};
    return r;
  };
  server.on("GET", "/hop", moved("/data"));
  // A redirect to a local file must end in an error that reports the 302, not in the contents of
  // that file.
  server.on("GET", "/to-file", moved("file:///etc/hostname"));
  server.on("GET", "/data", Reply::text(200, "0123456789"));
  HttpClient http(quick());
  const std::string base = server.base_url();

  auto followed = http.send(HttpRequest::get(base + "/hop").redirects_followed());
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->raw_text(), "0123456789");
  auto refused = http.send(HttpRequest::get(base + "/to-file").redirects_followed());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 302);

  // The limit is inclusive: 10 bytes pass with a limit of 10, and the same body fails below with
  // 9.
  EXPECT_EQ(http.send(HttpRequest::get(base + "/data").body_limit(10))->raw_text(), "0123456789");
  // The declared length is refused with the head; the success status is reported.
  auto over = http.send(HttpRequest::get(base + "/data").body_limit(9));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().head_received);
  EXPECT_EQ(over.error().status, 200);
  EXPECT_NE(over.error().message.find("the reply body is larger than 9 bytes"), std::string::npos)
      << over.error().message;
}

TEST(HttpClient, LineBreakInAHeaderIsRefusedBeforeSending) {
  TestServer server;
  server.on("GET", "/x", Reply::json(200, "{}"));
  HttpClient http(quick());
  // Covers a break in the value, in the name, and at the end of a credential. A line break would
  // otherwise end the header and let the rest pass as another one.
  for (auto req : {HttpRequest::get(server.base_url() + "/x").header("X-Ok", "a\r\nInjected: 1"),
                   HttpRequest::get(server.base_url() + "/x").header("X-Bad\n", "a"),
                   HttpRequest::get(server.base_url() + "/x").header("Authorization", "Bearer secret\n")}) {
    auto r = http.send(req);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("line break"), std::string::npos);
    // The message explains the refusal without quoting the header's value, as errors tend to end
    // up in logs.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, HttpsWithTheTestCertificate) {
  // The certificate is made at run time in the test's temporary directory; handing it to the
  // server switches its base address to https.
  auto cert = TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-assistant-tls");
  ASSERT_TRUE(cert) << cert.error();
  TestServer server(*cert);
  server.on("POST", "/v1/p/cloudflare/ai/v1/chat/completions", Reply::json(200, R"({"choices":[]})"));
  ASSERT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));

  HttpOptions trusted = quick();
  // Names the test certificate as the authority for this client alone, so verification stays on
  // and can succeed.
  trusted.ca_file = cert->cert;
  auto ok = HttpClient(trusted).send(HttpRequest::post(server.base_url() + "/v1/p/cloudflare/ai/v1/chat/completions")
                                         .header("Authorization", "Bearer t")
                                         .json_text("{}"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->text(), R"({"choices":[]})");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");

  // The system store does not know the test certificate.
  auto refused = HttpClient(quick()).send(HttpRequest::get(server.base_url() + "/x"));
  ASSERT_FALSE(refused);
  // The path has no route, but that does not matter: verification fails during the handshake,
  // before an HTTP request is sent.
  EXPECT_FALSE(refused.error().head_received);
}

// Equality means sharing the same pool, not having equal settings: both clients use the default
// options and still compare unequal.
TEST(HttpClient, CopiesShareAPoolSeparateClientsDoNot) {
  HttpClient a, b;
  HttpClient a2 = a;
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.options().connect_timeout, 30s);
  EXPECT_EQ(a.options().stall_timeout, 600s);
}

TEST(HttpClient, LogNeverHoldsTokensOrKeys) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto log = ve::base::logger("assistant.http");
  // The named logger outlives this test, so the extra sink and the trace level are put back
  // further down; the sink also writes into a local stream that must not be used after the test.
  log->sinks().push_back(sink);
  const auto level = log->level();
  log->set_level(spdlog::level::trace);

  TestServer server;
  server.on("POST", "/v1beta/models/m:generateContent", Reply::json(200, "{}"));
  HttpClient http(quick());
  // Puts a marked secret in the query, in a header and in the body, so one search for the common
  // prefix covers the three places.
  auto r = http.send(HttpRequest::post(server.base_url() + "/v1beta/models/m:generateContent?key=SECRET-KEY")
                         .header("Authorization", "Bearer SECRET-TOKEN")
                         .json_text(R"({"secret":"SECRET-BODY"})"));
  ASSERT_TRUE(r);
  // The failing request matters separately, because its address could leak through the error
  // message as well as through the log.
  auto failed = http.send(HttpRequest::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x?key=SECRET-KEY")
                              .header("Authorization", "Bearer SECRET-TOKEN"));
  ASSERT_FALSE(failed);
  log->flush();
  log->sinks().pop_back();
  log->set_level(level);

  const std::string text = captured.str();
  EXPECT_NE(text.find("generateContent"), std::string::npos);  // the request was logged at all
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(failed.error().message.find("SECRET"), std::string::npos) << failed.error().message;
}

TEST(TestServer, PollRouteAnswersNotDoneThenDone) {
  TestServer server;
  // The number 3 is how many times the first reply is given; from the fourth call on the second
  // one is repeated.
  server.poll("POST", "/v1/op:fetch", 3, Reply::json(200, R"({"done":false})"), Reply::json(200, R"({"done":true})"));
  HttpClient http(quick());
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    auto r = http.send(HttpRequest::post(server.base_url() + "/v1/op:fetch").json_text("{}"));
    ASSERT_TRUE(r);
    bodies.push_back(r->text());
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"done":false})", R"({"done":false})", R"({"done":false})",
                                              R"({"done":true})", R"({"done":true})"}));
  auto unknown = http.send(HttpRequest::get(server.base_url() + "/nowhere"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->text(), "no route");
  // Five polls and the one unmatched request make six, so requests without a route are recorded
  // too.
  EXPECT_EQ(server.request_count(), 6u);
}

TEST(HttpClient, OneClientServesSeveralThreadsAtOnce) {
  TestServer server;
  Reply slow = Reply::json(200, R"({"ok":true})");
  // Holding back the head for 20 ms makes requests from different threads likely to overlap
  // instead of finishing one by one.
  slow.head_delay = 20ms;
  server.on("GET", "/x", slow);
  HttpClient http(quick());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Successes are counted in an atomic and checked after the joins, which leaves the
      // assertions on the main thread.
      for (int i = 0; i < 5; ++i)
        if (auto r = http.send(HttpRequest::get(server.base_url() + "/x")); r && r->ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  // Four threads with five requests each give 20; the server's count must match, so no request was
  // lost or sent twice.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(server.request_count(), 20u);
}
