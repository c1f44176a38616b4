/*
 * Exposes Cloudflare's hosted models as tools for video, images, speech and music. Word tables
 * translate the model, emotion and aspect words in the arguments into provider enums, and a word
 * that is not listed gets a fixed default instead of an error. The tools then follow one path:
 * check the required text, collect the options, call the client held by the Brain and wrap the
 * generated media with its model and a next-action hint. Optional settings that were not given are
 * passed on as absent.
 */
#include <limits>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/orchestrator/workers_ai_tools.hpp"
#include "ve/assistant/providers/cloudflare_ai.hpp"

namespace ve::assistant::orchestrator {

namespace {

using json::Value;
using providers::CfAspectRatio;
using providers::CfEmotion;
using providers::CfImageModel;
using providers::CfSpeechModel;
using providers::CfVideoModel;
using Args = json::Value;

// Pairs an argument word with its enum value. The table's element type and the fallback must agree
// on Choice, so a table cannot be searched with a fallback from another enum.
template <class Choice>
struct Word {
  std::string_view word;
  Choice choice;
};

// Searches from the top and returns the first exact, case-sensitive match. The array is taken by
// reference so that its length is deduced, and adding a row needs no other change.
template <class Choice, std::size_t N>
Choice look_up(const Word<Choice> (&table)[N], std::string_view word, Choice fallback) {
  for (const auto& row : table)
    if (row.word == word) return row.choice;
  return fallback;
}

// The default model has no row: "veo31" is not found and reaches Veo31 through the fallback in
// cf_video_model. The image and speech tables leave out "flux2_dev" and "minimax_turbo" in the
// same way.
constexpr Word<CfVideoModel> video_words[] = {
    {"veo31_fast", CfVideoModel::Veo31Fast},     {"veo3", CfVideoModel::Veo3},
    {"veo3_fast", CfVideoModel::Veo3Fast},       {"pixverse", CfVideoModel::PixverseV6},
    {"runway", CfVideoModel::RunwayGen45},       {"vidu_pro", CfVideoModel::ViduQ3Pro},
    {"vidu_turbo", CfVideoModel::ViduQ3Turbo},   {"hailuo", CfVideoModel::Hailuo23},
    {"hailuo_fast", CfVideoModel::Hailuo23Fast},
};
constexpr Word<CfImageModel> image_words[] = {
    {"gpt_image_2", CfImageModel::GptImage2},       {"imagen4", CfImageModel::Imagen4},
    {"flux2_klein_9b", CfImageModel::Flux2Klein9b}, {"flux2_klein_4b", CfImageModel::Flux2Klein4b},
    {"flux1_schnell", CfImageModel::Flux1Schnell},  {"recraft", CfImageModel::RecraftV4},
    {"seedream", CfImageModel::Seedream5Lite},      {"wan", CfImageModel::Wan26Image},
};
// Two words, "minimax_hd" and the shorter "hd", select the same model.
constexpr Word<CfSpeechModel> speech_words[] = {
    {"minimax_hd", CfSpeechModel::MinimaxSpeech28Hd},
    {"hd", CfSpeechModel::MinimaxSpeech28Hd},
    {"inworld_max", CfSpeechModel::InworldTts15Max},
    {"inworld_mini", CfSpeechModel::InworldTts15Mini},
    {"openai", CfSpeechModel::OpenAiTts1},
    {"openai_hd", CfSpeechModel::OpenAiTts1Hd},
};
constexpr Word<CfEmotion> emotion_words[] = {
    {"happy", CfEmotion::Happy},         {"sad", CfEmotion::Sad},
    {"angry", CfEmotion::Angry},         {"fearful", CfEmotion::Fearful},
    {"disgusted", CfEmotion::Disgusted}, {"surprised", CfEmotion::Surprised},
    {"calm", CfEmotion::Calm},
};
// Ratio16x9 has no word of its own. "landscape", or a ratio written as "4:3", is not found and so
// becomes 16x9.
constexpr Word<CfAspectRatio> aspect_words[] = {
    {"portrait", CfAspectRatio::Ratio9x16},
    {"square", CfAspectRatio::Ratio1x1},
    {"standard", CfAspectRatio::Ratio4x3},
    {"ultrawide", CfAspectRatio::Ratio21x9},
};

// Returns a view into the arguments or of the fallback, so both have to outlive its use. The
// callers here pass string literals as the fallback.
std::string_view word_or(const Args& args, std::string_view key, std::string_view fallback) {
  const std::string* s = string_argument(args, key);
  return s ? std::string_view(*s) : fallback;
}

std::optional<std::string_view> optional_text(const Args& args, std::string_view key) {
  const std::string* s = string_argument(args, key);
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Keeps two cases apart: no aspect argument gives nullopt and leaves the choice to the client,
// while an unknown word is a choice that falls back to 16x9.
std::optional<CfAspectRatio> aspect_argument(const Args& args) {
  const std::string* s = string_argument(args, "aspect_ratio");
  if (!s) return std::nullopt;
  return look_up(aspect_words, *s, CfAspectRatio::Ratio16x9);
}

// The caller names the key for the media, since it is published as a URL for video and audio and
// as data for images. The hint is dereferenced directly, so the tool name must have one.
Value generated(const providers::CfGenerated& g, std::string_view media_key, std::string_view tool,
                Value::Object extra) {
  extra.push_back({std::string(media_key), text_value(g.media)});
  extra.push_back({"model", text_value(g.model)});
  extra.push_back({"next_action", Value::make_string(*next_action_hint(tool))});
  return sorted_object(std::move(extra));
}

}  // namespace

CfVideoModel cf_video_model(std::string_view word) { return look_up(video_words, word, CfVideoModel::Veo31); }
CfImageModel cf_image_model(std::string_view word) { return look_up(image_words, word, CfImageModel::Flux2Dev); }
CfSpeechModel cf_speech_model(std::string_view word) {
  return look_up(speech_words, word, CfSpeechModel::MinimaxSpeech28Turbo);
}
// An unknown emotion word becomes Fluent. The speech tool calls this just when an emotion was
// given, so leaving it out does not select Fluent.
CfEmotion cf_emotion(std::string_view word) { return look_up(emotion_words, word, CfEmotion::Fluent); }
CfAspectRatio cf_aspect(std::string_view word) { return look_up(aspect_words, word, CfAspectRatio::Ratio16x9); }

std::uint32_t cf_video_duration(const json::Value& args) {
  const Value* v = args.is_object() ? args.find("duration_seconds") : nullptr;
  // Five seconds applies when the argument is missing, negative or not an integer. Zero is
  // accepted and passed on as 0.
  std::uint64_t n = 5;
  if (v && v->is_u64())
    n = v->as_u64();
  else if (v && v->is_i64() && v->as_i64() >= 0)
    n = static_cast<std::uint64_t>(v->as_i64());
  // Saturated: a huge request stays the longest one rather than wrapping to a short one.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

namespace tools {

ToolOutcome cf_generate_video(const Brain& b, const Args& args) {
  const std::string* prompt = string_argument(args, "prompt");
  if (!prompt) return std::unexpected("Missing prompt");
  // Worked out once and used for both the request and the result, so duration_seconds reports what
  // was asked of the model, not a measured length.
  const std::uint32_t duration = cf_video_duration(args);
  auto video = b.cloudflare.generate_video(*prompt, cf_video_model(word_or(args, "model", "veo31")), duration,
                                           aspect_argument(args), optional_text(args, "image_input"));
  if (!video) return std::unexpected(video.error());
  return generated(*video, "video_url", "cf_generate_video", {{"duration_seconds", count_value(duration)}});
}

ToolOutcome cf_generate_image(const Brain& b, const Args& args) {
  const std::string* prompt = string_argument(args, "prompt");
  if (!prompt) return std::unexpected("Missing prompt");
  auto image =
      b.cloudflare.generate_image(*prompt, cf_image_model(word_or(args, "model", "flux2_dev")), aspect_argument(args),
                                  optional_text(args, "size"), optional_text(args, "style"));
  if (!image) return std::unexpected(image.error());
  return generated(*image, "image_data", "cf_generate_image", {});
}

ToolOutcome cf_text_to_speech(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  // Copied into a string because the same voice id is sent to the client and then reported in the
  // result.
  const std::string voice(word_or(args, "voice_id", "English_expressive_narrator"));
  std::optional<CfEmotion> emotion;
  // Without an emotion argument the optional stays empty, which the client can tell apart from an
  // emotion that was chosen.
  if (const std::string* e = string_argument(args, "emotion")) emotion = cf_emotion(*e);
  std::optional<float> speed;
  const Value* s = args.is_object() ? args.find("speed") : nullptr;
  // JSON numbers may be held as floating point, signed or unsigned, so 1 and 1.5 both have to be
  // accepted. A value of another type, such as the text "1.5", leaves the speed unset. No range is
  // applied here.
  if (s && s->is_f64()) speed = static_cast<float>(s->as_f64());
  if (s && s->is_i64()) speed = static_cast<float>(s->as_i64());
  if (s && s->is_u64()) speed = static_cast<float>(s->as_u64());
  auto audio = b.cloudflare.generate_audio(*text, voice, cf_speech_model(word_or(args, "model", "minimax_turbo")),
                                           speed, emotion);
  if (!audio) return std::unexpected(audio.error());
  return generated(*audio, "audio_url", "cf_text_to_speech", {{"voice_id", Value::make_string(voice)}});
}

ToolOutcome cf_generate_music(const Brain& b, const Args& args) {
  const std::string* prompt = string_argument(args, "prompt");
  if (!prompt) return std::unexpected("Missing prompt");
  const Value* flag = args.is_object() ? args.find("instrumental") : nullptr;
  // Just a JSON true turns this on; a missing flag, the number 1 or the text "true" counts as
  // false. The result reports this resolved value rather than the raw argument.
  const bool instrumental = flag && flag->is_bool() && flag->as_bool();
  // Lyrics are passed on even when instrumental is set, so how the two interact is left to the
  // client.
  auto music = b.cloudflare.generate_music(*prompt, instrumental, optional_text(args, "lyrics"));
  if (!music) return std::unexpected(music.error());
  return generated(*music, "audio_url", "cf_generate_music", {{"instrumental", Value::make_bool(instrumental)}});
}

}  // namespace tools
}  // namespace ve::assistant::orchestrator
