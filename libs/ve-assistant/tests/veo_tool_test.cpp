/*
 * Checks the interpolate_video tool of the Brain, from its JSON arguments to the JSON answer or
 * error text. The fixture builds a Brain whose Veo client talks to a TestServer, with one start
 * reply and one finished poll reply already scripted. The tests then look at the tool's answer and
 * at the body the server received, which shows how the arguments were read.
 */
#include <gtest/gtest.h>

#include "test_server.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/providers/veo.hpp"

namespace ve::assistant::orchestrator {
namespace {

using providers::ProxyConfig;
using providers::VeoClient;
using testing::Reply;
using testing::TestServer;

// The location, project and model in this path must agree with the client set in the fixture, or
// the scripted replies are not found.
const std::string models_path =
    "/v1/p/gcloud/us-central1-aiplatform.googleapis.com/v1/projects/__PROJECT__/locations/us-central1/publishers/"
    "google/models/veo-2.0-generate-001";

class InterpolateVideo : public ::testing::Test {
 protected:
  InterpolateVideo() {
    BrainConfig config;
    config.proxy_base_url = server_.base_url();
    config.auth_jwt = "jwt";
    brain_ = std::make_unique<Brain>(Brain::create(config).value());
    // Replaces whatever client create() made, so that the project in the request path is fixed by
    // the test. It uses the same server and token as the Brain.
    brain_->veo =
        VeoClient{"us-central1", std::nullopt, "__PROJECT__", ProxyConfig{server_.base_url(), "jwt"}, {}, false};
    // Nobody reads the recorded waits here; the sleeper is set so that the pause before the poll
    // does not hold up the test.
    run_.sleeper = providers::Sleeper::recording(std::make_shared<std::vector<std::chrono::milliseconds>>());
    server_.on("POST", models_path + ":predictLongRunning", Reply::json(200, R"({"name":"ops/9"})"));
    server_.on(
        "POST", models_path + ":fetchPredictOperation",
        Reply::json(200,
                    R"({"done":true,"response":{"predictions":[{"bytesBase64Encoded":"dmlk","gcsUri":"gs://v"}]}})"));
  }
  // extra is pasted in before the closing brace, so it must be empty or start with a comma.
  json::Value args(std::string extra) {
    return json::parse(R"({"start_frame_base64":"YQ==","end_frame_base64":"Yg==")" + extra + "}").value();
  }

  TestServer server_;
  std::unique_ptr<Brain> brain_;
  providers::veo::VeoRun run_;
};

TEST_F(InterpolateVideo, AnswersWithTheVideoAndHowToImportIt) {
  auto result = brain_->interpolate_video(args(R"(,"prompt":"spin")"), run_);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The arguments give no counts, so 8 frames at 24 per second are the defaults. bytes is the size
  // after decoding: "dmlk" is four characters of base64 for 3 bytes.
  EXPECT_EQ(
      json::to_string(*result).value(),
      R"({"bytes":3,"fps":24,"frame_count":8,"gcs_uri":"gs://v","next_action":"Call import_generated_media with )"
      R"(content_base64=video_base64, media_type='video', filename='interpolated_video' to add this to the timeline",)"
      R"("video_base64":"dmlk"})");
  EXPECT_EQ(server_.requests().at(0).body,
            R"({"instances":[{"startFrame":{"bytesBase64Encoded":"YQ=="},"endFrame":{"bytesBase64Encoded":"Yg=="},)"
            R"("prompt":"spin"}],"parameters":{"frameCount":8,"fps":24}})");
}

TEST_F(InterpolateVideo, NumbersCountOnlyAsWrittenIntegers) {
  struct Case {
    std::string extra;
    std::string parameters;
  };
  // A fraction, a string, 12.0 and 3e1 are not written as integers, so the defaults 8 and 24
  // apply. Integers outside 32 bits are held at the nearest limit: 4294967301 is 2^32 + 5 and
  // becomes 2147483647, where plain truncation would give 5. 9223372036854775808 is one above the
  // 64-bit signed maximum and falls back to the default. A negative fps such as -5 passes
  // unchanged.
  const Case cases[] = {
      {R"(,"frame_count":12.5,"fps":"30")", R"("parameters":{"frameCount":8,"fps":24}})"},
      {R"(,"frame_count":12.0,"fps":3e1)", R"("parameters":{"frameCount":8,"fps":24}})"},
      {R"(,"frame_count":4294967301,"fps":-5)", R"("parameters":{"frameCount":2147483647,"fps":-5}})"},
      {R"(,"frame_count":-9223372036854775808,"fps":9223372036854775808)",
       R"("parameters":{"frameCount":-2147483648,"fps":24}})"},
      {R"(,"frame_count":100000000000000000000,"fps":null,"prompt":7)", R"("parameters":{"frameCount":8,"fps":24}})"},
  };
  for (const auto& c : cases) {
    server_.on("POST", models_path + ":predictLongRunning", Reply::json(200, R"({"name":"ops/9"})"));
    auto result = brain_->interpolate_video(args(c.extra), run_);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto requests = server_.requests();
    // The request list grows by two for each case, so the start of the current one is second from
    // the end.
    std::string body = requests.at(requests.size() - 2).body;  // the start, before its one poll
    EXPECT_EQ(body.substr(body.find(R"("parameters")")), c.parameters) << c.extra;
  }
}

TEST_F(InterpolateVideo, FailuresInOrder) {
  // A copy, so that removing its client leaves brain_ ready for the checks below.
  Brain without = *brain_;
  without.veo.reset();
  // The null argument lacks both frames as well, so this also shows that the missing client is
  // reported first. After that come the missing start frame, the missing end frame, and then
  // decoding in the same order.
  EXPECT_EQ(without.interpolate_video(json::Value(), run_).error(), "Veo not configured");
  EXPECT_EQ(brain_->interpolate_video(json::Value(), run_).error(), "Missing start_frame_base64");
  EXPECT_EQ(brain_->interpolate_video(json::parse(R"({"start_frame_base64":"YQ=="})").value(), run_).error(),
            "Missing end_frame_base64");
  // "YQ" would be valid with its padding "=="; without it the decoder refuses it.
  auto bad =
      brain_->interpolate_video(json::parse(R"({"start_frame_base64":"YQ","end_frame_base64":"Yg=="})").value(), run_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Failed to decode start frame: ")) << bad.error();
  auto bad_end =
      brain_->interpolate_video(json::parse(R"({"start_frame_base64":"YQ==","end_frame_base64":"*"})").value(), run_);
  ASSERT_FALSE(bad_end.has_value());
  EXPECT_TRUE(bad_end.error().starts_with("Failed to decode end frame: ")) << bad_end.error();
  // All the argument checks come before the first request, so a bad call costs nothing at the
  // service.
  EXPECT_EQ(server_.request_count(), 0u);

  // Veo succeeds here with an address and no bytes. The tool's answer is built around
  // video_base64, so it reports an error instead.
  server_.on("POST", models_path + ":fetchPredictOperation",
             Reply::json(200, R"({"done":true,"response":{"videos":[{"gcsUri":"gs://only"}]}})"));
  EXPECT_EQ(brain_->interpolate_video(args(""), run_).error(), "No video data returned");
}

}  // namespace
}  // namespace ve::assistant::orchestrator
