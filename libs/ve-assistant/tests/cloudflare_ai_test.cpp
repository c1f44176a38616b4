/*
 * Runs CloudflareAiClient against a local TestServer and pins the exact JSON bodies it posts, the
 * media text it picks out of replies, and its error strings. A table row pairs a model id with a
 * Call, a stored client call that can be replayed against a fresh server. send_one registers the
 * route, runs the call and returns the result together with the recorded request, and
 * expect_bodies loops over rows on top of it. Bodies are compared as whole strings, so key order
 * and number formatting matter as much as the values.
 */
#include "ve/assistant/providers/cloudflare_ai.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_server.hpp"

using namespace ve::assistant::providers;
using namespace ve::assistant::testing;
using namespace std::chrono_literals;

namespace {

using Call = std::function<std::expected<CfGenerated, std::string>(const CloudflareAiClient &)>;

// The base URL gets two extra slashes while the recorded target must equal run_path(model), so the
// client has to trim them before appending its route. Passing nullopt as jwt gives a client with
// no signed-in user.
CloudflareAiClient client_for(const TestServer &server, std::optional<std::string> jwt = "jwt-cf") {
  HttpOptions o;
  o.connect_timeout = 2s;
  o.stall_timeout = 1s;
  return CloudflareAiClient{"", "cf-token", "default", server.base_url() + "//", std::move(jwt), HttpClient(o)};
}

// The model id goes in unescaped, so the at sign and slashes of "@cf/..." ids must reach the
// server as they are. The same text serves as route and as expected target.
std::string run_path(std::string_view model) { return "/v1/ai/run/" + std::string(model); }

// One call against a stand-in that answers `reply` on the model's run route;
// the body it received.
struct Sent {
  std::expected<CfGenerated, std::string> result;
  // Empty when the server recorded nothing, which is how a test sees that the client refused a
  // call before sending it.
  std::optional<RecordedRequest> request;
};
// The server lives only inside this function, so the recorded request is copied into Sent before
// it goes away. The route has to be registered before the call runs.
Sent send_one(std::string_view model, const Call &run, Reply reply) {
  TestServer server;
  server.on("POST", run_path(model), std::move(reply));
  // The call runs to its end inside this initializer, so the request list read on the next line is
  // complete.
  Sent s{run(client_for(server)), std::nullopt};
  auto seen = server.requests();
  if (!seen.empty()) s.request = seen.back();
  return s;
}

// model is a view, so the string behind it, such as the local flux or klein below, must outlive
// the table.
struct BodyCase {
  std::string_view model;
  Call run;
  std::string body;
};

// One answer serves all rows of a table, so it must hold a media field that each listed model
// accepts. A failed ASSERT returns from this helper only: the remaining rows are skipped, but the
// calling test goes on.
void expect_bodies(const std::vector<BodyCase> &cases, std::string_view answer) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    auto s = send_one(c.model, c.run, Reply::json(200, std::string(answer)));
    // Stops here if nothing was sent, since the next two checks dereference the optional.
    ASSERT_TRUE(s.request);
    EXPECT_EQ(s.request->target, run_path(c.model));
    EXPECT_EQ(s.request->body, c.body);
    ASSERT_TRUE(s.result) << s.result.error();
    // The result names the model id that was called; the reply bodies carry no such field, so the
    // client must fill it in.
    EXPECT_EQ(s.result->model, c.model);
  }
}

using A = CfAspectRatio;
// Stands for an absent aspect, size or image in the rows, as nullopt converts to whichever
// optional the parameter needs.
constexpr auto none = std::nullopt;

}  // namespace

// Casts list positions to enum values, so reordering or inserting an enumerator shifts the ids and
// fails here. For example, value 2 of CfImageModel must give "@cf/black-forest-labs/flux-2-dev".
// The loops run as far as the lists, so a new enumerator at the end needs an entry here to be
// checked.
TEST(WorkersAi, ModelAndValueTablesKeepTheirPositions) {
  const std::vector<std::string_view> images = {"openai/gpt-image-2",
                                                "google/imagen-4",
                                                "@cf/black-forest-labs/flux-2-dev",
                                                "@cf/black-forest-labs/flux-2-klein-9b",
                                                "@cf/black-forest-labs/flux-2-klein-4b",
                                                "@cf/black-forest-labs/flux-1-schnell",
                                                "recraft/recraftv4",
                                                "bytedance/seedream-5-lite",
                                                "alibaba/wan-2.6-image"};
  for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(model_id(static_cast<CfImageModel>(i)), images[i]);
  const std::vector<std::string_view> videos = {
      "google/veo-3.1",   "google/veo-3.1-fast", "google/veo-3",  "google/veo-3-fast",  "pixverse/v6",
      "runwayml/gen-4.5", "vidu/q3-pro",         "vidu/q3-turbo", "minimax/hailuo-2.3", "minimax/hailuo-2.3-fast"};
  for (std::size_t i = 0; i < videos.size(); ++i) EXPECT_EQ(model_id(static_cast<CfVideoModel>(i)), videos[i]);
  const std::vector<std::string_view> speech = {
      "minimax/speech-2.8-turbo", "minimax/speech-2.8-hd", "inworld/tts-1.5-max",
      "inworld/tts-1.5-mini",     "openai/tts-1",          "openai/tts-1-hd"};
  for (std::size_t i = 0; i < speech.size(); ++i) EXPECT_EQ(model_id(static_cast<CfSpeechModel>(i)), speech[i]);
  // Each aspect has two texts: the ratio, and a pixel pair that Runway takes as its ratio.
  // Position 5 gives "21:9" and "1584:672".
  const std::vector<std::pair<std::string_view, std::string_view>> aspects = {
      {"16:9", "1280:720"}, {"9:16", "720:1280"}, {"1:1", "960:960"},
      {"4:3", "1104:832"},  {"3:4", "832:1104"},  {"21:9", "1584:672"}};
  for (std::size_t i = 0; i < aspects.size(); ++i) {
    EXPECT_EQ(ratio_text(static_cast<A>(i)), aspects[i].first);
    EXPECT_EQ(pixel_text(static_cast<A>(i)), aspects[i].second);
  }
  const std::vector<std::string_view> emotions = {"happy",     "sad",       "angry", "fearful",
                                                  "disgusted", "surprised", "calm",  "fluent"};
  for (std::size_t i = 0; i < emotions.size(); ++i) EXPECT_EQ(emotion_text(static_cast<CfEmotion>(i)), emotions[i]);
}

// The same four arguments shape the body differently per family, and what a family does not use is
// dropped without an error. GPT Image keeps size but not aspect or style, Imagen keeps only the
// aspect, Recraft keeps size and style, Seedream keeps aspect and size, and Wan keeps only size.
// FLUX turns size or aspect into numeric width and height.
TEST(WorkersAi, ImageBodiesByFamily) {
  auto image = [](CfImageModel m, std::optional<A> aspect, std::optional<std::string_view> size,
                  std::optional<std::string_view> style = std::nullopt) -> Call {
    // Captures by value because the Call outlives this lambda's parameters. Only the views are
    // copied, not their characters, which works because the rows pass string literals.
    return [=](const CloudflareAiClient &c) { return c.generate_image("a fox", m, aspect, size, style); };
  };
  // For FLUX a given size wins over the aspect, even when it can't be read: an empty size with
  // 16:9 yields 1024x1024, not 1280x720. Only a lowercase x separates, and there must be exactly
  // two parts, so "800", "800X600" and "800x600x2" all fall back to 1024x1024.
  const std::string flux = "@cf/black-forest-labs/flux-2-dev";
  // The distilled klein models and schnell send 4 steps where flux-2-dev sends 25. They share the
  // aspect table: 16:9 is 1280x720, 4:3 is 1024x768 and 3:4 is 768x1024.
  const std::string klein = "@cf/black-forest-labs/flux-2-klein-4b";
  // Once a FLUX size splits in two, each half falls back to 1024 by itself: "abcx600" gives 1024
  // by 600. In "4294967296x+7" the width is 2^32, one past the 32-bit range, so it becomes 1024,
  // while "+7" reads as 7. Readable numbers are not clamped, so 99999 by 1 goes out as given. The
  // 21:9 size here, 1536 by 640, differs from the 1584:672 of pixel_text.
  expect_bodies(
      {
          {"openai/gpt-image-2", image(CfImageModel::GptImage2, A::Ratio16x9, none, "ink"),
           R"({"prompt":"a fox","quality":"high","background":"opaque","output_format":"png"})"},
          {"openai/gpt-image-2", image(CfImageModel::GptImage2, none, "1024x1536"),
           R"({"prompt":"a fox","quality":"high","size":"1024x1536","background":"opaque","output_format":"png"})"},
          {"google/imagen-4", image(CfImageModel::Imagen4, none, "800x600"), R"({"prompt":"a fox"})"},
          {"google/imagen-4", image(CfImageModel::Imagen4, A::Ratio3x4, none),
           R"({"prompt":"a fox","aspect_ratio":"3:4"})"},
          {flux, image(CfImageModel::Flux2Dev, A::Ratio9x16, "800x600"),
           R"({"prompt":"a fox","steps":25,"width":800,"height":600})"},
          {flux, image(CfImageModel::Flux2Dev, none, "800"),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":1024})"},
          {flux, image(CfImageModel::Flux2Dev, none, "800x600x2"),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":1024})"},
          {flux, image(CfImageModel::Flux2Dev, A::Ratio16x9, ""),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":1024})"},
          {flux, image(CfImageModel::Flux2Dev, none, "abcx600"),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":600})"},
          {flux, image(CfImageModel::Flux2Dev, none, "x600"),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":600})"},
          {flux, image(CfImageModel::Flux2Dev, none, "800X600"),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":1024})"},
          {flux, image(CfImageModel::Flux2Dev, none, "4294967296x+7"),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":7})"},
          {flux, image(CfImageModel::Flux2Dev, none, "99999x1"),
           R"({"prompt":"a fox","steps":25,"width":99999,"height":1})"},
          {flux, image(CfImageModel::Flux2Dev, A::Ratio21x9, none),
           R"({"prompt":"a fox","steps":25,"width":1536,"height":640})"},
          {flux, image(CfImageModel::Flux2Dev, none, none),
           R"({"prompt":"a fox","steps":25,"width":1024,"height":1024})"},
          {klein, image(CfImageModel::Flux2Klein4b, A::Ratio16x9, none),
           R"({"prompt":"a fox","steps":4,"width":1280,"height":720})"},
          {"@cf/black-forest-labs/flux-2-klein-9b", image(CfImageModel::Flux2Klein9b, A::Ratio4x3, none),
           R"({"prompt":"a fox","steps":4,"width":1024,"height":768})"},
          {"@cf/black-forest-labs/flux-1-schnell", image(CfImageModel::Flux1Schnell, A::Ratio3x4, none),
           R"({"prompt":"a fox","steps":4,"width":768,"height":1024})"},
          {"recraft/recraftv4", image(CfImageModel::RecraftV4, A::Ratio1x1, "1024x1024", "digital_illustration"),
           R"({"prompt":"a fox","size":"1024x1024","style":"digital_illustration"})"},
          {"recraft/recraftv4", image(CfImageModel::RecraftV4, none, none), R"({"prompt":"a fox"})"},
          {"bytedance/seedream-5-lite", image(CfImageModel::Seedream5Lite, A::Ratio9x16, "2048x2048", "ink"),
           R"({"prompt":"a fox","aspect_ratio":"9:16","size":"2048x2048","output_format":"png"})"},
          {"alibaba/wan-2.6-image", image(CfImageModel::Wan26Image, A::Ratio1x1, "1280x1280", "ink"),
           R"({"prompt":"a fox","size":"1280x1280"})"},
      },
      R"({"result":{"image":"img"},"success":true,"errors":[]})");
}

// Models accept different lengths, so the requested seconds are snapped or clamped per family
// before sending. PixVerse clamps to 1..15, Runway to 2..10 and Vidu to 1..16, so a request for 0
// becomes 1, 2 and 1. A missing aspect is sent as 16:9, or as 1280:720 for Runway.
TEST(WorkersAi, VideoBodiesMapDurationsAndAspects) {
  auto video = [](CfVideoModel m, std::uint32_t d, std::optional<A> aspect = std::nullopt,
                  std::optional<std::string_view> img = std::nullopt) -> Call {
    return [=](const CloudflareAiClient &c) { return c.generate_video("waves", m, d, aspect, img); };
  };
  // Builds the expected Veo body. Doubled braces are fmt's escape for literal ones. extra is raw
  // JSON placed before the closing brace, so it must start with its own comma.
  auto veo = [](std::string_view d, std::string_view res, std::string_view extra = "") {
    return fmt::format(
        R"({{"prompt":"waves","duration":"{}","aspect_ratio":"16:9","resolution":"{}","generate_audio":true{}}})", d,
        res, extra);
  };
  // The duration is a bare number here, whereas Veo sends a string with a unit, such as "4s".
  auto pix = [](int d) {
    return fmt::format(
        R"({{"prompt":"waves","duration":{},"aspect_ratio":"16:9","quality":"1080p","generate_audio":true}})", d);
  };
  // Runway's ratio field takes the pixel pair, not the "16:9" form, and the body has no
  // aspect_ratio key.
  auto runway = [](std::string_view ratio, int d) {
    return fmt::format(R"({{"prompt":"waves","ratio":"{}","duration":{}}})", ratio, d);
  };
  // The image comes first in this body and no aspect is sent, so the 9:16 passed in one row leaves
  // no trace. Lengths become 6 or 10: 5 and 7 give 6, 8 gives 10.
  auto hailuo = [](std::string_view img, int d) {
    return fmt::format(
        R"({{"first_frame_image":"{}","prompt":"waves","duration":{},"resolution":"1080P","prompt_optimizer":true,"fast_pretreatment":false}})",
        img, d);
  };
  // Veo rounds down to 4, 6 or 8 seconds, with 4 as the floor: 0 and 5 give "4s", 7 gives "6s" and
  // 20 gives "8s". The resolution follows the requested length, not the rounded one: 6 and 7 both
  // send "6s", but 6 goes with 1080p and 7 with 720p.
  const std::string_view v31 = "google/veo-3.1";
  // An input image is added under a name that depends on the family: image_input for Veo and
  // Runway, start_image for Vidu, first_frame_image for Hailuo. With Vidu it also replaces
  // aspect_ratio, so the 1:1 in the turbo row is left out. An empty Hailuo image still counts as
  // given and is sent as "".
  expect_bodies(
      {
          {v31, video(CfVideoModel::Veo31, 0), veo("4s", "1080p")},
          {v31, video(CfVideoModel::Veo31, 5), veo("4s", "1080p")},
          {v31, video(CfVideoModel::Veo31, 6), veo("6s", "1080p")},
          {v31, video(CfVideoModel::Veo31, 7), veo("6s", "720p")},
          {v31, video(CfVideoModel::Veo31, 8), veo("8s", "720p")},
          {"google/veo-3-fast", video(CfVideoModel::Veo3Fast, 20, none, "data:x"),
           veo("8s", "720p", R"(,"image_input":"data:x")")},
          {"google/veo-3", video(CfVideoModel::Veo3, 4, A::Ratio9x16),
           R"({"prompt":"waves","duration":"4s","aspect_ratio":"9:16","resolution":"1080p","generate_audio":true})"},
          {"pixverse/v6", video(CfVideoModel::PixverseV6, 0), pix(1)},
          {"pixverse/v6", video(CfVideoModel::PixverseV6, 15), pix(15)},
          {"pixverse/v6", video(CfVideoModel::PixverseV6, 40), pix(15)},
          {"runwayml/gen-4.5", video(CfVideoModel::RunwayGen45, 0), runway("1280:720", 2)},
          {"runwayml/gen-4.5", video(CfVideoModel::RunwayGen45, 1, A::Ratio21x9), runway("1584:672", 2)},
          {"runwayml/gen-4.5", video(CfVideoModel::RunwayGen45, 30, A::Ratio3x4), runway("832:1104", 10)},
          {"runwayml/gen-4.5", video(CfVideoModel::RunwayGen45, 5, none, "https://i/p.png"),
           R"({"prompt":"waves","ratio":"1280:720","duration":5,"image_input":"https://i/p.png"})"},
          {"vidu/q3-pro", video(CfVideoModel::ViduQ3Pro, 0),
           R"({"prompt":"waves","duration":1,"resolution":"1080p","audio":true,"aspect_ratio":"16:9"})"},
          {"vidu/q3-turbo", video(CfVideoModel::ViduQ3Turbo, 20, A::Ratio1x1, "img"),
           R"({"prompt":"waves","duration":16,"resolution":"1080p","audio":true,"start_image":"img"})"},
          {"minimax/hailuo-2.3", video(CfVideoModel::Hailuo23, 5, A::Ratio9x16, "img"), hailuo("img", 6)},
          {"minimax/hailuo-2.3", video(CfVideoModel::Hailuo23, 7, none, ""), hailuo("", 6)},
          {"minimax/hailuo-2.3-fast", video(CfVideoModel::Hailuo23Fast, 8, none, "img"), hailuo("img", 10)},
      },
      R"({"result":{"video":"https://v/1.mp4","task_id":"t1","status":"done"}})");
}

// The route would answer 200 with a video, so the error can only come from the client's own check,
// made before any request. It asks whether the image is present, not whether it is empty: the
// table above sends an empty one.
TEST(WorkersAi, HailuoWithoutAnImageSendsNothing) {
  auto s = send_one(
      "minimax/hailuo-2.3",
      [](const CloudflareAiClient &c) {
        return c.generate_video("waves", CfVideoModel::Hailuo23, 6, std::nullopt, std::nullopt);
      },
      Reply::json(200, R"({"video":"v"})"));
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(), "Hailuo requires an image input (image-to-video only)");
  EXPECT_FALSE(s.request);
}

// Speed is clamped to a range per family: MiniMax 0.5 to 2.0, Inworld 0.5 to 1.5, OpenAI 0.25 to
// 4.0. So 3.0 goes to MiniMax as 2.0 and 0.1 to OpenAI as 0.25. An absent speed leaves the key out
// instead of sending a default. Only the MiniMax body carries the emotion.
TEST(WorkersAi, SpeechAndMusicBodies) {
  auto speak = [](CfSpeechModel m, std::string_view voice, std::optional<float> speed,
                  std::optional<CfEmotion> emotion = std::nullopt) -> Call {
    return [=](const CloudflareAiClient &c) { return c.generate_audio("Hello", voice, m, speed, emotion); };
  };
  // With lyrics given, even empty ones, the body carries them and lyrics_optimizer is false. The
  // instrumental call without lyrics has no lyrics key and sets the optimizer to true.
  auto music = [](bool instrumental, std::optional<std::string_view> lyrics) -> Call {
    return [=](const CloudflareAiClient &c) { return c.generate_music("lofi", instrumental, lyrics); };
  };
  const std::string_view mm = "minimax/speech-2.8-turbo";
  // OpenAI voices are checked against a known set: "shimmer" passes, while "Nova" and an empty
  // voice become "alloy". MiniMax and Inworld get the voice text unchanged.
  const std::string_view oa = "openai/tts-1";
  // Speeds are floats, and 1.1f widened to double would print as 1.10000002..., so the client must
  // write the short form, 1.1. Whole values keep their decimal, as in 2.0.
  expect_bodies(
      {
          {mm, speak(CfSpeechModel::MinimaxSpeech28Turbo, "Wise_Woman", 3.0f, CfEmotion::Calm),
           R"({"text":"Hello","voice_id":"Wise_Woman","speed":2.0,"emotion":"calm","format":"mp3"})"},
          {mm, speak(CfSpeechModel::MinimaxSpeech28Turbo, "v", 0.2f),
           R"({"text":"Hello","voice_id":"v","speed":0.5,"format":"mp3"})"},
          {"minimax/speech-2.8-hd", speak(CfSpeechModel::MinimaxSpeech28Hd, "v", 1.1f),
           R"({"text":"Hello","voice_id":"v","speed":1.1,"format":"mp3"})"},
          {mm, speak(CfSpeechModel::MinimaxSpeech28Turbo, "v", std::nullopt),
           R"({"text":"Hello","voice_id":"v","format":"mp3"})"},
          {"inworld/tts-1.5-max", speak(CfSpeechModel::InworldTts15Max, "Ashley", 2.0f, CfEmotion::Angry),
           R"({"text":"Hello","voice_id":"Ashley","output_format":"mp3","speaking_rate":1.5})"},
          {"inworld/tts-1.5-mini", speak(CfSpeechModel::InworldTts15Mini, "nova", 0.25f),
           R"({"text":"Hello","voice_id":"nova","output_format":"mp3","speaking_rate":0.5})"},
          {oa, speak(CfSpeechModel::OpenAiTts1, "shimmer", 0.1f, CfEmotion::Happy),
           R"({"input":"Hello","voice":"shimmer","response_format":"mp3","speed":0.25})"},
          {"openai/tts-1-hd", speak(CfSpeechModel::OpenAiTts1Hd, "Nova", 5.0f),
           R"({"input":"Hello","voice":"alloy","response_format":"mp3","speed":4.0})"},
          {oa, speak(CfSpeechModel::OpenAiTts1, "", std::nullopt),
           R"({"input":"Hello","voice":"alloy","response_format":"mp3"})"},
          {cf_music_model, music(true, std::nullopt),
           R"({"prompt":"lofi","is_instrumental":true,"lyrics_optimizer":true,"format":"mp3"})"},
          {cf_music_model, music(false, "la la"),
           R"({"prompt":"lofi","is_instrumental":false,"lyrics_optimizer":false,"lyrics":"la la","format":"mp3"})"},
          {cf_music_model, music(false, ""),
           R"({"prompt":"lofi","is_instrumental":false,"lyrics_optimizer":false,"lyrics":"","format":"mp3"})"},
      },
      R"({"audio":"https://a/1.mp3"})");
}

// Covers the two reply shapes, media inside "result" or at the top level, and the texts for
// failures. Models share the parsing but have their own "no image", "no video" or "no audio"
// message.
TEST(WorkersAi, RepliesAndTheirTexts) {
  auto flux = [](const CloudflareAiClient &c) {
    return c.generate_image("p", CfImageModel::Flux1Schnell, std::nullopt, std::nullopt, std::nullopt);
  };
  auto seedream = [](const CloudflareAiClient &c) {
    return c.generate_image("p", CfImageModel::Seedream5Lite, std::nullopt, std::nullopt, std::nullopt);
  };
  auto veo = [](const CloudflareAiClient &c) {
    return c.generate_video("p", CfVideoModel::Veo31, 8, std::nullopt, std::nullopt);
  };
  auto inworld = [](const CloudflareAiClient &c) {
    return c.generate_audio("t", "v", CfSpeechModel::InworldTts15Max, std::nullopt, std::nullopt);
  };
  auto gpt = [](const CloudflareAiClient &c) {
    return c.generate_image("p", CfImageModel::GptImage2, std::nullopt, std::nullopt, std::nullopt);
  };
  const std::string fs = "@cf/black-forest-labs/flux-1-schnell";
  // One row: the call, the canned reply, and what must come out of it.
  struct Case {
    std::string model;
    Call run;
    Reply reply;
    std::string outcome;  // the media text, or the start of the error
    // Also decides how outcome is compared: in full for a success, as a prefix for an error.
    bool ok;
  };
  // The client tries the "result" wrapper first. If that is null or does not parse, as with a
  // numeric image or a duplicate "result" key, it reads the top level, so those rows end in "no
  // image" and not in a parse error. Bad types or duplicate keys at the top level do give a parse
  // error. An array is read by position, its first element being the result. The success flag and
  // errors are ignored: an image next to "success":false still counts. Seedream prefers images[0]
  // over image, while FLUX ignores images.
  const std::vector<Case> cases = {
      {fs, flux, Reply::json(200, R"({"result":{"image":"abc"}})"), "abc", true},
      {fs, flux, Reply::json(200, R"({"image":"abc"})"), "abc", true},
      {fs, flux, Reply::json(200, R"({"result":null,"image":"abc"})"), "abc", true},
      {fs, flux, Reply::json(200, R"([{"image":"abc","images":null},true,[]])"), "abc", true},
      {fs, flux, Reply::json(200, R"({"result":{"image":"abc"},"errors":["x",1,{"code":7}],"success":false})"), "abc",
       true},
      {fs, flux, Reply::json(200, R"({"result":null,"success":false,"errors":[{"code":10000,"message":"denied"}]})"),
       "FLUX: no image in response", false},
      {fs, flux, Reply::json(200, R"({"images":["b"]})"), "FLUX: no image in response", false},
      {fs, flux, Reply::json(200, R"({"result":{"image":5}})"), "FLUX: no image in response", false},
      {fs, flux, Reply::json(200, R"({"result":{"image":"a"},"result":{"image":"b"}})"), "FLUX: no image in response",
       false},
      {fs, flux, Reply::json(200, R"({"image":5})"),
       "CloudflareAI parse response failed: invalid type: integer `5`, "
       "expected a string",
       false},
      {fs, flux, Reply::json(200, R"({"images":[{}]})"), "CloudflareAI parse response failed: invalid type", false},
      {fs, flux, Reply::json(200, R"({"image":"a","image":"b"})"),
       "CloudflareAI parse response failed: duplicate field `image`", false},
      {fs, flux, Reply::json(500, R"({"error":"boom"})"),
       R"(CloudflareAI @cf/black-forest-labs/flux-1-schnell returned 500 Internal Server Error: {"error":"boom"})",
       false},
      {fs, flux, Reply::json(429, ""),
       "CloudflareAI @cf/black-forest-labs/flux-1-schnell returned 429 Too "
       "Many Requests: ",
       false},
      {"bytedance/seedream-5-lite", seedream, Reply::json(200, R"({"result":{"image":"a","images":["b","c"]}})"), "b",
       true},
      {"bytedance/seedream-5-lite", seedream, Reply::json(200, R"({"result":{"image":"a","images":[]}})"), "a", true},
      {"bytedance/seedream-5-lite", seedream, Reply::json(200, R"({"images":[]})"), "Seedream: no image in response",
       false},
      {"openai/gpt-image-2", gpt, Reply::json(200, "{}"), "GPT Image: no image in response", false},
      {"google/veo-3.1", veo, Reply::json(200, R"({"result":{"video":"https://v","task_id":"t"}})"), "https://v", true},
      {"google/veo-3.1", veo, Reply::json(200, R"({"result":{"task_id":"t","status":"queued"}})"),
       "Veo: no video URL in response", false},
      {"inworld/tts-1.5-max", inworld, Reply::json(200, R"({"result":{"audio":"https://a"}})"), "https://a", true},
      {"inworld/tts-1.5-max", inworld, Reply::json(200, R"({"audio":"https://a"})"), "https://a", true},
      {"inworld/tts-1.5-max", inworld, Reply::json(200, R"({"result":{}})"), "Inworld TTS: no audio URL", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply.body);
    auto s = send_one(c.model, c.run, c.reply);
    if (c.ok) {
      ASSERT_TRUE(s.result) << s.result.error();
      // Compares the media text and the model id together.
      EXPECT_EQ(*s.result, (CfGenerated{c.outcome, c.model}));
    } else {
      ASSERT_FALSE(s.result);
      // A prefix is enough because parse errors go on with the parser's detail and the start of
      // the body.
      EXPECT_TRUE(s.result.error().starts_with(c.outcome)) << s.result.error();
    }
  }
}

// A reply that can't be parsed is quoted in the error after "Body: ", cut to 500 bytes without
// splitting a UTF-8 character.
TEST(WorkersAi, ParseFailureKeepsAtMost500BytesOfWholeCharacters) {
  const std::string fs = "@cf/black-forest-labs/flux-1-schnell";
  auto flux = [](const CloudflareAiClient &c) {
    return c.generate_image("p", CfImageModel::Flux1Schnell, std::nullopt, std::nullopt, std::nullopt);
  };
  // The marker "\nBody: " is 7 characters long, so adding 7 lands on the first quoted byte.
  auto body_part = [](const std::string &error) { return error.substr(error.find("\nBody: ") + 7); };

  // 600 bytes exceed the limit by 100, so the cut has to happen.
  const std::string ascii(600, 'z');
  auto plain = send_one(fs, flux, Reply::text(200, ascii));
  ASSERT_FALSE(plain.result);
  EXPECT_TRUE(
      plain.result.error().starts_with("CloudflareAI parse response failed: expected value at line 1 column "
                                       "1\nBody: "))
      << plain.result.error();
  EXPECT_EQ(body_part(plain.result.error()), std::string(500, 'z'));

  // "é" takes bytes 499 and 500: the cut comes before it.
  const std::string split = std::string(499, 'z') + "\xC3\xA9" + std::string(99, 'z');
  // A plain cut at 500 would keep C3 and lose A9, leaving invalid UTF-8. The client must step back
  // to 499 bytes.
  auto cut = send_one(fs, flux, Reply::text(200, split));
  ASSERT_FALSE(cut.result);
  EXPECT_EQ(body_part(cut.result.error()), std::string(499, 'z'));
}

// Separates three points of failure by their text: no reply at all, a reply that breaks off in its
// body, and a credential refused before sending.
TEST(WorkersAi, TransportFailuresAndRefusedCredentials) {
  auto flux = [](const CloudflareAiClient &c) {
    return c.generate_image("p", CfImageModel::Flux2Dev, std::nullopt, std::nullopt, std::nullopt);
  };
  const std::string fd = "@cf/black-forest-labs/flux-2-dev";
  auto dropped = send_one(fd, flux, Reply::dropped());
  ASSERT_FALSE(dropped.result);
  EXPECT_TRUE(
      dropped.result.error().starts_with("CloudflareAI request failed: connection failed before any reply "
                                         "arrived"))
      << dropped.result.error();

  // The reply starts well and then breaks off, so the status is already in hand and the error has
  // to name the body read instead of the request.
  Reply half = Reply::json(200, R"({"result":{"image":"abcdefgh"}})");
  half.cut_after = 10;
  auto cut = send_one(fd, flux, half);
  ASSERT_FALSE(cut.result);
  EXPECT_TRUE(cut.result.error().starts_with("CloudflareAI read body failed: ")) << cut.result.error();

  // One server serves the rest of the test, so a single request count covers both refused calls.
  TestServer server;
  server.on("POST", run_path(fd), Reply::json(200, R"({"image":"x"})"));
  auto no_user = flux(client_for(server, std::nullopt));
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error(), "CloudflareAI request failed: AI proxy needs a signed-in user");
  // A CR LF inside the token would end the Authorization line and start a header of its own, so
  // the client rejects the token. The error text does not repeat it.
  auto unsafe = flux(client_for(server, "tok\r\nX-Evil: 1"));
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "CloudflareAI request failed: invalid credential");
  // Must come before the valid call below, which raises the count to 1.
  EXPECT_EQ(server.request_count(), 0u);

  // The same route now succeeds, which shows that the zero count came from the credentials and not
  // from a wrong path.
  auto sent = flux(client_for(server));
  ASSERT_TRUE(sent) << sent.error();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The bearer value is the user's jwt, not the "cf-token" also handed to the client.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer jwt-cf");
  EXPECT_EQ(seen[0].header_count("Authorization"), 1u);
  // The count catches a content type that is set twice, which a check of the value alone could
  // miss.
  EXPECT_EQ(seen[0].header_count("Content-Type"), 1u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}
