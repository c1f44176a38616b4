// The model catalogue and "preferences.json": reading, writing and searching.
#include "ve/assistant/preferences.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ve/assistant/chat_text.hpp"

namespace ve::assistant {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty place on disk. The process id keeps parallel test processes apart, and
// SetUp clears anything left under the same id. The folder itself is not created here, so a test
// that saves first also shows that saving creates the missing parents.
struct PrefsFile : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("ve_prefs_" + std::to_string(getpid()));
  fs::path file = dir / "quillaro" / "preferences.json";
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // load. Binary mode keeps the bytes exact.
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// A file that cannot be read as a whole gives all defaults rather than the parts that were good: a
// valid image model is lost when gen_duration is a string. Array form fills the fields by
// position, with null keeping the default, and an eighth element is refused. Model names must
// match exactly and belong to their key's kind, whereas an aspect ratio index is kept without a
// range check.
TEST_F(PrefsFile, LoadRules) {
  const GenerationChoices d;
  GenerationChoices imagen = d;
  imagen.image_model = "Imagen 4";
  GenerationChoices nine = d;
  nine.aspect_ratio = 9;
  GenerationChoices array = d;
  array.video_model = "Hailuo Fast";
  array.tts_model = "TTS-1";
  array.aspect_ratio = 2;
  const struct {
    const char* name;
    std::optional<std::string> text;
    GenerationChoices want;
  } cases[] = {
      {"no file", std::nullopt, d},
      {"a partial object", R"({"selected_image_model": "Imagen 4"})", imagen},
      {"a wrong type spoils the file", R"({"selected_image_model": "Imagen 4", "gen_duration": "8"})", d},
      {"a case-changed name", R"({"selected_video_model": "veo 3.1"})", d},
      {"an image name under the video key", R"({"selected_video_model": "Imagen 4"})", d},
      {"an index 9 is kept", R"({"gen_aspect_ratio": 9})", nine},
      {"array form", R"(["Hailuo Fast", null, "TTS-1", null, 2])", array},
      {"an 8-element array", R"(["Hailuo Fast", null, "TTS-1", null, 2, 5, true, 1])", d},
      {"a repeated key", R"({"selected_image_model": "Imagen 4", "selected_image_model": "Imagen 4"})", d},
      {"unknown keys are ignored", R"({"theme": 1, "selected_image_model": "Imagen 4"})", imagen},
      {"text after the value", R"({"selected_image_model": "Imagen 4"} x)", d},
      {"a negative duration", R"({"gen_duration": -1})", d},
      {"not UTF-8", "{\"selected_image_model\": \"Imagen 4\xff\"}", d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file, which the "no file" row depends on.
    fs::remove_all(dir);
    if (c.text) write(*c.text);
    EXPECT_EQ(load_preferences(file), c.want);
  }
  EXPECT_EQ(load_preferences(std::nullopt), d) << "no home folder";
}

TEST_F(PrefsFile, SaveWritesTheExampleAndRoundTrips) {
  save_preferences(file, GenerationChoices{});
  EXPECT_EQ(read(),
            "{\n"
            "  \"selected_video_model\": \"Veo 3.1\",\n"
            "  \"selected_image_model\": \"FLUX 2 Dev\",\n"
            "  \"selected_tts_model\": \"ElevenLabs\",\n"
            "  \"selected_music_model\": \"Lyria\",\n"
            "  \"gen_aspect_ratio\": 0,\n"
            "  \"gen_duration\": 5,\n"
            "  \"gen_audio_on\": true\n"
            "}");
  // Six of the seven values differ from the defaults, so a load that quietly fell back to them
  // would fail the comparison.
  GenerationChoices c{"Hailuo Fast", "FLUX 1 Schnell", "TTS-1 HD", "Lyria", 3, 8, false};
  save_preferences(file, c);
  EXPECT_EQ(load_preferences(file), c);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(PrefsFile, SaveIntoAnUnwritablePlaceIsIgnored) {
  write("x");
  // The parent is a regular file, so no folder can be made there. The save must return normally
  // and leave that file's text alone.
  const fs::path under_a_file = file / "preferences.json";
  save_preferences(under_a_file, GenerationChoices{});
  EXPECT_EQ(read(), "x");
  save_preferences(std::nullopt, GenerationChoices{});
}

TEST(ModelCatalogue, KindsNamesAndSearch) {
  ASSERT_EQ(MODEL_CATALOGUE.size(), 4u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < MODEL_CATALOGUE.size(); ++i) {
    // Categories stand in the order of the enum values, so a kind's number is also its index.
    EXPECT_EQ(static_cast<std::size_t>(MODEL_CATALOGUE[i].kind), i);
    total += MODEL_CATALOGUE[i].models.size();
  }
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(find_model(ModelKind::image, "Imagen 4")->id, "imagen_direct");
  // The lookup stays within the given kind: a name from another kind gives null.
  EXPECT_EQ(find_model(ModelKind::video, "Imagen 4"), nullptr);

  // Joins the matches of all categories in catalogue order. The search text is lowered before the
  // call, which is what lets "BLACK" match.
  auto names = [](std::string_view search) {
    std::string out;
    for (const auto& cat : MODEL_CATALOGUE)
      for (const ModelChoice* m : matching_models(cat, unicode_lower(search))) out += std::string(m->name) + ";";
    return out;
  };
  // None of these names contains "black", so the match comes from other text of the entry.
  EXPECT_EQ(names("BLACK"), "FLUX 2 Dev;FLUX 2 Klein 9B;FLUX 2 Klein 4B;FLUX 1 Schnell;");
  EXPECT_EQ(names("google"), "Veo 3.1;Imagen 4;Lyria;");
  EXPECT_EQ(names("tts"), "TTS-1;TTS-1 HD;");
  EXPECT_EQ(names("_hd"), "TTS-1 HD;") << "the id is searched too";
  EXPECT_EQ(names("nothing like it"), "");
  // An empty search matches everything: the four FLUX models and Imagen 4.
  EXPECT_EQ(matching_models(model_category(ModelKind::image), "").size(), 5u);
}

}  // namespace
}  // namespace ve::assistant
