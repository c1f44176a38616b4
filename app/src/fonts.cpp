#include "fonts.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_internal.h>
#include <ve_imgui_glyph_watch.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "startup.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QUILLARO_BUILD_FONT_DIR
#define QUILLARO_BUILD_FONT_DIR "assets/fonts"
#endif

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// The common ranges every text face holds from the start: Latin, Greek,
// Cyrillic, punctuation, currency, arrows, maths, technical and box-drawing
// symbols, shapes, dingbats and the replacement character. Everything else is
// added as texts that need it are drawn.
const ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x257F,
    0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
};
// The icon font keeps its glyphs in the private-use area.
constexpr ImWchar kIconFirst = 0xE000;
constexpr ImWchar kIconLast = 0xF8FF;
const ImWchar kIconRanges[] = {kIconFirst, kIconLast, 0};
// Below this the scripts are alphabets: the first letter of one brings its
// whole block of 128, so a word being typed grows the atlas once, not per letter.
constexpr unsigned int kAlphabetsEnd = 0x3000;
constexpr unsigned int kCodepointEnd = 0x110000;

struct FreeTypeLibrary {
  FT_Library library = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library) FT_Done_FreeType(library);
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
};

// The atlas is rasterised by FreeType; a file it cannot open as a Unicode face
// would make the whole atlas fail to build, leaving the window without any
// text, so such a file is treated as absent.
bool parses_as_font(const FontBytes& bytes, int face_index) {
  if (bytes.size() < 12) return false;
  FreeTypeLibrary ft;
  if (!ft.library) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(ft.library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &face) != 0) {
    return false;
  }
  const bool unicode = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
  FT_Done_Face(face);
  return unicode;
}

std::optional<FontData> read_first(const std::vector<fs::path>& candidates, int face_index = 0) {
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    auto bytes = FontBytes::map_file(path);
    if (!bytes) continue;
    if (!parses_as_font(*bytes, face_index)) {
      ve::base::logger("ve_app")->warn("Skipping font file {}: not a TrueType/OpenType font", path.string());
      continue;
    }
    return FontData{path, std::move(*bytes), face_index};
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
  std::unique_ptr<FontSet> set;
  Fonts fonts;
  ImGuiContext* context = nullptr;  // whose atlas holds the fonts
};
Installed g_installed;
std::atomic<std::uint64_t> g_builds{0};

// The fonts go with the context that holds their atlas.
void forget_installed_fonts() {
  ve_imgui_set_drawn_char_hook(nullptr);
  g_installed.set.reset();
  g_installed.fonts = {};
  g_installed.defs.reset();
  g_installed.context = nullptr;
}

}  // namespace

std::optional<FontBytes> FontBytes::map_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (region == MAP_FAILED) return std::nullopt;
  FontBytes b;
  b.data_ = static_cast<const unsigned char*>(region);
  b.size_ = size;
  b.region_ = std::shared_ptr<const unsigned char>(
      b.data_, [size](const unsigned char* p) { ::munmap(const_cast<unsigned char*>(p), size); });
  return b;
}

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
  const fs::path noto = "/usr/share/fonts/truetype/noto";
  // The scripts of Hebrew, Arabic (also Urdu) and the Indian languages the assistant offers.
  for (const char* script : {"Hebrew", "Arabic", "Devanagari", "Bengali", "Gurmukhi", "Gujarati", "Oriya", "Tamil",
                             "Telugu", "Kannada", "Malayalam"}) {
    std::string name = fmt::format("noto_{}", script);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    s.fallbacks.push_back({name, {noto / fmt::format("NotoSans{}-Regular.ttf", script)}, 0});
  }
  // One face of the collection covers Han, kana and Hangul; the Simplified
  // Chinese one draws the shared ideographs in their mainland forms.
  s.fallbacks.push_back({"noto_cjk", {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}, 2});
  s.fallbacks.push_back({"noto_emoji", {noto / "NotoColorEmoji.ttf"}, 0});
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
  for (const auto& fallback : sources.fallbacks) {
    auto f = read_first(fallback.candidates, fallback.face_index);
    if (!f) continue;
    fmt::print(out, "Loaded fallback font {} ({} bytes) from {}\n", fallback.name, f->bytes.size(), f->path.string());
    defs.font_data[fallback.name] = std::move(*f);
    for (const char* family : {kProportionalFamily, kMonospaceFamily, kItalicFamily}) {
      auto it = defs.families.find(family);
      if (it != defs.families.end()) it->second.push_back(fallback.name);
    }
  }
  out.flush();
}

// ---------------------------------------------------------------------------
// FontSet

// Every face with a file, opened by FreeType to learn which characters it has.
struct FontSet::Faces {
  FreeTypeLibrary ft;
  std::map<std::string, FT_Face> by_name;
  std::vector<std::string> search_order;  // the proportional family's faces, then the others'

  ~Faces() {
    for (auto& [name, face] : by_name) FT_Done_Face(face);
  }
  static bool colour_bitmaps(FT_Face face) { return FT_HAS_COLOR(face) && !FT_IS_SCALABLE(face); }
  bool is_colour_bitmaps(const std::string& name) const {
    auto it = by_name.find(name);
    return it != by_name.end() && colour_bitmaps(it->second);
  }
  // The first face in family order that has `codepoint`, or nullptr.
  const std::string* first_having(unsigned int codepoint) const {
    for (const auto& name : search_order) {
      auto it = by_name.find(name);
      if (it != by_name.end() && FT_Get_Char_Index(it->second, codepoint) != 0) return &name;
    }
    return nullptr;
  }
};

// The colour bitmap face's glyphs, scaled to the text size, and where the
// atlas keeps them.
struct FontSet::Emoji {
  struct Bitmap {
    int width = 0;
    int height = 0;
    float advance = 0;
    std::vector<ImU32> pixels;  // straight alpha, as the atlas holds them
  };
  struct Rect {
    int id;
    unsigned int codepoint;
    ImFont* font;
  };
  std::string face;
  std::map<unsigned int, Bitmap> bitmaps;
  std::vector<Rect> rects;

  // FreeType loads the glyph's colour bitmap at the face's strike size; an
  // area average brings it to the text's height.
  const Bitmap* bitmap(FT_Face f, unsigned int codepoint) {
    if (auto it = bitmaps.find(codepoint); it != bitmaps.end()) return &it->second;
    const FT_UInt index = FT_Get_Char_Index(f, codepoint);
    if (index == 0) return nullptr;
    if (f->num_fixed_sizes > 0 && FT_Select_Size(f, 0) != 0) return nullptr;
    if (FT_Load_Glyph(f, index, FT_LOAD_COLOR) != 0) return nullptr;
    if (f->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      return nullptr;
    }
    const FT_Bitmap& src = f->glyph->bitmap;
    Bitmap out;
    const int sw = static_cast<int>(src.width);
    const int sh = static_cast<int>(src.rows);
    if (sw == 0 || sh == 0) {
      // A zero-width character of the face (a variation selector): drawn as nothing.
      out.width = out.height = 1;
      out.pixels = {0};
      return &bitmaps.emplace(codepoint, std::move(out)).first->second;
    }
    const float scale = kTextFontSize / static_cast<float>(sh);
    out.width = std::max(1, static_cast<int>(std::lround(sw * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(sh * scale)));
    out.advance = std::round(static_cast<float>(f->glyph->advance.x) / 64.0f * scale);
    if (out.advance < static_cast<float>(out.width)) out.advance = static_cast<float>(out.width);
    out.advance += 1.0f;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int dy = 0; dy < out.height; ++dy) {
      const int y0 = dy * sh / out.height;
      const int y1 = std::max(y0 + 1, (dy + 1) * sh / out.height);
      for (int dx = 0; dx < out.width; ++dx) {
        const int x0 = dx * sw / out.width;
        const int x1 = std::max(x0 + 1, (dx + 1) * sw / out.width);
        double sum[4] = {0, 0, 0, 0};  // premultiplied b, g, r, a
        for (int y = y0; y < y1; ++y) {
          const unsigned char* row = src.buffer + static_cast<ptrdiff_t>(y) * src.pitch;
          for (int x = x0; x < x1; ++x) {
            if (src.pixel_mode == FT_PIXEL_MODE_BGRA) {
              for (int k = 0; k < 4; ++k) sum[k] += row[x * 4 + k];
            } else {
              const unsigned char a = src.pixel_mode == FT_PIXEL_MODE_GRAY ? row[x] : 0;
              sum[0] += a;
              sum[1] += a;
              sum[2] += a;
              sum[3] += a;
            }
          }
        }
        const double n = static_cast<double>((y1 - y0) * (x1 - x0));
        const double a = sum[3] / n;
        auto straight = [&](double c) {
          return a <= 0 ? 0u : static_cast<unsigned int>(std::clamp(c / n * 255.0 / a + 0.5, 0.0, 255.0));
        };
        out.pixels[static_cast<size_t>(dy) * out.width + dx] =
            IM_COL32(straight(sum[2]), straight(sum[1]), straight(sum[0]), static_cast<unsigned int>(a + 0.5));
      }
    }
    return &bitmaps.emplace(codepoint, std::move(out)).first->second;
  }
};

FontSet::FontSet(const FontDefinitions& defs)
    : defs_(defs), faces_(std::make_unique<Faces>()), asked_(kCodepointEnd, false), emoji_(std::make_unique<Emoji>()) {
  auto open = [&](const std::string& name) {
    if (faces_->by_name.count(name) || !faces_->ft.library) return;
    auto data = defs_.font_data.find(name);
    if (data == defs_.font_data.end() || data->second.bytes.empty()) return;
    FT_Face face = nullptr;
    const auto& bytes = data->second.bytes;
    if (FT_New_Memory_Face(faces_->ft.library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                           data->second.face_index, &face) != 0) {
      return;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    faces_->by_name[name] = face;
    faces_->search_order.push_back(name);
    if (Faces::colour_bitmaps(face) && emoji_->face.empty()) emoji_->face = name;
  };
  for (const char* family : {kProportionalFamily, kMonospaceFamily, kItalicFamily}) {
    auto it = defs_.families.find(family);
    if (it == defs_.families.end()) continue;
    for (const auto& name : it->second) open(name);
  }
  rebuild_ranges();
}

FontSet::~FontSet() = default;

void FontSet::rebuild_ranges() {
  ranges_.assign(std::begin(kTextRanges), std::end(kTextRanges) - 1);
  for (size_t i = 0; i < extra_.size();) {
    size_t j = i;
    while (j + 1 < extra_.size() && extra_[j + 1] == extra_[j] + 1) ++j;
    ranges_.push_back(static_cast<ImWchar>(extra_[i]));
    ranges_.push_back(static_cast<ImWchar>(extra_[j]));
    i = j + 1;
  }
  ranges_.push_back(0);
}

Fonts FontSet::build(ImFontAtlas& atlas) {
  g_builds.fetch_add(1, std::memory_order_relaxed);
  atlas.Clear();
  text_configs_.clear();
  emoji_->rects.clear();

  auto add_family = [&](const char* family, float size, const ImWchar* ranges, bool text) -> ImFont* {
    auto it = defs_.families.find(family);
    if (it == defs_.families.end()) return nullptr;
    ImFont* font = nullptr;
    for (const auto& name : it->second) {
      auto data = defs_.font_data.find(name);
      if (data == defs_.font_data.end()) continue;
      // Dear ImGui's FreeType builder cannot scale bitmap strikes; those
      // glyphs go into the atlas as custom glyphs (add_emoji_glyphs).
      if (faces_->is_colour_bitmaps(name)) continue;
      ImFontConfig cfg;
      cfg.MergeMode = font != nullptr;  // later members only fill missing glyphs
      cfg.SizePixels = size;
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s/%s", family, name.c_str());
      ImFont* added = nullptr;
      if (name == kBuiltinFont) {
        added = atlas.AddFontDefault(&cfg);
      } else {
        cfg.FontNo = data->second.face_index;
        auto& bytes = data->second.bytes;
        // Handed over as the atlas's own, Dear ImGui reads the mapped file in
        // place; told it is not, it would copy the whole file for every family
        // that holds the face (some 60 MB of CJK faces alone). Marked as not
        // the atlas's once added, so that clearing the atlas leaves it mapped.
        cfg.FontDataOwnedByAtlas = true;
        added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                           size, &cfg, ranges);
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        if (text) text_configs_.push_back(atlas.ConfigData.Size - 1);
      }
      if (!font) font = added;
    }
    return font;
  };

  rebuild_ranges();
  Fonts fonts;
  fonts.proportional = add_family(kProportionalFamily, kTextFontSize, ranges_.data(), true);
  fonts.monospace = add_family(kMonospaceFamily, kTextFontSize, ranges_.data(), true);
  fonts.phosphor = add_family(kPhosphorFamily, kIconFontSize, kIconRanges, false);
  fonts.italic = add_family(kItalicFamily, kTextFontSize, ranges_.data(), true);
  if (!fonts.proportional) fonts.proportional = atlas.AddFontDefault();
  if (!fonts.monospace) fonts.monospace = fonts.proportional;
  if (!fonts.italic) fonts.italic = fonts.proportional;
  fonts_ = fonts;

  std::vector<unsigned int> emoji;
  for (unsigned int c : extra_) {
    const std::string* face = faces_->first_having(c);
    if (face && *face == emoji_->face) emoji.push_back(c);
  }
  add_emoji_glyphs(atlas, emoji);

  if (!atlas.Build()) {
    ve::base::logger("ve_app")->error("Font atlas could not be built; using the built-in font only");
    atlas.Clear();
    text_configs_.clear();
    emoji_->rects.clear();
    fonts = {};
    fonts.proportional = atlas.AddFontDefault();
    fonts.monospace = fonts.proportional;
    fonts.italic = fonts.proportional;
    atlas.Build();
    fonts_ = fonts;
    return fonts;
  }
  finish_build(atlas);
  return fonts;
}

void FontSet::add_emoji_glyphs(ImFontAtlas& atlas, const std::vector<unsigned int>& codepoints) {
  auto face = faces_->by_name.find(emoji_->face);
  if (face == faces_->by_name.end()) return;
  std::vector<ImFont*> fonts;
  for (ImFont* f : {fonts_.proportional, fonts_.monospace, fonts_.italic}) {
    if (f && std::find(fonts.begin(), fonts.end(), f) == fonts.end()) fonts.push_back(f);
  }
  for (unsigned int c : codepoints) {
    const Emoji::Bitmap* b = emoji_->bitmap(face->second, c);
    if (!b) continue;
    for (ImFont* f : fonts) {
      // Centred on the line, whose height is the font size (the text fonts' one
      // size; the fonts have none before their first build).
      const ImVec2 offset(0.5f, std::floor((kTextFontSize - static_cast<float>(b->height)) * 0.5f));
      const int id = atlas.AddCustomRectFontGlyph(f, static_cast<ImWchar>(c), b->width, b->height, b->advance, offset);
      emoji_->rects.push_back({id, c, f});
    }
  }
}

void FontSet::finish_build(ImFontAtlas& atlas) {
  if (emoji_->rects.empty()) return;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  auto* texels = reinterpret_cast<ImU32*>(pixels);
  for (const auto& r : emoji_->rects) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(r.id);
    auto b = emoji_->bitmaps.find(r.codepoint);
    if (!rect || !rect->IsPacked() || b == emoji_->bitmaps.end()) continue;
    for (int y = 0; y < b->second.height; ++y) {
      std::copy_n(b->second.pixels.data() + static_cast<size_t>(y) * b->second.width, b->second.width,
                  texels + static_cast<size_t>(rect->Y + y) * width + rect->X);
    }
    // A coloured glyph keeps its colours instead of taking the text colour.
    if (const ImFontGlyph* g = r.font->FindGlyphNoFallback(static_cast<ImWchar>(r.codepoint))) {
      const_cast<ImFontGlyph*>(g)->Colored = 1;
    }
  }
  atlas.TexPixelsUseColors = true;
}

void FontSet::note_drawn(unsigned int codepoint) {
  if (codepoint >= kCodepointEnd || (codepoint >= kIconFirst && codepoint <= kIconLast)) return;
  if (asked_[codepoint] || !fonts_.proportional) return;
  if (fonts_.proportional->FindGlyphNoFallback(static_cast<ImWchar>(codepoint))) return;
  asked_[codepoint] = true;
  pending_.push_back(codepoint);
}

bool FontSet::grow(ImFontAtlas& atlas) {
  if (pending_.empty()) return false;
  std::vector<unsigned int> emoji;
  const size_t before = extra_.size();
  for (unsigned int c : pending_) {
    const std::string* face = faces_->first_having(c);
    if (!face) continue;  // no face draws it: it stays the fallback glyph
    if (*face == emoji_->face) {
      emoji.push_back(c);
      extra_.push_back(c);
    } else if (c < kAlphabetsEnd) {
      for (unsigned int b = c & ~0x7Fu; b <= (c | 0x7Fu); ++b) extra_.push_back(b);
    } else {
      extra_.push_back(c);
    }
  }
  pending_.clear();
  if (extra_.size() == before) return false;
  std::sort(extra_.begin(), extra_.end());
  extra_.erase(std::unique(extra_.begin(), extra_.end()), extra_.end());
  rebuild_ranges();
  // The ImFont objects stay; Build() refills them from the inputs.
  for (int i : text_configs_) atlas.ConfigData[i].GlyphRanges = ranges_.data();
  add_emoji_glyphs(atlas, emoji);
  if (!atlas.Build()) {
    ve::base::logger("ve_app")->error("Font atlas could not grow; building it again from its faces");
    build(atlas);
    return true;
  }
  finish_build(atlas);
  return true;
}

Fonts build_fonts(ImFontAtlas& atlas, const FontDefinitions& defs) {
  FontSet set(defs);
  return set.build(atlas);
}

namespace {

// Makes `set`, built into the current context's atlas, the installed one.
const Fonts& adopt_installed_fonts(std::unique_ptr<FontDefinitions> defs, std::unique_ptr<FontSet> set,
                                   const Fonts& fonts) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (g_installed.context != context) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* ctx, ImGuiContextHook*) {
      if (ctx == g_installed.context) forget_installed_fonts();
    };
    ImGui::AddContextHook(context, &hook);
    g_installed.context = context;
  }
  g_installed.fonts = fonts;
  g_installed.set = std::move(set);
  g_installed.defs = std::move(defs);
  ImGui::GetIO().FontDefault = g_installed.fonts.proportional;
  ve_imgui_set_drawn_char_hook([](unsigned int codepoint) {
    if (g_installed.set) g_installed.set->note_drawn(codepoint);
  });
  return g_installed.fonts;
}

}  // namespace

const Fonts& install_fonts(FontDefinitions defs) {
  // The atlas reads the font bytes in place, so they live as long as the install.
  ve_imgui_set_drawn_char_hook(nullptr);
  g_installed.set.reset();
  auto owned = std::make_unique<FontDefinitions>(std::move(defs));
  auto set = std::make_unique<FontSet>(*owned);
  const Fonts fonts = set->build(*ImGui::GetIO().Fonts);
  return adopt_installed_fonts(std::move(owned), std::move(set), fonts);
}

struct FontAtlasThread {
  base::ThreadGroup thread;
};

FontAtlasJob::FontAtlasJob(FontSources sources, std::ostream& out)
    : sources_(std::move(sources)), out_(out), thread_(std::make_unique<FontAtlasThread>()) {
  try {
    thread_->thread.spawn("font-atlas", [this] { build(); });
  } catch (const std::runtime_error&) {
    // No thread: the faces are read here, still before any context exists.
    build();
  }
}

FontAtlasJob::~FontAtlasJob() {
  thread_->thread.join_all();
  if (atlas_) IM_DELETE(atlas_);
}

void FontAtlasJob::build() {
  auto defs = std::make_unique<FontDefinitions>(FontDefinitions::toolkit_default());
  std::ostringstream lines;
  load_fonts(*defs, sources_, lines);
  StartupTrace::process().mark("fonts read");
  auto set = std::make_unique<FontSet>(*defs);
  auto* atlas = IM_NEW(ImFontAtlas)();
  fonts_ = set->build(*atlas);
  // The renderer uploads the atlas as RGBA on its first frame; Dear ImGui
  // keeps the converted pixels, so the conversion is done here, off that frame.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  StartupTrace::process().mark(fmt::format("atlas {}x{}", width, height));
  lines_ = lines.str();
  defs_ = std::move(defs);
  set_ = std::move(set);
  atlas_ = atlas;
}

ImFontAtlas* FontAtlasJob::take_atlas() {
  if (!joined_) {
    thread_->thread.join_all();
    joined_ = true;
    out_ << lines_ << std::flush;
  }
  // A later call hands nothing and leaves the record of the handed atlas
  // alone: install() asks again, and must still find the context made over it.
  ImFontAtlas* taken = std::exchange(atlas_, nullptr);
  if (taken) handed_ = taken;
  return taken;
}

const Fonts& FontAtlasJob::install() {
  take_atlas();
  ve_imgui_set_drawn_char_hook(nullptr);
  g_installed.set.reset();
  if (!set_ || !handed_ || ImGui::GetIO().Fonts != handed_) {
    // Not the context made over the atlas: the faces are built into this one's.
    set_.reset();
    if (!defs_) return install_fonts(FontDefinitions::toolkit_default());
    return install_fonts(std::move(*defs_));
  }
  return adopt_installed_fonts(std::move(defs_), std::move(set_), fonts_);
}

bool grow_installed_fonts() {
  if (!g_installed.set || !g_installed.set->wants_growth()) return false;
  return g_installed.set->grow(*ImGui::GetIO().Fonts);
}

bool installed_fonts_want_growth() { return g_installed.set && g_installed.set->wants_growth(); }

const Fonts& installed_fonts() { return g_installed.fonts; }

std::uint64_t font_atlas_builds() { return g_builds.load(std::memory_order_relaxed); }

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace ve::app
