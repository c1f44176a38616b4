/*
 * Runs the voice tools by name against a scripted server and compares both the JSON they return
 * and the request they send. A test first registers a reply for a route with on(), then issues the
 * call, and only then reads last(), which gives the request just made. Table rows that reach the
 * server get a new ToolBench each, so no reply carries over from one row to the next. Cases that
 * must be rejected before any request share one bench, and its request count has to stay at zero.
 */
#include <gtest/gtest.h>

#include "tool_bodies_support.hpp"
#include "ve/assistant/orchestrator/voice_tools.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::testing {
namespace {

// The region occurs twice, in the host segment and in the locations path. Tests append the method,
// such as :synthesize, and register the route with the project placeholder left unexpanded.
const std::string tts =
    "/v1/p/gcloud/us-central1-texttospeech.googleapis.com/v1beta1/projects/__PROJECT__/locations/us-central1";
const std::string gemini = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-tts:generateContent";
// The data is four base64 characters without padding, so it decodes to 3 bytes. The expected
// "bytes":3 in the Gemini tests comes from here.
const std::string gemini_reply =
    R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"audio/L16;rate=24000","data":"UENN"}}]}}]})";

TEST(CloneVoice, LanguageFallbacksAndTheFixedSampleFormat) {
  struct Case {
    std::string language;
    std::string code;
  };
  // Each language entry is a JSON fragment with its own leading comma, spliced in after
  // audio_base64, so "" means the field is absent while the last row sends an empty string.
  // Matching is exact and case-sensitive: de and de-DE both give de-DE, but DE-de falls back to
  // en-US. Chinese maps to cmn-CN, not to a zh- code.
  const Case cases[] = {{R"(,"language":"de")", "de-DE"},
                        {R"(,"language":"de-DE")", "de-DE"},
                        {R"(,"language":"DE-de")", "en-US"},
                        {R"(,"language":"german")", "en-US"},
                        {"", "en-US"},
                        {R"(,"language":"zh")", "cmn-CN"},
                        {R"(,"language":"")", "en-US"}};
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", tts + ":createVoiceCloningKey", Reply::json(200, R"({"voiceCloningKey":"vk-1"})"));
    EXPECT_EQ(t.call("clone_voice", R"({"audio_base64":"UklGRg==")" + c.language + "}"),
              R"({"source_language":")" + c.code + R"(","voice_key":"vk-1"})");
    const auto r = t.last();
    // The body is compared as raw text, so member order and spacing count too. Encoding and sample
    // rate stay the same for every language row.
    EXPECT_EQ(r.body,
              R"({"audio_config":{"audioEncoding":"LINEAR16","sampleRateHertz":16000},"voice_config":{"sourceAudio":)"
              R"({"audioContent":"UklGRg=="},"languageCode":")" +
                  c.code + R"("}})");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(tool_token));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST(CloneVoice, RepliesAndFailures) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // An error object wins even when the status is 200 and a key is present beside it. For a non-200
  // status the message joins code, reason phrase and raw body.
  const Case cases[] = {
      {Reply::json(200, R"({"voiceCloningKey":"k","error":{"message":"sample too short"}})"),
       "Chirp error: sample too short"},
      {Reply::json(200, "{}"), "No voice cloning key returned"},
      {Reply::json(400, "bad sample"), "Chirp API error 400 Bad Request: bad sample"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", tts + ":createVoiceCloningKey", c.reply);
    EXPECT_EQ(t.call("clone_voice", R"({"audio_base64":"YQ=="})"), error_json(c.error));
  }
  ToolBench t;
  EXPECT_EQ(t.call("clone_voice", R"({"language":"de"})"), error_json("Missing audio_base64"));
  // YQ needs two padding characters to be complete base64; YQ== in the other calls is valid and
  // gets as far as the server.
  EXPECT_EQ(t.call("clone_voice", R"({"audio_base64":"YQ"})"), error_json("Failed to decode audio: Invalid padding"));
  // This must come before the calls below, which do reach the server and would raise the count.
  EXPECT_EQ(t.server().request_count(), 0u);
  // From here only the start of the message is checked, leaving the wording of the parse or
  // transport detail free.
  t.server().on("POST", tts + ":createVoiceCloningKey", Reply::json(200, "[oops"));
  EXPECT_TRUE(
      t.call("clone_voice", R"({"audio_base64":"YQ=="})").starts_with(R"({"error":"Failed to parse response: )"));
  t.server().on("POST", tts + ":createVoiceCloningKey", Reply::dropped());
  EXPECT_TRUE(t.call("clone_voice", R"({"audio_base64":"YQ=="})").starts_with(R"({"error":"Request failed: )"));
}

TEST(SpeakWithClonedVoice, LanguageChoiceBodyAndAudio) {
  struct Case {
    std::string languages;
    std::string code;
  };
  // A target language takes precedence even when it is unknown: xx with source fr-FR gives en-US,
  // not fr-FR. A source language used alone is passed on as it stands, so fr stays fr.
  const Case cases[] = {
      {R"(,"target_language":"zh")", "cmn-CN"},
      {R"(,"target_language":"xx","source_language":"fr-FR")", "en-US"},
      {R"(,"source_language":"fr")", "fr"},
      {"", "en-US"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", tts + ":synthesize", Reply::json(200, R"({"audioContent":"SUQz"})"));
    EXPECT_EQ(
        t.call("speak_with_cloned_voice", R"({"text":"Hallo","voice_key":"vk-1")" + c.languages + "}"),
        R"({"audio_base64":"SUQz","bytes":3,"format":"audio/mp3","next_action":"Call import_generated_media with )"
        R"(content_base64=audio_base64, media_type='audio', filename='cloned_voice_speech' to add this to the timeline"})");
    EXPECT_EQ(t.last().body, R"({"input":{"text":"Hallo"},"voice":{"languageCode":")" + c.code +
                                 R"(","voiceCloningKey":"vk-1"},"audioConfig":{"audioEncoding":"MP3"}})");
  }
  struct Failure {
    std::string args;
    Reply reply;
    std::string error;
  };
  // The first two rows script a reply that would produce "No audio content returned" if a request
  // were made, so their messages show that arguments are checked first. In the S! row, 33 is the
  // ASCII code of the exclamation mark and the offset counts from zero.
  const Failure failures[] = {
      {R"({"voice_key":"k"})", Reply::json(200, "{}"), "Missing text"},
      {R"({"text":"t"})", Reply::json(200, "{}"), "Missing voice_key"},
      {R"({"text":"t","voice_key":"k"})",
       Reply::json(200, R"({"audioContent":"SUQz","error":{"message":"expired key"}})"), "Chirp error: expired key"},
      {R"({"text":"t","voice_key":"k"})", Reply::json(200, "{}"), "No audio content returned"},
      {R"({"text":"t","voice_key":"k"})", Reply::json(200, R"({"audioContent":"S!"})"),
       "Failed to decode audio: Invalid symbol 33, offset 1."},
      {R"({"text":"t","voice_key":"k"})", Reply::json(404, "no such key"),
       "Chirp TTS error 404 Not Found: no such key"},
  };
  for (const auto& f : failures) {
    ToolBench t;
    t.server().on("POST", tts + ":synthesize", f.reply);
    EXPECT_EQ(t.call("speak_with_cloned_voice", f.args), error_json(f.error)) << f.args;
  }
}

// A client without a project speaks the key form and sends no bearer.
TEST(CloneVoice, NoProjectNoAuthorization) {
  ToolBench t;
  t.brain().chirp->project_id.reset();
  t.brain().chirp->api_key = "ck";
  // Without a project the route has no region, project or location, and the method hangs off text
  // instead.
  t.server().on("POST", "/v1/p/gcloud/texttospeech.googleapis.com/v1beta1/text:createVoiceCloningKey",
                Reply::json(200, R"({"voiceCloningKey":"k"})"));
  EXPECT_TRUE(t.result("clone_voice", R"({"audio_base64":"YQ=="})").success);
  EXPECT_EQ(t.last().header_count("Authorization"), 0u);
}

TEST(GenerateDialogue, PromptFromSpeakersAndLinesAndTheVoiceList) {
  ToolBench t;
  t.server().on("POST", gemini, Reply::json(200, gemini_reply));
  // Entries that are not objects are kept and counted, which is why both counts are 3. "plain"
  // becomes a speaker called speaker with voice Aoede and style natural, and 7 becomes an empty
  // line by that same name. Zed may speak without being declared, and kore is forwarded unchanged,
  // unlike in speak_with_style.
  EXPECT_EQ(
      t.call("generate_dialogue",
             R"({"speakers":[{"id":"Ann","voice":"Kore","style":"cheerful"},"plain",{"id":"Bo","voice":"kore"}],)"
             R"("dialogue":[{"speaker_id":"Ann","text":"Hi!"},{"speaker_id":"Zed"},7]})"),
      R"({"audio_base64":"UENN","bytes":3,"line_count":3,"mime_type":"audio/L16;rate=24000","next_action":"Call )"
      R"(import_generated_media with content_base64=audio_base64, media_type='audio', filename='dialogue_audio' to add this )"
      R"(to the timeline","speaker_count":3})");
  // Parsing and writing the body again also proves that it is valid JSON.
  const auto sent = json::parse(t.last().body).value();
  EXPECT_EQ(
      json::to_string(sent).value(),
      R"({"contents":[{"parts":[{"text":"Generate a natural conversation between the speakers. Each speaker should )"
      R"(maintain their assigned voice and style.\n\nAnn: (speaks cheerful)\nspeaker: (speaks natural)\nBo: (speaks natural)\n)"
      R"(\nDialogue:\nAnn: Hi!\nZed: \nspeaker: \n"}]}],"generationConfig":{"responseModalities":["AUDIO"],)"
      R"("speechConfig":{"voiceConfig":{},"multiSpeakerConfig":{"speakerVoiceConfigs":[)"
      R"({"speaker":"Ann","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}},)"
      R"({"speaker":"speaker","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Aoede"}}},)"
      R"({"speaker":"Bo","voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"kore"}}}]}}}})");

  // Empty arrays are accepted and still sent. The two newlines after the introduction then meet
  // the one before Dialogue, giving three in a row.
  t.call("generate_dialogue", R"({"speakers":[],"dialogue":[]})");
  EXPECT_NE(t.last().body.find(
                R"("text":"Generate a natural conversation between the speakers. Each speaker should maintain )"
                R"(their assigned voice and style.\n\n\nDialogue:\n")"),
            std::string::npos);
}

TEST(GenerateDialogue, PresenceBeforeType) {
  struct Case {
    std::string args;
    std::string error;
  };
  // Both fields are checked for presence before either is checked for type, so a string for
  // speakers still reports the missing dialogue. An explicit null counts as present and fails on
  // type.
  const Case cases[] = {
      {"{}", "Missing speakers"},
      {R"({"speakers":"Ann"})", "Missing dialogue"},
      {R"({"dialogue":[]})", "Missing speakers"},
      {R"({"speakers":{},"dialogue":[]})", "speakers must be an array"},
      {R"({"speakers":[],"dialogue":null})", "dialogue must be an array"},
  };
  ToolBench t;
  for (const auto& c : cases) EXPECT_EQ(t.call("generate_dialogue", c.args), error_json(c.error)) << c.args;
  EXPECT_EQ(t.server().request_count(), 0u);
}

TEST(SpeakWithStyle, VoiceFallbackReportedAsReceivedAndStylePrompts) {
  struct Case {
    std::string args;
    std::string prompt;
    std::string voice_sent;
    std::string voice_reported;
  };
  // The voice sent and the voice reported can differ: kore does not match by case, so Aoede is
  // sent while the result repeats kore. An empty style prompt still counts as given and leaves its
  // separating space before the colon.
  const Case cases[] = {
      {R"({"text":"Hello","voice":"kore"})", R"(Say the following text:\n\nHello)", "Aoede", "kore"},
      {R"({"text":"Hello","voice":"Puck","style_prompt":"in a whisper"})",
       R"(Say the following text in a whisper:\n\nHello)", "Puck", "Puck"},
      {R"({"text":"Hello","style_prompt":""})", R"(Say the following text :\n\nHello)", "Aoede", "Aoede"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", gemini, Reply::json(200, gemini_reply));
    EXPECT_EQ(
        t.call("speak_with_style", c.args),
        R"({"audio_base64":"UENN","bytes":3,"mime_type":"audio/L16;rate=24000","next_action":"Call import_generated_media )"
        R"(with content_base64=audio_base64, media_type='audio', filename='styled_speech' to add this to the timeline",)"
        R"("voice":")" +
            c.voice_reported + R"("})");
    EXPECT_EQ(t.last().body,
              R"({"contents":[{"parts":[{"text":")" + c.prompt +
                  R"("}]}],"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":)"
                  R"({"prebuiltVoiceConfig":{"voiceName":")" +
                  c.voice_sent + R"("}}}}})");
  }
  ToolBench t;
  EXPECT_EQ(t.call("speak_with_style", R"({"voice":"Kore"})"), error_json("Missing text"));
  t.server().on("POST", gemini, Reply::json(429, "slow down"));
  const std::string failed = t.call("speak_with_style", R"({"text":"x"})");
  EXPECT_NE(failed.find("429 Too Many Requests: slow down"), std::string::npos) << failed;
}

TEST(VoiceTools, AbsentClients) {
  // The empty arguments would fail validation too, so these messages show that the missing client
  // is reported first.
  ToolBench t;
  t.brain().chirp.reset();
  t.brain().gemini_tts.reset();
  for (std::string tool : {"clone_voice", "speak_with_cloned_voice"})
    EXPECT_EQ(t.call(tool, "{}"), error_json("Chirp not configured"));
  for (std::string tool : {"generate_dialogue", "speak_with_style"})
    EXPECT_EQ(t.call(tool, "{}"), error_json("Gemini TTS not configured"));
  EXPECT_EQ(t.call("chirp_transcribe", "{}"), error_json("Chirp not configured"));
}

}  // namespace
}  // namespace ve::assistant::testing
