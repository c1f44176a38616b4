/*
 * Tests how font files become an ImGui atlas: which candidate files are accepted into which
 * family, how a family turns into one merged font, and how characters the atlas lacks are added
 * later. Data runs from FontSources through load_fonts into FontDefinitions, and from there
 * through build_fonts, FontSet or FontAtlasJob into an ImFontAtlas whose glyphs the tests look up.
 * Installed fonts are tied to the ImGui context, so the tests that install them make a context,
 * draw frames to cause growth and destroy the context at the end. Tests that cannot do without the
 * Noto faces skip themselves when these did not load.
 */
#include "fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ve::app {
namespace {

namespace fs = std::filesystem;

// The tests need both DejaVu files: fs::file_size throws when one is missing. The icon font may be
// absent, and the test that uses it checks first.
const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const fs::path kPhosphor = fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf";

// Gives each test an empty folder named after the process, so test programs running side by side
// do not share files. It is cleared before use as well as after, because a run that crashed leaves
// its folder behind and process numbers come round again.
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
    // The unnamed stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path copy(const fs::path& from, const std::string& name) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    // copy_file throws when the target exists, so a test can use each name only once.
    fs::copy_file(from, p);
    return p;
  }
  fs::path missing() const { return dir_ / "missing.ttf"; }

  fs::path dir_;
};

using Families = std::map<std::string, std::vector<std::string>>;

// One frame of the toolkit drawing `text`, with the atlas's texture asked
// for first as the renderer asks for it.
void draw_text_frame(ImGuiIO& io, const char* text) {
  // Asking for the pixels also builds an atlas that is not built yet; NewFrame asserts on one that
  // is not.
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::NewFrame();
  ImGui::Begin("t");
  ImGui::TextUnformatted(text);
  ImGui::End();
  ImGui::Render();
}
TEST_F(AppFonts, FamiliesAndLinesFollowWhichFacesAreReadable) {
  // The expected lines take their sizes from the installed files, so they hold for any release of
  // DejaVu.
  const auto sans_size = fs::file_size(kDejaVuSans);
  const auto mono_size = fs::file_size(kDejaVuMono);
  // DejaVu Sans under the icon font's file name: a face is filed by the list its path stands in,
  // not by what it contains. That is why the icon line below reports sans_size bytes.
  const fs::path icons = copy(kDejaVuSans, "icons/Phosphor.ttf");
  // This file opens and reads well but is no font, so a loader that only checked for readable
  // bytes would wrongly accept it.
  const fs::path not_a_font = write("broken.ttf", std::string(4096, 'x'));
  const fs::path a_folder = dir_ / "folder.ttf";
  // A folder with a font's name exists on disk, so testing for existence alone would not rule it
  // out.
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
    // Fresh definitions for each case, since load_fonts adds to what it is given.
    FontDefinitions defs = FontDefinitions::toolkit_default();
    std::ostringstream out;
    load_fonts(defs, tc.sources, out);
    // The map pays no heed to the order in which families were added, but the order of names
    // inside a family counts: the first face that has a glyph supplies it.
    EXPECT_EQ(defs.families, tc.families);
    EXPECT_EQ(out.str(), tc.output);
    for (const auto& [family, members] : defs.families) {
      for (const auto& m : members) {
        ASSERT_TRUE(defs.font_data.count(m)) << m;
        // The built-in face comes from the toolkit and not from a file, so it is let off; every
        // other name in a family must have its file's bytes.
        if (m != kBuiltinFont) {
          EXPECT_FALSE(defs.font_data.at(m).bytes.empty()) << m;
        }
      }
    }
  }
}

TEST(AppPhosphorCandidates, BundleThenExecutableThenBuildTreeThenWorkingFolder) {
  // The executable's folder is /opt/quillaro/app. The first and third candidates hang from its
  // parent, /opt/quillaro, and the second from the folder itself; the last two do not depend on
  // the executable.
  const auto with_exe = phosphor_candidates(fs::path("/opt/quillaro/app/quillaro"));
  const std::vector<fs::path> expected = {
      "/opt/quillaro/Resources/assets/fonts/Phosphor.ttf",
      "/opt/quillaro/app/assets/fonts/Phosphor.ttf",
      "/opt/quillaro/assets/fonts/Phosphor.ttf",
      fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf",
      "assets/fonts/Phosphor.ttf",
  };
  EXPECT_EQ(with_exe, expected);

  // With no executable known, the entries that hung from it become relative and the list has four
  // entries instead of five. "assets/fonts/Phosphor.ttf" stands both before and after the build
  // tree's file, and the repeat is kept.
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
  // The working folder belongs to the whole process and TearDown deletes dir_, so it is put back
  // before the checks and the tests that follow.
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
  // Left empty when the file is absent; the end of the test then expects a null icon font and
  // skips the rest.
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
  // The built-in bitmap face gives all its letters one width, so a narrower "i" shows that DejaVu
  // Sans supplied both glyphs.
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

// The editor's own font set: DejaVu, the icon font and the Noto fallbacks.
FontDefinitions standard_fonts() {
  FontDefinitions defs = FontDefinitions::toolkit_default();
  std::ostringstream out;
  // Loaded without an executable's path, and the lines about loaded faces are thrown away.
  load_fonts(defs, FontSources::standard(std::nullopt), out);
  return defs;
}

// Looks for three of the thirteen fallback faces and takes them as a sign that the rest are there
// too.
bool has_fallbacks(const FontDefinitions& defs) {
  return defs.font_data.count("noto_hebrew") && defs.font_data.count("noto_cjk") && defs.font_data.count("noto_emoji");
}

TEST(AppFontSet, TheFallbackFacesFollowEveryTextFamilyInOrder) {
  const FontDefinitions defs = standard_fonts();
  if (!has_fallbacks(defs)) GTEST_SKIP() << "the Noto faces are not installed (scripts/setup)";
  const std::vector<std::string> fallbacks = {
      "noto_hebrew", "noto_arabic", "noto_devanagari", "noto_bengali",   "noto_gurmukhi", "noto_gujarati", "noto_oriya",
      "noto_tamil",  "noto_telugu", "noto_kannada",    "noto_malayalam", "noto_cjk",      "noto_emoji"};
  for (const char* family : {kProportionalFamily, kMonospaceFamily, kItalicFamily}) {
    SCOPED_TRACE(family);
    const auto& members = defs.families.at(family);
    // Keeps the subtraction from members.end() below within the vector.
    ASSERT_GE(members.size(), fallbacks.size());
    // Only the tail is compared, because what stands in front of the fallbacks may differ from
    // family to family.
    EXPECT_EQ(std::vector<std::string>(members.end() - static_cast<long>(fallbacks.size()), members.end()), fallbacks);
  }
  EXPECT_EQ(defs.families.at(kProportionalFamily).front(), "sf_pro");  // DejaVu Sans first
  // Faces within one font file are counted from zero, so this is the third.
  EXPECT_EQ(defs.font_data.at("noto_cjk").face_index, 2);
}

// A character measured or drawn that no glyph of the atlas has is added by the
// next growth when some face has it; nothing grows for characters the atlas
// already has or that no face has, and a character is asked for only once.
TEST(AppFontSet, DrawnCharactersJoinTheAtlasOnTheNextGrowth) {
  const FontDefinitions defs = standard_fonts();
  if (!has_fallbacks(defs)) GTEST_SKIP() << "the Noto faces are not installed (scripts/setup)";
  ImFontAtlas atlas;
  FontSet set(defs);
  const Fonts fonts = set.build(atlas);
  ASSERT_TRUE(atlas.IsBuilt());
  const ImFont* proportional = fonts.proportional;

  struct Case {
    const char* name;
    unsigned int codepoint;
    bool asks;                 // not in the atlas yet
    bool grows;                // a face has it
    bool coloured;             // from the colour emoji face
    unsigned int brought = 0;  // another character that comes with it
  };
  const Case cases[] = {
      {"Latin is there from the start", 0x00E9, false, false, false},
      {"the private-use area is the icon font's", 0xE220, false, false, false},
      {"Hebrew, with the rest of its block", 0x05E9, true, true, false, 0x05D0},
      {"Arabic", 0x0628, true, true, false, 0x0645},
      {"Devanagari", 0x0928, true, true, false, 0x0939},
      {"Tamil", 0x0BA4, true, true, false},
      {"Chinese, alone", 0x4E2D, true, true, false},
      {"Japanese kana", 0x3042, true, true, false},
      {"Korean", 0xD55C, true, true, false},
      {"an emoji above U+FFFF, in colour", 0x1F914, true, true, true},
      {"an emoji of the first plane", 0x231B, true, true, true},
      {"a character no face has", 0x0378, true, false, false},
      {"the same character again", 0x0378, false, false, false},
  };
  // The cases share one set and one atlas, so their order matters: the last case asks for nothing
  // only because the case before it has already asked for 0x0378.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    set.note_drawn(tc.codepoint);
    EXPECT_EQ(set.wants_growth(), tc.asks);
    // Growing settles the requests even when it adds nothing. For 0x0378 wants_growth is true,
    // grow returns false, and wants_growth is false afterwards; otherwise a character that no face
    // has would ask for growth on every frame.
    EXPECT_EQ(set.grow(atlas), tc.grows);
    EXPECT_FALSE(set.wants_growth());
    ASSERT_TRUE(atlas.IsBuilt());
    EXPECT_EQ(fonts.proportional, proportional) << "the fonts stay the same objects";
    for (const ImFont* font : {fonts.proportional, fonts.monospace, fonts.italic}) {
      // 0xE000 to 0xF8FF is the private-use area, which holds the icons. The text fonts are not
      // expected to have 0xE220, so there is nothing to look up in them.
      if (tc.codepoint >= 0xE000 && tc.codepoint <= 0xF8FF) continue;
      // This needs an ImWchar of 32 bits: cut to 16, 0x1F914 would turn into 0xF914, a different
      // character.
      const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(tc.codepoint));
      if (tc.codepoint == 0x0378) {
        EXPECT_EQ(g, nullptr);
        continue;
      }
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->Colored != 0, tc.coloured);
      // This second character was never noted itself, so finding it shows that growth added more
      // of the block than was asked for.
      if (tc.brought) EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(tc.brought)), nullptr);
    }
  }
  // Every character added so far survives later growths.
  for (unsigned int c : {0x05E9u, 0x4E2Du, 0xD55Cu, 0x1F914u}) {
    EXPECT_NE(fonts.proportional->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << std::hex << c;
  }
}

// The emoji's pixels in the atlas are the face's colours, not a white mask.
TEST(AppFontSet, EmojiKeepTheirColoursInTheAtlas) {
  const FontDefinitions defs = standard_fonts();
  if (!has_fallbacks(defs)) GTEST_SKIP() << "the Noto faces are not installed (scripts/setup)";
  ImFontAtlas atlas;
  FontSet set(defs);
  const Fonts fonts = set.build(atlas);
  set.note_drawn(0x1F914);  // thinking face: yellow
  ASSERT_TRUE(set.grow(atlas));
  const ImFontGlyph* g = fonts.proportional->FindGlyphNoFallback(0x1F914);
  ASSERT_NE(g, nullptr);
  // Wide enough to be a real picture and not an empty or collapsed glyph.
  EXPECT_GE(g->X1 - g->X0, 10.0f);
  EXPECT_LE(g->Y1 - g->Y0, kTextFontSize + 0.5f) << "scaled to the text's height";
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Fetched after the growth, since the emoji is not in the texture before it.
  atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  int yellow = 0;
  // U and V are fractions of the texture's size, so multiplying by w and h gives the glyph's box
  // in pixels: a V0 of 0.25 in a texture 512 high is row 128.
  for (int y = static_cast<int>(g->V0 * h); y < static_cast<int>(g->V1 * h); ++y) {
    for (int x = static_cast<int>(g->U0 * w); x < static_cast<int>(g->U1 * w); ++x) {
      const unsigned char* p = pixels + (static_cast<size_t>(y) * w + x) * 4;
      // Nearly opaque, with strong red and green and little blue. A white mask has a blue of 255
      // and fails the last condition, so it would count no pixels at all.
      if (p[3] > 200 && p[0] > 200 && p[1] > 150 && p[2] < 100) ++yellow;
    }
  }
  // Asks for more than a handful, so a few stray pixels at the edges cannot pass for a coloured
  // face.
  EXPECT_GT(yellow, 20);
}

// The toolkit's text drawing tells the installed set which characters it drew.
TEST(AppFontSet, TextDrawnInAFrameGrowsTheInstalledAtlas) {
  FontDefinitions defs = standard_fonts();
  if (!has_fallbacks(defs)) GTEST_SKIP() << "the Noto faces are not installed (scripts/setup)";
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Keeps ImGui from reading or writing its settings file in the working folder.
  io.IniFilename = nullptr;
  // No window backend feeds this context, so the test gives it a display size and a frame time
  // itself.
  io.DisplaySize = ImVec2(400, 300);
  io.DeltaTime = 1.0f / 60.0f;
  const Fonts& fonts = install_fonts(std::move(defs));
  auto frame = [&](const char* text) { draw_text_frame(io, text); };
  // Plain Latin text is in the atlas from the start, so this frame must leave nothing to grow.
  frame("plain text");
  EXPECT_FALSE(installed_fonts_want_growth());
  EXPECT_FALSE(grow_installed_fonts());
  frame("\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x93\xac");  // 你好 📬
  EXPECT_TRUE(installed_fonts_want_growth());
  // Characters are noted while a frame draws and added between frames, so text with new characters
  // is complete from the next frame on.
  EXPECT_TRUE(grow_installed_fonts());
  EXPECT_NE(fonts.proportional->FindGlyphNoFallback(0x4F60), nullptr);
  EXPECT_NE(fonts.proportional->FindGlyphNoFallback(0x1F4EC), nullptr);
  frame("\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x93\xac");
  EXPECT_FALSE(installed_fonts_want_growth()) << "drawn from the atlas now";
  ImGui::DestroyContext();
  EXPECT_EQ(installed_fonts().proportional, nullptr) << "the fonts went with their context";
}

// The faces the atlas was given, in order ("proportional/sf_pro", ...).
std::vector<std::string> atlas_inputs(const ImFontAtlas& atlas) {
  std::vector<std::string> names;
  for (const ImFontConfig& cfg : atlas.ConfigData) names.emplace_back(cfg.Name);
  return names;
}

// The start-up's atlas, built on its thread before the toolkit's context
// exists and handed to the context made over it, against the same faces
// built in place: the first frame has every face, and a face that could not
// be read is left out while the rest still draw.
TEST(AppFontAtlasJob, TheContextMadeOverTheAtlasHasEveryFaceThatLoaded) {
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr) << "the thread must run before any context exists";
  const fs::path broken = fs::temp_directory_path() / ("ve_font_job_" + std::to_string(::getpid()) + ".ttf");
  std::ofstream(broken, std::ios::binary) << std::string(4096, 'x');
  FontSources sources = FontSources::standard(std::nullopt);
  // The broken file comes first in both lists. The mono family moves on to DejaVu Mono, while the
  // icon family has no other candidate and is left out.
  sources.sf_mono = {broken, kDejaVuMono};
  sources.phosphor = {broken};  // unreadable: no icon font
  // A fallback whose only file does not exist; its name must not reach the atlas, nor stop the
  // other faces from loading.
  sources.fallbacks.push_back({"noto_missing", {"/nonexistent/NotoSansMissing-Regular.ttf"}, 0});

  std::ostringstream job_lines;
  FontAtlasJob job(sources, job_lines);
  ImFontAtlas* atlas = job.take_atlas();
  ASSERT_NE(atlas, nullptr);
  EXPECT_TRUE(atlas->IsBuilt());
  EXPECT_EQ(job.take_atlas(), nullptr) << "handed over once";

  // The same sources loaded and built on this thread, as the yardstick for the job's lines and for
  // the order of its faces.
  FontDefinitions defs = FontDefinitions::toolkit_default();
  std::ostringstream lines;
  load_fonts(defs, sources, lines);
  EXPECT_EQ(job_lines.str(), lines.str()) << "the loaded faces' lines are written when the atlas is taken";
  ImFontAtlas in_place;
  build_fonts(in_place, defs);

  ImGui::CreateContext(atlas);
  // A context that is handed an atlas does not own it by default. With this flag DestroyContext
  // deletes the atlas, so the test must not delete it too.
  ImGui::GetCurrentContext()->FontAtlasOwnedByContext = true;  // as the window does
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(400, 300);
  io.DeltaTime = 1.0f / 60.0f;
  // Read after in_place was built and just before install, so only a build made by install could
  // change the count.
  const std::uint64_t builds = font_atlas_builds();
  const Fonts& fonts = job.install();
  EXPECT_EQ(io.Fonts, atlas);
  EXPECT_EQ(font_atlas_builds(), builds) << "the thread's atlas is taken as it is, not built again on this thread";
  // Compares names and order, so a face that was lost, added or moved on the job's thread would
  // show.
  EXPECT_EQ(atlas_inputs(*atlas), atlas_inputs(in_place));
  EXPECT_EQ(io.FontDefault, fonts.proportional);
  EXPECT_EQ(fonts.phosphor, nullptr);
  ASSERT_NE(fonts.monospace, nullptr);
  EXPECT_NE(fonts.monospace, fonts.proportional) << "the mono face after the unreadable file loaded";
  EXPECT_NE(fonts.proportional->FindGlyphNoFallback('A'), nullptr);

  // The first frame draws from it, and a character it lacks grows it as before.
  auto frame = [&](const char* text) { draw_text_frame(io, text); };
  frame("plain text");
  EXPECT_FALSE(installed_fonts_want_growth());
  // The rest of the test holds without the Noto faces, so only the growth part depends on them and
  // the test is not skipped as a whole.
  if (has_fallbacks(defs)) {
    frame("\xe4\xbd\xa0");  // 你
    EXPECT_TRUE(grow_installed_fonts());
    EXPECT_NE(fonts.proportional->FindGlyphNoFallback(0x4F60), nullptr);
  }
  ImGui::DestroyContext();
  EXPECT_EQ(installed_fonts().proportional, nullptr) << "the fonts and their atlas went with their context";
  fs::remove(broken);
}

// Goes straight from the toolkit's definitions to build_fonts, with no file loaded. Both text
// fonts must still exist, while the icon font is null because no family was made for it.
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
