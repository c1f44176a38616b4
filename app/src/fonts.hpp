#pragma once
// Font families for the editor: named font files in the order each family
// tries them for a glyph, built into Dear ImGui fonts (a family becomes one
// ImFont whose later members fill the glyphs the earlier ones lack).
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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

// A font file's bytes, mapped read-only and shared by copies: the fallback
// faces are tens of megabytes, of which FreeType reads only what it needs.
class FontBytes {
 public:
  FontBytes() = default;
  // The whole file, or nullopt when it cannot be opened or mapped.
  static std::optional<FontBytes> map_file(const std::filesystem::path& path);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::shared_ptr<const unsigned char> region_;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

struct FontData {
  std::filesystem::path path;
  FontBytes bytes;     // the whole file
  int face_index = 0;  // the face within a collection file
};

// A face that draws what the system faces lack (other scripts, emoji). Merged
// behind the text families' own faces in the order given.
struct FallbackFace {
  std::string name;
  std::vector<std::filesystem::path> candidates;  // the first readable wins
  int face_index = 0;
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
  std::vector<FallbackFace> fallbacks;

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
// for each face that loaded. A face that cannot be read is left out. The
// fallback faces go behind every text family (proportional, monospace, italic).
void load_fonts(FontDefinitions& defs, const FontSources& sources, std::ostream& out);

struct Fonts {
  ImFont* proportional = nullptr;
  ImFont* monospace = nullptr;
  ImFont* phosphor = nullptr;  // null when the icon font was not found
  ImFont* italic = nullptr;    // the proportional font when no italic face was found
};

// The font families built into one atlas. Text faces hold the common ranges
// from the start; a character that is drawn and that no built glyph has is
// noted, and the next growth adds it (with the rest of its alphabet's block)
// when some face of the families has it, so the atlas holds what the texts use.
// A colour bitmap face (emoji) is drawn by FreeType in colour and scaled to the
// text size. Not thread-safe: the atlas belongs to the UI thread.
class FontSet {
 public:
  // The font bytes in `defs` must outlive the set; they are not copied.
  explicit FontSet(const FontDefinitions& defs);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Clears `atlas`, adds the families and builds it.
  Fonts build(ImFontAtlas& atlas);
  // A character was measured or drawn; cheap when the atlas has it.
  void note_drawn(unsigned int codepoint);
  // Some noted character waits for a growth.
  bool wants_growth() const { return !pending_.empty(); }
  // Adds the noted characters that a face has and rebuilds the atlas built by
  // build(), keeping its ImFont objects. True when the atlas changed (its
  // texture must be uploaded again); false when no face had any of them.
  bool grow(ImFontAtlas& atlas);
  // The code points the text faces were asked for, as Dear ImGui ranges.
  const std::vector<ImWchar>& text_ranges() const { return ranges_; }

 private:
  struct Faces;
  struct Emoji;
  void rebuild_ranges();
  void add_emoji_glyphs(ImFontAtlas& atlas, const std::vector<unsigned int>& codepoints);
  void finish_build(ImFontAtlas& atlas);

  const FontDefinitions& defs_;
  std::unique_ptr<Faces> faces_;
  std::vector<unsigned int> extra_;    // code points added on demand, sorted
  std::vector<ImWchar> ranges_;        // the common ranges and extra_, zero-terminated
  std::vector<bool> asked_;            // every code point noted so far
  std::vector<unsigned int> pending_;  // noted since the last growth
  std::vector<int> text_configs_;      // the atlas inputs that take ranges_
  std::unique_ptr<Emoji> emoji_;
  Fonts fonts_;
};

// Adds the families to `atlas` (the font bytes must outlive the atlas; they are
// not copied) and builds it, common ranges only. The proportional family
// becomes the default font.
Fonts build_fonts(ImFontAtlas& atlas, const FontDefinitions& defs);

// Keeps `defs` alive for the current context's atlas and builds it (UI thread).
// From then on the characters the toolkit draws are noted for growth.
const Fonts& install_fonts(FontDefinitions defs);
struct FontAtlasThread;

// The faces read and built into an atlas of their own on a "font-atlas"
// thread, while the process opens its window. Dear ImGui counts every
// allocation in the current context, so the thread must be joined before the
// toolkit's context is made: take_atlas() is called just before, and the
// context is made over the atlas it returns.
class FontAtlasJob {
 public:
  // Starts the thread. The lines load_fonts writes go to `out` when the atlas is taken.
  FontAtlasJob(FontSources sources, std::ostream& out);
  ~FontAtlasJob();
  FontAtlasJob(const FontAtlasJob&) = delete;
  FontAtlasJob& operator=(const FontAtlasJob&) = delete;

  // Waits for the thread and hands over the built atlas (made with IM_NEW):
  // the context made over it owns it from then on. Null once taken.
  ImFontAtlas* take_atlas();
  // In the context made over the taken atlas: installs its fonts as
  // install_fonts() does. In any other context the faces are built there.
  const Fonts& install();

 private:
  void build();

  FontSources sources_;
  std::ostream& out_;
  std::string lines_;
  std::unique_ptr<FontDefinitions> defs_;
  std::unique_ptr<FontSet> set_;
  ImFontAtlas* atlas_ = nullptr;   // built, until handed over or freed
  ImFontAtlas* handed_ = nullptr;  // the atlas handed over, to know its context
  Fonts fonts_;
  bool joined_ = false;
  std::unique_ptr<FontAtlasThread> thread_;
};

// The fonts of the last install (null members before any).
const Fonts& installed_fonts();
// How many times the process built faces into an atlas from the start (a
// growth is none): a few hundred milliseconds each with the fallback faces.
std::uint64_t font_atlas_builds();
// Between frames: grows the installed atlas when a drawn character was
// missing. True when it changed and its texture must be uploaded again.
bool grow_installed_fonts();
// A drawn character waits for grow_installed_fonts().
bool installed_fonts_want_growth();

// The path of the running executable, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace ve::app
