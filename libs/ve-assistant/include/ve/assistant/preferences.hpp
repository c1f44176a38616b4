#pragma once
// The generation models the user may choose, per kind of media, and the file
// "preferences.json" that keeps the choices between runs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve/json/describe.hpp"

namespace ve::assistant {

// Catalogue order; the index is also the category's place in `MODEL_CATALOGUE`.
enum class ModelKind { video, image, speech, music };

struct ModelChoice {
  std::string_view id;    // passed to a tool as its model argument
  std::string_view name;  // the display name, which is what is stored
  std::string_view vendor;
  std::string_view logo_key;  // key of the vendor's logo image
  std::string_view backend;   // "cf", "google" or "elevenlabs"
};

struct ModelCategory {
  std::string_view icon;  // one icon-font glyph, UTF-8
  std::string_view title;
  ModelKind kind;
  std::span<const ModelChoice> models;
};

extern const std::array<ModelCategory, 4> MODEL_CATALOGUE;

inline constexpr std::array<std::string_view, 5> ASPECT_RATIOS = {"16:9", "9:16", "1:1", "4:3", "3:4"};

// The user's generation choices as the editor holds them, never absent.
struct GenerationChoices {
  std::string video_model = "Veo 3.1";  // display names
  std::string image_model = "FLUX 2 Dev";
  std::string tts_model = "ElevenLabs";
  std::string music_model = "Lyria";
  std::uint64_t aspect_ratio = 0;  // index into ASPECT_RATIOS
  std::uint32_t duration = 5;      // seconds
  bool audio_on = true;
  bool operator==(const GenerationChoices&) const = default;
};

// The file's record, fields in the order they are written.
struct AppPreferences {
  std::optional<std::string> selected_video_model;
  std::optional<std::string> selected_image_model;
  std::optional<std::string> selected_tts_model;
  std::optional<std::string> selected_music_model;
  std::optional<std::uint64_t> gen_aspect_ratio;
  std::optional<std::uint32_t> gen_duration;
  std::optional<bool> gen_audio_on;

  static constexpr auto json_describe() {
    using json::field;
    using P = AppPreferences;
    return json::record<P>(
        "AppPreferences", field("selected_video_model", &P::selected_video_model),
        field("selected_image_model", &P::selected_image_model), field("selected_tts_model", &P::selected_tts_model),
        field("selected_music_model", &P::selected_music_model), field("gen_aspect_ratio", &P::gen_aspect_ratio),
        field("gen_duration", &P::gen_duration), field("gen_audio_on", &P::gen_audio_on));
  }
  bool operator==(const AppPreferences&) const = default;
};

// The category of a kind.
const ModelCategory& model_category(ModelKind kind);
// The catalogue row of a display name within its kind (exact, case-sensitive).
const ModelChoice* find_model(ModelKind kind, std::string_view name);
// The choice of the given kind.
const std::string& chosen_model(const GenerationChoices& choices, ModelKind kind);
std::string& chosen_model(GenerationChoices& choices, ModelKind kind);

// The choices in a file's text: all defaults for a text that is not one valid
// record (or array of at most seven values); each name kept only when its own
// kind offers it.
GenerationChoices preferences_from_text(std::string_view text);
// The file's text: two-space indentation, every key present, no final line end.
std::string preferences_text(const GenerationChoices& choices);

// Reads the file; without a path, or when it is missing, unreadable or not
// UTF-8, the defaults.
GenerationChoices load_preferences(const std::optional<std::filesystem::path>& path);
// Writes the file through a temporary file and a rename, creating its folder;
// a failure is ignored (the choice then lasts until the window closes).
void save_preferences(const std::optional<std::filesystem::path>& path, const GenerationChoices& choices);

// The category's models, in catalogue order, whose name, vendor or id,
// lower-cased, contains `lowered_search`; every model for an empty search.
std::vector<const ModelChoice*> matching_models(const ModelCategory& category, std::string_view lowered_search);

}  // namespace ve::assistant
