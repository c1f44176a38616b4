/*
 * Runs the transcription, speech and Indian-language tools through a ToolBench and checks both
 * directions of each exchange: the request that reached the local server and the JSON the tool
 * returned. A test registers a reply for the proxy path, calls the tool with raw JSON arguments,
 * then reads t.last() for target, headers and body. Failures are covered in the order a call can
 * meet them: absent client, bad argument, broken exchange, error status, unreadable reply. The
 * bench is often recreated for each case so that replies and recorded requests do not carry over.
 */
#include <gtest/gtest.h>

#include "tool_bodies_support.hpp"

namespace ve::assistant::testing {
namespace {

const std::string listen = "/v1/p/deepgram/v1/listen";
// The request target is compared as a whole, so the order of these parameters matters as well as
// their values.
const std::string listen_query = "?model=nova-2&smart_format=true&diarize=true&punctuate=true&paragraphs=true";
// Ends in a slash because the tests append the voice id straight to it.
const std::string speech_path = "/v1/p/elevenlabs/v1/text-to-speech/";

// Wraps one alternative in a single channel, leaving each case to spell out only the part that
// differs.
std::string deepgram_reply(std::string alternative) {
  return R"({"results":{"channels":[{"alternatives":[)" + alternative + "]}]}}";
}

TEST(TranscribeAudio, SendsTheUrlWithTheFixedQueryAndCountsSegments) {
  struct Case {
    std::string alternative;
    std::string result;
  };
  // Sentences in paragraphs are counted first: 2 + 3 = 5, although that case lists a single word.
  // Without paragraphs the words are split at sentence ends, so "world." and "you?" give 2 while
  // the comma in "Hello," does not split. "Hi there" has no end mark and still makes one segment.
  // With empty or absent words the count is 0, and the transcript is returned all the same.
  const Case cases[] = {
      {R"({"transcript":"a b","paragraphs":{"paragraphs":[{"sentences":[{"text":"a","start":0,"end":1},{"text":"b","start":1,"end":2}]},)"
       R"({"sentences":[{"text":"c","start":2,"end":3},{"text":"d","start":3,"end":4},{"text":"e","start":4,"end":5}]}]},)"
       R"("words":[{"word":"x","start":0,"end":1,"confidence":1}]})",
       R"({"language":null,"segments":5,"text":"a b"})"},
      {R"({"transcript":"Hello, world. How are you?","words":[{"word":"Hello,","start":0,"end":1,"confidence":1},)"
       R"({"word":"world.","start":0,"end":1,"confidence":1},{"word":"How","start":0,"end":1,"confidence":1},)"
       R"({"word":"are","start":0,"end":1,"confidence":1},{"word":"you?","start":0,"end":1,"confidence":1}]})",
       R"({"language":null,"segments":2,"text":"Hello, world. How are you?"})"},
      {R"({"transcript":"Hi there","words":[{"word":"Hi","start":0,"end":1,"confidence":1},{"word":"there","start":0,"end":1,"confidence":1}]})",
       R"({"language":null,"segments":1,"text":"Hi there"})"},
      {R"({"transcript":"","words":[]})", R"({"language":null,"segments":0,"text":""})"},
      {R"({"transcript":"quiet"})", R"({"language":null,"segments":0,"text":"quiet"})"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", listen, Reply::json(200, deepgram_reply(c.alternative)));
    EXPECT_EQ(t.call("transcribe_audio", R"({"audio_url":"https://media.example/a.mp3"})"), c.result);
    const auto r = t.last();
    EXPECT_EQ(r.target, listen + listen_query);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(tool_token));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"url":"https://media.example/a.mp3"})");
  }
}

TEST(TranscribeAudio, RepliesWithoutATranscriptAndFailedExchanges) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // The last case starts with the byte 0xFF, which is never valid in UTF-8. It appears in the
  // error as U+FFFD, the three bytes EF BF BD, so the result stays valid text. The first two are
  // successful replies that lack the part the transcript is read from.
  const Case cases[] = {
      {Reply::json(200, R"({"results":{"channels":[]}})"), "No channels in response"},
      {Reply::json(200, R"({"results":{"channels":[{"alternatives":[]}]}})"), "No alternatives in response"},
      {Reply::json(401, "bad token"), "Deepgram API error 401 Unauthorized: bad token"},
      {Reply::text(503, "\xff busy"), "Deepgram API error 503 Service Unavailable: \xEF\xBF\xBD busy"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", listen, c.reply);
    EXPECT_EQ(t.call("transcribe_audio", R"({"audio_url":"u"})"), error_json(c.error));
  }
  ToolBench t;
  t.server().on("POST", listen, Reply::json(200, "{not json"));
  const std::string unreadable = t.call("transcribe_audio", R"({"audio_url":"u"})");
  // Only the start is compared here and for the dropped connection, since the rest is detail from
  // the parser or the transport.
  EXPECT_TRUE(unreadable.starts_with(R"({"error":"Failed to parse response: )")) << unreadable;
  t.server().on("POST", listen, Reply::dropped());
  const std::string dropped = t.call("transcribe_audio", R"({"audio_url":"u"})");
  EXPECT_TRUE(dropped.starts_with(R"({"error":"Request failed: )")) << dropped;
  EXPECT_EQ(t.call("transcribe_audio", R"({"audio_url":5})"), error_json("Missing audio_url"));
}

TEST(GenerateSpeech, DefaultVoicePathBodyAndAudio) {
  ToolBench t;
  t.server().on("POST", speech_path + "21m00Tcm4TlvDq8ikWAM", Reply::text(200, "ID3\x01\x02"));
  // A voice_id that is a number is treated as absent, so both argument sets must lead to the same
  // default voice path. The five bytes "ID3", 1 and 2 encode to eight base64 characters,
  // "SUQzAQI=", while the bytes field gives the decoded size.
  for (std::string args : {R"({"text":"Hello"})", R"({"text":"Hello","voice_id":42})"}) {
    EXPECT_EQ(
        t.call("generate_speech", args),
        R"({"audio_base64":"SUQzAQI=","bytes":5,"format":"mp3","next_action":"Call import_generated_media with )"
        R"(content_base64=audio_base64, media_type='audio', filename='generated_speech' to add this to the timeline"})");
    const auto r = t.last();
    EXPECT_EQ(r.target, speech_path + "21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(r.header("Accept"), "audio/mpeg");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(tool_token));
    EXPECT_EQ(r.body, R"({"text":"Hello","model_id":"eleven_multilingual_v2","voice_settings":{"stability":0.5,)"
                      R"("similarity_boost":0.75,"style":0.0,"use_speaker_boost":true}})");
  }
}

// The voice id is model output: it stays one path segment whatever it holds.
TEST(GenerateSpeech, VoiceIdsCannotLeaveTheirSegment) {
  // Slashes, question marks, equals signs, hashes and spaces are percent-encoded, while letters,
  // digits, dots, hyphens, underscores and tildes stay. The dots of "../" may remain because
  // without a real slash they do not form a path step of their own.
  const std::pair<std::string, std::string> cases[] = {
      {"../../v1/user?x=1#f", "..%2F..%2Fv1%2Fuser%3Fx%3D1%23f"},
      {"a b/c", "a%20b%2Fc"},
      {"Rachel-v2_x.y~z", "Rachel-v2_x.y~z"},
  };
  for (const auto& [id, segment] : cases) {
    ToolBench t;
    t.server().on("POST", speech_path + segment, Reply::text(200, "a"));
    EXPECT_EQ(t.result("generate_speech", R"({"text":"t","voice_id":")" + id + R"("})").success, true) << id;
    // The target is compared in its encoded form, so this also shows that nothing on the way
    // decodes the segment or encodes it twice.
    EXPECT_EQ(t.last().target, speech_path + segment);
  }
}

TEST(GenerateSpeech, ErrorStatusesAndBrokenReplies) {
  ToolBench t;
  const std::string path = speech_path + "21m00Tcm4TlvDq8ikWAM";
  t.server().on("POST", path, Reply::json(422, R"({"detail":"text too long"})"));
  EXPECT_EQ(t.call("generate_speech", R"({"text":"t"})"),
            error_json(R"(ElevenLabs API error 422 Unprocessable Entity: {"detail":"text too long"})"));
  // The body breaks off after 10 of its 1000 bytes. With status 200 that must be reported as a
  // read error, not passed on as short audio.
  Reply cut = Reply::text(200, std::string(1000, 'a'));
  cut.cut_after = 10;
  t.server().on("POST", path, cut);
  EXPECT_TRUE(t.call("generate_speech", R"({"text":"t"})").starts_with(R"({"error":"Failed to read audio: )"));
  Reply cut_error = Reply::text(500, std::string(1000, 'a'));
  cut_error.cut_after = 10;
  t.server().on("POST", path, cut_error);
  // With an error status the same break is not reported as such. The status still makes the
  // message, and the text after the colon is empty, without the bytes that did arrive.
  EXPECT_EQ(t.call("generate_speech", R"({"text":"t"})"),
            error_json("ElevenLabs API error 500 Internal Server Error: "));
}

TEST(SarvamTools, LanguageCodesBodiesAndEchoedArguments) {
  struct Case {
    std::string tool;
    std::string path;
    std::string args;
    std::string reply;
    std::string body;
    std::string result;
  };
  // Names and short codes in any case map to one service code, so "Tamil" becomes ta-IN and "EN"
  // becomes en-IN, but the result echoes what the caller wrote. A missing source, or one that is a
  // number, becomes "english"; a missing speech language becomes "hindi". Of several audios the
  // first is used: "UklGRg==" decodes to 4 bytes. An empty audio string is a success with 0 bytes.
  const Case cases[] = {
      {"translate_text", "/v1/p/sarvam/translate", R"({"text":"vanakkam","source":"Tamil","target":"EN"})",
       R"({"translated_text":"hello","request_id":"r1"})",
       R"({"input":"vanakkam","source_language_code":"ta-IN","target_language_code":"en-IN","mode":"formal"})",
       R"({"source":"Tamil","target":"EN","translated_text":"hello"})"},
      {"translate_text", "/v1/p/sarvam/translate", R"({"text":"hi","target":"or","source":7})",
       R"({"translated_text":"x"})",
       R"({"input":"hi","source_language_code":"en-IN","target_language_code":"or-IN","mode":"formal"})",
       R"({"source":"english","target":"or","translated_text":"x"})"},
      {"transliterate", "/v1/p/sarvam/transliterate", R"({"text":"namaste","target":"Hindi"})",
       R"({"transliterated_text":"नमस्ते"})",
       R"({"input":"namaste","source_language_code":"en-IN","target_language_code":"hi-IN"})",
       R"({"source":"english","target":"Hindi","transliterated_text":"नमस्ते"})"},
      {"speak_indian", "/v1/p/sarvam/text-to-speech", R"({"text":"vanakkam","language":"ta"})",
       R"({"audios":["UklGRg==","AAAA"]})",
       R"({"inputs":["vanakkam"],"target_language_code":"ta-IN","model":"bulbul:v1"})",
       R"({"audio_base64":"UklGRg==","bytes":4,"format":"wav","language":"ta","next_action":"Call import_generated_media )"
       R"(with content_base64=audio_base64, media_type='audio', filename='indian_speech' to add this to the timeline"})"},
      {"speak_indian", "/v1/p/sarvam/text-to-speech", R"({"text":"x"})", R"({"audios":[""]})",
       R"({"inputs":["x"],"target_language_code":"hi-IN","model":"bulbul:v1"})",
       R"({"audio_base64":"","bytes":0,"format":"wav","language":"hindi","next_action":"Call import_generated_media )"
       R"(with content_base64=audio_base64, media_type='audio', filename='indian_speech' to add this to the timeline"})"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", c.path, Reply::json(200, c.reply));
    EXPECT_EQ(t.call(c.tool, c.args), c.result) << c.args;
    const auto r = t.last();
    EXPECT_EQ(r.body, c.body) << c.args;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(tool_token));
  }
}

TEST(SarvamTools, ArgumentChecksInOrderSendNothing) {
  struct Case {
    std::string tool;
    std::string args;
    std::string error;
  };
  // Where several arguments are wrong, the error shows which check comes first. For translation
  // that is text, presence of the target, the source language, then the target language: with
  // "klingon" and "french" both unknown, "klingon" is named. For transcription the language is
  // checked before the audio is decoded, so "*bad" with "xx" reports the language. Symbol 42 is
  // the character code of the asterisk.
  const Case cases[] = {
      {"translate_text", R"({"source":"klingon"})", "Missing text"},
      {"translate_text", R"({"text":"x","source":"klingon"})", "Missing target language"},
      {"translate_text", R"({"text":"x","source":"klingon","target":"french"})", "Unknown language: klingon"},
      {"translate_text", R"({"text":"x","target":"french"})", "Unknown language: french"},
      {"transliterate", R"({"text":"x","target":5})", "Missing target language"},
      {"transliterate", R"({"text":"x","source":"HINDI","target":"Deutsch"})", "Unknown language: Deutsch"},
      {"transcribe_indian", R"({"language":"hindi"})", "Missing audio_base64"},
      {"transcribe_indian", R"({"audio_base64":"*bad","language":"xx"})", "Unknown language: xx"},
      {"transcribe_indian", R"({"audio_base64":"*bad"})", "Failed to decode audio: Invalid symbol 42, offset 0."},
      {"speak_indian", R"({"language":"ta"})", "Missing text"},
      {"speak_indian", R"({"text":"x","language":"Tamizh"})", "Unknown language: Tamizh"},
  };
  ToolBench t;
  for (const auto& c : cases) EXPECT_EQ(t.call(c.tool, c.args), error_json(c.error)) << c.args;
  // One bench serves all cases, so a single count at the end shows that none of them sent a
  // request.
  EXPECT_EQ(t.server().request_count(), 0u);
}

TEST(SarvamTools, ServiceFailures) {
  struct Case {
    std::string tool;
    std::string path;
    std::string args;
    Reply reply;
    std::string error;
  };
  // An empty audios list is an error, unlike the list holding one empty string above. "YQ" lacks
  // its padding, "YQ==" being the full form, and is refused instead of being decoded leniently.
  // The empty 500 reply leaves a message that ends right after the colon and space.
  const Case cases[] = {
      {"translate_text", "/v1/p/sarvam/translate", R"({"text":"x","target":"hi"})",
       Reply::json(429, R"({"error":"rate"})"), R"(Sarvam API error 429 Too Many Requests: {"error":"rate"})"},
      {"speak_indian", "/v1/p/sarvam/text-to-speech", R"({"text":"x"})", Reply::json(200, R"({"audios":[]})"),
       "No audio in response"},
      {"speak_indian", "/v1/p/sarvam/text-to-speech", R"({"text":"x"})", Reply::json(200, R"({"audios":["YQ"]})"),
       "Failed to decode audio: Invalid padding"},
      {"transliterate", "/v1/p/sarvam/transliterate", R"({"text":"x","target":"hi"})", Reply::text(500, ""),
       "Sarvam API error 500 Internal Server Error: "},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", c.path, c.reply);
    EXPECT_EQ(t.call(c.tool, c.args), error_json(c.error)) << c.args;
  }
  ToolBench t;
  // Valid JSON with the wrong key is reported as a parse failure and not as an empty translation.
  t.server().on("POST", "/v1/p/sarvam/translate", Reply::json(200, R"({"translated":"x"})"));
  const std::string wrong_shape = t.call("translate_text", R"({"text":"x","target":"hi"})");
  EXPECT_TRUE(wrong_shape.starts_with(R"({"error":"Failed to parse response: )")) << wrong_shape;
  Reply slow = Reply::json(200, R"({"translated_text":"late"})");
  // The 26-byte reply goes out in seven pieces of at most 4 bytes, with pauses between them. The
  // tool must join them before parsing, since no single piece is valid JSON.
  slow.drip_chunk = 4;
  slow.drip_interval = std::chrono::milliseconds(20);
  t.server().on("POST", "/v1/p/sarvam/translate", slow);
  EXPECT_EQ(t.call("translate_text", R"({"text":"x","target":"hi"})"),
            R"({"source":"english","target":"hi","translated_text":"late"})");
}

TEST(TranscribeIndian, MultipartPartsInOrderAndOneSegment) {
  ToolBench t;
  t.server().on("POST", "/v1/p/sarvam/speech-to-text",
                Reply::json(200, R"({"transcript":"ek do teen","language_code":"hi-IN"})"));
  // The language in the result is the caller's "Marathi", not the hi-IN that the service reports
  // back. The whole transcript counts as one segment.
  EXPECT_EQ(t.call("transcribe_indian", R"({"audio_base64":"UklGRgAB","language":"Marathi"})"),
            R"({"language":"Marathi","segments":1,"text":"ek do teen"})");
  const auto r = t.last();
  const std::string type = r.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const std::string body = r.body;
  // The boundary is not fixed by the test, so the body cannot be compared as a whole. Instead the
  // parts are located by their headers, and the offsets serve for the order checks below.
  const auto file = body.find(R"(Content-Disposition: form-data; name="file"; filename="audio.wav")");
  const auto wav = body.find("Content-Type: audio/wav\r\n\r\nRIFF\x00\x01", file);
  const auto code = body.find("Content-Disposition: form-data; name=\"language_code\"\r\n\r\nmr-IN\r\n");
  const auto model = body.find("Content-Disposition: form-data; name=\"model\"\r\n\r\nsaarika:v2\r\n");
  // Fatal, because without the file part the order comparisons below would mean nothing.
  ASSERT_NE(file, std::string::npos) << body;
  EXPECT_NE(wav, std::string::npos) << body;
  EXPECT_NE(code, std::string::npos) << body;
  EXPECT_NE(model, std::string::npos) << body;
  // The parts are expected in the order file, language_code, model.
  EXPECT_LT(file, code);
  EXPECT_LT(code, model);
}

TEST(SpeechTools, AbsentClientsBeforeArgumentsAndNonObjectArguments) {
  ToolBench t;
  // Arguments that are valid JSON but not an object, such as an array or a bare string, count as
  // having no fields, so the first required one is reported missing.
  EXPECT_EQ(t.call("generate_speech", R"(["text","hi"])"), error_json("Missing text"));
  EXPECT_EQ(t.call("generate_speech", R"("hi")"), error_json("Missing text"));
  t.brain().deepgram.reset();
  t.brain().elevenlabs.reset();
  t.brain().sarvam.reset();
  // With "{}" the client and the required arguments are missing at once. That the client is the
  // one reported shows it is checked first, and the same holds for the other tools below.
  EXPECT_EQ(t.call("transcribe_audio", "{}"), error_json("Deepgram not configured"));
  EXPECT_EQ(t.call("generate_speech", "{}"), error_json("ElevenLabs not configured"));
  for (std::string tool : {"translate_text", "transcribe_indian", "speak_indian", "transliterate"})
    EXPECT_EQ(t.call(tool, "{}"), error_json("Sarvam AI not configured")) << tool;
  // Covers the whole test: neither the malformed arguments nor the absent clients led to any
  // traffic.
  EXPECT_EQ(t.server().request_count(), 0u);
}

}  // namespace
}  // namespace ve::assistant::testing
