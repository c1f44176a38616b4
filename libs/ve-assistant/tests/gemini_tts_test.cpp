/*
 * Exercises speech synthesis against Gemini from request body to decoded audio. The first two
 * tests compare serialized requests and chosen addresses without any network. The others run
 * synthesize against a local TestServer, once through a proxy with a bearer token and once over
 * TLS with an API key. Replies are registered on the server before each call, and the recorded
 * requests are then read back to see where the credentials went.
 */
#include "ve/assistant/providers/gemini_tts.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace ve::assistant::providers::gemini_tts {
namespace {

using testing::Reply;
using testing::TestServer;

// The proxy address is the base URL plus this path, which ends in the same model path that the key
// form uses.
constexpr std::string_view kProxyPath = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-tts:generateContent";

TEST(GeminiTts, RequestBodies) {
  EXPECT_EQ(json::to_string(single_voice_request("Say: hi", "Aoede")).value(),
            R"({"contents":[{"parts":[{"text":"Say: hi"}]}],"generationConfig":{"responseModalities":["AUDIO"],)"
            R"("speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Aoede"}}}}})");
  // With several speakers voiceConfig is still written, as an empty object, beside
  // multiSpeakerConfig. Speakers keep the order in which they were passed.
  EXPECT_EQ(json::to_string(dialogue_request("A: hi\nB: yo", {{"A", "Kore"}, {"B", "Puck"}})).value(),
            R"({"contents":[{"parts":[{"text":"A: hi\nB: yo"}]}],"generationConfig":{"responseModalities":["AUDIO"],)"
            R"("speechConfig":{"voiceConfig":{},"multiSpeakerConfig":{"speakerVoiceConfigs":[)"
            R"({"speaker":"A","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}},)"
            R"({"speaker":"B","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Puck"}}}]}}}})");
  // Contents and their parts are written in order and never merged. With no voice set, voiceConfig
  // stays as {} while multiSpeakerConfig is left out altogether.
  TtsRequest two;
  two.contents = {TtsContent{{TtsPart{"a"}}}, TtsContent{{TtsPart{"b"}, TtsPart{"c"}}}};
  two.generation_config.response_modalities = {"AUDIO"};
  EXPECT_EQ(json::to_string(two).value(),
            R"({"contents":[{"parts":[{"text":"a"}]},{"parts":[{"text":"b"},{"text":"c"}]}],)"
            R"("generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{}}}})");
}

TEST(GeminiTts, AddressByProxyProjectOrKey) {
  // The clients overlap on purpose to pin the precedence. The first has a proxy and a project, and
  // the proxy wins; the second has a key and a project, and the project wins. The key form is used
  // when neither a proxy nor a project is given.
  const GeminiTtsClient proxied{"", "us-central1", "p", ProxyConfig{"https://proxy.example", "jwt"}, {}};
  const GeminiTtsClient vertex{"k", "europe-west4", "p1", std::nullopt, {}};
  const GeminiTtsClient keyed{"k", "us-central1", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(endpoint(proxied, model), std::string("https://proxy.example") + std::string(kProxyPath));
  // The region appears twice in this form, in the host name and in the locations segment, and both
  // must match.
  EXPECT_EQ(endpoint(vertex, model),
            "https://europe-west4-aiplatform.googleapis.com/v1/projects/p1/locations/europe-west4/publishers/google/"
            "models/gemini-2.5-flash-preview-tts:generateContent");
  EXPECT_EQ(
      endpoint(keyed, model),
      "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash-preview-tts:generateContent?key=k");
}

TEST(GeminiTts, ReplyRules) {
  TestServer server;
  // The key is empty and there is no project, so the proxy token is the only credential these
  // requests can carry.
  const GeminiTtsClient client{"", "us-central1", std::nullopt, ProxyConfig{server.base_url(), "user-jwt"}, {}};
  auto audio = [](std::string_view bytes, std::string mime) {
    return SynthesizedAudio{base::Bytes(base::as_bytes(bytes).begin(), base::as_bytes(bytes).end()), std::move(mime)};
  };
  struct Case {
    Reply reply;
    std::expected<SynthesizedAudio, std::string> expected;
  };
  // Only the first part of the first candidate is looked at: a text part in front of the audio
  // gives "No audio data", and a second audio part is ignored. A missing MIME type becomes
  // audio/wav. In the array form fields are read by position, so the null before the data stands
  // for the MIME type. An error object wins over candidates that came with it.
  const Case cases[] = {
      {Reply::json(
           200,
           R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/L16;rate=24000","data":"cGNt"}}]}}]})"),
       audio("pcm", "audio/L16;rate=24000")},
      {Reply::json(
           200,
           R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"cGNt"}},{"inlineData":{"data":"eA=="}}]}},{"content":{}}]})"),
       audio("pcm", "audio/wav")},
      {Reply::json(200, R"([[[[[[[null,"cGNt"]]]]]],null])"), audio("pcm", "audio/wav")},  // the array form
      {Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"hi"},{"inlineData":{"data":"cGNt"}}]}}]})"),
       std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"candidates":[]})"), std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"candidates":null})"), std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"candidates":[{}]})"), std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"candidates":[{"content":{"parts":[]}}]})"), std::unexpected("No audio data in response")},
      {Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/wav"}}]}}]})"),
       std::unexpected("No audio bytes")},
      {Reply::json(
           200,
           R"({"error":{"message":"quota"},"candidates":[{"content":{"parts":[{"inlineData":{"data":"cGNt"}}]}}]})"),
       std::unexpected("Gemini TTS error: quota")},
      {Reply::text(429, "slow down"), std::unexpected("Gemini TTS error 429 Too Many Requests: slow down")},
  };
  for (const auto& c : cases) {
    // The route is the same in each round, so the new reply has to replace the earlier one, or
    // later cases would be answered by the first.
    server.on("POST", std::string(kProxyPath), c.reply);
    auto got = synthesize(client, single_voice_request("x", "Aoede"));
    EXPECT_EQ(got, c.expected) << c.reply.body << " -> "
                               << (got ? std::string(base::as_text(got->audio)) : got.error());
  }
  // The last request belongs to the 429 case, but all the cases send the same headers and target,
  // so one look is enough.
  const auto seen = server.requests().back();
  EXPECT_EQ(seen.header("Authorization"), "Bearer user-jwt");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.target, kProxyPath);  // no key in the address

  // Just the start of each message is compared, since some of them go on with text from the
  // decoder, parser or transport. "cGN" fails because its base64 length is not a multiple of four.
  // A repeated key is an error even when both values are null.
  const std::pair<Reply, std::string_view> broken[] = {
      {Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"cGN"}}]}}]})"),
       "Failed to decode: "},
      {Reply::json(200, R"({"error":{}})"), "Failed to parse response: missing field `message`"},
      {Reply::json(200, R"({"candidates":[[]]})"),
       "Failed to parse response: invalid length 0, expected struct Candidate with 1 element"},
      {Reply::json(200, R"({"error":null,"error":null})"), "Failed to parse response: duplicate field `error`"},
      {Reply::json(200, "<html>"), "Failed to parse response: "},
      {Reply::dropped(), "Request failed: "},
  };
  for (const auto& [reply, prefix] : broken) {
    server.on("POST", std::string(kProxyPath), reply);
    auto got = synthesize(client, single_voice_request("x", "Aoede"));
    // Must stop the test here: calling error() on a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
  }
}

// The key form over TLS: the Gemini host setting names the loopback TLS server.
TEST(GeminiTts, KeyFormCarriesTheKeyAndNoBearer) {
  auto cert = testing::TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-gemini-tts-tls");
  ASSERT_TRUE(cert.has_value()) << cert.error();
  TestServer server(*cert);
  HttpOptions trusted;
  // The client has to be given the test certificate as its CA file, or the TLS handshake would be
  // refused.
  trusted.ca_file = cert->cert;
  GoogleSettings settings;
  // The port is known only once the server runs, so the host setting is built after it and carries
  // the port too.
  settings.gemini_host = fmt::format("127.0.0.1:{}", server.port());
  server.on("POST", "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent",
            Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"cGNt"}}]}}]})"));
  const GeminiTtsClient keyed{"secret", "us-central1", std::nullopt, std::nullopt, HttpClient(trusted)};
  auto got = synthesize(keyed, single_voice_request("x", "Kore"), settings);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto r = server.requests().at(0);
  // Here the key travels in the query string, so no Authorization header may go with it.
  EXPECT_EQ(r.target, "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent?key=secret");
  EXPECT_FALSE(r.header("Authorization").has_value());
}

}  // namespace
}  // namespace ve::assistant::providers::gemini_tts
