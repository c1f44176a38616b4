#include "preferences.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "ve/json/codec.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {

std::optional<std::filesystem::path> preferences_path() {
  if (!ve::platform::home_dir()) return std::nullopt;
  auto config = ve::platform::config_dir();
  if (!config) return std::nullopt;
  return *config / "quillaro" / "preferences.json";
}

AppPreferences read_preferences(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto parsed = json::from_str<AppPreferences>(text);
  return parsed ? std::move(*parsed) : AppPreferences{};
}

namespace {
template <std::size_t N>
std::string pick(const std::optional<std::string>& stored, const std::array<std::string_view, N>& allowed) {
  if (stored && std::find(allowed.begin(), allowed.end(), *stored) != allowed.end()) return *stored;
  return std::string(allowed.front());  // the first entry is the default
}
}  // namespace

GenerationChoices checked_generation_choices(const AppPreferences& prefs) {
  constexpr std::array<std::string_view, 2> kVideo{"Veo 3.1", "Hailuo Fast"};
  constexpr std::array<std::string_view, 5> kImage{"FLUX 2 Dev", "Imagen 4", "FLUX 1 Schnell", "FLUX 2 Klein 9B",
                                                   "FLUX 2 Klein 4B"};
  constexpr std::array<std::string_view, 3> kSpeech{"ElevenLabs", "TTS-1 HD", "TTS-1"};
  GenerationChoices c;
  c.video_model = pick(prefs.selected_video_model, kVideo);
  c.image_model = pick(prefs.selected_image_model, kImage);
  c.tts_model = pick(prefs.selected_tts_model, kSpeech);
  c.music_model = "Lyria";
  c.duration = prefs.gen_duration.value_or(5);
  c.audio_on = prefs.gen_audio_on.value_or(true);
  c.aspect_ratio = prefs.gen_aspect_ratio.value_or(0);
  return c;
}

}  // namespace ve::app
