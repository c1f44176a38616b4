/*
 * Covers the Lyria music provider: how the asked length selects the model and the prompt text,
 * which address is used, and how a reply is turned into audio or an error. The planning and
 * address tests need no server. The rest run generate_music against a loopback TestServer through
 * a proxy setting, so the path registered there must match the built address exactly. A project in
 * the client also decides whether a credential is sent.
 */
#include "ve/assistant/providers/lyria.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace ve::assistant::providers::lyria {
namespace {

using testing::Reply;
using testing::TestServer;

TEST(Lyria, ModelAndDurationFollowTheLength) {
  struct Case {
    std::int32_t asked;
    std::string_view model;
    std::int32_t written;
  };
  // Up to 30 seconds the clip model is used, from 31 on the pro model. Lengths above 184 are cut
  // to 184, so 185 and 300 both ask for 184. There is no lower bound: 0 and -7 go into the prompt
  // as they are.
  const Case cases[] = {{30, clip_model, 30},  {31, pro_model, 31}, {184, pro_model, 184}, {185, pro_model, 184},
                        {300, pro_model, 184}, {0, clip_model, 0},  {-7, clip_model, -7}};
  for (const auto& c : cases) {
    auto r = music_request("jazz", c.asked, std::nullopt);
    EXPECT_EQ(r.model, c.model) << c.asked;
    EXPECT_EQ(r.input.at(0).text, fmt::format("jazz, approximately {} seconds long", c.written));
    EXPECT_EQ(plan_music(c.asked).duration_seconds, c.written);
  }
  // An empty avoid text still adds ". Avoid: ", whereas nullopt in the loop above adds nothing.
  EXPECT_EQ(
      json::to_string(music_request("jazz", 10, "")).value(),
      R"({"model":"lyria-3-clip-preview","input":[{"type":"text","text":"jazz, approximately 10 seconds long. Avoid: "}]})");
  Lyria3Request with_image{std::string(pro_model),
                           {Lyria3Input::image_part("image/png", "aW1n"), Lyria3Input::text_part("t")}};
  EXPECT_EQ(
      json::to_string(with_image).value(),
      R"({"model":"lyria-3-pro-preview","input":[{"type":"image","mime_type":"image/png","data":"aW1n"},{"type":"text","text":"t"}]})");
}

TEST(Lyria, InteractionsAddress) {
  // The location is global whatever region the client names, and the slash ending the proxy
  // address is not doubled.
  LyriaClient proxied{"us-central1", std::nullopt, "__PROJECT__", ProxyConfig{"https://proxy.example/", "jwt"}, {},
                      false};
  EXPECT_EQ(vertex_endpoint(proxied, clip_model),
            "https://proxy.example/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/__PROJECT__/locations/global/"
            "interactions");
  GoogleSettings settings;
  // Used because the client below has no project of its own.
  settings.default_project = "fallback";
  LyriaClient direct{"europe-west4", std::nullopt, std::nullopt, std::nullopt, {}, true};
  EXPECT_EQ(vertex_endpoint(direct, pro_model, settings),
            "https://aiplatform.googleapis.com/v1beta1/projects/fallback/locations/global/interactions");
}

TEST(Lyria, ReplyRules) {
  TestServer server;
  const std::string path =
      "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/__PROJECT__/locations/global/interactions";
  LyriaClient client{"us-central1", std::nullopt, "__PROJECT__", ProxyConfig{server.base_url(), "jwt"}, {}, false};
  auto audio = [](std::string_view bytes, std::string mime, std::optional<std::string> t1,
                  std::optional<std::string> t2) {
    // 45 is the length asked for in the loop below; the replies carry no duration.
    return LyriaAudio{base::Bytes(base::as_bytes(bytes).begin(), base::as_bytes(bytes).end()), std::move(mime),
                      std::move(t1), std::move(t2), 45};
  };
  struct Case {
    Reply reply;
    std::expected<LyriaAudio, std::string> expected;
  };
  // In the first case the last audio data wins (dHdv is "two"), the MIME type of the earlier part
  // survives because the later one has none, the first two texts are kept and the third dropped,
  // and the unknown video part is skipped. Without a MIME type the result is audio/mpeg. A missing
  // status passes like "completed", but "Success" does not. An error wins over usable audio.
  // Missing or null outputs and an empty list give different messages.
  const Case cases[] = {
      {Reply::json(
           200,
           R"({"status":"completed","outputs":[{"type":"text","text":"a"},{"type":"audio","data":"b25l","mime_type":"audio/wav"},)"
           R"({"type":"text","text":"b"},{"type":"text","text":"c"},{"type":"audio","data":"dHdv"},{"type":"video"}]})"),
       audio("two", "audio/wav", "a", "b")},
      {Reply::json(200, R"({"outputs":[{"type":"audio","data":"b25l","mime_type":null}]})"),
       audio("one", "audio/mpeg", {}, {})},
      {Reply::json(200, R"({})"), std::unexpected("No outputs in response")},
      {Reply::json(200, R"({"outputs":null})"), std::unexpected("No outputs in response")},
      {Reply::json(200, R"({"outputs":[]})"), std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"outputs":[{"type":"audio","mime_type":"audio/wav"}]})"),
       std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"status":"running","outputs":[]})"), std::unexpected("Lyria generation status: running")},
      {Reply::json(200, R"({"status":"Success","outputs":[]})"), std::unexpected("Lyria generation status: Success")},
      {Reply::json(200, R"({"error":{"code":3},"outputs":[{"type":"audio","data":"b25l"}]})"),
       std::unexpected("Lyria error: Unknown error")},
      {Reply::json(200, R"({"error":{"message":"quota"}})"), std::unexpected("Lyria error: quota")},
      {Reply::json(200, R"({"error":{"code":1.5}})"), std::unexpected("Failed to parse response: ")},
      {Reply::json(200, R"({"outputs":[{"data":"b25l"}]})"),
       std::unexpected("Failed to parse response: missing field `type`")},
      {Reply::json(200, R"({"outputs":[{"type":"audio","data":"b25"}]})"), std::unexpected("Failed to decode audio: ")},
      {Reply::json(500, "down"), std::unexpected("Lyria API error 500 Internal Server Error: down")},
  };
  for (const auto& c : cases) {
    // Registered anew for each case on the same path, just before the call that should receive it.
    server.on("POST", path, c.reply);
    auto got = generate_music(client, "funk", 45, std::nullopt);
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().starts_with(c.expected.error())) << got.error();
    }
  }
  // The cases differ only in their replies, so the first request can stand for them all. 45
  // seconds is above 30, hence the pro model.
  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("Authorization"), "Bearer jwt");
  EXPECT_EQ(
      r.body,
      R"({"model":"lyria-3-pro-preview","input":[{"type":"text","text":"funk, approximately 45 seconds long"}]})");
}

TEST(Lyria, ParseErrorQuotesTheFirst200Characters) {
  TestServer server;
  const std::string path =
      "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects/__PROJECT__/locations/global/interactions";
  LyriaClient client{"us-central1", std::nullopt, "__PROJECT__", ProxyConfig{server.base_url(), "jwt"}, {}, false};
  // The code is too large for a 32-bit integer, which makes the parse fail; small codes such as 3
  // are accepted.
  std::string body = R"({"error":{"code":99999999999},"x":")";
  while (body.size() < 600) body += "\xC3\xA9";  // two bytes, one character
  body += "\"}";
  server.on("POST", path, Reply::json(200, body));
  auto got = generate_music(client, "funk", 5, std::nullopt);
  ASSERT_FALSE(got.has_value());
  // The 8 is the length of " - Raw: ", so raw holds just the quoted part of the reply.
  auto raw = got.error().substr(got.error().find(" - Raw: ") + 8);
  std::size_t prefix = std::string_view(R"({"error":{"code":99999999999},"x":")").size();
  // The cut counts characters, not bytes, and so cannot split a two-byte one. The prefix is 35
  // single-byte characters, leaving 200 - 35 = 165 of two bytes: 35 + 330 = 365 bytes.
  EXPECT_EQ(raw.size(), prefix + 2 * (200 - prefix));
}

TEST(Lyria, WithoutProjectOrAccountNoCredentialIsSent) {
  TestServer server;
  GoogleSettings settings;
  // With no project here or in the settings, the project part of the address is empty, hence the
  // double slash in the path below.
  LyriaClient key_only{"us-central1", "k", std::nullopt, ProxyConfig{server.base_url(), "jwt"}, {}, false};
  // A key, even a proxy, asks for no token: only a project or an account does.
  server.on("POST", "/v1/p/gcloud/aiplatform.googleapis.com/v1beta1/projects//locations/global/interactions",
            Reply::json(200, R"({"outputs":[{"type":"audio","data":"b25l"}]})"));
  ASSERT_TRUE(generate_music(key_only, "x", 5, std::nullopt, settings).has_value());
  EXPECT_FALSE(server.requests().at(0).header("Authorization").has_value());
}

}  // namespace
}  // namespace ve::assistant::providers::lyria
