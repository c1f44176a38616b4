#pragma once
// Keyboard shortcuts: the default binding of every editor action, the key-text
// syntax ("Cmd+Shift+Z"), the user's overrides, matching against the key
// presses of one frame and the order in which the settings page lists them.
//
// The Command modifier is Ctrl on Linux; binding texts still say "Cmd+…".

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ve::project::settings {

// Action identifier → key text. The user's `keyboard_shortcuts` has this type too.
using ShortcutMap = std::map<std::string, std::string>;

// The 23 actions with their default key texts. A new map on every call.
ShortcutMap default_keyboard_shortcuts();

// The name to show for an action and the heading it is listed under ("File",
// "Edit", "Playback", "Timeline"); "Unknown" and "Other" for any other id. The
// whole id is compared byte for byte.
std::string_view shortcut_display_name(std::string_view action) noexcept;
std::string_view shortcut_category(std::string_view action) noexcept;

// The keys a binding can name. Independent of any window toolkit: the
// application maps its own key codes onto these.
enum class Key : std::uint8_t {
  // clang-format off
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
    Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
    Comma, Minus, Period, Equals, Semicolon, Slash, Backslash, OpenBracket, CloseBracket, Backtick, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
    Copy, Cut, Paste, Colon, Pipe, Questionmark, Exclamationmark, OpenCurlyBracket, CloseCurlyBracket, Plus,
  // clang-format on
};

// The key's name as a binding writes it ("Space", "Right", "Z", "=", "F5").
std::string_view key_name(Key key) noexcept;
// Looks a name up in the key table: the names of key_name(), letters in either
// case, and a few spelled-out aliases ("Esc", "Return", "ArrowLeft", "Minus" …).
std::optional<Key> key_from_name(std::string_view name) noexcept;

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  // The Command key of the bindings. For a press on Linux it is set exactly
  // when Ctrl is held (see pressed_modifiers).
  bool command = false;

  // How many modifiers a binding names, Ctrl and Command counted apart.
  int count() const noexcept { return int(alt) + int(ctrl) + int(shift) + int(command); }

  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The modifiers of a key press from the keys held: Command is Ctrl here.
constexpr Modifiers pressed_modifiers(bool ctrl, bool shift, bool alt) noexcept {
  return Modifiers{.alt = alt, .ctrl = ctrl, .shift = shift, .command = ctrl};
}

// The logical rule: a named Shift or Alt must be held, an unnamed one held
// does no harm; a named Command or Ctrl must be held; when neither is named,
// neither may be held.
bool matches_logically(const Modifiers& pressed, const Modifiers& binding) noexcept;

struct Shortcut {
  Modifiers modifiers;
  Key key{};
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Reads a key text: pieces split at "+", trimmed, empty ones dropped; the last
// names the key, the others modifiers ("cmd", "command", "meta", "win",
// "windows"; "ctrl", "control"; "shift"; "alt", "opt", "option"; any case).
// Nothing for an empty text, an unknown key name or an unknown modifier word
// (the last also logs at debug level).
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The key text in force for an action: the user's when the user map holds the
// action, else the default. Nothing for an id that is not a default action.
std::optional<std::string> effective_binding(const ShortcutMap& user, std::string_view action);

struct Binding {
  std::string action;
  std::string key_text;
  std::optional<Shortcut> shortcut;  // none: the text binds nothing
};

// Every action with its effective key text, in the order in which a frame
// tries them: bindings that name more modifiers first (so Cmd+Shift+Z reaches
// redo before Cmd+Z takes it for undo), then by action id.
std::vector<Binding> effective_bindings(const ShortcutMap& user);

struct KeyPress {
  Key key{};
  Modifiers modifiers;
  bool consumed = false;
};

// Matches the presses of one frame: each action, in the order above, takes the
// first press not yet consumed that its binding matches and consumes it. The
// matched actions, each once, in that order.
//
// `fixed` are the application's own key combinations outside the table. They
// take part in the same order: a binding that names fewer modifiers than a
// fixed combination matching a press leaves that press alone (so "Right"
// never takes Alt+Right from a fixed Alt+Right), while one naming as many or
// more still takes it. Presses left to a fixed combination stay unconsumed.
std::vector<std::string> match_shortcuts(const ShortcutMap& user, std::span<KeyPress> presses,
                                         std::span<const Shortcut> fixed = {});

// The settings page's list: one group per heading in the order "Playback",
// "Edit", "Timeline", "File", each with its actions sorted by id bytewise.
struct ShortcutEntry {
  std::string action;
  std::string_view display_name;
  std::string key_text;
  friend bool operator==(const ShortcutEntry&, const ShortcutEntry&) = default;
};
struct ShortcutGroup {
  std::string_view category;
  std::vector<ShortcutEntry> entries;
  friend bool operator==(const ShortcutGroup&, const ShortcutGroup&) = default;
};
std::vector<ShortcutGroup> shortcut_listing(const ShortcutMap& user);

}  // namespace ve::project::settings
