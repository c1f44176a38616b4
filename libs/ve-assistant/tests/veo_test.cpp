/*
 * Checks the Veo client from the JSON it writes to the video or error text it returns. The body
 * and endpoint tests call the builder functions directly, with no server. The fixture tests run
 * generate against a TestServer that has one scripted reply for the start request and one or more
 * for the polls that follow. The replies must be registered before generate is called. A recording
 * sleeper takes the place of real waiting, so the five-second pauses can be counted as well as the
 * requests.
 */
#include "ve/assistant/providers/veo.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace ve::assistant::providers::veo {
namespace {

using testing::Reply;
using testing::TestServer;
using namespace std::chrono_literals;

// Gives the exact text of a body, so the comparisons below also pin key order and the absence of
// spaces.
std::string compact(const json::Value& v) { return json::to_string(v).value(); }
base::ByteView bytes(std::string_view s) { return base::as_bytes(s); }

// Through the proxy, the Google host becomes part of the path after /v1/p/gcloud/. Matching the
// full path therefore also checks which host the call was meant for.
const std::string models_path =
    "/v1/p/gcloud/us-central1-aiplatform.googleapis.com/v1/projects/__PROJECT__/locations/us-central1/publishers/"
    "google/models/veo-2.0-generate-001";
// Start and poll share the model path and differ in the method name after the colon, so the server
// can script them separately.
const std::string start_path = models_path + ":predictLongRunning";
const std::string poll_path = models_path + ":fetchPredictOperation";

TEST(VeoBodies, AreWrittenExactly) {
  struct Case {
    json::Value body;
    std::string expected;
  };
  // generate_body holds the duration to 5 through 8 seconds: 3 and -4 become 5, 12 becomes 8, and
  // 6 stays. interpolate_body applies no such limit, so a frame count of -3 is written as it is.
  // Absent values are treated in two ways: a missing aspect ratio drops its key, while a missing
  // mask or prompt is written as null. A mask that is present but empty still gives an object with
  // an empty string.
  const Case cases[] = {
      {generate_body("fox", 3, std::nullopt),
       R"({"instances":[{"prompt":"fox"}],"parameters":{"sampleCount":1,"durationSeconds":5}})"},
      {generate_body("fox", 12, VeoAspectRatio::ClassicPortrait),
       R"({"instances":[{"prompt":"fox"}],"parameters":{"sampleCount":1,"durationSeconds":8,"aspectRatio":"3:4"}})"},
      {generate_body("fox", -4, VeoAspectRatio::Landscape),
       R"({"instances":[{"prompt":"fox"}],"parameters":{"sampleCount":1,"durationSeconds":5,"aspectRatio":"16:9"}})"},
      {generate_body("fox", 6, std::nullopt),
       R"({"instances":[{"prompt":"fox"}],"parameters":{"sampleCount":1,"durationSeconds":6}})"},
      {inpaint_body(bytes("vid"), "remove cat", std::nullopt),
       R"({"instances":[{"video":{"bytesBase64Encoded":"dmlk"},"mask":null,"prompt":"remove cat"}],)"
       R"("parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})"},
      {inpaint_body(bytes(""), "x", base::ByteView{}),
       R"({"instances":[{"video":{"bytesBase64Encoded":""},"mask":{"bytesBase64Encoded":"","maskType":"image"},)"
       R"("prompt":"x"}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})"},
      {outpaint_body(bytes("vi"), "wider", VeoAspectRatio::Portrait),
       R"({"instances":[{"video":{"bytesBase64Encoded":"dmk="},"prompt":"wider","targetAspectRatio":"9:16"}],)"
       R"("parameters":{"sampleCount":1,"editMode":"outpainting"}})"},
      {interpolate_body(bytes("a"), bytes("b"), std::nullopt, -3, 24),
       R"({"instances":[{"startFrame":{"bytesBase64Encoded":"YQ=="},"endFrame":{"bytesBase64Encoded":"Yg=="},)"
       R"("prompt":null}],"parameters":{"frameCount":-3,"fps":24}})"},
      {interpolate_body(bytes("a"), bytes("b"), "morph", 8, 30),
       R"({"instances":[{"startFrame":{"bytesBase64Encoded":"YQ=="},"endFrame":{"bytesBase64Encoded":"Yg=="},)"
       R"("prompt":"morph"}],"parameters":{"frameCount":8,"fps":30}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.body), c.expected);
}

// The address of a call depends on which of key and project the client holds, and start and poll
// are not built alike.
TEST(VeoEndpoints, KeyOnlyStartsWithPredictAndPollsTheLocationForm) {
  VeoClient key_only{"us-central1", "k", std::nullopt, std::nullopt, {}, false};
  // With a key and no project, the start request goes to the generativelanguage host, uses plain
  // predict and carries the key in the query.
  EXPECT_EQ(vertex_endpoint(key_only, model),
            "https://generativelanguage.googleapis.com/v1beta/models/veo-2.0-generate-001:predict?key=k");
  // The poll address for the same client is on the regional aiplatform host and has neither
  // project nor key, so it cannot be had by swapping the suffix of the start address.
  EXPECT_EQ(fetch_operation_endpoint(key_only, model),
            "https://us-central1-aiplatform.googleapis.com/v1/publishers/google/models/"
            "veo-2.0-generate-001:fetchPredictOperation");
  // Once a project is given, the path names project and location, the method becomes
  // predictLongRunning, and the key "k" no longer shows in the address.
  VeoClient project{"us-central1", "k", "p", std::nullopt, {}, true};
  EXPECT_EQ(vertex_endpoint(project, model),
            "https://us-central1-aiplatform.googleapis.com/v1/projects/p/locations/us-central1/publishers/google/"
            "models/veo-2.0-generate-001:predictLongRunning");
}

class VeoOperation : public ::testing::Test {
 protected:
  // client_ is built from server_.base_url(), which works because members are initialised in
  // declaration order and server_ comes first.
  VeoOperation()
      : client_{"us-central1", std::nullopt, "__PROJECT__", ProxyConfig{server_.base_url(), "jwt"}, {}, false} {
    // Each wait that generate asks for is stored in waits_, which the fixture shares with the
    // sleeper.
    run_.sleeper = Sleeper::recording(waits_);
    // The start reply already says done, yet carries no video. Tests that script just the poll
    // rely on generate going on to poll regardless.
    server_.on("POST", start_path, Reply::json(200, R"({"name":"ops/1","done":true})"));
  }
  // Scripts the poll reply and runs a whole generate call on top of the fixture's start reply.
  // Registering a path again replaces its earlier reply, so a test may call this many times.
  std::expected<GeneratedVideo, std::string> finish_with(std::string poll_reply) {
    server_.on("POST", poll_path, Reply::json(200, std::move(poll_reply)));
    return generate(client_, "fox", 6, std::nullopt, run_);
  }

  // Keep this above client_, whose initialiser reads the server's address.
  TestServer server_;
  VeoClient client_;
  // Shared ownership lets the sleeper inside run_ and the assertions use the same list.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits_ =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  VeoRun run_;
};

TEST_F(VeoOperation, AFinishedStartIsStillPolledOnceAfterFiveSeconds) {
  auto video = finish_with(R"({"name":"ops/1","done":true,"response":{"bytesBase64Encoded":"dmlkZW8="}})");
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_EQ(video->video_bytes, base::Bytes(bytes("video").begin(), bytes("video").end()));
  // One wait for one poll: the pause comes before the poll, even when the start reply claims to be
  // done.
  EXPECT_EQ(*waits_, std::vector<std::chrono::milliseconds>{5s});
  auto requests = server_.requests();
  // This must be an ASSERT, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"instances":[{"prompt":"fox"}],"parameters":{"sampleCount":1,"durationSeconds":6}})");
  EXPECT_EQ(requests[1].path(), poll_path);
  // The operation name travels in the body of a POST, taken from the name in the start reply, and
  // the poll path stays the same for any operation.
  EXPECT_EQ(requests[1].body, R"({"operationName":"ops/1"})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), "Bearer jwt");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // header() yields one value, so a Content-Type sent twice would pass the line above; the count
    // catches it.
    EXPECT_EQ(r.header_count("Content-Type"), 1u);
  }
}

TEST_F(VeoOperation, NotDoneUntilTheLimitTimesOut) {
  // The server would give 1000 unfinished replies before the finished one, far more than generate
  // will ask for, so the limit is what ends this call.
  server_.poll("POST", poll_path, 1000, Reply::json(200, R"({"name":"ops/1","done":false})"),
               Reply::json(200, R"({"done":true})"));
  auto video = generate(client_, "fox", 6, std::nullopt, run_);
  EXPECT_EQ(video.error(), "Video generation timed out after 5 minutes");
  // One start plus 60 polls makes 61 requests. With a wait before each poll, 60 waits of 5 seconds
  // make the 5 minutes named in the error.
  EXPECT_EQ(server_.request_count(), 61u);
  EXPECT_EQ(waits_->size(), 60u);
}

TEST_F(VeoOperation, EachUnfinishedPollIsReportedAndAStopEndsTheWaitWithoutAnotherRequest) {
  server_.poll("POST", poll_path, 2, Reply::json(200, R"({"name":"ops/1","done":false})"),
               Reply::json(200, R"({"done":true,"response":{"videos":[{"gcsUri":"gs://b/v.mp4"}]}})"));
  std::vector<VeoProgress> seen;
  run_.progress = [&](const VeoProgress& p) { seen.push_back(p); };
  auto video = generate(client_, "fox", 6, std::nullopt, run_);
  ASSERT_TRUE(video.has_value()) << video.error();
  using S = VeoProgress::Stage;
  // Starting is reported with attempt 0, then Waiting after each poll that came back unfinished.
  // The third poll finishes and reports nothing, so three polls leave attempts 1 and 2 here. The
  // last number is the poll limit.
  EXPECT_EQ(seen, (std::vector<VeoProgress>{{S::Starting, 0, 60}, {S::Waiting, 1, 60}, {S::Waiting, 2, 60}}));

  // Stopped during a wait between polls: no poll follows.
  struct Case {
    int stop_after_waits;
    std::size_t requests;  // of the second call alone
  };
  // The stop is noticed after a wait and before the poll that would follow. Stopping after one
  // wait leaves just the start request; stopping after two leaves the start and one poll.
  for (const Case c : {Case{1, 1}, Case{2, 2}}) {
    // The server's count keeps growing through the test, so each case measures the difference from
    // this point.
    const std::size_t before = server_.request_count();
    int waited = 0;
    // This lambda and the stop check below refer to locals of this iteration. Both must be set
    // anew before run_ is used in another one.
    run_.sleeper = Sleeper([&](std::chrono::milliseconds) { ++waited; });
    run_.stopped = [&] { return waited >= c.stop_after_waits; };
    server_.poll("POST", poll_path, 1000, Reply::json(200, R"({"name":"ops/1","done":false})"), Reply::json(200, "{}"));
    auto stopped = generate(client_, "fox", 6, std::nullopt, run_);
    EXPECT_EQ(stopped.error(), "Video generation stopped") << c.stop_after_waits;
    EXPECT_EQ(server_.request_count() - before, c.requests) << c.stop_after_waits;
  }
}

TEST_F(VeoOperation, FinishesOnTheSixtiethPoll) {
  // These 59 replies have no done field, which counts as unfinished. The 60th poll is the last one
  // allowed, so this is the success next to the time-out case above.
  server_.poll("POST", poll_path, 59, Reply::json(200, R"({"name":"ops/1"})"),
               Reply::json(200, R"({"done":true,"response":{"videos":[{"gcsUri":"gs://b/v.mp4"}]}})"));
  auto video = generate(client_, "fox", 6, std::nullopt, run_);
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_EQ(video->gcs_uri, "gs://b/v.mp4");
  EXPECT_EQ(waits_->size(), 60u);
}

// Pins where the video is looked for in a finished reply and which parts of it are kept.
TEST_F(VeoOperation, ExtractionRules) {
  struct Case {
    std::string response;
    std::expected<GeneratedVideo, std::string> expected;
  };
  auto b = [](std::string_view s) { return base::Bytes(bytes(s).begin(), bytes(s).end()); };
  const std::string none = "Operation completed but no video data found";
  // An empty videos list falls through to predictions, and from a longer list the first item is
  // used. In videos, bytes win and the address is dropped; a prediction keeps both. When videos is
  // an object instead of a list, an address alone is not enough. A bytesBase64Encoded of the wrong
  // type is passed over, but a string that is not valid base64 ends the search with an error, even
  // if a usable prediction follows. A prediction with neither part still succeeds as an empty
  // video.
  const Case cases[] = {
      {R"(null)", std::unexpected(none)},
      {R"({"videos":[]})", std::unexpected(none)},
      {R"({"videos":[],"predictions":[{"gcsUri":"gs://p"}]})", GeneratedVideo{std::nullopt, "gs://p"}},
      {R"({"videos":[{"gcsUri":"gs://a"},{"bytesBase64Encoded":"eA=="}]})", GeneratedVideo{std::nullopt, "gs://a"}},
      {R"({"videos":[{"gcsUri":"gs://a","bytesBase64Encoded":"eA=="}]})", GeneratedVideo{b("x"), std::nullopt}},
      {R"({"videos":{"bytesBase64Encoded":"eQ==","gcsUri":"gs://a"}})", GeneratedVideo{b("y"), std::nullopt}},
      {R"({"videos":{"gcsUri":"gs://a"}})", std::unexpected(none)},
      {R"({"bytesBase64Encoded":"eg==","videos":"ignored"})", GeneratedVideo{b("z"), std::nullopt}},
      {R"({"bytesBase64Encoded":5,"predictions":[{"bytesBase64Encoded":"eg==","gcsUri":"gs://c"}]})",
       GeneratedVideo{b("z"), "gs://c"}},
      {R"({"predictions":[{}]})", GeneratedVideo{}},
      {R"({"predictions":[]})", std::unexpected(none)},
      {R"({"predictions":[{"bytesBase64Encoded":"eg="}]})", std::unexpected("Failed to decode video: ")},
      {R"({"bytesBase64Encoded":"!!!!","predictions":[{"gcsUri":"gs://c"}]})",
       std::unexpected("Failed to decode video: ")},
  };
  for (const auto& c : cases) {
    // The case text is pasted in as raw JSON, so it must be a complete value, such as null or an
    // object.
    auto got = finish_with(R"({"done":true,"response":)" + c.response + "}");
    if (c.expected) {
      // error() may not be called on a result that holds a value, hence the choice before printing
      // it.
      EXPECT_EQ(got, c.expected) << c.response << (got ? "" : " -> " + got.error());
    } else {
      ASSERT_FALSE(got.has_value()) << c.response;
      // The expected text is a prefix, since the decoder's own message follows "Failed to decode
      // video: ".
      EXPECT_TRUE(got.error().starts_with(c.expected.error())) << c.response << " -> " << got.error();
    }
  }
}

TEST_F(VeoOperation, FailuresEndTheCallWithTheirText) {
  struct Case {
    std::vector<Reply> start;
    std::vector<Reply> poll;
    std::string expected_prefix;
  };
  const std::vector<Reply> ok_start{Reply::json(200, R"({"name":"ops/1"})")};
  // A poll reply that would succeed, so in the cases that use it the failure can come from nothing
  // but the start.
  const std::vector<Reply> done{Reply::json(200, R"({"done":true,"response":{"predictions":[{}]}})")};
  // A start reply fails on transport, on status, on parsing, on an error record even when a name
  // is present, and on a missing name. A poll has the same kinds of failure with other texts. An
  // error record there outranks both done and a response, and it ends the wait without done being
  // set, as the last case shows on its second poll.
  const Case cases[] = {
      {{Reply::json(429, "")}, done, "Veo API error 429 Too Many Requests: "},
      {{Reply::json(503, "busy")}, done, "Veo API error 503 Service Unavailable: busy"},
      {{Reply::dropped()}, done, "Request failed: connection failed before any reply arrived"},
      {{Reply::json(200, "[1]")}, done, "Failed to parse LRO response: "},
      {{Reply::json(200, R"({"name":"ops/1","error":{"message":"quota"}})")}, done, "Veo error: quota"},
      {{Reply::json(200, R"({"done":false})")}, done, "No operation name in response"},
      {ok_start, {Reply::dropped()}, "Poll request failed: "},
      {ok_start, {Reply::json(500, "oops")}, "Poll error 500 Internal Server Error: oops"},
      {ok_start, {Reply::json(200, R"({"done":true,"error":{"code":3}})")}, "Failed to parse poll response: "},
      {ok_start,
       {Reply::json(200, R"({"done":true,"done":true})")},
       "Failed to parse poll response: duplicate field `done`"},
      {ok_start,
       {Reply::json(200, R"({"done":true,"error":{"message":"blocked"},"response":{"predictions":[{}]}})")},
       "Operation failed: blocked"},
      {ok_start,
       {Reply::json(200, R"({"done":false})"), Reply::json(200, R"({"error":{"message":"late"}})")},
       "Operation failed: late"},
  };
  for (const auto& c : cases) {
    // Both paths are scripted again for each case, so no reply is left over from the case before.
    server_.on("POST", start_path, c.start);
    server_.on("POST", poll_path, c.poll);
    auto got = generate(client_, "fox", 6, std::nullopt, run_);
    ASSERT_FALSE(got.has_value()) << c.expected_prefix;
    EXPECT_TRUE(got.error().starts_with(c.expected_prefix)) << got.error();
  }
}

TEST_F(VeoOperation, NoTokenNoRequest) {
  // This client has no key, project or proxy, so there is nothing to authenticate with and
  // outpaint returns an error before an operation starts.
  VeoClient nothing{"us-central1", std::nullopt, std::nullopt, std::nullopt, {}, false};
  EXPECT_EQ(outpaint(nothing, bytes("v"), "p", VeoAspectRatio::Square, run_).error(), "No authentication configured");
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace ve::assistant::providers::veo
