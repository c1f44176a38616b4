#include "fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ve::app {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const fs::path kPhosphor = fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf";

class AppFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ve_app_fonts_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path copy(const fs::path& from, const std::string& name) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    fs::copy_file(from, p);
    return p;
  }
  fs::path missing() const { return dir_ / "missing.ttf"; }

  fs::path dir_;
};

using Families = std::map<std::string, std::vector<std::string>>;

TEST_F(AppFonts, FamiliesAndLinesFollowWhichFacesAreReadable) {
  const auto sans_size = fs::file_size(kDejaVuSans);
  const auto mono_size = fs::file_size(kDejaVuMono);
  const fs::path icons = copy(kDejaVuSans, "icons/Phosphor.ttf");
  const fs::path not_a_font = write("broken.ttf", std::string(4096, 'x'));
  const fs::path a_folder = dir_ / "folder.ttf";
  fs::create_directories(a_folder);

  struct Case {
    const char* name;
    FontSources sources;
    Families families;
    std::string output;
  };
  const Case cases[] = {
      {"nothing readable: the toolkit's fonts only",
       {{missing()}, {missing()}, {missing()}, {missing()}},
       {{"monospace", {"builtin"}}, {"proportional", {"builtin"}}},
       ""},
      {"only the unicode fallback: last of both families",
       {{missing()}, {missing()}, {kDejaVuSans}, {}},
       {{"monospace", {"builtin", "unicode"}}, {"proportional", {"builtin", "unicode"}}},
       "Loaded Unicode fallback font (" + std::to_string(sans_size) + " bytes)\n"},
      {"every face: system faces first, icon family of its own",
       {{kDejaVuSans}, {kDejaVuMono}, {kDejaVuSans}, {icons}},
       {{"Phosphor", {"Phosphor"}},
        {"monospace", {"sf_mono", "builtin", "unicode"}},
        {"proportional", {"sf_pro", "builtin", "unicode"}}},
       "Loaded SF Pro font (" + std::to_string(sans_size) + " bytes)\nLoaded SF Mono font (" +
           std::to_string(mono_size) + " bytes)\nLoaded Unicode fallback font (" + std::to_string(sans_size) +
           " bytes)\nLoaded Phosphor Icons font (" + std::to_string(sans_size) + " bytes) from " + icons.string() +
           "\n"},
      {"unreadable, folder and non-font candidates are passed over",
       {{missing(), a_folder, not_a_font, kDejaVuSans}, {not_a_font}, {a_folder}, {not_a_font, icons}},
       {{"Phosphor", {"Phosphor"}}, {"monospace", {"builtin"}}, {"proportional", {"sf_pro", "builtin"}}},
       "Loaded SF Pro font (" + std::to_string(sans_size) + " bytes)\nLoaded Phosphor Icons font (" +
           std::to_string(sans_size) + " bytes) from " + icons.string() + "\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FontDefinitions defs = FontDefinitions::toolkit_default();
    std::ostringstream out;
    load_fonts(defs, tc.sources, out);
    EXPECT_EQ(defs.families, tc.families);
    EXPECT_EQ(out.str(), tc.output);
    for (const auto& [family, members] : defs.families) {
      for (const auto& m : members) {
        ASSERT_TRUE(defs.font_data.count(m)) << m;
        if (m != kBuiltinFont) {
          EXPECT_FALSE(defs.font_data.at(m).bytes.empty()) << m;
        }
      }
    }
  }
}

TEST(AppPhosphorCandidates, BundleThenExecutableThenBuildTreeThenWorkingFolder) {
  const auto with_exe = phosphor_candidates(fs::path("/opt/quillaro/app/quillaro"));
  const std::vector<fs::path> expected = {
      "/opt/quillaro/Resources/assets/fonts/Phosphor.ttf",
      "/opt/quillaro/app/assets/fonts/Phosphor.ttf",
      "/opt/quillaro/assets/fonts/Phosphor.ttf",
      fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf",
      "assets/fonts/Phosphor.ttf",
  };
  EXPECT_EQ(with_exe, expected);

  const auto unknown = phosphor_candidates(std::nullopt);
  const std::vector<fs::path> relative = {
      "Resources/assets/fonts/Phosphor.ttf",
      "assets/fonts/Phosphor.ttf",
      fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf",
      "assets/fonts/Phosphor.ttf",
  };
  EXPECT_EQ(unknown, relative);
}

// A relative candidate is read from the working folder and printed as written.
TEST_F(AppFonts, RelativeCandidateResolvesAgainstTheWorkingFolder) {
  copy(kDejaVuSans, "assets/fonts/Phosphor.ttf");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  FontDefinitions defs = FontDefinitions::toolkit_default();
  std::ostringstream out;
  FontSources sources;
  sources.phosphor = {"Resources/assets/fonts/Phosphor.ttf", "assets/fonts/Phosphor.ttf"};
  load_fonts(defs, sources, out);
  fs::current_path(before);
  EXPECT_EQ(out.str(), "Loaded Phosphor Icons font (" + std::to_string(fs::file_size(kDejaVuSans)) +
                           " bytes) from assets/fonts/Phosphor.ttf\n");
  EXPECT_EQ(defs.families.at("Phosphor"), std::vector<std::string>{"Phosphor"});
}

// The atlas a family becomes: its first face decides each glyph it has, the
// faces behind it only fill gaps.
TEST(AppBuildFonts, FamiliesBecomeMergedFonts) {
  FontSources sources;
  sources.sf_pro = {kDejaVuSans};
  sources.sf_mono = {kDejaVuMono};
  if (fs::exists(kPhosphor)) sources.phosphor = {kPhosphor};
  FontDefinitions defs = FontDefinitions::toolkit_default();
  std::ostringstream out;
  load_fonts(defs, sources, out);

  ImFontAtlas atlas;
  const Fonts fonts = build_fonts(atlas, defs);
  ASSERT_TRUE(atlas.IsBuilt());
  ASSERT_NE(fonts.proportional, nullptr);
  ASSERT_NE(fonts.monospace, nullptr);
  EXPECT_EQ(fonts.proportional->FontSize, kTextFontSize);

  // DejaVu, not the built-in bitmap face, draws Latin text; it also brings Cyrillic.
  const ImFontGlyph* i = fonts.proportional->FindGlyphNoFallback('i');
  const ImFontGlyph* m = fonts.proportional->FindGlyphNoFallback('M');
  ASSERT_TRUE(i && m);
  EXPECT_LT(i->AdvanceX, m->AdvanceX);
  EXPECT_NE(fonts.proportional->FindGlyphNoFallback(0x0416), nullptr);  // Ж
  const ImFontGlyph* mi = fonts.monospace->FindGlyphNoFallback('i');
  const ImFontGlyph* mm = fonts.monospace->FindGlyphNoFallback('M');
  ASSERT_TRUE(mi && mm);
  EXPECT_EQ(mi->AdvanceX, mm->AdvanceX);

  if (!fs::exists(kPhosphor)) {
    EXPECT_EQ(fonts.phosphor, nullptr);
    GTEST_SKIP() << "icon font not fetched (scripts/setup): " << kPhosphor;
  }
  ASSERT_NE(fonts.phosphor, nullptr);
  EXPECT_EQ(fonts.phosphor->FontSize, kIconFontSize);
  EXPECT_NE(fonts.phosphor->FindGlyphNoFallback(0xE220), nullptr);
  EXPECT_NE(fonts.phosphor->FindGlyphNoFallback(0xE224), nullptr);
  EXPECT_EQ(fonts.phosphor->FindGlyphNoFallback('A'), nullptr);  // icons only
}

TEST(AppBuildFonts, WithoutAnyFileTheBuiltInFaceServesBothFamilies) {
  ImFontAtlas atlas;
  const Fonts fonts = build_fonts(atlas, FontDefinitions::toolkit_default());
  ASSERT_TRUE(atlas.IsBuilt());
  ASSERT_NE(fonts.proportional, nullptr);
  ASSERT_NE(fonts.monospace, nullptr);
  EXPECT_EQ(fonts.phosphor, nullptr);
  EXPECT_NE(fonts.proportional->FindGlyphNoFallback('A'), nullptr);
}

}  // namespace
}  // namespace ve::app
