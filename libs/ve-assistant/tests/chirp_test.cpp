/*
 * Exercises the speech client from address building through to the condensed tool result. Most
 * request tests run a Brain whose proxy is a local TestServer: chirp_transcribe turns JSON
 * arguments into a recognize call, and the test then inspects the recorded request or the returned
 * value. The key form is tested by calling transcribe directly over TLS, because it goes straight
 * to a host instead of through the proxy. Offsets, addresses and the error record are checked
 * without any server.
 */
#include "ve/assistant/providers/chirp.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"
#include "ve/assistant/orchestrator/brain.hpp"

namespace ve::assistant::providers::chirp {
namespace {

using testing::Reply;
using testing::TestServer;

// The __PROJECT__ marker is sent literally by the client, so routes must be registered under
// precisely this text.
constexpr std::string_view kRecognizePath =
    "/v1/p/gcloud/us-central1-speech.googleapis.com/v2/projects/__PROJECT__/locations/us-central1/recognizers/"
    "_:recognize";

// The server's own address serves as the proxy base, which is why the requests arrive there; the
// token comes back in the Authorization check as "Bearer user-jwt".
orchestrator::Brain brain_for(const TestServer& server) {
  auto brain = orchestrator::Brain::create({.proxy_base_url = server.base_url(), .auth_jwt = "user-jwt"});
  EXPECT_TRUE(brain.has_value()) << brain.error();
  return std::move(*brain);
}

json::Value args(std::string_view text) { return json::parse(text).value(); }

TEST(Chirp, AddressesByProjectAndProxy) {
  // One client for each way of addressing. With a key, the global host is used, the region plays
  // no part and the key goes in the query. With a project, the region appears in both host and
  // path. With a proxy, the upstream host becomes a path segment after /v1/p/gcloud/.
  const ChirpClient keyed{"k1", "us-central1", std::nullopt, std::nullopt, {}};
  const ChirpClient project{"", "europe-west4", "p1", std::nullopt, {}};
  const ChirpClient proxied{"", "us-central1", "__PROJECT__", ProxyConfig{"https://proxy.example", "jwt"}, {}};
  EXPECT_EQ(stt_endpoint(keyed), "https://speech.googleapis.com/v1/speech:recognize?key=k1");
  EXPECT_EQ(stt_endpoint(project),
            "https://europe-west4-speech.googleapis.com/v2/projects/p1/locations/europe-west4/recognizers/_:recognize");
  EXPECT_EQ(stt_endpoint(proxied), std::string("https://proxy.example") + std::string(kRecognizePath));
  EXPECT_EQ(tts_endpoint(keyed, "synthesize"), "https://texttospeech.googleapis.com/v1beta1/text:synthesize?key=k1");
  EXPECT_EQ(tts_endpoint(project, "createVoiceCloningKey"),
            "https://europe-west4-texttospeech.googleapis.com/v1beta1/projects/p1/locations/"
            "europe-west4:createVoiceCloningKey");
  EXPECT_EQ(tts_endpoint(proxied, "synthesize"),
            "https://proxy.example/v1/p/gcloud/us-central1-texttospeech.googleapis.com/v1beta1/projects/__PROJECT__/"
            "locations/us-central1:synthesize");
  // The key is returned here even though the key form sends no Authorization header, so this value
  // alone does not decide whether a header is written.
  EXPECT_EQ(bearer(keyed), "k1");
  EXPECT_EQ(bearer(proxied), "jwt");
  EXPECT_EQ(code(ChirpLanguage::Chinese), "cmn-CN");
  EXPECT_EQ(code(ChirpLanguage::Portuguese), "pt-BR");
}

TEST(Chirp, OffsetsToSeconds) {
  // All trailing "s" letters are stripped and the rest must be entirely a finite number, with a
  // plus sign or exponent allowed. "1e1s" gives 10, while "1.5 s" leaves a blank behind the digits
  // and reads 0, as do infinity, NaN and a missing offset.
  const std::pair<std::optional<std::string>, double> cases[] = {
      {"0s", 0.0},      {"1.500s", 1.5}, {"12.3s", 12.3},     {"1.5ss", 1.5}, {"2s", 2.0},
      {"+4.25s", 4.25}, {"1e1s", 10.0},  {std::nullopt, 0.0}, {"abc", 0.0},   {"infs", 0.0},
      {"nan", 0.0},     {"1.5 s", 0.0},  {"s", 0.0},
  };
  for (const auto& [text, want] : cases) EXPECT_DOUBLE_EQ(offset_seconds(text), want) << text.value_or("(none)");
}

TEST(Chirp, ToolArgumentsShapeTheRequest) {
  TestServer server;
  server.on("POST", std::string(kRecognizePath), Reply::json(200, "{}"));
  const auto brain = brain_for(server);
  struct Case {
    std::string_view arguments;
    std::string_view features;
  };
  // These switches are the same in each request; only the diarization part after them varies with
  // the arguments.
  constexpr std::string_view plain =
      R"("enableWordTimeOffsets":true,"enableWordConfidence":true,"enableAutomaticPunctuation":true,"enableSpokenPunctuation":false)";
  // Arguments of the wrong type are ignored in favour of the defaults: "no" is not a boolean, so
  // diarization stays on, and 2.5 is not an integer, so the maximum stays 6. A large integer is
  // narrowed to 32 bits: 4294967298 is 2^32 + 2 and arrives as 2.
  const Case cases[] = {
      {R"({"audio_base64":"aGk="})", R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":6})"},
      {R"({"audio_base64":"aGk=","enable_diarization":false})", ""},
      {R"({"audio_base64":"aGk=","enable_diarization":"no"})",
       R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":6})"},
      {R"({"audio_base64":"aGk=","max_speakers":3})",
       R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":3})"},
      {R"({"audio_base64":"aGk=","max_speakers":2.5})",
       R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":6})"},
      {R"({"audio_base64":"aGk=","max_speakers":4294967298})",
       R"(,"diarizationConfig":{"minSpeakerCount":1,"maxSpeakerCount":2})"},
  };
  for (const auto& c : cases) {
    auto result = brain.chirp_transcribe(args(c.arguments));
    ASSERT_TRUE(result.has_value()) << c.arguments << ": " << result.error();
    // The server is shared by all the cases, so the newest recorded request is the one that
    // belongs to this case.
    const auto seen = server.requests().back();
    EXPECT_EQ(
        seen.body,
        fmt::format(
            R"({{"config":{{"languageCodes":["auto"],"model":"chirp_3","features":{{{}{}}}}},"audio":{{"content":"aGk="}}}})",
            plain, c.features))
        << c.arguments;
    EXPECT_EQ(seen.header("Authorization"), "Bearer user-jwt");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
  }
  // An empty reply object is a success without speech: empty text, no segments, and null for
  // language and speaker count.
  EXPECT_EQ(json::to_string(*brain.chirp_transcribe(args(R"({"audio_base64":"aGk="})"))).value(),
            R"({"text":"","segments":[],"language":null,"speaker_count":null})");

  // Taken before the refused calls, so that the comparison further down shows that argument errors
  // are caught before any request goes out.
  const std::size_t sent = server.requests().size();
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"([1])", "Missing audio_base64"},
      {R"({"audio_base64":7})", "Missing audio_base64"},
      {R"({})", "Missing audio_base64"},
  };
  for (const auto& [a, want] : refused) EXPECT_EQ(brain.chirp_transcribe(args(a)).error(), want);
  // "aGk=" is the base64 of "hi"; without its padding the decoder refuses it instead of guessing
  // the end.
  const auto unpadded = brain.chirp_transcribe(args(R"({"audio_base64":"aGk"})"));
  ASSERT_FALSE(unpadded.has_value());
  EXPECT_TRUE(unpadded.error().starts_with("Failed to decode audio: ")) << unpadded.error();
  EXPECT_EQ(server.requests().size(), sent);  // nothing sent for a refused call

  // Works on a copy, so that clearing the client leaves the original brain configured.
  orchestrator::Brain without = brain;
  without.chirp.reset();
  EXPECT_EQ(without.chirp_transcribe(args(R"({"audio_base64":"aGk="})")).error(), "Chirp not configured");
}

TEST(Chirp, RepliesCondensedIntoTheToolResult) {
  TestServer server;
  const auto brain = brain_for(server);
  struct Case {
    Reply reply;
    std::expected<std::string, std::string> expected;  // the result as compact JSON, or the error
  };
  // In the first case the labels are "1", "2" and "1", which makes a speaker count of 2; the
  // unreadable offset "abc" becomes 0.0 and a word record without a word gives an empty text. The
  // array form is positional: a reply is results then error, a result is alternatives then
  // language, an alternative is transcript, confidence and words, and a word is text, start, end,
  // confidence and label.
  const Case cases[] = {
      // Several results: first language wins, only the first alternative counts,
      // a result without a transcript adds no blank, labels counted exactly.
      {Reply::json(200, R"({"results":[
          {"alternatives":[{"words":[{"word":"Oh","startOffset":"0s","endOffset":"0.2s","speakerLabel":"1"}]}]},
          {"languageCode":"en-us","alternatives":[
             {"transcript":"Hello","confidence":0.9,"words":[
                {"word":"Hello","startOffset":"1.500ss","endOffset":"abc","confidence":0.25,"speakerLabel":"2"}]},
             {"transcript":"Yellow","words":[{"word":"Yellow"}]}]},
          {"languageCode":"fr-fr","alternatives":[{"transcript":"world","words":[
                {"startOffset":"2s","endOffset":"2.5s","speakerLabel":"1"}]}],"extra":{"ignored":[1,2]}}]})"),
       R"({"text":"Hello world","segments":[)"
       R"({"speaker":"1","text":"Oh","start_time":0.0,"end_time":0.2,"confidence":0.0},)"
       R"({"speaker":"2","text":"Hello","start_time":1.5,"end_time":0.0,"confidence":0.25},)"
       R"({"speaker":"1","text":"","start_time":2.0,"end_time":2.5,"confidence":0.0}],)"
       R"("language":"en-us","speaker_count":2})"},
      {Reply::json(200, R"({"results":[{"alternatives":[{"transcript":"a","words":[{"word":"a"}]}]}]})"),
       R"({"text":"a","segments":[{"speaker":null,"text":"a","start_time":0.0,"end_time":0.0,"confidence":0.0}],"language":null,"speaker_count":null})"},
      // The array form of the records.
      {Reply::json(200, R"([[[[["hi",null,[["hi","1s","2s",0.5,null]]]],"de-de"]],null])"),
       R"({"text":"hi","segments":[{"speaker":null,"text":"hi","start_time":1.0,"end_time":2.0,"confidence":0.5}],"language":"de-de","speaker_count":null})"},
      {Reply::json(200, R"({"results":[],"error":{"message":"quota"}})"), std::unexpected("Chirp error: quota")},
      {Reply::text(403, "denied"), std::unexpected("Chirp STT error 403 Forbidden: denied")},
  };
  for (const auto& c : cases) {
    // Registering the same route again replaces the reply, so each pass sees only its own case.
    server.on("POST", std::string(kRecognizePath), c.reply);
    auto result = brain.chirp_transcribe(args(R"({"audio_base64":"aGk="})"));
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(json::to_string(*result).value(), *c.expected);
    } else {
      EXPECT_EQ(result.error(), c.expected.error());
    }
  }
  // Bodies that are not a reply, and a dropped connection.
  const std::pair<Reply, std::string_view> broken[] = {
      {Reply::json(200, R"({"error":{}})"), "Failed to parse response: missing field `message`"},
      {Reply::json(200, R"({"results":[[]]})"),
       "Failed to parse response: invalid length 0, expected struct TranscribeResult with 2 elements"},
      {Reply::json(200, R"({"results":null,"results":[]})"), "Failed to parse response: duplicate field `results`"},
      {Reply::json(200, "not json"), "Failed to parse response: "},
      {Reply::dropped(), "Request failed: "},
  };
  // Only the start of each message is compared, since what follows may be detail from the parser
  // or the transport. A result given as an empty array fails on its element count, and a repeated
  // results member is refused even though its first value was null.
  for (const auto& [reply, prefix] : broken) {
    server.on("POST", std::string(kRecognizePath), reply);
    auto result = brain.chirp_transcribe(args(R"({"audio_base64":"aGk="})"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
  }
}

// The key form over TLS: the host setting names the loopback TLS server.
TEST(Chirp, KeyFormCarriesTheKeyAndNoBearer) {
  auto cert = testing::TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-chirp-tls");
  ASSERT_TRUE(cert.has_value()) << cert.error();
  TestServer server(*cert);
  HttpOptions trusted;
  // The generated certificate serves as its own authority; without this the client would reject
  // the server during the TLS handshake.
  trusted.ca_file = cert->cert;
  ChirpSettings settings;
  // The host setting carries the port as well, because the server listens on a port known only at
  // run time.
  settings.stt_host = fmt::format("127.0.0.1:{}", server.port());
  // The route is registered without the query, yet the recorded target further down includes it,
  // so the server matches on the path alone.
  server.on("POST", "/v1/speech:recognize",
            Reply::json(200, R"({"results":[{"alternatives":[{"transcript":"ok"}]}]})"));
  const ChirpClient keyed{"secret-key", "us-central1", std::nullopt, std::nullopt, HttpClient(trusted)};
  auto got = transcribe(keyed, base::as_bytes("hi"), false, std::nullopt, settings);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->text, "ok");
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.target, "/v1/speech:recognize?key=secret-key");
  EXPECT_FALSE(r.header("Authorization").has_value());
}

TEST(Chirp, ErrorRecordReader) {
  // Two layers of result are at work: the outer one says whether the text could be read, the inner
  // one whether there was an error record. A JSON null is therefore a successful read holding
  // nothing, and unknown members such as code are skipped.
  EXPECT_EQ(ChirpError::deserialize(R"({"message":"m","code":3})").value(), ChirpError{"m"});
  EXPECT_FALSE(ChirpError::deserialize("null").value().has_value());
  EXPECT_EQ(ChirpError::deserialize(R"(["m"])").value(), ChirpError{"m"});
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"[]", "invalid length 0, expected struct ChirpError with 1 element"},
      {"{}", "missing field `message`"},
      {R"({"message":"a","message":"b"})", "duplicate field `message`"},
  };
  // Here the outer layer must fail: a record that is present but incomplete, or that repeats its
  // message, is an error and not an absent record.
  for (const auto& [text, prefix] : refused) {
    const auto e = ChirpError::deserialize(text);
    ASSERT_FALSE(e.has_value()) << text;
    EXPECT_TRUE(e.error().starts_with(prefix)) << e.error();
  }
}

}  // namespace
}  // namespace ve::assistant::providers::chirp
