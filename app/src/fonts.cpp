#include "fonts.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "ve/base/log.hpp"

#ifndef QUILLARO_BUILD_FONT_DIR
#define QUILLARO_BUILD_FONT_DIR "assets/fonts"
#endif

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// Text faces: Latin, Greek, Cyrillic, punctuation, currency, arrows, maths,
// technical and box-drawing symbols, shapes, dingbats and the replacement character.
const ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x257F, 0x25A0, 0x25FF, 0x2600, 0x26FF,
    0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
};
// The icon font keeps its glyphs in the private-use area.
const ImWchar kIconRanges[] = {0xE000, 0xF8FF, 0};

// A file that stb_truetype cannot parse would make the whole atlas fail to
// build, leaving the window without any text; such a file is treated as absent.
bool parses_as_font(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 12) return false;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
  if (offset < 0) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

std::optional<FontData> read_first(const std::vector<fs::path>& candidates) {
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    if (!parses_as_font(bytes)) {
      ve::base::logger("ve_app")->warn("Skipping font file {}: not a TrueType/OpenType font", path.string());
      continue;
    }
    return FontData{path, std::move(bytes)};
  }
  return std::nullopt;
}

fs::path near_executable(const std::optional<fs::path>& exe, int up, const char* rel) {
  if (!exe) return fs::path(rel);
  fs::path dir = exe->parent_path();
  for (int i = 0; i < up; ++i) dir = dir.parent_path();
  if (dir.empty()) return fs::path(rel);
  return (dir / rel).lexically_normal();
}

struct Installed {
  std::unique_ptr<FontDefinitions> defs;
  Fonts fonts;
};
Installed g_installed;

}  // namespace

FontDefinitions FontDefinitions::toolkit_default() {
  FontDefinitions d;
  d.font_data[kBuiltinFont] = FontData{};
  d.families[kProportionalFamily] = {kBuiltinFont};
  d.families[kMonospaceFamily] = {kBuiltinFont};
  return d;
}

std::vector<fs::path> phosphor_candidates(const std::optional<fs::path>& executable) {
  std::vector<fs::path> c;
  c.push_back(near_executable(executable, 1, "Resources/assets/fonts/Phosphor.ttf"));
  c.push_back(near_executable(executable, 0, "assets/fonts/Phosphor.ttf"));
  if (executable) c.push_back(near_executable(executable, 1, "assets/fonts/Phosphor.ttf"));
  c.push_back(fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf");
  c.push_back(fs::path("assets/fonts/Phosphor.ttf"));
  return c;
}

FontSources FontSources::standard(const std::optional<fs::path>& executable) {
  FontSources s;
  s.sf_pro = {"/System/Library/Fonts/SFNS.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  s.sf_mono = {"/System/Library/Fonts/SFNSMono.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
  s.unicode = {"/System/Library/Fonts/Supplemental/Arial Unicode.ttf"};
  s.phosphor = phosphor_candidates(executable);
  s.italic = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"};
  return s;
}

void load_fonts(FontDefinitions& defs, const FontSources& sources, std::ostream& out) {
  auto& proportional = defs.families[kProportionalFamily];
  auto& monospace = defs.families[kMonospaceFamily];

  if (auto f = read_first(sources.sf_pro)) {
    fmt::print(out, "Loaded SF Pro font ({} bytes)\n", f->bytes.size());
    defs.font_data["sf_pro"] = std::move(*f);
    proportional.insert(proportional.begin(), "sf_pro");
  }
  if (auto f = read_first(sources.sf_mono)) {
    fmt::print(out, "Loaded SF Mono font ({} bytes)\n", f->bytes.size());
    defs.font_data["sf_mono"] = std::move(*f);
    monospace.insert(monospace.begin(), "sf_mono");
  }
  if (auto f = read_first(sources.unicode)) {
    fmt::print(out, "Loaded Unicode fallback font ({} bytes)\n", f->bytes.size());
    defs.font_data["unicode"] = std::move(*f);
    proportional.push_back("unicode");
    monospace.push_back("unicode");
  }
  if (auto f = read_first(sources.phosphor)) {
    fmt::print(out, "Loaded Phosphor Icons font ({} bytes) from {}\n", f->bytes.size(), f->path.string());
    defs.font_data[kPhosphorFamily] = std::move(*f);
    defs.families[kPhosphorFamily] = {kPhosphorFamily};
  }
  if (auto f = read_first(sources.italic)) {
    fmt::print(out, "Loaded italic font ({} bytes)\n", f->bytes.size());
    defs.font_data[kItalicFamily] = std::move(*f);
    defs.families[kItalicFamily] = {kItalicFamily};
  }
  out.flush();
}

Fonts build_fonts(ImFontAtlas& atlas, const FontDefinitions& defs) {
  atlas.Clear();

  auto add_family = [&](const char* family, float size, const ImWchar* ranges) -> ImFont* {
    auto it = defs.families.find(family);
    if (it == defs.families.end()) return nullptr;
    ImFont* font = nullptr;
    for (const auto& name : it->second) {
      auto data = defs.font_data.find(name);
      if (data == defs.font_data.end()) continue;
      ImFontConfig cfg;
      cfg.MergeMode = font != nullptr;  // later members only fill missing glyphs
      cfg.FontDataOwnedByAtlas = false;
      cfg.SizePixels = size;
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s/%s", family, name.c_str());
      ImFont* added = nullptr;
      if (name == kBuiltinFont) {
        added = atlas.AddFontDefault(&cfg);
      } else {
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        auto& bytes = data->second.bytes;
        added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                           size, &cfg, ranges);
      }
      if (!font) font = added;
    }
    return font;
  };

  Fonts fonts;
  fonts.proportional = add_family(kProportionalFamily, kTextFontSize, kTextRanges);
  fonts.monospace = add_family(kMonospaceFamily, kTextFontSize, kTextRanges);
  fonts.phosphor = add_family(kPhosphorFamily, kIconFontSize, kIconRanges);
  fonts.italic = add_family(kItalicFamily, kTextFontSize, kTextRanges);
  if (!fonts.proportional) fonts.proportional = atlas.AddFontDefault();
  if (!fonts.monospace) fonts.monospace = fonts.proportional;
  if (!fonts.italic) fonts.italic = fonts.proportional;

  if (!atlas.Build()) {
    ve::base::logger("ve_app")->error("Font atlas could not be built; using the built-in font only");
    atlas.Clear();
    fonts = {};
    fonts.proportional = atlas.AddFontDefault();
    fonts.monospace = fonts.proportional;
    fonts.italic = fonts.proportional;
    atlas.Build();
  }
  return fonts;
}

const Fonts& install_fonts(FontDefinitions defs) {
  // The atlas reads the font bytes in place, so they live as long as the install.
  auto owned = std::make_unique<FontDefinitions>(std::move(defs));
  ImGuiIO& io = ImGui::GetIO();
  g_installed.fonts = build_fonts(*io.Fonts, *owned);
  g_installed.defs = std::move(owned);
  io.FontDefault = g_installed.fonts.proportional;
  return g_installed.fonts;
}

const Fonts& installed_fonts() { return g_installed.fonts; }

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace ve::app
