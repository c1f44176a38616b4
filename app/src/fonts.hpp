#pragma once
// Font families for the editor: named font files in the order each family
// tries them for a glyph, built into Dear ImGui fonts (a family becomes one
// ImFont whose later members fill the glyphs the earlier ones lack).
#include <imgui.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ve::app {

inline constexpr const char* kProportionalFamily = "proportional";
inline constexpr const char* kMonospaceFamily = "monospace";
inline constexpr const char* kPhosphorFamily = "Phosphor";
// The toolkit draws no synthetic italics, so italic text has a face of its own.
inline constexpr const char* kItalicFamily = "italic";
// Dear ImGui's built-in face; it has no file.
inline constexpr const char* kBuiltinFont = "builtin";

inline constexpr float kTextFontSize = 13.0f;
inline constexpr float kIconFontSize = 16.0f;

struct FontData {
  std::filesystem::path path;
  std::vector<unsigned char> bytes;  // the whole file
};

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<std::string, std::vector<std::string>> families;

  // The toolkit's starting point: both text families hold the built-in face.
  static FontDefinitions toolkit_default();
};

// Where each face is looked for; the first readable file of a list wins.
struct FontSources {
  std::vector<std::filesystem::path> sf_pro;
  std::vector<std::filesystem::path> sf_mono;
  std::vector<std::filesystem::path> unicode;
  std::vector<std::filesystem::path> phosphor;
  std::vector<std::filesystem::path> italic;

  // The system faces (the macOS files, then DejaVu) and the icon font's
  // places around the executable (nullopt: its path is unknown).
  static FontSources standard(const std::optional<std::filesystem::path>& executable);
};

// Icon font candidates, in order: beside a bundle's resources, beside the
// executable, the build tree's asset folder next to the executable's folder,
// the asset folder of the build that made this program, and "assets/fonts"
// under the working folder.
std::vector<std::filesystem::path> phosphor_candidates(const std::optional<std::filesystem::path>& executable);

// Reads the faces into `defs` in family order and writes one line to `out`
// for each face that loaded. A face that cannot be read is left out.
void load_fonts(FontDefinitions& defs, const FontSources& sources, std::ostream& out);

struct Fonts {
  ImFont* proportional = nullptr;
  ImFont* monospace = nullptr;
  ImFont* phosphor = nullptr;  // null when the icon font was not found
  ImFont* italic = nullptr;    // the proportional font when no italic face was found
};

// Adds the families to `atlas` (the font bytes must outlive the atlas; they are
// not copied) and builds it. The proportional family becomes the default font.
Fonts build_fonts(ImFontAtlas& atlas, const FontDefinitions& defs);

// Keeps `defs` alive for the current context's atlas and builds it (UI thread).
const Fonts& install_fonts(FontDefinitions defs);
// The fonts of the last install (null members before any).
const Fonts& installed_fonts();

// The path of the running executable, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace ve::app
