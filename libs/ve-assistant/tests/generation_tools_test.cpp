/*
 * Checks the video inpainting, video outpainting and image-to-music tools by comparing their JSON
 * results, error texts and outgoing request bodies with exact strings. A bench starts a local test
 * server with canned replies; a tool call then goes through the brain's client to that server,
 * which keeps the requests for inspection. The video tools send a start request and then fetch the
 * operation until it is done, while the music tool gets its audio from a single POST. Replies have
 * to be registered before the tool is called.
 */
#include <gtest/gtest.h>

#include "tool_bodies_support.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/providers/veo.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::testing {
namespace {

// Request path as it looks behind a proxy: the upstream host is part of the path and __PROJECT__
// is sent literally. The method, such as :predictLongRunning, is appended where replies are
// registered.
const std::string veo_models =
    "/v1/p/gcloud/us-central1-aiplatform.googleapis.com/v1/projects/__PROJECT__/locations/us-central1/publishers/"
    "google/models/veo-2.0-generate-001";
const std::string lyria_path =
    "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/__PROJECT__/locations/global/interactions";
const std::string lyria_reply =
    R"({"outputs":[{"type":"audio","data":"TVAz","mime_type":"audio/mpeg"}],"status":"completed"})";

// Bench for the two video tools. The start request answers with operation ops/1, and the fetch
// answers with the given JSON, by default a finished operation holding one video, so a run ends at
// its first fetch.
struct VeoBench {
  ToolBench t;
  providers::veo::VeoRun run;
  explicit VeoBench(std::string done = R"({"done":true,"response":{"videos":[{"bytesBase64Encoded":"dmlk"}]}})") {
    // The waits between fetches go into a list that nobody reads, so direct calls need not sit
    // through the real poll interval.
    run.sleeper = providers::Sleeper::recording(std::make_shared<std::vector<std::chrono::milliseconds>>());
    t.server().on("POST", veo_models + ":predictLongRunning", Reply::json(200, R"({"name":"ops/1"})"));
    t.server().on("POST", veo_models + ":fetchPredictOperation", Reply::json(200, done));
  }
  // Runs the tool body directly so that the bench's own run settings apply. Any name other than
  // video_inpaint selects outpainting. Success and failure both come back as JSON text, which lets
  // tests compare them the same way.
  std::string call(std::string_view tool, std::string_view args) {
    auto a = json::parse(args).value();
    auto r = tool == "video_inpaint" ? orchestrator::tools::video_inpaint(t.brain(), a, run)
                                     : orchestrator::tools::video_outpaint(t.brain(), a, run);
    return r ? json::to_string(*r).value() : error_json(r.error());
  }
  // Returns the body of the first start request, even after several runs, or an empty string if
  // none was sent.
  std::string start_body() {
    for (const auto& r : t.server().requests())
      if (r.target.ends_with(":predictLongRunning")) return r.body;
    return "";
  }
};

// A mask that is not a string, here the number 12, is not an error: the request carries
// "mask":null and the run goes on. The expected "bytes":3 is the decoded size, since the four
// base64 characters dmlk hold three bytes.
TEST(VideoInpaint, MaskOnlyWhenAStringAndResultFields) {
  struct Case {
    std::string args;
    std::string instance;
  };
  const Case cases[] = {
      {R"({"video_base64":"YQ==","prompt":"remove the cup","mask_base64":"Yg=="})",
       R"({"video":{"bytesBase64Encoded":"YQ=="},"mask":{"bytesBase64Encoded":"Yg==","maskType":"image"},"prompt":"remove the cup"})"},
      {R"({"video_base64":"YQ==","prompt":"remove the cup","mask_base64":12})",
       R"({"video":{"bytesBase64Encoded":"YQ=="},"mask":null,"prompt":"remove the cup"})"},
  };
  for (const auto& c : cases) {
    VeoBench v;
    EXPECT_EQ(
        v.call("video_inpaint", c.args),
        R"({"bytes":3,"gcs_uri":null,"next_action":"Call import_generated_media with content_base64=video_base64, )"
        R"(media_type='video', filename='inpainted_video' to add this to the timeline","video_base64":"dmlk"})");
    EXPECT_EQ(v.start_body(),
              R"({"instances":[)" + c.instance + R"(],"parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})");
  }
}

TEST(VideoOutpaint, DefaultPromptRatiosAndErrorOrder) {
  // Here the video sits under "predictions" instead of "videos" and has a URI too; both layouts
  // must be understood.
  VeoBench v(R"({"done":true,"response":{"predictions":[{"bytesBase64Encoded":"dmlk","gcsUri":"gs://b/o.mp4"}]}})");
  EXPECT_EQ(
      v.call("video_outpaint", R"({"video_base64":"YQ==","target_ratio":"9:16"})"),
      R"({"bytes":3,"gcs_uri":"gs://b/o.mp4","next_action":"Call import_generated_media with content_base64=video_base64, )"
      R"(media_type='video', filename='outpainted_video' to add this to the timeline","target_ratio":"9:16","video_base64":"dmlk"})");
  EXPECT_NE(v.start_body().find(R"("prompt":"Extend the scene naturally")"), std::string::npos) << v.start_body();
  v.call("video_outpaint", R"({"video_base64":"YQ==","target_ratio":"1:1","prompt":""})");
  // An empty prompt is sent as it is; the default replaces only an absent one. Each run sends a
  // start and one fetch, so the second run's start is the last request but one; start_body() would
  // still return the first run's.
  const auto requests = v.t.server().requests();
  EXPECT_NE(requests.at(requests.size() - 2).body.find(R"("prompt":"")"), std::string::npos);

  const std::size_t sent = v.t.server().request_count();
  struct Case {
    std::string args;
    std::string error;
  };
  // The third row has two faults, unpadded base64 and an unknown ratio, and must report the
  // base64: decoding comes before the ratio check. The unchanged request count shows that bad
  // input is refused before anything is sent.
  const Case cases[] = {
      {R"({"target_ratio":"16:9"})", "Missing video_base64"},
      {R"({"video_base64":"YQ=="})", "Missing target_ratio"},
      {R"({"video_base64":"YQ","target_ratio":"21:9"})", "Failed to decode video: Invalid padding"},
      {R"({"video_base64":"YQ==","target_ratio":"21:9"})", "Unknown aspect ratio: 21:9"},
  };
  for (const auto& c : cases) EXPECT_EQ(v.call("video_outpaint", c.args), error_json(c.error)) << c.args;
  EXPECT_EQ(v.t.server().request_count(), sent);
}

// Finished operations must contain the video bytes; a bucket URI alone counts as no video. In the
// mask error, 35 is the character code of '#', found at offset 0.
TEST(VideoInpaint, UriOnlyReplyIsNoVideo) {
  VeoBench v(R"({"done":true,"response":{"videos":[{"gcsUri":"gs://only"}]}})");
  EXPECT_EQ(v.call("video_inpaint", R"({"video_base64":"YQ==","prompt":"p"})"), error_json("No video data returned"));
  EXPECT_EQ(v.call("video_inpaint", R"({"video_base64":"YQ=="})"), error_json("Missing prompt"));
  EXPECT_EQ(v.call("video_inpaint", R"({"video_base64":"YQ==","prompt":"p","mask_base64":"#"})"),
            error_json("Failed to decode mask: Invalid symbol 35, offset 0."));
}

// Through the executor with the real poll wait: one full run.
TEST(VideoInpaint, ThroughTheExecutor) {
  VeoBench v;
  // This path does not receive the bench's run settings, so the recording sleeper has no effect
  // here.
  auto r = v.t.result("video_inpaint", R"({"video_base64":"YQ==","prompt":"p"})");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(json::to_string(*r.result.find("video_base64")).value(), R"("dmlk")");
}

TEST(GenerateMusicFromImage, ModelAndDurationRows) {
  struct Case {
    std::string duration;
    std::string model;
    int n;
    std::string reported;
  };
  // Up to 30 seconds selects the clip model, from 31 the pro model. The prompt's length is capped
  // at 184 while the result reports the requested 200. Fractions and strings count as absent and
  // give 30. Integers beyond 32 bits saturate instead of wrapping: 4294967326 is 2^32 + 30 and
  // would wrap to 30, yet it must report 2147483647 and select the pro model.
  const Case cases[] = {
      {"", "lyria-3-clip-preview", 30, "30"},
      {R"(,"duration_seconds":30)", "lyria-3-clip-preview", 30, "30"},
      {R"(,"duration_seconds":31)", "lyria-3-pro-preview", 31, "31"},
      {R"(,"duration_seconds":200)", "lyria-3-pro-preview", 184, "200"},
      {R"(,"duration_seconds":12.5)", "lyria-3-clip-preview", 30, "30"},
      {R"(,"duration_seconds":-4)", "lyria-3-clip-preview", -4, "-4"},
      {R"(,"duration_seconds":4294967326)", "lyria-3-pro-preview", 184, "2147483647"},
      {R"(,"duration_seconds":-4294967296)", "lyria-3-clip-preview", -2147483648, "-2147483648"},
      {R"(,"duration_seconds":"45")", "lyria-3-clip-preview", 30, "30"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", lyria_path, Reply::json(200, lyria_reply));
    EXPECT_EQ(
        t.call("generate_music_from_image", R"({"image_base64":"iVBORw==")" + c.duration + "}"),
        R"({"audio_base64":"TVAz","bytes":3,"duration_seconds":)" + c.reported +
            R"(,"mime_type":"audio/mpeg","next_action":"Call import_generated_media with content_base64=audio_base64, )"
            R"(media_type='audio', filename='music_from_image' to add this to the timeline"})")
        << c.duration;
    EXPECT_EQ(t.last().body,
              R"({"model":")" + c.model +
                  R"(","input":[{"type":"image","mime_type":"image/png","data":"iVBORw=="},)"
                  R"({"type":"text","text":"Generate music that matches the mood of this image, approximately )" +
                  std::to_string(c.n) + R"( seconds long"}]})")
        << c.duration;
  }
}

// An empty prompt is kept, so the text starts with the comma of the appended duration. Missing or
// undecodable images fail without a request; 61 is the code of '=', which may not stand at offset
// 2 with a letter after it.
TEST(GenerateMusicFromImage, PromptMimeTypeAndFailures) {
  ToolBench t;
  t.server().on("POST", lyria_path, Reply::json(200, lyria_reply));
  t.call("generate_music_from_image",
         R"({"image_base64":"/9j/","prompt":"","mime_type":"image/jpeg","duration_seconds":45})");
  EXPECT_EQ(t.last().body,
            R"({"model":"lyria-3-pro-preview","input":[{"type":"image","mime_type":"image/jpeg","data":"/9j/"},)"
            R"({"type":"text","text":", approximately 45 seconds long"}]})");
  const std::size_t sent = t.server().request_count();
  EXPECT_EQ(t.call("generate_music_from_image", R"({"prompt":"x"})"), error_json("Missing image_base64"));
  EXPECT_EQ(t.call("generate_music_from_image", R"({"image_base64":"YQ=a"})"),
            error_json("Failed to decode image: Invalid symbol 61, offset 2."));
  EXPECT_EQ(t.server().request_count(), sent);
  // Registering the same path again replaces the earlier reply. The status line and the body both
  // appear in the tool's error.
  t.server().on("POST", lyria_path, Reply::json(500, "quota"));
  EXPECT_EQ(t.call("generate_music_from_image", R"({"image_base64":"YQ=="})"),
            error_json("Lyria API error 500 Internal Server Error: quota"));
}

// The client check comes before the arguments are looked at: "{}" lacks the video and "[]" is not
// even an object, yet both report the missing configuration.
TEST(GenerationTools, AbsentClients) {
  ToolBench t;
  t.brain().veo.reset();
  t.brain().lyria.reset();
  EXPECT_EQ(t.call("video_inpaint", "{}"), error_json("Veo not configured"));
  EXPECT_EQ(t.call("video_outpaint", R"({"video_base64":"x"})"), error_json("Veo not configured"));
  EXPECT_EQ(t.call("generate_music_from_image", "[]"), error_json("Lyria not configured"));
}

}  // namespace
}  // namespace ve::assistant::testing
