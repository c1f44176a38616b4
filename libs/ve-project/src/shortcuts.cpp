/*
 * Holds the built-in actions with their default keys, lays a user's overrides over them, and
 * decides which actions a batch of key presses triggers. Binding text comes from the user's map or
 * the action table, parse_shortcut turns it into a key with modifiers, effective_bindings sorts
 * the results by modifier count, and match_shortcuts walks them in that order, marking presses as
 * consumed. The modifier test tolerates an extra shift or alt, so the sorting is what keeps a
 * short binding from taking a longer one's press. The tables are constant; the consumed flags in
 * the caller's presses are the state that changes.
 */
#include "ve/project/shortcuts.hpp"

#include <algorithm>
#include <array>

#include "fs_util.hpp"
#include "ve/base/log.hpp"
#include "settings_log.hpp"

namespace ve::project::settings {

namespace {

struct ActionRow {
  std::string_view id;
  std::string_view key_text;
  std::string_view display_name;
  std::string_view category;
};

// Ids must be unique: find_action stops at the first match and the defaults map keeps one entry
// per id. The array size is fixed, so a row too many fails to compile, while one too few leaves an
// empty row at the end. Each key text has to be readable by parse_shortcut, or the action has no
// default key.
constexpr std::array<ActionRow, 23> kActions{{
    {"play_pause", "Space", "Play / Pause", "Playback"},
    {"stop", "Escape", "Stop", "Playback"},
    {"frame_forward", "Right", "Next Frame", "Playback"},
    {"frame_backward", "Left", "Previous Frame", "Playback"},
    {"jump_start", "Home", "Jump to Start", "Playback"},
    {"jump_end", "End", "Jump to End", "Playback"},
    {"undo", "Cmd+Z", "Undo", "Edit"},
    {"redo", "Cmd+Shift+Z", "Redo", "Edit"},
    {"cut", "Cmd+X", "Cut", "Edit"},
    {"copy", "Cmd+C", "Copy", "Edit"},
    {"paste", "Cmd+V", "Paste", "Edit"},
    {"delete", "Backspace", "Delete", "Edit"},
    {"split", "Cmd+B", "Split Clip", "Edit"},
    {"select_all", "Cmd+A", "Select All", "Edit"},
    {"zoom_in", "Cmd+=", "Zoom In", "Timeline"},
    {"zoom_out", "Cmd+-", "Zoom Out", "Timeline"},
    {"fit_timeline", "Cmd+0", "Fit Timeline", "Timeline"},
    {"save", "Cmd+S", "Save Project", "File"},
    {"export", "Cmd+E", "Export Video", "File"},
    {"import", "Cmd+I", "Import Media", "File"},
    {"new_project", "Cmd+N", "New Project", "File"},
    {"open_project", "Cmd+O", "Open Project", "File"},
    {"settings", "Cmd+,", "Settings", "File"},
}};

// A category used in kActions but absent here would leave its actions out of shortcut_listing,
// which visits just these names.
constexpr std::array<std::string_view, 4> kListingOrder{"Playback", "Edit", "Timeline", "File"};

// The pointer leads into the constant table, so it and the views in the row stay valid for the
// whole run. An unknown id gives nullptr, which callers have to test.
const ActionRow* find_action(std::string_view id) noexcept {
  for (const auto& row : kActions)
    if (row.id == id) return &row;
  return nullptr;
}

// In the order of the Key enumeration.
constexpr auto kKeyNames = std::to_array<std::string_view>({
    "Down",
    "Left",
    "Right",
    "Up",
    "Escape",
    "Tab",
    "Backspace",
    "Enter",
    "Space",
    "Insert",
    "Delete",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    ",",
    "-",
    ".",
    "=",
    ";",
    "/",
    "\\",
    "[",
    "]",
    "`",
    "'",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "F25",
    "F26",
    "F27",
    "F28",
    "F29",
    "F30",
    "F31",
    "F32",
    "F33",
    "F34",
    "F35",
    // Spelled out: "+" separates the pieces of a binding.
    "Copy",
    "Cut",
    "Paste",
    "Colon",
    "Pipe",
    "Questionmark",
    "Exclamationmark",
    "OpenCurlyBracket",
    "CloseCurlyBracket",
    "Plus",
});
// The index in kKeyNames is the numeric value of the Key, so a name added or dropped on one side
// alone stops the build. Two names in swapped places would still pass. Key::Plus has to stay the
// last enumerator.
static_assert(kKeyNames.size() == static_cast<std::size_t>(Key::Plus) + 1);

struct KeyAlias {
  std::string_view name;
  Key key;
};
// Extra spellings for reading only. key_name answers from kKeyNames, so a binding typed as "Esc"
// is shown as "Escape" when its key is turned back into text.
constexpr KeyAlias kKeyAliases[] = {
    {"ArrowDown", Key::ArrowDown},
    {"ArrowLeft", Key::ArrowLeft},
    {"ArrowRight", Key::ArrowRight},
    {"ArrowUp", Key::ArrowUp},
    {"Esc", Key::Escape},
    {"Return", Key::Enter},
    {"Del", Key::Delete},
    {"Comma", Key::Comma},
    {"Minus", Key::Minus},
    {"Period", Key::Period},
    {"Equals", Key::Equals},
    {"Semicolon", Key::Semicolon},
    {"Slash", Key::Slash},
    {"Backslash", Key::Backslash},
    {"OpenBracket", Key::OpenBracket},
    {"CloseBracket", Key::CloseBracket},
    {"Backtick", Key::Backtick},
    {"Quote", Key::Quote},
    {"Num0", Key::Num0},
    {"Num1", Key::Num1},
    {"Num2", Key::Num2},
    {"Num3", Key::Num3},
    {"Num4", Key::Num4},
    {"Num5", Key::Num5},
    {"Num6", Key::Num6},
    {"Num7", Key::Num7},
    {"Num8", Key::Num8},
    {"Num9", Key::Num9},
};

// Changes A to Z alone and ignores the locale; bytes of multi-byte characters pass through as they
// are.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Splits at each "+", trims the pieces and drops empty ones: "Cmd + Shift+Z" gives "Cmd", "Shift",
// "Z". "Cmd++" gives just "Cmd", which is why the plus key needs a written name. The views point
// into the text passed in, which must outlive them.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view piece =
        detail::trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return pieces;
}

}  // namespace

ShortcutMap default_keyboard_shortcuts() {
  ShortcutMap map;
  for (const auto& row : kActions) map.emplace(std::string(row.id), std::string(row.key_text));
  return map;
}

std::string_view shortcut_display_name(std::string_view action) noexcept {
  const auto* row = find_action(action);
  return row ? row->display_name : "Unknown";
}

std::string_view shortcut_category(std::string_view action) noexcept {
  const auto* row = find_action(action);
  return row ? row->category : "Other";
}

// A value past the end of the table gives an empty view instead of reading outside it.
std::string_view key_name(Key key) noexcept {
  const auto i = static_cast<std::size_t>(key);
  return i < kKeyNames.size() ? kKeyNames[i] : std::string_view();
}

// Tries the primary names first, then the aliases, ignoring ASCII case. The position found is cast
// straight to a Key, which relies on kKeyNames following the enumeration. "esc" misses the first
// table and is found as an alias of Key::Escape.
std::optional<Key> key_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i)
    if (equals_ignoring_ascii_case(kKeyNames[i], name)) return static_cast<Key>(i);
  for (const auto& alias : kKeyAliases)
    if (equals_ignoring_ascii_case(alias.name, name)) return alias.key;
  return std::nullopt;
}

// Shift and alt must be down when the binding names them, but extra ones are tolerated:
// Cmd+Shift+Z pressed also satisfies a Cmd+Z binding. Callers must therefore try bindings with
// more modifiers first.
bool matches_logically(const Modifiers& pressed, const Modifiers& binding) noexcept {
  if (binding.shift && !pressed.shift) return false;
  if (binding.alt && !pressed.alt) return false;
  // Command and ctrl are stricter. A binding naming neither refuses a press with either, so
  // Cmd+Left does not trigger plain "Left". A binding that names one of them tolerates the other.
  if (!binding.command && !binding.ctrl) return !pressed.command && !pressed.ctrl;
  if (binding.command && !pressed.command) return false;
  if (binding.ctrl && !pressed.ctrl) return false;
  return true;
}

// The last piece is the key and those before it are modifiers, in any order and with repeats
// allowed. Blank text, an unknown key or an unknown modifier gives nullopt. "Shift" alone fails
// too, as it is read as a key name and no key has it.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  const std::string_view trimmed = detail::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const auto pieces = pieces_of(trimmed);
  if (pieces.empty()) return std::nullopt;

  Shortcut shortcut;
  const auto key = key_from_name(pieces.back());
  if (!key) return std::nullopt;
  shortcut.key = *key;

  // Stops before the last piece, already used as the key; a lone "Space" runs no round and keeps
  // the default modifiers.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string word = lower_ascii(pieces[i]);
    if (word == "cmd" || word == "command" || word == "meta" || word == "win" || word == "windows") {
      shortcut.modifiers.command = true;
    } else if (word == "ctrl" || word == "control") {
      shortcut.modifiers.ctrl = true;
    } else if (word == "shift") {
      shortcut.modifiers.shift = true;
    } else if (word == "alt" || word == "opt" || word == "option") {
      shortcut.modifiers.alt = true;
    } else {
      base::logger(detail::settings_log_target)->debug("parse_shortcut: unknown modifier '{}' in '{}'", word, trimmed);
      return std::nullopt;
    }
  }
  return shortcut;
}

// An unknown action gives nullopt even if the user's map has an entry for it. The user's text is
// returned unparsed, so an empty or unreadable one still overrides the default.
std::optional<std::string> effective_binding(const ShortcutMap& user, std::string_view action) {
  const auto* row = find_action(action);
  if (!row) return std::nullopt;
  if (auto it = user.find(std::string(action)); it != user.end()) return it->second;
  return std::string(row->key_text);
}

// Walks the defaults, not the user's map, so overrides for unknown ids are ignored. A text that
// does not parse stays in the result with an empty shortcut; it does not fall back to the default
// key.
std::vector<Binding> effective_bindings(const ShortcutMap& user) {
  std::vector<Binding> out;
  out.reserve(kActions.size());
  for (const auto& [action, default_text] : default_keyboard_shortcuts()) {
    auto it = user.find(action);
    std::string text = it != user.end() ? it->second : default_text;
    auto shortcut = parse_shortcut(text);
    out.push_back(Binding{action, std::move(text), shortcut});
  }
  // With -1, unreadable bindings sort behind those with no modifiers, which count 0.
  auto named = [](const Binding& b) { return b.shortcut ? b.shortcut->modifiers.count() : -1; };
  // The map gives the actions sorted by id; a stable sort keeps that order
  // among bindings with as many modifiers.
  std::stable_sort(out.begin(), out.end(), [&](const Binding& a, const Binding& b) { return named(a) > named(b); });
  return out;
}

// Each action fires at most once per call and each press serves at most one action. For
// Cmd+Shift+Z, redo with two modifiers comes before undo with one and consumes the press, so undo
// finds nothing left. Presses already consumed on entry are skipped.
std::vector<std::string> match_shortcuts(const ShortcutMap& user, std::span<KeyPress> presses,
                                         std::span<const Shortcut> fixed) {
  std::vector<std::string> matched;
  // Whether a fixed combination naming more modifiers than `named` wants the press.
  auto left_to_fixed = [&](const KeyPress& press, int named) {
    return std::any_of(fixed.begin(), fixed.end(), [&](const Shortcut& f) {
      return f.modifiers.count() > named && f.key == press.key && matches_logically(press.modifiers, f.modifiers);
    });
  };
  for (const auto& binding : effective_bindings(user)) {
    if (!binding.shortcut) continue;
    const int named = binding.shortcut->modifiers.count();
    for (auto& press : presses) {
      if (press.consumed || press.key != binding.shortcut->key) continue;
      if (!matches_logically(press.modifiers, binding.shortcut->modifiers)) continue;
      // With a fixed Cmd+Shift+S, that press would also satisfy save's Cmd+S; as 2 is more than 1,
      // it stays unconsumed for the fixed combination. On equal counts the binding here wins.
      if (left_to_fixed(press, named)) continue;
      press.consumed = true;
      matched.push_back(binding.action);
      break;
    }
  }
  return matched;
}

// Groups follow kListingOrder and the entries in each are sorted by id, so "copy" precedes "cut"
// whatever their order in kActions. The user's text is listed as written, even if it does not
// parse.
std::vector<ShortcutGroup> shortcut_listing(const ShortcutMap& user) {
  std::vector<ShortcutGroup> groups;
  const auto defaults = default_keyboard_shortcuts();  // sorted by id, bytewise
  for (const auto category : kListingOrder) {
    ShortcutGroup group{category, {}};
    for (const auto& [action, default_text] : defaults) {
      if (shortcut_category(action) != category) continue;
      auto it = user.find(action);
      group.entries.push_back(
          ShortcutEntry{action, shortcut_display_name(action), it != user.end() ? it->second : default_text});
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace ve::project::settings
