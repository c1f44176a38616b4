/*
 * Checks the Video Intelligence client in three layers: reading the service's JSON into records,
 * flattening those records into a VideoAnalysis, and running annotate from start request to final
 * poll. The reading and flattening tests work on plain text through small helpers. The annotate
 * tests use a TestServer with scripted replies and a sleeper that records its waits, so both the
 * requests and the pauses can be compared exactly. Most clients come from a Brain set up for the
 * proxy; the key and service-account forms are built by hand.
 */
#include "ve/assistant/providers/video_intelligence.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_server.hpp"
#include "ve/assistant/orchestrator/brain.hpp"

namespace ve::assistant::providers::video_intelligence {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestServer;

constexpr std::string_view kStartPath = "/v1/p/gcloud/videointelligence.googleapis.com/v1/videos:annotate";
constexpr std::string_view kOperation = "projects/p1/locations/us-east1/operations/4217";
// The poll address is the version prefix with the operation name put straight after it. The name
// comes from the service's reply, which is why its form is checked further down.
const std::string kPollPath = "/v1/p/gcloud/videointelligence.googleapis.com/v1/" + std::string(kOperation);

// The Brain's own client: proxy access with the user's token.
// A reply that holds back its head, then drips its body.
Reply slow(Reply r) {
  // The whole reply still arrives, so the caller must get the same result as from a quick one.
  // With these values a body of 48 bytes goes out in three pieces, 2 ms apart.
  r.head_delay = 30ms;
  r.drip_chunk = 16;
  r.drip_interval = 2ms;
  return r;
}
Reply cut(Reply r) {
  // The cut is worked out from the body as it is now, so the reply must be complete before it is
  // passed in. The body then ends halfway, which the client has to report as a failed request and
  // not as bad JSON.
  r.cut_after = r.body.size() / 2;
  return r;
}

VideoIntelligenceClient proxied(const TestServer& server) {
  auto brain = orchestrator::Brain::create({.proxy_base_url = server.base_url(), .auth_jwt = "user-jwt"});
  EXPECT_TRUE(brain.has_value()) << brain.error();
  // The Brain ends with this function, so its client is returned as a copy.
  return *brain->video_intelligence;
}

// Turns the reader's error into text, so that tests can compare it with a string.
std::expected<AnnotationResponse, std::string> read_response(std::string_view text) {
  auto r = json::from_str<AnnotationResponse>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

// Reads and flattens in one step, as annotate does with a finished reply.
std::expected<VideoAnalysis, std::string> flatten(std::string_view response_text) {
  auto r = read_response(response_text);
  // The prefix tells a reading failure apart from an error of parse_results.
  if (!r) return std::unexpected("read: " + r.error());
  return parse_results(std::move(*r));
}

TEST(VideoIntelligence, FeaturesKeepTheirIndexAndWireName) {
  // The rows must stand in the order of the enum, because the loop compares each row number with
  // the feature's value.
  const std::pair<VideoFeature, std::string_view> table[] = {
      {VideoFeature::ShotChangeDetection, "SHOT_CHANGE_DETECTION"},
      {VideoFeature::ObjectTracking, "OBJECT_TRACKING"},
      {VideoFeature::LogoRecognition, "LOGO_RECOGNITION"},
      {VideoFeature::TextDetection, "TEXT_DETECTION"},
      {VideoFeature::PersonDetection, "PERSON_DETECTION"},
      {VideoFeature::LabelDetection, "LABEL_DETECTION"},
      {VideoFeature::ExplicitContentDetection, "EXPLICIT_CONTENT_DETECTION"},
      {VideoFeature::FaceDetection, "FACE_DETECTION"},
  };
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto [feature, name] = table[i];
    // A feature inserted in the middle of the enum, or moved, fails here even if its name is
    // right.
    EXPECT_EQ(static_cast<std::size_t>(feature), i);
    EXPECT_EQ(wire_name(feature), name);
    // The JSON writer has to give the same name as wire_name, in quotes.
    EXPECT_EQ(json::to_string(feature).value(), fmt::format("\"{}\"", name));
  }
}

// The body as the service receives it, through the proxy with the Brain's bearer.
TEST(VideoIntelligence, AnnotateBodyFollowsTheFeatures) {
  using F = VideoFeature;
  struct Case {
    std::vector<VideoFeature> features;
    std::string_view body_tail;  // after "inputContent"
  };
  // Features are written in the order given, and a repeated one is kept twice. videoContext
  // appears just when a requested feature has settings, so logos, labels, explicit content, faces
  // and an empty list go without it. Inside it the order is fixed as shots, objects, people, text,
  // whatever the order of the request: text comes first in the last case but its settings come
  // last.
  const Case cases[] = {
      {{F::LogoRecognition}, R"("features":["LOGO_RECOGNITION"]})"},
      {{}, R"("features":[]})"},
      {{F::LabelDetection, F::ExplicitContentDetection, F::FaceDetection},
       R"("features":["LABEL_DETECTION","EXPLICIT_CONTENT_DETECTION","FACE_DETECTION"]})"},
      {{F::TextDetection},
       R"("features":["TEXT_DETECTION"],"videoContext":{"textDetectionConfig":{"languageHints":["en"]}}})"},
      {{F::PersonDetection, F::ShotChangeDetection},
       R"("features":["PERSON_DETECTION","SHOT_CHANGE_DETECTION"],"videoContext":{)"
       R"("shotChangeDetectionConfig":{"model":"builtin/stable"},)"
       R"("personDetectionConfig":{"includeBoundingBoxes":true,"includePoseLandmarks":true,"includeAttributes":true}}})"},
      {{F::TextDetection, F::ObjectTracking, F::PersonDetection, F::ShotChangeDetection, F::ObjectTracking},
       R"("features":["TEXT_DETECTION","OBJECT_TRACKING","PERSON_DETECTION","SHOT_CHANGE_DETECTION","OBJECT_TRACKING"],)"
       R"("videoContext":{"shotChangeDetectionConfig":{"model":"builtin/stable"},)"
       R"("objectTrackingConfig":{"model":"builtin/stable"},)"
       R"("personDetectionConfig":{"includeBoundingBoxes":true,"includePoseLandmarks":true,"includeAttributes":true},)"
       R"("textDetectionConfig":{"languageHints":["en"]}}})"},
  };
  TestServer server;
  // Done at once with an empty response, so annotate returns after one request and needs no
  // sleeper.
  server.on("POST", std::string(kStartPath), Reply::json(200, R"({"done":true,"response":{}})"));
  const auto client = proxied(server);
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty. Four raw bytes and the five letters of "video" make 9.
  const std::string video("\x00\x01\xfe\xffvideo", 9);
  for (const auto& c : cases) {
    auto got = annotate(client, base::as_bytes(video), c.features);
    ASSERT_TRUE(got.has_value()) << got.error();
    // All cases share one server, so the newest request is the one to look at.
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    // The encoded video contains both + and /, which shows that the standard base64 alphabet is
    // used and not the URL form.
    EXPECT_EQ(seen.body, std::string(R"({"inputContent":"AAH+/3ZpZGVv",)") + std::string(c.body_tail));
    EXPECT_EQ(seen.header("Authorization"), "Bearer user-jwt");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
  }
}

// One analysis from the start reply to its end: the result or error, and what was sent.
TEST(VideoIntelligence, OperationRunsToItsEnd) {
  // Doubled braces are how fmt writes a single brace, so the text sent is ordinary JSON.
  const std::string running = fmt::format(R"({{"name":"{}","done":false}})", kOperation);
  const std::string finished =
      fmt::format(R"({{"name":"{}","done":true,"response":{{"annotationResults":[{{"shotAnnotations":[)"
                  R"({{"startTimeOffset":"0s","endTimeOffset":"1.5s"}}]}}]}}}})",
                  kOperation);
  // The single shot is start 0, end 1.5 and duration 1.5. The empty lists are the other kinds of
  // result, and the last field says that no explicit-content rating was present.
  const VideoAnalysis one_shot{{{0.0, 1.5, 1.5}}, {}, {}, {}, {}, {}, std::nullopt};
  struct Case {
    std::string_view what;
    Reply start;
    // Served in order, with the last one repeated when the client asks again. The "never done"
    // case relies on this: it lists one reply and is polled 60 times.
    std::vector<Reply> polls;
    std::expected<VideoAnalysis, std::string> expected;  // an error is matched as a prefix
    // The number of polls expected, which is also the number of waits.
    std::size_t gets;
  };
  // In a start reply an error record wins over done and a response, and a name is needed just when
  // the operation is not done. An array is accepted as a record with its fields in order, so
  // "[1,2,3,4]" fails on its first element, where the name should be. Polls do not look at the
  // status: a 503 with an empty record means still running, a 500 with an error record gives that
  // record's message, and a 500 with HTML fails as unreadable.
  const Case cases[] = {
      {"done at once", Reply::json(200, finished), {}, one_shot, 0},
      {"done at once without a response",
       Reply::json(200, R"({"done":true})"),
       {},
       std::unexpected("No response data"),
       0},
      {"error at start",
       Reply::json(200, R"({"name":"op","done":true,"error":{"code":3,"message":"bad video"},"response":{}})"),
       {},
       std::unexpected("API error: bad video"),
       0},
      {"no name", Reply::json(200, R"({"done":false})"), {}, std::unexpected("No operation name returned"), 0},
      {"status",
       Reply::text(403, "denied"),
       {},
       std::unexpected("Video Intelligence API error 403 Forbidden: denied"),
       0},
      {"not a record",
       Reply::json(200, "[1,2,3,4]"),
       {},
       std::unexpected("Failed to parse response: invalid type: integer `1`, expected a string"),
       0},
      {"error without message",
       Reply::json(200, R"({"error":{"code":7}})"),
       {},
       std::unexpected("Failed to parse response: missing field `message`"),
       0},
      {"dropped", Reply::dropped(), {}, std::unexpected("Request failed: "), 0},
      {"start cut off", cut(Reply::json(200, running)), {}, std::unexpected("Request failed: "), 0},
      {"slow replies", slow(Reply::json(200, running)), {slow(Reply::json(200, finished))}, one_shot, 1},
      {"done after three polls",
       Reply::json(200, running),
       {Reply::json(200, running), Reply::json(200, running), Reply::json(200, finished)},
       one_shot,
       3},
      // A failed poll without an error record still counts as running.
      {"failed poll keeps running",
       Reply::json(200, running),
       {Reply::json(503, "{}"), Reply::json(200, finished)},
       one_shot,
       2},
      {"poll error record",
       Reply::json(200, running),
       {Reply::json(500, R"({"error":{"code":13,"message":"internal failure","status":"INTERNAL"}})")},
       std::unexpected("Operation error: internal failure"),
       1},
      {"poll html",
       Reply::json(200, running),
       {Reply::text(500, "<html>oops</html>")},
       std::unexpected("Failed to parse poll response: "),
       1},
      {"poll done without response",
       Reply::json(200, running),
       {Reply::json(200, R"({"done":true})")},
       std::unexpected("No response data"),
       1},
      {"poll dropped", Reply::json(200, running), {Reply::dropped()}, std::unexpected("Poll request failed: "), 1},
      {"poll cut off",
       Reply::json(200, running),
       {cut(Reply::json(200, finished))},
       std::unexpected("Poll request failed: "),
       1},
      {"never done",
       Reply::json(200, running),
       {Reply::json(200, running)},
       std::unexpected("Video analysis timed out"),
       60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own server, so the request counts below start from zero.
    TestServer server;
    server.on("POST", std::string(kStartPath), c.start);
    // A case without polls leaves the path unscripted; a stray poll would still show in the
    // request count.
    if (!c.polls.empty()) server.on("GET", kPollPath, c.polls);
    auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
    AnnotateRun run;
    run.sleeper = Sleeper::recording(waits);
    // One feature is enough here, since the steps after the start request do not depend on it in
    // these cases.
    auto got = annotate(proxied(server), base::as_bytes("v"), {VideoFeature::ShotChangeDetection}, run);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().starts_with(c.expected.error())) << got.error();
    }
    const auto seen = server.requests();
    // One start request and the expected polls. This also guards the loop below, which takes all
    // entries after the first to be polls.
    ASSERT_EQ(seen.size(), 1 + c.gets);
    // The parentheses build a list of c.gets entries, each 5000 ms, so there is one wait before
    // each poll. In the time-out case that is 60 waits, or five minutes.
    EXPECT_EQ(*waits, std::vector<std::chrono::milliseconds>(c.gets, 5000ms));
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, "GET");
      // target is compared with the bare path, so an added query string would fail here.
      EXPECT_EQ(seen[i].target, kPollPath);
      EXPECT_EQ(seen[i].header("Authorization"), "Bearer user-jwt");
      EXPECT_TRUE(seen[i].body.empty());
    }
  }
}

TEST(VideoIntelligence, OperationNamesThatMayBePolled) {
  // A name is one or more segments joined by single slashes, with none empty and none equal to "."
  // or "..". Dots inside a longer segment are fine, as in "..x/y..". A question mark, hash,
  // percent sign, space, colon or non-ASCII byte is refused. The name becomes part of the poll
  // address, where such characters or dot segments could lead to another path or add a query.
  const std::pair<std::string_view, bool> names[] = {
      {"projects/p1/locations/us-east1/operations/4217", true},
      {"operations/a.b_c-9", true},
      {"x", true},
      {"..x/y..", true},
      {"", false},
      {"projects/../../v1/videos:annotate", false},
      {"../secrets", false},
      {"operations/..", false},
      {"operations/./x", false},
      {".", false},
      {"operations//x", false},
      {"/operations/x", false},
      {"operations/x/", false},
      {"operations/x?alt=media", false},
      {"operations/x#f", false},
      {"operations/%2e%2e", false},
      {"operations/x y", false},
      {"https://elsewhere.example/x", false},
      {"operations/\xc3\xa9", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(valid_operation_name(name), ok) << name;

  // A refused name ends the analysis before any poll is sent.
  for (std::string_view bad : {"projects/../../v1/other", "operations/1?x=1"}) {
    TestServer server;
    // The reply is neither done nor an error, so the name is all that can end the analysis here.
    server.on("POST", std::string(kStartPath), Reply::json(200, fmt::format(R"({{"name":"{}"}})", bad)));
    auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
    AnnotateRun run;
    run.sleeper = Sleeper::recording(waits);
    auto got = annotate(proxied(server), base::as_bytes("v"), {}, run);
    EXPECT_EQ(got.error(), "Invalid operation name in response");
    EXPECT_EQ(server.request_count(), 1u);
    // No wait was recorded, so the name is checked before the first pause and not just before the
    // first poll.
    EXPECT_TRUE(waits->empty());
  }
}

// The key form over TLS: the base address names the loopback server, and the poll
// carries the same key as the start request.
TEST(VideoIntelligence, KeyClientSendsItsKeyToStartAndPoll) {
  // The certificate is written under the test's temporary directory, and both the server and the
  // client's trust setting use it.
  auto cert = testing::TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-video-intel-tls");
  ASSERT_TRUE(cert.has_value()) << cert.error();
  TestServer server(*cert);
  HttpOptions trusted;
  // The client has to be told to accept this certificate's issuer, since it is not among the
  // system's known ones.
  trusted.ca_file = cert->cert;
  server.on("POST", "/v1/videos:annotate", Reply::json(200, R"({"name":"operations/7"})"));
  // One unfinished reply and then the finished one, which makes two polls and, with the start,
  // three requests.
  server.poll("GET", "/v1/operations/7", 1, Reply::json(200, R"({"name":"operations/7"})"),
              Reply::json(200, R"({"done":true,"response":{"annotationResults":[]}})"));
  // The fields are location, key, project, proxy, HTTP client and the service-account flag. With a
  // key alone, the requests go to the base address without the proxy prefix.
  const VideoIntelligenceClient keyed{"us-central1", "the-key", std::nullopt, std::nullopt, HttpClient(trusted), false};
  auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  AnnotateRun run;
  run.sleeper = Sleeper::recording(waits);
  // The extra slash at the end must not reach the request path: the scripted paths begin with a
  // single one.
  run.base_url = server.base_url() + "/";
  auto got = annotate(keyed, base::as_bytes("v"), {VideoFeature::LogoRecognition}, run);
  ASSERT_TRUE(got.has_value()) << got.error();
  // An empty result list is a success and equals a default analysis, in which the explicit-content
  // frames are absent and not merely empty.
  EXPECT_EQ(*got, VideoAnalysis{});
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The key travels as a bearer token in the header. The target check below shows that it is not
  // put in the address as well.
  for (const auto& r : seen) EXPECT_EQ(r.header("Authorization"), "Bearer the-key") << r.target;
  EXPECT_EQ(seen[2].target, "/v1/operations/7");

  // Without a key or an account nothing is sent.
  const VideoIntelligenceClient none{"us-central1", std::nullopt,        std::nullopt,
                                     std::nullopt,  HttpClient(trusted), false};
  // run still points at the server, so a request sent without a token would raise the count from
  // 3.
  EXPECT_EQ(annotate(none, base::as_bytes("v"), {}, run).error(), "No authentication configured");
  EXPECT_EQ(server.request_count(), 3u);
}

// A service-account client without a proxy asks the credentials provider; its failure is the analysis's error.
TEST(VideoIntelligence, TokenFailureEndsTheAnalysisUnchanged) {
  const char* saved = std::getenv("GOOGLE_APPLICATION_CREDENTIALS");
  // The value is copied because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  // The name of a file that is not there, so that loading the credentials fails in a known way.
  const auto missing = std::filesystem::path(::testing::TempDir()) / "ve-video-intel-no-such-key.json";
  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", missing.c_str(), 1);
  TestServer server;
  // The flag at the end selects the service account, so the key given beside it is not used.
  const VideoIntelligenceClient account{"us-central1", "unused-key", "p1", std::nullopt, HttpClient(), true};
  AnnotateRun run;
  // The service address and the metadata address both lead to the test server, so a request to
  // either one would be counted.
  run.base_url = server.base_url();
  run.settings.metadata_address = server.base_url();
  // The expected text is taken from the same token call under the same settings and environment.
  // annotate must pass it on without adding a prefix of its own.
  const auto want = get_access_token(account, run.settings);
  const auto got = annotate(account, base::as_bytes("v"), {VideoFeature::ShotChangeDetection}, run);
  // The variable is put back before the first ASSERT, because a failing ASSERT leaves the test at
  // once and later tests would see the changed value.
  if (restore)
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", restore->c_str(), 1);
  else
    ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  ASSERT_FALSE(want.has_value());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), want.error());
  EXPECT_TRUE(got.error().starts_with("Failed to create auth provider: ")) << got.error();
  // The failure comes from the missing key file, so neither the metadata address nor the service
  // was asked.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(VideoIntelligence, ResultsFlattenedIntoSeconds) {
  // Offsets lose their trailing "s", even a doubled one, and do not need it: "10ss" is 10 and
  // "2.5" is 2.5. A plus sign and an exponent are read, so "+1e1s" is 10. Text that is no number,
  // infinity, nan and missing offsets all become 0. The last shot has its times under a key that
  // shots do not have, so they are ignored.
  const auto got = flatten(R"({"annotationResults":[{
    "shotAnnotations":[{"startTimeOffset":"1.500s","endTimeOffset":"4s"},{"startTimeOffset":"3s"},
                       {"startTimeOffset":"10ss","endTimeOffset":"2.5"},{"startTimeOffset":"abc","endTimeOffset":"+1e1s"},
                       {"startTimeOffset":"infs","endTimeOffset":"nan"},{"segment":{"startTimeOffset":"9s"}}],
    "objectAnnotations":[
      {"entity":{"entityId":"/m/01","description":"car"},"confidence":0.75,"segment":{"startTimeOffset":"1s","endTimeOffset":"3s"},
       "frames":[{"timeOffset":"1s","normalizedBoundingBox":{"left":0.1,"top":0.2,"right":0.3,"bottom":0.4}},
                 {"timeOffset":"2s"},
                 {"timeOffset":"3s","normalizedBoundingBox":{"left":0.5}}]},
      {}],
    "logoRecognitionAnnotations":[
      {"entity":{"description":"Acme"},"tracks":[{"confidence":0.9},{"segment":{"startTimeOffset":"2s","endTimeOffset":"5s"},"confidence":0.1}]},
      {"entity":{"entityId":"/g/2"},"tracks":[{"segment":{"endTimeOffset":"1s"}}]},
      {"tracks":[]}],
    "textAnnotations":[
      {"text":"EXIT","segments":[{"segment":{"startTimeOffset":"1s","endTimeOffset":"2s"},"confidence":0.5},{"confidence":1}]},
      {"text":"unseen"},
      {"segments":[{"segment":{"startTimeOffset":"4s"}}]}],
    "personDetectionAnnotations":[
      {"tracks":[
        {"segment":{"startTimeOffset":"0s","endTimeOffset":"2s"},"timestampedObjects":[
          {"timeOffset":"0.5s","normalizedBoundingBox":{"left":0.1,"top":0.1,"right":0.9,"bottom":0.9},
           "landmarks":[{"name":"nose","point":{"x":0.5,"y":0.25},"confidence":0.8},{"name":"left_eye","confidence":0.7},{"point":{"y":1}}]},
          {"timeOffset":"1s","landmarks":[{"name":"nose","point":{"x":0.4,"y":0.2}}]}]},
        {"segment":{"startTimeOffset":"5s","endTimeOffset":"6s"}}]}],
    "segmentLabelAnnotations":[
      {"entity":{"entityId":"/m/dog","description":"dog"},"categoryEntities":[{"entityId":"/m/a","description":"animal"},{"description":"pet"}],
       "segments":[{"confidence":0.6},{"segment":{"startTimeOffset":"0s","endTimeOffset":"8s"},"confidence":0.2}]},
      {"entity":null,"categoryEntities":[{"entityId":"/m/x"}],"segments":[]},
      {"categoryEntities":[]}],
    "explicitAnnotation":{"frames":[{"timeOffset":"1s","pornographyLikelihood":"VERY_UNLIKELY"},{"timeOffset":"2s"}]}}]})");
  ASSERT_TRUE(got.has_value()) << got.error();
  // Duration is end minus start without a lower limit, so a shot from 3 with no end gives -3. An
  // object frame without a box is dropped, while a person's pose without one stays with zeros. A
  // landmark without a point is dropped; a missing coordinate is 0. Logo and label tracks without
  // a segment give no appearance, yet their confidence can still be used, as with 0.9 for "Acme".
  // A text gives one entry for each segment, so "unseen" gives none. A label takes its first
  // category, and a missing likelihood reads "UNKNOWN".
  const VideoAnalysis want{
      {{1.5, 4.0, 2.5}, {3.0, 0.0, -3.0}, {10.0, 2.5, -7.5}, {0.0, 10.0, 10.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {{"car", {{1.0, 0.1f, 0.2f, 0.3f, 0.4f}, {3.0, 0.5f, 0.0f, 0.0f, 0.0f}}, "/m/01", 1.0, 3.0, 0.75f},
       {"", {}, std::nullopt, 0.0, 0.0, 0.0f}},
      {{"Acme", {{2.0, 5.0}}, std::nullopt, 0.9f}, {"", {{0.0, 1.0}}, "/g/2", 0.0f}, {"", {}, std::nullopt, 0.0f}},
      {{"EXIT", 1.0, 2.0, 0.5f}, {"EXIT", 0.0, 0.0, 1.0f}, {"", 4.0, 0.0, 0.0f}},
      {{{{{{"nose", 0.5f, 0.25f, 0.8f}, {"", 0.0f, 1.0f, 0.0f}}, 0.5, 0.1f, 0.1f, 0.9f, 0.9f},
         {{{"nose", 0.4f, 0.2f, 0.0f}}, 1.0, 0.0f, 0.0f, 0.0f, 0.0f}},
        0.0,
        2.0},
       {{}, 5.0, 6.0}},
      {{"dog", {{0.0, 8.0}}, "animal", 0.6f}, {"", {}, std::nullopt, 0.0f}, {"", {}, std::nullopt, 0.0f}},
      std::vector<ExplicitFrameRating>{{1.0, "VERY_UNLIKELY"}, {2.0, "UNKNOWN"}},
  };
  // The lists are compared one by one so that a failure names the kind of result that differs.
  EXPECT_EQ(got->shots, want.shots);
  EXPECT_EQ(got->objects, want.objects);
  EXPECT_EQ(got->logos, want.logos);
  EXPECT_EQ(got->texts, want.texts);
  EXPECT_EQ(got->people, want.people);
  EXPECT_EQ(got->labels, want.labels);
  EXPECT_EQ(got->explicit_frames, want.explicit_frames);
}

TEST(VideoIntelligence, ResultsOfSeveralRecordsJoinInOrder) {
  using Frames = std::optional<std::vector<ExplicitFrameRating>>;
  struct Case {
    std::string_view response;
    std::vector<DetectedShot> shots;
    // Absent means that no record carried explicit content; an empty list means that one did but
    // had no frames.
    Frames frames;
  };
  // Shots are joined in the order of the records, without sorting by time. Explicit frames are not
  // joined. In the last case an empty explicit record still counts as present and replaces the
  // earlier frame with an empty list.
  const Case cases[] = {
      {"{}", {}, std::nullopt},
      {R"({"annotationResults":[]})", {}, std::nullopt},
      {R"({"annotationResults":[{"shotAnnotations":[{"endTimeOffset":"1s"},{"endTimeOffset":"2s"}]},
                                {"shotAnnotations":[{"endTimeOffset":"3s"},{"endTimeOffset":"4s"}]}]})",
       {{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}},
       std::nullopt},
      // The last record that carries explicit content wins; one without it, or with null, keeps the earlier frames.
      {R"({"annotationResults":[{"explicitAnnotation":{"frames":[{"timeOffset":"1s","pornographyLikelihood":"LIKELY"}]}},
                                {"explicitAnnotation":{"frames":[{"timeOffset":"2s","pornographyLikelihood":"POSSIBLE"}]}},
                                {},{"explicitAnnotation":null}]})",
       {},
       std::vector<ExplicitFrameRating>{{2.0, "POSSIBLE"}}},
      {R"({"annotationResults":[{"explicitAnnotation":{"frames":[{"timeOffset":"1s"}]}},{"explicitAnnotation":{}}]})",
       {},
       std::vector<ExplicitFrameRating>{}},
  };
  for (const auto& c : cases) {
    const auto got = flatten(c.response);
    ASSERT_TRUE(got.has_value()) << c.response << ": " << got.error();
    EXPECT_EQ(got->shots, c.shots) << c.response;
    EXPECT_EQ(got->explicit_frames, c.frames) << c.response;
  }
  // A response that is missing altogether is an error, unlike the empty response in the first
  // case, which gives an empty analysis.
  EXPECT_EQ(parse_results(std::nullopt).error(), "No response data");
}

// The operation records: what a reply reads as, and how a broken one fails.
TEST(VideoIntelligence, OperationRecordsReadStrictly) {
  const auto read = [](std::string_view text) -> std::expected<OperationResponse, std::string> {
    auto r = json::from_str<OperationResponse>(text);
    if (!r) return std::unexpected(r.error().to_string());
    return std::move(*r);
  };
  // The record expected from both spellings below, the object and the array form.
  const OperationResponse named{"operations/1", false, std::nullopt, std::nullopt};
  // Unknown keys such as metadata are skipped, and null means the same as leaving a key out; for
  // done that is false. The array form needs exactly one element for each field, so three of four
  // fails. This holds at each level: [[]] as a response is a record whose one field is an empty
  // list, while [] is a record that is too short. A repeated key fails even if its first value was
  // null, and "true" in quotes is not a boolean.
  const std::pair<std::string_view, std::expected<OperationResponse, std::string>> cases[] = {
      {R"({"name":"operations/1","done":false,"metadata":{"progress":[{"percent":50}]}})", named},
      {R"(["operations/1",false,null,null])", named},
      {R"({"name":null,"done":null,"response":null,"error":null})", OperationResponse{}},
      {R"({"done":true,"response":[[]],"error":["boom"]})",
       OperationResponse{std::nullopt, true, AnnotationResponse{std::vector<AnnotationResult>{}},
                         OperationError{"boom"}}},
      {R"(["operations/1",false,null])",
       std::unexpected("invalid length 3, expected struct OperationResponse with 4 elements")},
      {R"({"response":[]})", std::unexpected("invalid length 0, expected struct AnnotationResponse with 1 element")},
      {R"({"error":[]})", std::unexpected("invalid length 0, expected struct OperationError with 1 element")},
      {R"({"error":{"message":"a","message":"b"}})", std::unexpected("duplicate field `message`")},
      {R"({"done":null,"done":true})", std::unexpected("duplicate field `done`")},
      {R"({"done":"true"})", std::unexpected("invalid type: string \"true\", expected a boolean")},
      {R"({"response":{"annotationResults":[[null,null,null,null,null,null]]}})",
       std::unexpected("invalid length 6, expected struct AnnotationResult with 7 elements")},
      {R"({"response":{"annotationResults":[null]}})",
       std::unexpected("invalid type: null, expected struct AnnotationResult")},
      {"7", std::unexpected("invalid type: integer `7`, expected struct OperationResponse")},
      {R"({"response":"x"})", std::unexpected("invalid type: string \"x\", expected struct AnnotationResponse")},
  };
  for (const auto& [text, want] : cases) {
    const auto got = read(text);
    if (want) {
      ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
      EXPECT_EQ(*got, *want) << text;
    } else {
      ASSERT_FALSE(got.has_value()) << text;
      // Compared as a prefix, so the reader may add more after the expected words.
      EXPECT_TRUE(got.error().starts_with(want.error())) << text << ": " << got.error();
    }
  }
}

// Every annotation record by the same rules, each with one case of its own
// (a null list element or a string where a number belongs) where it has such a field.
struct RecordCase {
  std::string_view name;
  // Sets the length of the arrays of nulls and the count named in the length error, so it must
  // match the record exactly.
  std::size_t fields;
  // The key that the test repeats to provoke a duplicate error.
  std::string_view first_key;
  std::string_view as_object;  // every field given
  // Values in field order, with null for each field that the object form leaves out.
  std::string_view as_array;   // the same record in the array form
  std::string_view broken;     // fails with `broken_error` (a prefix); empty when the record has no such field
  std::string_view broken_error;
  // These three functions hide the record type, so that cases for different records can stand in
  // one table and run through one loop.
  std::function<std::string(std::string_view)> error;            // the read's error text, empty on success
  std::function<bool(std::string_view)> empty;                   // reads as a record with every field absent
  std::function<bool(std::string_view, std::string_view)> same;  // both read, to equal records
};

template <class T>
RecordCase record_case(std::string_view name, std::size_t fields, std::string_view first_key,
                       std::string_view as_object, std::string_view as_array, std::string_view broken = {},
                       std::string_view broken_error = {}) {
  // The views are stored as they are, so the texts passed in must outlive the case; string
  // literals do. T needs a default value and an equality test for the functions below.
  return RecordCase{
      name,
      fields,
      first_key,
      as_object,
      as_array,
      broken,
      broken_error,
      [](std::string_view text) {
        auto r = json::from_str<T>(text);
        return r ? std::string() : r.error().to_string();
      },
      [](std::string_view text) {
        auto r = json::from_str<T>(text);
        // A failed read is not an empty record, so success is checked before the value.
        return r.has_value() && *r == T{};
      },
      [](std::string_view a, std::string_view b) {
        auto x = json::from_str<T>(a);
        auto y = json::from_str<T>(b);
        // Both texts must also differ from an empty record. Otherwise two reads that skipped all
        // their keys would count as equal and hide a misspelled key.
        return x.has_value() && y.has_value() && *x == *y && !(*x == T{});
      },
  };
}

TEST(VideoIntelligence, AnnotationRecordsReadStrictly) {
  // A number in quotes is not converted. The value 0.5 fits the fields it is used for, so the type
  // is the only thing wrong with it.
  constexpr std::string_view no_number = "invalid type: string \"0.5\", expected f32";
  // Nested records take the array form as well, so as_array has brackets at each level. For
  // LabelAnnotation, [null,"dog"] is an entity without an id, followed by the category list and
  // the segment list. Records whose fields are all plain text or an entity have no broken text
  // here. For lists the broken text puts null or a number where a record belongs, since null may
  // replace a whole field but not an element.
  const RecordCase cases[] = {
      record_case<Entity>("Entity", 2, "entityId", R"({"entityId":"/m/1","description":"car"})", R"(["/m/1","car"])"),
      record_case<Segment>("Segment", 2, "startTimeOffset", R"({"startTimeOffset":"1.5s","endTimeOffset":"2s"})",
                           R"(["1.5s","2s"])"),
      record_case<BoundingBox>("BoundingBox", 4, "left", R"({"left":0.1,"top":0.2,"right":1,"bottom":0.4})",
                               "[0.1,0.2,1.0,0.4]", R"({"top":"0.5"})", no_number),
      record_case<Vertex>("Vertex", 2, "x", R"({"x":1,"y":2})", "[1,2]", R"({"y":"0.5"})", no_number),
      record_case<Point>("Point", 2, "x", R"({"x":0.5,"y":0.25})", "[0.5,0.25]", R"({"x":"0.5"})", no_number),
      record_case<RotatedBoundingBox>("RotatedBoundingBox", 1, "vertices", R"({"vertices":[{"x":1,"y":2},{}]})",
                                      "[[[1,2],[null,null]]]", R"({"vertices":[{},null]})",
                                      "invalid type: null, expected struct Vertex"),
      record_case<ShotAnnotation>("ShotAnnotation", 2, "startTimeOffset",
                                  R"({"startTimeOffset":"0s","endTimeOffset":"3s"})", R"(["0s","3s"])"),
      record_case<LabelAnnotation>(
          "LabelAnnotation", 3, "entity",
          R"({"entity":{"description":"dog"},"categoryEntities":[{"entityId":"/m/a"}],"segments":[{"confidence":1}]})",
          R"([[null,"dog"],[["/m/a",null]],[[null,1]]])", R"({"segments":[{"confidence":1},null]})",
          "invalid type: null, expected struct LabelSegment"),
      record_case<LabelSegment>("LabelSegment", 2, "segment", R"({"segment":{"endTimeOffset":"1s"},"confidence":0.5})",
                                R"([[null,"1s"],0.5])", R"({"confidence":"0.5"})", no_number),
      record_case<ExplicitAnnotation>("ExplicitAnnotation", 1, "frames", R"({"frames":[{"timeOffset":"1s"}]})",
                                      R"([[["1s",null]]])", R"({"frames":[null]})",
                                      "invalid type: null, expected struct ExplicitFrame"),
      record_case<ExplicitFrame>("ExplicitFrame", 2, "timeOffset",
                                 R"({"timeOffset":"1s","pornographyLikelihood":"UNLIKELY"})", R"(["1s","UNLIKELY"])"),
      record_case<ObjectAnnotation>(
          "ObjectAnnotation", 4, "entity",
          R"({"entity":{"description":"car"},"confidence":0.5,"frames":[{"timeOffset":"1s"}],"segment":{"startTimeOffset":"0s"}})",
          R"([[null,"car"],0.5,[[null,"1s"]],["0s",null]])", R"({"frames":[7]})",
          "invalid type: integer `7`, expected struct ObjectFrame"),
      record_case<ObjectFrame>(
          "ObjectFrame", 2, "normalizedBoundingBox", R"({"normalizedBoundingBox":{"left":0.5},"timeOffset":"1s"})",
          R"([[0.5,null,null,null],"1s"])", R"({"normalizedBoundingBox":{"bottom":"0.5"}})", no_number),
      record_case<LogoAnnotation>(
          "LogoAnnotation", 2, "entity", R"({"entity":{"description":"Acme"},"tracks":[{"confidence":1}]})",
          R"([[null,"Acme"],[[null,1,null]]])", R"({"tracks":[null]})", "invalid type: null, expected struct Track"),
      record_case<Track>(
          "Track", 3, "segment",
          R"({"segment":{"startTimeOffset":"1s"},"confidence":0.9,"timestampedObjects":[{"timeOffset":"1s"}]})",
          R"([["1s",null],0.9,[[null,"1s"]]])", R"({"confidence":"0.5"})", no_number),
      record_case<TimestampedObject>(
          "TimestampedObject", 2, "normalizedBoundingBox", R"({"normalizedBoundingBox":{"top":1},"timeOffset":"2s"})",
          R"([[null,1,null,null],"2s"])", R"({"normalizedBoundingBox":{"left":"0.5"}})", no_number),
      record_case<PersonAnnotation>("PersonAnnotation", 1, "tracks",
                                    R"({"tracks":[{"segment":{"endTimeOffset":"3s"}}]})", R"([[[[null,"3s"],null]]])",
                                    R"({"tracks":[null]})", "invalid type: null, expected struct PersonTrack"),
      record_case<PersonTrack>("PersonTrack", 2, "segment",
                               R"({"segment":{"startTimeOffset":"1s"},"timestampedObjects":[{"timeOffset":"1s"}]})",
                               R"([["1s",null],[[null,"1s",null]]])", R"({"timestampedObjects":[null]})",
                               "invalid type: null, expected struct PersonObject"),
      record_case<PersonObject>(
          "PersonObject", 3, "normalizedBoundingBox",
          R"({"normalizedBoundingBox":{"left":0},"timeOffset":"1s","landmarks":[{"name":"nose"}]})",
          R"([[0,null,null,null],"1s",[["nose",null,null]]])", R"({"landmarks":[null]})",
          "invalid type: null, expected struct Landmark"),
      record_case<Landmark>("Landmark", 3, "name", R"({"name":"nose","point":{"x":0.5},"confidence":1})",
                            R"(["nose",[0.5,null],1])", R"({"confidence":"0.5"})", no_number),
      record_case<TextAnnotation>("TextAnnotation", 2, "text", R"({"text":"EXIT","segments":[{"confidence":1}]})",
                                  R"(["EXIT",[[null,1,null]]])", R"({"segments":[null]})",
                                  "invalid type: null, expected struct TextSegment"),
      record_case<TextSegment>("TextSegment", 3, "segment",
                               R"({"segment":{"endTimeOffset":"2s"},"confidence":0.5,"frames":[{"timeOffset":"1s"}]})",
                               R"([[null,"2s"],0.5,[[null,"1s"]]])", R"({"confidence":"0.5"})", no_number),
      record_case<TextFrame>("TextFrame", 2, "rotatedBoundingBox",
                             R"({"rotatedBoundingBox":{"vertices":[]},"timeOffset":"1s"})", R"([[[]],"1s"])",
                             R"({"rotatedBoundingBox":{"vertices":[{"x":"0.5"}]}})", no_number),
  };
  // Keeps a record from dropping out of the table unnoticed; change the number when one is added.
  ASSERT_EQ(std::size(cases), 23u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nulls = [](std::size_t n) {
      std::string s = "[";
      // The comma goes before each element but the first, so 3 gives [null,null,null] and 0 gives
      // []. The zero case is needed for the one-field records, which are tested with one element
      // too few.
      for (std::size_t i = 0; i < n; ++i) s += i ? ",null" : "null";
      return s + "]";
    };
    // The wording the reader uses for a length error, with the singular for one field, as in
    // "struct PersonAnnotation with 1 element".
    const std::string expecting =
        fmt::format("struct {} with {} element{}", c.name, c.fields, c.fields == 1 ? "" : "s");
    EXPECT_TRUE(c.same(c.as_object, c.as_array)) << c.as_array;
    EXPECT_TRUE(c.empty("{}"));
    // An array of the right length holding nothing but nulls is the same record as an empty
    // object.
    EXPECT_TRUE(c.empty(nulls(c.fields)));
    // A wrapper or a differently spelled key is unknown: skipped with what it holds, the later keys still read.
    EXPECT_TRUE(c.empty(R"({"wrapper":{"startTimeOffset":"1s","x":[1,{"y":2}]},"Description":"d","entity_id":"e"})"));
    // Takes the outer braces off as_object and puts an unknown key in front of its fields. The
    // nested value of that key must be skipped whole, or the real keys after it would be lost.
    EXPECT_TRUE(c.same(fmt::format(R"({{"wrapper":[{{}},[]],{}}})", c.as_object.substr(1, c.as_object.size() - 2)),
                       c.as_object));
    // One element too few. For Entity this expects "invalid length 1, expected struct Entity with
    // 2 elements".
    EXPECT_TRUE(c.error(nulls(c.fields - 1))
                    .starts_with(fmt::format("invalid length {}, expected {}", c.fields - 1, expecting)))
        << c.error(nulls(c.fields - 1));
    // One element too many must fail too, but its text is left open.
    EXPECT_FALSE(c.error(nulls(c.fields + 1)).empty());
    // Both values are null, so the error can come only from the repeated key. {0} puts the same
    // key in twice.
    EXPECT_TRUE(c.error(fmt::format(R"({{"{0}":null,"{0}":null}})", c.first_key))
                    .starts_with(fmt::format("duplicate field `{}`", c.first_key)));
    EXPECT_TRUE(
        c.error(R"("text")").starts_with(fmt::format("invalid type: string \"text\", expected struct {}", c.name)))
        << c.error(R"("text")");
    // Records without a broken text skip this check.
    if (!c.broken.empty()) {
      EXPECT_TRUE(c.error(c.broken).starts_with(c.broken_error)) << c.error(c.broken);
    }
  }
}

TEST(VideoIntelligence, AnnotationRecordEdgeReads) {
  // An integer widens to the nearest float; offsets keep their text, trailing "s" included.
  auto seg = json::from_str<LabelSegment>(R"({"segment":{"startTimeOffset":"1.500s"},"confidence":1})");
  ASSERT_TRUE(seg.has_value());
  // The confidence was written as 1, without a decimal point, and still fits a number field.
  EXPECT_EQ(seg->confidence, 1.0f);
  // Reading keeps the offset as text; turning it into seconds is left to parse_results.
  EXPECT_EQ(seg->segment->start_time_offset, "1.500s");
  auto box = json::from_str<BoundingBox>(R"({"left":0.1})");
  ASSERT_TRUE(box.has_value());
  // The field has single precision, so it is compared with 0.1f; the double 0.1 is a different
  // value.
  EXPECT_EQ(box->left, 0.1f);
  // A null entity is absent and an empty list present; a second key after a null one is still a repeat.
  auto label = json::from_str<LabelAnnotation>(R"({"entity":null,"segments":[]})");
  ASSERT_TRUE(label.has_value());
  EXPECT_FALSE(label->entity.has_value());
  // Comparing with an empty list also proves that the field is present, because an absent one
  // would not be equal.
  EXPECT_EQ(label->segments, std::vector<LabelSegment>{});
  auto twice = json::from_str<LabelAnnotation>(R"({"entity":null,"entity":{"description":"x"}})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().to_string().starts_with("duplicate field `entity`"));
  // One bad element deep in the reply fails the whole reply.
  auto whole = read_response(R"({"annotationResults":[{"segmentLabelAnnotations":[{"segments":[null]}]}]})");
  // The null stands inside a segment list, inside a label, inside a result. None of the outer
  // records drops or replaces it, so the caller gets an error and no partial result.
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(whole.error().starts_with("invalid type: null, expected struct LabelSegment")) << whole.error();
}

}  // namespace
}  // namespace ve::assistant::providers::video_intelligence
