/*
 * Covers the tools that the brain runs itself, from the table row to the JSON answer. A call goes
 * through execute_provider_tool, which looks up the name, then checks that the needed client
 * exists, and only then reads arguments; the first failure decides the answer. The remaining tests
 * take the helpers on their own: argument reading, base64 decoding, result building, import hints
 * and the table's consistency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant::orchestrator {
namespace {

using json::Value;

Value parse(std::string_view text) { return json::parse(text).value(); }

Brain proxied() { return Brain::create({std::string("https://proxy.example.test"), std::string("jwt")}).value(); }

// The name is compared exactly, and both the result and its error text repeat it unchanged,
// including capitals and the trailing space.
TEST(ProviderToolExecutor, UnknownNamesAnswerWithTheNameAsReceived) {
  const Brain brain = proxied();
  for (std::string name : {"no_such_tool", "VIDEO_INTERPOLATE", "Set_Plan", "video_interpolate "}) {
    auto r = brain.execute_provider_tool({"c1", name, parse("{}")});
    EXPECT_EQ(r, (ProviderToolResult{name, Value(Value::Object{{"error", Value::make_string("Unknown tool: " + name)}}),
                                     false}));
  }
}

// Client absence is checked before any argument is read; arguments that are
// not an object hold no argument at all.
TEST(ProviderToolExecutor, ClientAbsenceWinsAndNonObjectArgumentsAreAbsent) {
  Brain with_veo = proxied();
  // A copy, so the two brains differ in nothing but the Veo client.
  Brain without_veo = with_veo;
  without_veo.veo.reset();
  struct Case {
    const Brain* brain;
    std::string arguments;
    std::string error;
  };
  // The second row pairs a missing client with a malformed frame and still gets the client error.
  // In the later rows an array, a bare string and a number in place of text all read as a missing
  // argument, and the start frame is reported before the end frame.
  const Case cases[] = {
      {&without_veo, "null", "Veo not configured"},
      {&without_veo, R"({"start_frame_base64":"=="})", "Veo not configured"},
      {&with_veo, R"(["YQ==","Yg=="])", "Missing start_frame_base64"},
      {&with_veo, R"("YQ==")", "Missing start_frame_base64"},
      {&with_veo, R"({"start_frame_base64":5,"end_frame_base64":"Yg=="})", "Missing start_frame_base64"},
      {&with_veo, R"({"start_frame_base64":"YQ=="})", "Missing end_frame_base64"},
  };
  for (const auto& c : cases) {
    auto r = c.brain->execute_provider_tool({"c1", "video_interpolate", parse(c.arguments)});
    EXPECT_FALSE(r.success) << c.arguments;
    EXPECT_EQ(json::to_string(r.result).value(), R"({"error":")" + c.error + R"("})") << c.arguments;
  }
}

// The result is a pointer, null both for an absent key and for a value of another type. An array
// such as ["a","x"] is not taken as a key and its value.
TEST(ToolArguments, OnlyStringsCount) {
  const Value args = parse(R"({"a":"x","n":5,"z":null,"o":{},"a2":["x"]})");
  EXPECT_EQ(*string_argument(args, "a"), "x");
  for (std::string_view key : {"n", "z", "o", "a2", "missing"}) EXPECT_EQ(string_argument(args, key), nullptr) << key;
  for (std::string_view other : {R"(["a","x"])", R"("a")", "7", "null"})
    EXPECT_EQ(string_argument(parse(other), "a"), nullptr) << other;
}

TEST(ToolArguments, Base64FailuresNameTheInputAndTheReason) {
  struct Case {
    std::string kind;
    std::string text;
    std::string error;
  };
  // Five characters leave one over after a group of four, and its six bits cannot fill a byte. '*'
  // is byte 42 at offset 1. In "YR==" the R stands for 17, binary 010001, whose last four bits
  // must be zero; Q, 010000, would pass. "YQ" lacks its padding, and in "YQ=a" the '=' (byte 61)
  // comes before a further symbol.
  const Case cases[] = {
      {"audio", "YWJjZ", "Failed to decode audio: Invalid input length: 5"},
      {"video", "Y*==", "Failed to decode video: Invalid symbol 42, offset 1."},
      {"mask", "YR==", "Failed to decode mask: Invalid last symbol 82, offset 1."},
      {"image", "YQ", "Failed to decode image: Invalid padding"},
      {"image", "YQ=a", "Failed to decode image: Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_argument(c.text, c.kind);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(decode_base64_argument("YWI=", "audio").value(), (base::Bytes{'a', 'b'}));
  // Empty text decodes to no bytes and is not an error.
  EXPECT_EQ(decode_base64_argument("", "audio").value(), base::Bytes{});
}

TEST(ToolResults, SortedKeysWidenedNumbersIntegerCountsAndCleanText) {
  // Keys are ordered by byte value, so capital Z comes before '_' and '_' before small letters. Of
  // the two "bytes" entries the later one wins, giving 4. The float 0.1f is widened to double and
  // shows its exact digits, NaN and infinity become null, and each of the two invalid bytes turns
  // into its own U+FFFD.
  Value result = sorted_object({
      {"next_action", Value::make_string("x")},
      {"bytes", count_value(3)},
      {"Zeta", f32_value(0.1f)},
      {"_under", f32_value(std::numeric_limits<float>::quiet_NaN())},
      {"audio_base64", text_value("ok \xff\xfe end")},
      {"confidence", f32_value(std::numeric_limits<float>::infinity())},
      {"bytes", count_value(4)},
      {"audio", f64_value(-0.5)},
  });
  EXPECT_EQ(json::to_string(result).value(),
            "{\"Zeta\":0.10000000149011612,\"_under\":null,\"audio\":-0.5,\"audio_base64\":\"ok "
            "\xEF\xBF\xBD\xEF\xBF\xBD end\","
            "\"bytes\":4,\"confidence\":null,\"next_action\":\"x\"}");
}

TEST(ToolResults, ImportHintsBelongToTableTools) {
  std::size_t with_hint = 0;
  // has_value adds 0 or 1 per row, so 20 of the 34 tools carry a hint.
  for (const auto& row : provider_tools()) with_hint += next_action_hint(row.name).has_value();
  EXPECT_EQ(with_hint, 20u);
  EXPECT_EQ(
      next_action_hint("generate_speech"),
      "Call import_generated_media with content_base64=audio_base64, media_type='audio', filename='generated_speech' "
      "to add this to the timeline");
  EXPECT_EQ(
      next_action_hint("cf_generate_music"),
      "Call import_generated_media with url=audio_url, media_type='audio', filename='cf_music' to add to timeline");
  EXPECT_EQ(next_action_hint("transcribe_audio"), std::nullopt);
}

TEST(ProviderToolTable, ThirtyFourUniqueRowsWithTheirClientTexts) {
  std::set<std::string_view> names;
  // Rows that share a client share its text, so the set shrinks to eleven messages.
  std::set<std::string_view> messages;
  for (const auto& row : provider_tools()) {
    names.insert(row.name);
    // A row has both a client check and a message, or neither. One without the other would leave a
    // check with nothing to report, or a text that is never used.
    EXPECT_EQ(row.client_message.has_value(), row.client_present != nullptr) << row.name;
    if (row.client_message) messages.insert(*row.client_message);
  }
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(messages, (std::set<std::string_view>{"Deepgram not configured", "ElevenLabs not configured",
                                                  "Sarvam AI not configured", "Roboflow SAM not configured",
                                                  "Veo not configured", "Lyria not configured", "Chirp not configured",
                                                  "Gemini TTS not configured", "Video Intelligence not configured",
                                                  "Nano Banana not configured", "Imagen not configured"}));
  // Each check reads a client of the brain; the shipped brain has every client but segmentation's.
  Brain none = proxied();
  none.deepgram.reset(), none.elevenlabs.reset(), none.sarvam.reset(), none.roboflow.reset(), none.veo.reset();
  none.lyria.reset(), none.chirp.reset(), none.gemini_tts.reset(), none.video_intelligence.reset();
  none.nano_banana.reset(), none.imagen.reset();
  const Brain all = proxied();
  for (const auto& row : provider_tools()) {
    // Rows without a check hold a null pointer here, which must not be called.
    if (!row.client_present) continue;
    EXPECT_FALSE(row.client_present(none)) << row.name;
    // Segmentation is the one client that proxied() leaves empty, so its rows are expected to
    // report absence on both brains.
    EXPECT_EQ(row.client_present(all), row.client_message != "Roboflow SAM not configured") << row.name;
  }
}

}  // namespace
}  // namespace ve::assistant::orchestrator
