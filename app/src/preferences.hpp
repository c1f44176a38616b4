#pragma once
// The assistant's generation choices kept in "preferences.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ve/json/describe.hpp"

namespace ve::app {

struct AppPreferences {
  std::optional<std::string> selected_video_model;
  std::optional<std::string> selected_image_model;
  std::optional<std::string> selected_tts_model;
  std::optional<std::string> selected_music_model;
  std::optional<std::uint32_t> gen_duration;
  std::optional<bool> gen_audio_on;
  std::optional<std::uint64_t> gen_aspect_ratio;  // index into the aspect-ratio table

  static constexpr auto json_describe() {
    using json::field;
    using P = AppPreferences;
    return json::record<P>("AppPreferences", field("selected_video_model", &P::selected_video_model),
                           field("selected_image_model", &P::selected_image_model),
                           field("selected_tts_model", &P::selected_tts_model),
                           field("selected_music_model", &P::selected_music_model),
                           field("gen_duration", &P::gen_duration), field("gen_audio_on", &P::gen_audio_on),
                           field("gen_aspect_ratio", &P::gen_aspect_ratio));
  }
  bool operator==(const AppPreferences&) const = default;
};

// The configuration folder + "quillaro/preferences.json"; none without a home folder.
std::optional<std::filesystem::path> preferences_path();

// The file's record; every choice absent when the file is missing, unreadable
// or not a valid record (a repeated key included).
AppPreferences read_preferences(const std::optional<std::filesystem::path>& path);

// The choices the chat panel starts with: each stored model kept only when it
// is one the catalogue offers (exact text), else the default.
struct GenerationChoices {
  std::string video_model;
  std::string image_model;
  std::string tts_model;
  std::string music_model;
  std::uint32_t duration = 5;
  bool audio_on = true;
  std::uint64_t aspect_ratio = 0;
  bool operator==(const GenerationChoices&) const = default;
};
GenerationChoices checked_generation_choices(const AppPreferences& prefs);

}  // namespace ve::app
