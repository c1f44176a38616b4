/*
 * Holds the fixed catalogue of generation models and loads, saves and searches the user's choices
 * among them. Loading runs from file to text to AppPreferences to GenerationChoices, and a stored
 * model name is kept only if the catalogue lists it under its own kind. Loading reports no error
 * to the caller: what cannot be read or recognised becomes a default. Saving runs the same path
 * backwards and is just as quiet.
 */
#include "ve/assistant/preferences.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "ve/assistant/chat_text.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/codec.hpp"

namespace ve::assistant {

namespace {

constexpr std::array<ModelChoice, 2> kVideo{{
    {"hailuo_fast", "Hailuo Fast", "MiniMax", "minimax", "cf"},
    {"veo_direct", "Veo 3.1", "Google", "google", "google"},
}};
constexpr std::array<ModelChoice, 5> kImage{{
    {"flux2_dev", "FLUX 2 Dev", "Black Forest Labs", "blackforestlabs", "cf"},
    {"flux2_klein_9b", "FLUX 2 Klein 9B", "Black Forest Labs", "blackforestlabs", "cf"},
    {"flux2_klein_4b", "FLUX 2 Klein 4B", "Black Forest Labs", "blackforestlabs", "cf"},
    {"flux1_schnell", "FLUX 1 Schnell", "Black Forest Labs", "blackforestlabs", "cf"},
    {"imagen_direct", "Imagen 4", "Google", "google", "google"},
}};
constexpr std::array<ModelChoice, 3> kSpeech{{
    {"openai", "TTS-1", "OpenAI", "openai", "cf"},
    {"openai_hd", "TTS-1 HD", "OpenAI", "openai", "cf"},
    {"elevenlabs", "ElevenLabs", "ElevenLabs", "elevenlabs", "elevenlabs"},
}};
constexpr std::array<ModelChoice, 1> kMusic{{
    {"lyria", "Lyria", "Google", "google", "google"},
}};

// An absent name and a name the catalogue does not list for this kind both give the fallback, so a
// model dropped from the tables cannot stay selected.
std::string kept_name(const std::optional<std::string>& stored, ModelKind kind, std::string fallback) {
  if (stored && find_model(kind, *stored)) return *stored;
  return fallback;
}

}  // namespace

const std::array<ModelCategory, 4> MODEL_CATALOGUE{{
    {"\uE740", "Video Generation", ModelKind::video, kVideo},
    {"\uE2CA", "Image Generation", ModelKind::image, kImage},
    {"\uE2A6", "Text to Speech", ModelKind::speech, kSpeech},
    {"\uE33C", "Music Generation", ModelKind::music, kMusic},
}};

// The enumerator's number is the index, so the rows of MODEL_CATALOGUE must stand in the order of
// the ModelKind values.
const ModelCategory& model_category(ModelKind kind) { return MODEL_CATALOGUE[static_cast<std::size_t>(kind)]; }

// The result points into static tables and stays valid for the whole run; nullptr means no such
// name under this kind.
const ModelChoice* find_model(ModelKind kind, std::string_view name) {
  for (const auto& m : model_category(kind).models)
    if (m.name == name) return &m;
  return nullptr;
}

const std::string& chosen_model(const GenerationChoices& c, ModelKind kind) {
  switch (kind) {
    case ModelKind::video: return c.video_model;
    case ModelKind::image: return c.image_model;
    case ModelKind::speech: return c.tts_model;
    case ModelKind::music: break;
  }
  return c.music_model;
}

// The cast to const picks the overload above; without it this function would call itself forever.
// Removing const again is allowed because c came in as non-const.
std::string& chosen_model(GenerationChoices& c, ModelKind kind) {
  return const_cast<std::string&>(chosen_model(static_cast<const GenerationChoices&>(c), kind));
}

GenerationChoices preferences_from_text(std::string_view text) {
  const GenerationChoices d;
  auto parsed = json::from_str<AppPreferences>(text);
  if (!parsed) {
    // The array form may stop early: its missing trailing values are absent.
    auto value = json::parse(text);
    if (!value || !value->is_array() || value->as_array().size() >= 7) return d;
    // The padding value is null. A four-element array gains three nulls, so its last three
    // settings take their defaults. Arrays of seven or more already failed above and padding
    // cannot help them.
    value->as_array().resize(7, json::Value());
    parsed = json::from_value<AppPreferences>(*value);
    if (!parsed) return d;
  }
  const AppPreferences& p = *parsed;
  GenerationChoices c;
  c.video_model = kept_name(p.selected_video_model, ModelKind::video, d.video_model);
  c.image_model = kept_name(p.selected_image_model, ModelKind::image, d.image_model);
  c.tts_model = kept_name(p.selected_tts_model, ModelKind::speech, d.tts_model);
  c.music_model = kept_name(p.selected_music_model, ModelKind::music, d.music_model);
  // These three are taken as stored; just the model names are checked against a list.
  c.aspect_ratio = p.gen_aspect_ratio.value_or(d.aspect_ratio);
  c.duration = p.gen_duration.value_or(d.duration);
  c.audio_on = p.gen_audio_on.value_or(d.audio_on);
  return c;
}

std::string preferences_text(const GenerationChoices& c) {
  // The values are matched by position, so their order must follow the member order of
  // AppPreferences.
  const AppPreferences p{c.video_model,  c.image_model, c.tts_model, c.music_model,
                         c.aspect_ratio, c.duration,    c.audio_on};
  auto text = json::to_string_pretty(p);
  return text ? std::move(*text) : std::string();
}

GenerationChoices load_preferences(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::utf8::is_valid(text)) return {};
  return preferences_from_text(text);
}

void save_preferences(const std::optional<std::filesystem::path>& path, const GenerationChoices& choices) {
  if (!path) return;
  const std::string text = preferences_text(choices);
  if (text.empty()) return;  // a name that is not UTF-8 cannot be written
  std::error_code ec;
  // The error_code overload keeps a failure from throwing; a folder that could not be made simply
  // leaves the write below to fail.
  std::filesystem::create_directories(path->parent_path(), ec);
  (void)base::atomic_write(*path, std::string_view(text));
}

// The search text must already be lower case, since only the catalogue side is lowered here. An
// empty search returns the whole category; "flux" returns four of the five image models.
std::vector<const ModelChoice*> matching_models(const ModelCategory& category, std::string_view lowered_search) {
  std::vector<const ModelChoice*> out;
  for (const auto& m : category.models) {
    if (!lowered_search.empty()) {
      const bool hit = unicode_lower(m.name).find(lowered_search) != std::string::npos ||
                       unicode_lower(m.vendor).find(lowered_search) != std::string::npos ||
                       unicode_lower(m.id).find(lowered_search) != std::string::npos;
      if (!hit) continue;
    }
    out.push_back(&m);
  }
  return out;
}

}  // namespace ve::assistant
