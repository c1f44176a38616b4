/*
 * Runs the assistant's Cloudflare generation tools against a scripted HTTP server and compares
 * what they send and return. A ToolBench holds the server: a reply is registered for a method and
 * path, the tool is called with JSON arguments, and the last request is then read back, so these
 * steps must keep that order. Results are mostly compared as whole strings, which makes key order
 * and the next_action wording part of the check. The first test skips the server and calls the
 * functions that turn argument words into enum values and a duration.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "tool_bodies_support.hpp"
#include "ve/assistant/orchestrator/workers_ai_tools.hpp"
#include "ve/assistant/providers/cloudflare_ai.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::testing {
namespace {

using namespace providers;
using orchestrator::cf_video_duration;

// Joined with a model id this gives the path a reply is registered under, so the path a tool posts
// to also shows which model it chose.
const std::string run = "/v1/ai/run/";
const std::string music_path = run + "minimax/music-2.6";

TEST(WorkersAiWords, CaseSensitiveWordsAliasesAndDefaults) {
  using orchestrator::cf_aspect, orchestrator::cf_emotion, orchestrator::cf_image_model, orchestrator::cf_speech_model,
      orchestrator::cf_video_model;
  // Matching is exact: "veo3" selects Veo3, while "Veo3" is an unknown word and falls back to the
  // default Veo31 instead of failing.
  EXPECT_EQ(cf_video_model("veo3"), CfVideoModel::Veo3);
  EXPECT_EQ(cf_video_model("Veo3"), CfVideoModel::Veo31);
  EXPECT_EQ(cf_video_model("hailuo_fast"), CfVideoModel::Hailuo23Fast);
  EXPECT_EQ(cf_video_model(""), CfVideoModel::Veo31);
  EXPECT_EQ(cf_image_model("wan"), CfImageModel::Wan26Image);
  EXPECT_EQ(cf_image_model("WAN"), CfImageModel::Flux2Dev);
  EXPECT_EQ(cf_speech_model("hd"), CfSpeechModel::MinimaxSpeech28Hd);
  // Two spellings reach the same model here, whereas "HD" two lines down matches neither and gives
  // the turbo default.
  EXPECT_EQ(cf_speech_model("minimax_hd"), CfSpeechModel::MinimaxSpeech28Hd);
  EXPECT_EQ(cf_speech_model("openai_hd"), CfSpeechModel::OpenAiTts1Hd);
  EXPECT_EQ(cf_speech_model("HD"), CfSpeechModel::MinimaxSpeech28Turbo);
  EXPECT_EQ(cf_emotion("calm"), CfEmotion::Calm);
  // An emotion outside the known words becomes Fluent rather than an error; the speech test below
  // relies on this when it sends "excited".
  EXPECT_EQ(cf_emotion("excited"), CfEmotion::Fluent);
  EXPECT_EQ(cf_aspect("ultrawide"), CfAspectRatio::Ratio21x9);
  EXPECT_EQ(cf_aspect("landscape"), CfAspectRatio::Ratio16x9);
  EXPECT_EQ(cf_aspect("Portrait"), CfAspectRatio::Ratio16x9);

  struct Case {
    std::string args;
    std::uint32_t duration;
  };
  // Only a non-negative JSON integer counts as a duration. A missing value, 8.0, -3 and "8" all
  // give the default 5. Values beyond 32 bits saturate: 4294967299 is 2^32 + 3, so plain
  // truncation would have turned it into 3 instead of 4294967295.
  const Case durations[] = {{"{}", 5},
                            {R"({"duration_seconds":8})", 8},
                            {R"({"duration_seconds":8.0})", 5},
                            {R"({"duration_seconds":-3})", 5},
                            {R"({"duration_seconds":"8"})", 5},
                            {R"({"duration_seconds":4294967299})", 4294967295u},
                            {R"({"duration_seconds":18446744073709551615})", 4294967295u}};
  for (const auto& c : durations) EXPECT_EQ(cf_video_duration(json::parse(c.args).value()), c.duration) << c.args;
}

TEST(CfGenerateVideo, ModelPathDurationAndAspect) {
  struct Case {
    std::string args;
    std::string model;
    std::string body;
    std::string duration;
  };
  // The reported duration and the one sent differ on purpose: the result repeats the parsed
  // number, while the request carries a length in the model's own form. The default 5 is sent as
  // "4s", and the saturated 4294967295 as "8s".
  const Case cases[] = {
      {R"({"prompt":"waves","model":"veo3"})", "google/veo-3", "", "5"},
      {R"({"prompt":"waves","model":"Veo3"})", std::string(model_id(CfVideoModel::Veo31)), R"("duration":"4s")", "5"},
      {R"({"prompt":"waves","duration_seconds":8.0,"aspect_ratio":"landscape"})",
       std::string(model_id(CfVideoModel::Veo31)), R"("aspect_ratio":"16:9")", "5"},
      {R"({"prompt":"waves","duration_seconds":4294967299})", std::string(model_id(CfVideoModel::Veo31)),
       R"("duration":"8s")", "4294967295"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    // The literal in the first case only marks it; the path and the expected result both use the
    // id from model_id.
    const std::string model = c.model == "google/veo-3" ? std::string(model_id(CfVideoModel::Veo3)) : c.model;
    t.server().on("POST", run + model, Reply::json(200, R"({"result":{"video":"https://cdn.example/v.mp4"}})"));
    // The comparison covers the whole text, so the result's keys must come out in alphabetical
    // order, from duration_seconds to video_url.
    EXPECT_EQ(t.call("cf_generate_video", c.args),
              R"({"duration_seconds":)" + c.duration + R"(,"model":")" + model +
                  R"(","next_action":"Call import_generated_media with url=video_url, media_type='video', )"
                  R"(filename='cf_generated_video' to add to timeline","video_url":"https://cdn.example/v.mp4"})")
        << c.args;
    EXPECT_NE(t.last().body.find(c.body), std::string::npos) << t.last().body;
  }
}

TEST(CfGenerateImageAndSpeech, ChoicesSentAndResults) {
  ToolBench t;
  const std::string flux = std::string(model_id(CfImageModel::Flux2Dev));
  // The image comes back as base64 text here, not as a URL, and must reach image_data unchanged.
  // The call passes the number 7 as its model, which is treated like an unknown word and selects
  // Flux2Dev.
  t.server().on("POST", run + flux, Reply::json(200, R"({"result":{"image":"iVBORw=="}})"));
  EXPECT_EQ(
      t.call("cf_generate_image", R"({"prompt":"a fox","model":7,"aspect_ratio":"portrait"})"),
      R"({"image_data":"iVBORw==","model":")" + flux +
          R"(","next_action":"Call import_generated_media with url=image_data (if URL) or content_base64=image_data )"
          R"((if base64), media_type='image', filename='cf_generated_image' to add to timeline"})");

  const std::string hd = std::string(model_id(CfSpeechModel::MinimaxSpeech28Hd));
  const std::string turbo = std::string(model_id(CfSpeechModel::MinimaxSpeech28Turbo));
  // The two replies differ in shape: one wraps the audio URL in "result", the other has it at the
  // top level. The tool has to accept both.
  t.server().on("POST", run + hd, Reply::json(200, R"({"result":{"audio":"https://cdn.example/s.mp3"}})"));
  t.server().on("POST", run + turbo, Reply::json(200, R"({"audio":"https://cdn.example/t.mp3"})"));
  EXPECT_EQ(
      t.call("cf_text_to_speech", R"({"text":"hello","model":"hd","emotion":"excited"})"),
      R"({"audio_url":"https://cdn.example/s.mp3","model":")" + hd +
          R"(","next_action":"Call import_generated_media with url=audio_url, media_type='audio', filename='cf_speech' to )"
          R"(add to timeline","voice_id":"English_expressive_narrator"})");
  EXPECT_NE(t.last().body.find(R"("voice_id":"English_expressive_narrator")"), std::string::npos) << t.last().body;
  EXPECT_NE(t.last().body.find(R"("emotion":"fluent")"), std::string::npos) << t.last().body;
  // With no model and no emotion given, the request goes to the turbo model and leaves the emotion
  // out altogether; the Fluent fallback applies only to a word that was passed.
  EXPECT_TRUE(t.result("cf_text_to_speech", R"({"text":"hello","voice_id":"Calm_Woman"})").success);
  EXPECT_EQ(t.last().target, run + turbo);
  EXPECT_EQ(t.last().body.find("emotion"), std::string::npos) << t.last().body;
  EXPECT_NE(t.last().body.find(R"("voice_id":"Calm_Woman")"), std::string::npos) << t.last().body;

  // These calls fail on their arguments. An array in place of an object, or a number as the text,
  // counts as missing; the number is not converted to a string.
  EXPECT_EQ(t.call("cf_generate_video", R"({"model":"veo3"})"), error_json("Missing prompt"));
  EXPECT_EQ(t.call("cf_generate_image", "[]"), error_json("Missing prompt"));
  EXPECT_EQ(t.call("cf_text_to_speech", R"({"text":1})"), error_json("Missing text"));
  EXPECT_EQ(t.call("cf_generate_music", R"({"lyrics":"la"})"), error_json("Missing prompt"));
}

TEST(CfGenerateMusic, BodiesWithAndWithoutLyricsAndTheLogLine) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
  auto logger = base::logger("ve_assistant::providers::cloudflare_ai");
  // The logger is looked up by name and shared with the provider code, so the sink added here sees
  // the provider's lines and has to be taken off again below.
  logger->sinks().push_back(sink);
  struct Case {
    std::string args;
    std::string body;
    std::string instrumental;
  };
  // The string "true" is not a boolean, so the first case is sent and reported as not
  // instrumental. The first case has no lyrics and expects the optimizer on; the second brings its
  // own lyrics and expects it off.
  const Case cases[] = {
      {R"({"prompt":"lofi","instrumental":"true"})",
       R"({"prompt":"lofi","is_instrumental":false,"lyrics_optimizer":true,"format":"mp3"})", "false"},
      {R"({"prompt":"lofi","instrumental":true,"lyrics":"la la"})",
       R"({"prompt":"lofi","is_instrumental":true,"lyrics_optimizer":false,"lyrics":"la la","format":"mp3"})", "true"},
  };
  ToolBench t;
  t.server().on("POST", music_path,
                Reply::json(200, R"({"result":{"audio":"https://cdn.example/m.mp3"},"success":true,"errors":[]})"));
  for (const auto& c : cases) {
    EXPECT_EQ(
        t.call("cf_generate_music", c.args),
        R"({"audio_url":"https://cdn.example/m.mp3","instrumental":)" + c.instrumental +
            R"(,"model":"minimax/music-2.6","next_action":"Call import_generated_media with url=audio_url, media_type='audio', )"
            R"(filename='cf_music' to add to timeline"})");
    // The request body is compared byte for byte, and its fields follow a fixed order of their
    // own, not the alphabetical one of the results.
    EXPECT_EQ(t.last().body, c.body);
    EXPECT_EQ(t.last().header("Authorization"), "Bearer " + std::string(tool_token));
  }
  const auto lines = sink->last_raw();
  // Detached before the first ASSERT, which would leave the test early and keep the sink on the
  // shared logger. pop_back removes the right one only while nothing else adds a sink after it.
  logger->sinks().pop_back();
  ASSERT_FALSE(lines.empty());
  // The payload is a view without a terminating zero, so the string is built from pointer and
  // length.
  EXPECT_EQ(std::string(lines.back().payload.data(), lines.back().payload.size()),
            "CloudflareAI: POST " + t.server().base_url() + music_path + " (model: minimax/music-2.6)");
}

TEST(CfGenerateMusic, RepliesAndFailures) {
  // 600 bytes whose 500th byte falls inside a three-byte character.
  std::string long_body = std::string(499, 'x') + "\xE2\x82\xAC" + std::string(98, 'y');
  struct Case {
    Reply reply;
    std::string error;
  };
  // A failing status is reported with its code, reason and raw body; a 200 reply without a URL
  // gets a message of its own.
  const Case cases[] = {
      {Reply::json(402, R"({"errors":[{"message":"out of credits"}]})"),
       R"(CloudflareAI minimax/music-2.6 returned 402 Payment Required: {"errors":[{"message":"out of credits"}]})"},
      {Reply::json(200, R"({"result":{}})"), "MiniMax Music: no audio URL in response"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", music_path, c.reply);
    EXPECT_EQ(t.call("cf_generate_music", R"({"prompt":"p"})"), error_json(c.error));
  }
  ToolBench t;
  t.server().on("POST", music_path, Reply::json(200, R"({"audio":"https://cdn.example/bare.mp3"})"));
  EXPECT_TRUE(
      t.call("cf_generate_music", R"({"prompt":"p"})").starts_with(R"({"audio_url":"https://cdn.example/bare.mp3")"));

  // Replaces the reply registered above for the same path. The body is not JSON, so the error
  // quotes an excerpt of it. A cut at 500 bytes would keep one byte of the three-byte character at
  // offset 499, so the excerpt has to back up to 499 bytes.
  t.server().on("POST", music_path, Reply::text(200, long_body));
  auto r = t.result("cf_generate_music", R"({"prompt":"p"})");
  ASSERT_FALSE(r.success);
  const std::string error = r.result.find("error")->as_string();
  ASSERT_TRUE(error.starts_with("CloudflareAI parse response failed: ")) << error;
  // The 7 skips the marker itself: a newline, "Body:" and a space.
  const std::string excerpt = error.substr(error.find("\nBody: ") + 7);
  EXPECT_EQ(excerpt, std::string(499, 'x'));
  EXPECT_TRUE(base::utf8::is_valid(excerpt));

  // No response arrives at all here, which counts as a failed request. The next case delivers the
  // headers but stops 100 bytes into a 2000-byte body, which counts as a failed read. Only the
  // prefixes are compared, as the rest comes from the transport.
  t.server().on("POST", music_path, Reply::dropped());
  EXPECT_TRUE(
      t.call("cf_generate_music", R"({"prompt":"p"})").starts_with(R"({"error":"CloudflareAI request failed: )"));
  Reply cut = Reply::json(200, std::string(2000, ' '));
  cut.cut_after = 100;
  t.server().on("POST", music_path, cut);
  const std::string broken = t.call("cf_generate_music", R"({"prompt":"p"})");
  EXPECT_TRUE(broken.starts_with(R"({"error":"CloudflareAI read body failed: )")) << broken;
}

}  // namespace
}  // namespace ve::assistant::testing
