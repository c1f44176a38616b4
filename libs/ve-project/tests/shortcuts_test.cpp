/*
 * Checks the path of a key binding from text to action. A text such as "Cmd+Shift+Z" is parsed
 * into modifiers and a key, ranked against the other bindings and compared with the presses of one
 * frame; the press that runs an action is marked consumed, so later matching skips it. User
 * entries override the defaults by action id, and each case passes its own map. The last tests
 * cover the merged view of user and default entries, ordered for matching and grouped for display.
 */
#include "ve/project/shortcuts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace ve::project::settings;
using ve::project::testing_support::LogCapture;

constexpr const char* kTarget = "ve_project::settings";

// Captures the settings logger's lines down to debug level.
struct DebugLog {
  LogCapture capture{kTarget};
  // Members are constructed before this body runs, so the capture is in place when the level
  // drops. The unknown-modifier message is a debug line and needs that level to get through.
  DebugLog() { ve::base::logger(kTarget)->set_level(spdlog::level::debug); }
  std::vector<std::string> lines() const { return capture.lines(); }
};

// The table's rows are data; what matters is that they hold together.
TEST(Shortcuts, DefaultTableHoldsTogether) {
  // A copy is held for the whole loop and compared with a second call, so the table must come out
  // equal each time. The count has to be raised here and in EffectiveBindings when an action is
  // added.
  const auto table = default_keyboard_shortcuts();
  ASSERT_EQ(table.size(), 23u);
  EXPECT_EQ(table, default_keyboard_shortcuts());
  std::set<std::string> keys;
  for (const auto& [id, key] : table) {
    SCOPED_TRACE(id);
    EXPECT_NE(shortcut_display_name(id), "Unknown");
    const std::string category{shortcut_category(id)};
    EXPECT_TRUE(category == "Playback" || category == "Edit" || category == "Timeline" || category == "File")
        << category;
    // Every default binding is one the key reader understands, and no two actions share one.
    EXPECT_TRUE(parse_shortcut(key).has_value()) << key;
    EXPECT_TRUE(keys.insert(key).second) << key << " is bound twice";
  }
}

TEST(Shortcuts, IdsOutsideTheTableAreUnknownOther) {
  // Lookup is by the exact id: "export" is in the table, but a capital letter, a trailing space, a
  // missing letter or a newline makes it a different id.
  for (const char* id : {"Export", "export ", "expor", "", "rewind", "play_pause\n"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(shortcut_display_name(id), "Unknown");
    EXPECT_EQ(shortcut_category(id), "Other");
  }
}

TEST(Shortcuts, KeyNames) {
  // Walks the enum by number, which relies on its values running from 0 to Key::Plus without gaps.
  // A key declared after Plus would not be covered until this bound is moved.
  for (int i = 0; i <= static_cast<int>(Key::Plus); ++i) {
    const auto key = static_cast<Key>(i);
    EXPECT_EQ(key_from_name(key_name(key)), key) << key_name(key);
  }
  // Letters are accepted in either case, and some keys have several names, such as "Esc" and
  // "Escape". "+" names no key, so that key has to be written "Plus". The function keys end at
  // F35.
  const std::tuple<const char*, std::optional<Key>> cases[] = {
      {"z", Key::Z},
      {"Z", Key::Z},
      {"Left", Key::ArrowLeft},
      {"ArrowLeft", Key::ArrowLeft},
      {"Esc", Key::Escape},
      {"Return", Key::Enter},
      {",", Key::Comma},
      {"Minus", Key::Minus},
      {"0", Key::Num0},
      {"F12", Key::F12},
      {"Cmd", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"F35", Key::F35},
      {"F36", std::nullopt},
      {"ZZ", std::nullopt},
      {"Num7", Key::Num7},
      {"Plus", Key::Plus},
      {"OpenCurlyBracket", Key::OpenCurlyBracket},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(key_from_name(name), key) << name;
}

// The flags come in the order command, ctrl, shift, alt, while the designated initializers must
// follow the declaration order of Modifiers. sc(Key::Z, true, false, true) is therefore
// Command+Shift+Z, not Command+Ctrl+Z.
Shortcut sc(Key key, bool command = false, bool ctrl = false, bool shift = false, bool alt = false) {
  return Shortcut{Modifiers{.alt = alt, .ctrl = ctrl, .shift = shift, .command = command}, key};
}

TEST(Shortcuts, ParsesKeyTexts) {
  // The last non-empty piece is the key and the pieces before it are modifiers, with case and
  // surrounding blanks ignored. Meta, Win, Windows and Command all set the one command flag, and
  // naming a modifier twice changes nothing. "Cmd++" leaves the single piece "Cmd", which is then
  // looked up as a key and fails.
  const std::tuple<const char*, std::optional<Shortcut>> cases[] = {
      {"Cmd+Shift+Z", sc(Key::Z, true, false, true)},
      {"  cmd + SHIFT + z  ", sc(Key::Z, true, false, true)},
      {"Space", sc(Key::Space)},
      {"Cmd+,", sc(Key::Comma, true)},
      {"Cmd+=", sc(Key::Equals, true)},
      {"Cmd+-", sc(Key::Minus, true)},
      {"Cmd+0", sc(Key::Num0, true)},
      {"Meta+Win+Windows+Command+K", sc(Key::K, true)},
      {"control+option+F5", sc(Key::F5, false, true, false, true)},
      {"Ctrl+Alt+Opt+Shift+Shift+A", sc(Key::A, false, true, true, true)},
      {"CTRL++U", sc(Key::U, false, true)},  // the empty piece between the two "+" is dropped
      // Nothing binds:
      {"Cmd++", std::nullopt},  // a key named "Cmd"
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" + + ", std::nullopt},
      {"Cmd+Nokey", std::nullopt},
      {"Shift", std::nullopt},
      {"Super+K", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_shortcut(text), expected);
  }
}

TEST(Shortcuts, OnlyAnUnknownModifierIsLogged) {
  // The message quotes the modifier in lower case but the whole text as typed, with only the outer
  // blanks trimmed. A text without a usable key gives no line, even when its modifier is unknown
  // too.
  const std::tuple<const char*, std::vector<std::string>> cases[] = {
      {"Super+K", {"debug parse_shortcut: unknown modifier 'super' in 'Super+K'"}},
      {"  Cmd + HYPER+K ", {"debug parse_shortcut: unknown modifier 'hyper' in 'Cmd + HYPER+K'"}},
      {"", {}},
      {"Cmd++", {}},
      {"Cmd+Nokey", {}},
      {"Super+Nokey", {}},  // the key is looked at first
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // A fresh capture for each case keeps the lines of one text out of the next comparison.
    DebugLog log;
    EXPECT_FALSE(parse_shortcut(text));
    EXPECT_EQ(log.lines(), expected);
  }
}

TEST(Shortcuts, LogicalModifierRule) {
  const Modifiers none{}, shift{.shift = true}, alt{.alt = true};
  const Modifiers cmd{.command = true}, ctrl{.ctrl = true};
  const Modifiers cmd_shift{.shift = true, .command = true};
  struct Case {
    Modifiers pressed;
    Modifiers binding;
    bool matches;
  };
  // With Ctrl held, pressed_modifiers yields modifiers that satisfy bindings naming either Ctrl or
  // Command, which is how a "Cmd+Z" default answers to Ctrl+Z.
  const Modifiers held_ctrl = pressed_modifiers(true, false, false);
  const Modifiers held_ctrl_shift = pressed_modifiers(true, true, false);
  // A modifier the binding names must be held. Extra Shift or Alt is tolerated, extra Ctrl or
  // Command is not. So Ctrl+Shift satisfies a plain Command binding, while Ctrl alone fails
  // Command+Shift.
  const Case cases[] = {
      {none, none, true},
      {shift, none, true},  // Shift and Alt held without being named
      {alt, none, true},
      {held_ctrl, none, false},  // Ctrl (and so Command) held, neither named
      {held_ctrl, cmd, true},
      {held_ctrl, ctrl, true},
      {held_ctrl_shift, cmd, true},
      {held_ctrl_shift, cmd_shift, true},
      {held_ctrl, cmd_shift, false},
      {none, shift, false},
      {shift, alt, false},
      {none, cmd, false},
      {Modifiers{.command = true}, ctrl, false},  // a platform where Command is not Ctrl
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(matches_logically(cases[i].pressed, cases[i].binding), cases[i].matches);
  }
}

// Takes ctrl, shift, alt and no command flag, unlike sc, because the modifiers go through
// pressed_modifiers as if they had been read from the keyboard.
KeyPress press(Key key, bool ctrl = false, bool shift = false, bool alt = false) {
  return KeyPress{key, pressed_modifiers(ctrl, shift, alt)};
}

TEST(Shortcuts, MatchingAFrame) {
  struct Case {
    const char* name;
    ShortcutMap user;
    std::vector<KeyPress> presses;
    std::vector<std::string> actions;
  };
  // Ctrl+Shift+Z also satisfies undo's Cmd+Z, since extra Shift is tolerated. Redo names two
  // modifiers and undo one, so redo is tried first and uses up the press. Actions come out in the
  // order they are tried, not in the order of the presses: Ctrl+Z followed by Ctrl+Shift+Z gives
  // redo, then undo.
  const Case cases[] = {
      {"redo wins over undo", {}, {press(Key::Z, true, true)}, {"redo"}},
      {"undo", {}, {press(Key::Z, true)}, {"undo"}},
      {"both in one frame", {}, {press(Key::Z, true), press(Key::Z, true, true)}, {"redo", "undo"}},
      {"a repeated press runs the action once", {}, {press(Key::Z, true), press(Key::Z, true)}, {"undo"}},
      {"no command held", {}, {press(Key::Z)}, {}},
      {"unnamed shift is fine", {}, {press(Key::Space, false, true)}, {"play_pause"}},
      {"unnamed ctrl is not", {}, {press(Key::Space, true)}, {}},
      {"settings on comma", {}, {press(Key::Comma, true)}, {"settings"}},
      {"rebound undo: old key dead", {{"undo", "Ctrl+U"}}, {press(Key::Z, true)}, {}},
      {"rebound undo: new key", {{"undo", "Ctrl+U"}}, {press(Key::U, true)}, {"undo"}},
      {"empty entry disables, no fallback", {{"undo", ""}}, {press(Key::Z, true)}, {}},
      {"a broken entry leaves the others", {{"undo", "Super+Z"}}, {press(Key::Z, true, true)}, {"redo"}},
      {"unknown action ids bind nothing", {{"rewind", "Ctrl+R"}}, {press(Key::R, true)}, {}},
      // Two actions on one key: the press goes to the first tried (by id).
      {"one press, one action", {{"copy", "Cmd+X"}}, {press(Key::X, true)}, {"copy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Matching sets the consumed flag on the presses, so it works on a copy of the constant case.
    auto presses = c.presses;
    EXPECT_EQ(match_shortcuts(c.user, presses), c.actions);
  }
}

// The application's own combinations outside the table rank by the same rule.
TEST(Shortcuts, AFixedCombinationWinsOverBindingsNamingFewerModifiers) {
  // Alt+Right names one modifier, so it outranks the plain Right of frame_forward but not a user
  // binding that also names one. A press claimed by a fixed combination runs no action and stays
  // unconsumed, leaving it to the application.
  const std::vector<Shortcut> fixed{{{.alt = true}, Key::ArrowRight}};
  struct Case {
    const char* name;
    ShortcutMap user;
    KeyPress press;
    std::vector<std::string> actions;
    bool left_unconsumed;
  };
  const Case cases[] = {
      {"Right leaves Alt+Right", {}, press(Key::ArrowRight, false, false, true), {}, true},
      {"and Shift+Alt+Right", {}, press(Key::ArrowRight, false, true, true), {}, true},
      {"Right still takes Right", {}, press(Key::ArrowRight), {"frame_forward"}, false},
      {"Right still takes Shift+Right", {}, press(Key::ArrowRight, false, true), {"frame_forward"}, false},
      {"a binding naming Alt takes it",
       {{"jump_end", "Alt+Right"}},
       press(Key::ArrowRight, false, false, true),
       {"jump_end"},
       false},
      {"Ctrl+Alt+Right is no fixed press",
       {{"jump_end", "Cmd+Right"}},
       press(Key::ArrowRight, true, false, true),
       {"jump_end"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KeyPress> presses{c.press};
    EXPECT_EQ(match_shortcuts(c.user, presses, fixed), c.actions);
    EXPECT_EQ(presses[0].consumed, !c.left_unconsumed);
  }
}

TEST(Shortcuts, MatchedPressesAreConsumed) {
  // Two equal presses run undo once and use up only the first; the second stays available. Ctrl+Q
  // matches no binding and is left alone as well.
  std::vector<KeyPress> presses{press(Key::Z, true), press(Key::Z, true), press(Key::Q, true)};
  EXPECT_EQ(match_shortcuts({}, presses), std::vector<std::string>{"undo"});
  EXPECT_TRUE(presses[0].consumed);
  EXPECT_FALSE(presses[1].consumed);
  EXPECT_FALSE(presses[2].consumed);
  // An already consumed press is not seen again.
  std::vector<KeyPress> taken{press(Key::Z, true)};
  taken[0].consumed = true;
  EXPECT_TRUE(match_shortcuts({}, taken).empty());
}

TEST(Shortcuts, EffectiveBindings) {
  // Three kinds of user entry: a working rebind, a text that does not parse, and an id that is not
  // in the table.
  const ShortcutMap user{{"undo", "Ctrl+U"}, {"split", "nonsense"}, {"rewind", "Cmd+R"}};
  EXPECT_EQ(effective_binding(user, "undo"), "Ctrl+U");
  EXPECT_EQ(effective_binding(user, "redo"), "Cmd+Shift+Z");
  // An id outside the table has no binding even though the user map holds one for it.
  EXPECT_EQ(effective_binding(user, "rewind"), std::nullopt);
  EXPECT_EQ(effective_binding({}, "undo"), "Cmd+Z");

  // The unknown "rewind" adds no row, so the count stays at the table's size. The unreadable
  // "split" keeps its row and its text but has no shortcut, and the default does not step in.
  const auto bindings = effective_bindings(user);
  ASSERT_EQ(bindings.size(), 23u);
  // More modifiers first, then by id; bindings that bind nothing last.
  EXPECT_EQ(bindings.front().action, "redo");
  EXPECT_EQ(bindings.back().action, "split");
  EXPECT_FALSE(bindings.back().shortcut);
  EXPECT_EQ(bindings.back().key_text, "nonsense");
  // Starts above any possible modifier count so that the first row passes. Rows without a shortcut
  // count as -1, below a bare key's 0, which forces them to the end.
  int previous = 99;
  for (const auto& b : bindings) {
    const int n = b.shortcut ? b.shortcut->modifiers.count() : -1;
    EXPECT_LE(n, previous) << b.action;
    previous = n;
  }
}

TEST(Shortcuts, ListingOrderAndHeadings) {
  const auto groups = shortcut_listing({{"undo", "Ctrl+U"}, {"rewind", "Cmd+R"}});
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  for (const auto& g : groups) {
    std::vector<std::string> ids;
    for (const auto& e : g.entries) ids.push_back(e.action);
    seen.emplace_back(std::string(g.category), ids);
  }
  // Categories keep this fixed order and ids are alphabetical inside each. The lists hold 6 + 8 +
  // 3 + 6 = 23 ids, the whole table, and "rewind" brings in neither an entry nor an "Other" group.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
      {"Playback", {"frame_backward", "frame_forward", "jump_end", "jump_start", "play_pause", "stop"}},
      {"Edit", {"copy", "cut", "delete", "paste", "redo", "select_all", "split", "undo"}},
      {"Timeline", {"fit_timeline", "zoom_in", "zoom_out"}},
      {"File", {"export", "import", "new_project", "open_project", "save", "settings"}},
  };
  EXPECT_EQ(seen, expected);
  const auto& edit = groups[1].entries;
  // The entry shows the user's key where there is one and the default otherwise. The extra
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(edit.back(), (ShortcutEntry{"undo", "Undo", "Ctrl+U"}));
  EXPECT_EQ(edit[0], (ShortcutEntry{"copy", "Copy", "Cmd+C"}));
}

}  // namespace
