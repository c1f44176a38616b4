// The settings page without a window: its arithmetic and texts, the key
// recording, and the real page in the App with real settings files and a real
// thumbnail store. Its controls are the kit's (widgets_test.cpp).
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_test_support.hpp"
#include "editor_keys.hpp"
#include "startup.hpp"
#include "ui/settings_panel.hpp"
#include "ui/widgets.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/shortcuts.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string rather than an error, so the
// find() checks on the result fail as plain expectations and print what was read.
std::string slurp_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------- arithmetic

TEST(SettingsSteppers, WholeNumbersStopAtTheirEnds) {
  // minus and plus are the values after pressing part 1 and part 2 of the stepper. The two flags
  // in view are minus_disabled and plus_disabled, in that order.
  struct Case {
    const char* name;
    IntStepper stepper;
    std::uint64_t value;
    StepperView view;
    std::uint64_t minus, plus;
  };
  // Some start values lie outside the range, as a hand-edited file could hold them. Minus stops at
  // the lower end even from below: interval 0 goes to 30 and music 3 goes to 5. Plus only adds its
  // step and stops at the upper end, so interval 0 goes to 5, still under 30. Cache 12 shows both:
  // 12 - 5 = 7 is lifted to 10, while 12 + 5 = 17 stands.
  const Case cases[] = {
      {"interval 0", kSaveIntervalStepper, 0, {"0s", true, false}, 30, 5},
      {"interval 35", kSaveIntervalStepper, 35, {"35s", false, false}, 30, 40},
      {"interval 300", kSaveIntervalStepper, 300, {"300s", false, true}, 295, 300},
      {"recent 5", kRecentLimitStepper, 5, {"5", true, false}, 5, 6},
      {"recent 50", kRecentLimitStepper, 50, {"50", false, true}, 49, 50},
      {"music 60", kMusicSecondsStepper, 60, {"60s", false, true}, 55, 60},
      {"music 3", kMusicSecondsStepper, 3, {"3s", true, false}, 5, 8},
      {"cache 12", kCacheSizeStepper, 12, {"12 GB", false, false}, 10, 17},
      {"cache 10", kCacheSizeStepper, 10, {"10 GB", true, false}, 10, 15},
      {"age 90", kCacheAgeStepper, 90, {"90 days", false, true}, 89, 90},
      {"age 7", kCacheAgeStepper, 7, {"7 days", true, false}, 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stepper.view(c.value), c.view);
    EXPECT_EQ(c.stepper.after(c.value, 1), c.minus);
    // A disabled side is still computed here: after() must hold the value at the end by itself, as
    // with recent 50, which stays 50.
    EXPECT_EQ(c.stepper.after(c.value, 2), c.plus);
  }
}

// Values sit on a grid of 0.05. The odd value 1.03 is 20.6 twentieths; one step up makes 21.6, and
// the nearest whole count is 22, hence 1.1 and not 1.08.
TEST(SettingsSteppers, UiScaleMovesInTwentiethsBetweenItsEnds) {
  EXPECT_EQ(ui_scale_view(1.0f), (StepperView{"100%", false, false}));
  EXPECT_FLOAT_EQ(ui_scale_after(1.0f, 2), 1.05f);
  EXPECT_EQ(ui_scale_view(ui_scale_after(1.0f, 2)).text, "105%");
  EXPECT_TRUE(ui_scale_view(1.5f).plus_disabled);
  EXPECT_TRUE(ui_scale_view(0.75f).minus_disabled);
  EXPECT_FLOAT_EQ(ui_scale_after(0.8f, 1), 0.75f);
  EXPECT_FLOAT_EQ(ui_scale_after(1.45f, 2), 1.5f);
  // An odd value from the file lands on the grid again.
  EXPECT_FLOAT_EQ(ui_scale_after(1.03f, 2), 1.1f);
  // 1.125 is exact in binary, so 112.5 is a true tie. Rounding halves to even, as printf usually
  // does, would give 112%.
  EXPECT_EQ(ui_scale_view(1.125f).text, "113%") << "halves round away from zero";
}

// ---------------------------------------------------------------- texts

TEST(SettingsTexts, CacheUsage) {
  // The limit counts units of 1024³ bytes although the text says GB, so 3 * gib of 50 is exactly
  // 6%.
  constexpr std::uint64_t gib = 1ull << 30;
  // The unit is chosen before rounding: 1048575 bytes is one short of a megabyte, so it stays in
  // KB and rounds up to 1024 KB. KB has no decimals, MB one and GB two. The percentage is capped
  // at 100 when the cache exceeds its limit, and a limit of 0 gives 0% instead of a division by
  // zero.
  const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
      {0, 50, "0 B of 50 GB (0%)"},
      {1023, 50, "1023 B of 50 GB (0%)"},
      {1600, 50, "2 KB of 50 GB (0%)"},
      {1048575, 50, "1024 KB of 50 GB (0%)"},
      {1572864, 50, "1.5 MB of 50 GB (0%)"},
      {3 * gib, 50, "3.00 GB of 50 GB (6%)"},
      {80 * gib, 50, "80.00 GB of 50 GB (100%)"},
      {3 * gib, 0, "3.00 GB of 0 GB (0%)"},
  };
  for (const auto& [bytes, limit, text] : cases) EXPECT_EQ(cache_usage_text(bytes, limit), text) << bytes;
}

// Lengths are counted in bytes. Up to 35 bytes are shown whole; from 36 on, the text is "..." and
// at most the last 32 bytes, which again makes 35. The cut may never leave half a UTF-8 character,
// so the tail can come out shorter than 32.
TEST(SettingsTexts, ProjectPathKeepsWholeCharactersOfItsTail) {
  EXPECT_EQ(project_path_text(std::nullopt), "Not set");
  EXPECT_EQ(project_path_text(fs::path("/home/a/Projects")), "/home/a/Projects");
  const std::string p35(35, 'a');
  EXPECT_EQ(project_path_text(fs::path(p35)), p35);
  const std::string p36 = "/" + std::string(35, 'b');
  EXPECT_EQ(project_path_text(fs::path(p36)), "..." + std::string(32, 'b'));
  // "é" is two bytes; the 32-byte cut falls on its second byte and moves past it.
  const std::string accented = "/home/user/" + std::string(20, 'x') + "\xC3\xA9" + std::string(31, 'y');
  EXPECT_EQ(project_path_text(fs::path(accented)), "..." + std::string(31, 'y'));
  // The replacement comes before the cut. The bad byte turns into U+FFFD, three bytes long, so the
  // 32-byte tail holds 29 z and the mark; cutting first would have left 31 z.
  EXPECT_EQ(project_path_text(fs::path("/" + std::string(40, 'z') + "\xFF")),
            "..." + std::string(29, 'z') + "\xEF\xBF\xBD")
      << "invalid bytes are replaced";
}

TEST(SettingsTexts, Avatar) {
  // Builds the state of a signed-in user. A name of nullopt and an empty name are different
  // inputs, and both are tried below.
  auto signed_in = [](std::optional<std::string> name, std::string email) {
    project::AuthState a;
    a.user.name = std::move(name);
    a.user.email = std::move(email);
    return std::optional<project::AuthState>(a);
  };
  // No state at all gives "?", while a signed-in user with neither a name nor an email gives "U".
  // The name is preferred to the email.
  EXPECT_EQ(avatar_text(std::nullopt), "?");
  EXPECT_EQ(avatar_text(signed_in("ada", "x@y")), "A");
  EXPECT_EQ(avatar_text(signed_in(std::nullopt, "zed@y")), "Z");
  // The first letter must be taken as a whole code point: é is two bytes, and upper-casing only
  // the first byte would break the character.
  EXPECT_EQ(avatar_text(signed_in("\xC3\xA9lise", "x@y")), "\xC3\x89") << "é becomes É";
  EXPECT_EQ(avatar_text(signed_in("", "")), "U");
  EXPECT_EQ(avatar_text(signed_in(std::nullopt, "")), "U");
}

// ---------------------------------------------------------------- recording keys

SDL_Event key_event(SDL_Keycode sym, Uint16 mod = KMOD_NONE) { return HeadlessEditor::key(sym, mod); }

TEST(ShortcutRecording, BindingTextsFromKeyPresses) {
  // Ctrl is written as "Cmd", and left and right modifiers count alike. The order in the text is
  // fixed as Cmd, Alt, Shift, whichever flags are set. A press of a modifier key by itself is no
  // binding, even though its own flag is set in mod.
  const std::tuple<SDL_Keycode, Uint16, std::optional<std::string>> cases[] = {
      {SDLK_EQUALS, KMOD_LCTRL, "Cmd+Equals"},
      {SDLK_a, KMOD_LSHIFT, "Shift+A"},
      {SDLK_i, KMOD_LCTRL | KMOD_LSHIFT, "Cmd+Shift+I"},
      {SDLK_F5, KMOD_RCTRL | KMOD_LALT | KMOD_RSHIFT, "Cmd+Alt+Shift+F5"},
      {SDLK_7, KMOD_NONE, "Num7"},
      {SDLK_LEFT, KMOD_LALT, "Alt+ArrowLeft"},
      {SDLK_PLUS, KMOD_LCTRL, "Cmd+Plus"},
      {SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt},
      {SDLK_LCTRL, KMOD_LCTRL, std::nullopt},
      {SDLK_LGUI, KMOD_LGUI, std::nullopt},
  };
  for (const auto& [sym, mod, text] : cases) EXPECT_EQ(recorded_binding(key_event(sym, mod).key), text) << sym;
}

TEST(ShortcutRecording, TheScanKeepsTheLaterKeyAndStopsAtEscape) {
  // Each usable press replaces the one before, and a lone modifier replaces nothing, so C followed
  // by Shift stays "C". Escape ends the scan but keeps what was found: A, Escape, B gives "A",
  // while Escape first gives nothing.
  const std::tuple<const char*, std::vector<SDL_Event>, std::optional<std::string>> cases[] = {
      {"two keys", {key_event(SDLK_a), key_event(SDLK_b, KMOD_LCTRL)}, "Cmd+B"},
      {"escape first", {key_event(SDLK_ESCAPE), key_event(SDLK_a)}, std::nullopt},
      {"escape after", {key_event(SDLK_a), key_event(SDLK_ESCAPE), key_event(SDLK_b)}, "A"},
      {"shift alone", {key_event(SDLK_LSHIFT, KMOD_LSHIFT)}, std::nullopt},
      {"a key then shift", {key_event(SDLK_c), key_event(SDLK_RSHIFT, KMOD_RSHIFT)}, "C"},
  };
  for (const auto& [name, events, text] : cases) EXPECT_EQ(scan_binding(events), text) << name;
}

// Every binding the editor can record is one the editor's matcher runs.
TEST(ShortcutRecording, EveryRecordedBindingMatchesItsKeys) {
  std::vector<SDL_Keycode> syms;
  for (SDL_Keycode s = SDLK_a; s <= SDLK_z; ++s) syms.push_back(s);
  for (SDL_Keycode s = SDLK_0; s <= SDLK_9; ++s) syms.push_back(s);
  for (SDL_Keycode s = SDLK_F1; s <= SDLK_F12; ++s) syms.push_back(s);
  // SDL's keycodes for F13 to F24 do not follow on from F12, so a single loop from F1 to F24 would
  // run through unrelated keys.
  for (SDL_Keycode s = SDLK_F13; s <= SDLK_F24; ++s) syms.push_back(s);
  // SDL2 has no named constants for the bar and the braces; their keycodes are the characters
  // themselves.
  for (SDL_Keycode s : std::initializer_list<SDL_Keycode>{
           SDLK_DOWN,        SDLK_LEFT,         SDLK_RIGHT,       SDLK_UP,          SDLK_TAB,       SDLK_BACKSPACE,
           SDLK_RETURN,      SDLK_SPACE,        SDLK_INSERT,      SDLK_DELETE,      SDLK_HOME,      SDLK_END,
           SDLK_PAGEUP,      SDLK_PAGEDOWN,     SDLK_COPY,        SDLK_CUT,         SDLK_PASTE,     SDLK_COLON,
           SDLK_COMMA,       SDLK_BACKSLASH,    SDLK_SLASH,       SDL_Keycode('|'), SDLK_QUESTION,  SDLK_EXCLAIM,
           SDLK_LEFTBRACKET, SDLK_RIGHTBRACKET, SDL_Keycode('{'), SDL_Keycode('}'), SDLK_BACKQUOTE, SDLK_MINUS,
           SDLK_PERIOD,      SDLK_PLUS,         SDLK_EQUALS,      SDLK_SEMICOLON,   SDLK_QUOTE})
    syms.push_back(s);
  for (SDL_Keycode sym : syms) {
    // Two modifiers are held for every key, which the choice of "copy" below depends on.
    const SDL_Event press = key_event(sym, KMOD_LCTRL | KMOD_LSHIFT);
    const auto text = recorded_binding(press.key);
    ASSERT_TRUE(text) << sym;
    // "copy" comes first among actions with two modifiers, so no default takes the press.
    project::settings::ShortcutMap user{{"copy", *text}};
    auto presses = key_presses(std::span<const SDL_Event>(&press, 1));
    const auto matched = project::settings::match_shortcuts(user, presses);
    // Only the presence of "copy" is checked, so other actions in the result would not fail the
    // test.
    EXPECT_TRUE(std::find(matched.begin(), matched.end(), "copy") != matched.end()) << *text;
  }
}

TEST(ShortcutRecording, RecordedAndDefaultSpellingsBothBind) {
  const SDL_Event press = key_event(SDLK_EQUALS, KMOD_LCTRL);
  for (const char* text : {"Cmd+Equals", "Cmd+="}) {
    auto presses = key_presses(std::span<const SDL_Event>(&press, 1));
    // Comparing with a one-element list also shows that the press runs zoom_in once, not once for
    // the user's binding and again for a default.
    EXPECT_EQ(project::settings::match_shortcuts({{"zoom_in", text}}, presses), std::vector<std::string>{"zoom_in"})
        << text;
  }
}

// ---------------------------------------------------------------- single prune

TEST(SettingsPrune, QuickSavesRunOnePruneAtATimeWithTheLatestLimits) {
  // m guards release, runs, running and most_at_once, which the runner's callback and the test
  // both touch.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;
  int running = 0, most_at_once = 0;
  auto runner = LatestPruneRunner::create([&](std::uint64_t gb, std::uint32_t days) {
    std::unique_lock lock(m);
    // The call counts itself as running before it waits. The wait below gives up m, so a second
    // prune started meanwhile could get in here and would raise most_at_once to 2.
    most_at_once = std::max(most_at_once, ++running);
    runs.emplace_back(gb, days);
    cv.notify_all();
    // Holds the first prune open until the test sets release. The flag is never cleared, so later
    // prunes pass straight through.
    cv.wait(lock, [&] { return release; });
    --running;
    cv.notify_all();
  });
  runner->start(10, 30);
  {
    std::unique_lock lock(m);
    // The first prune must be under way before the burst below, so that every call of the burst
    // arrives while one is running.
    cv.wait(lock, [&] { return runs.size() == 1; });
  }
  // Twenty calls, from 15 to 110 in steps of 5, during the blocked run. Only the last, {110, 31},
  // may be run afterwards. m is not held here, since the callback needs it.
  for (std::uint64_t gb = 15; gb <= 110; gb += 5) runner->start(gb, 31);
  {
    std::unique_lock lock(m);
    release = true;
    cv.notify_all();
    // The time limit turns a prune that never comes into a failed comparison at the end instead of
    // a hang.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return runs.size() == 2 && running == 0; });
  }
  runner->start(5, 7);  // the worker has ended or is ending; a new one starts
  std::unique_lock lock(m);
  // Waiting for running to reach 0 also means that the callback has finished its work on the
  // locals it captured by reference before the test returns.
  cv.wait_for(lock, std::chrono::seconds(10), [&] { return runs.size() == 3 && running == 0; });
  EXPECT_EQ(runs, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{10, 30}, {110, 31}, {5, 7}}));
  EXPECT_EQ(most_at_once, 1);
}

// ---------------------------------------------------------------- the page in the App

// The real page over an open editor; the pointer is moved and pressed through
// the toolkit's input state. The page sits at (340, 190) in the 1400 x 900
// screen; the body's rows end 16 left of x = 981.
class SettingsPage : public ::testing::Test {
 protected:
  // 981 - 16, the right edge against which the rows' controls are placed.
  static constexpr float kRowRight = 965.0f;
  static constexpr float kSwitchX = kRowRight - 22.0f;

  // One frame is drawn before each test body, so the page's window already exists when a test
  // looks it up or clicks in it.
  void SetUp() override {
    App& app = ed.create();
    app.editor_open = true;
    app.settings_open = true;
    ed.frame();
  }
  void frame(std::vector<SDL_Event> events = {}) { ed.frame(std::move(events)); }
  // Press and release need a frame each, because the toolkit sees a click as a change between
  // frames. The pointer is then parked far outside, so that later frames hover nothing. One click
  // therefore draws two frames.
  void click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = true;
    ed.frame();
    io.MouseDown[0] = false;
    ed.frame();
    io.MousePos = ImVec2(-1000, -1000);
  }
  // Clicks the middle of sidebar item i, counted from 0. The items are 32 apart, so item 1 is at y
  // = 190 + 52 + 32 + 15 = 289.
  void category(int i) { click(426.0f, 190.0f + 52.0f + i * 32.0f + 15.0f); }
  std::string settings_file() { return slurp_file(ed.config() / "settings.json"); }

  HeadlessEditor ed{"ve_settings_page"};
};

// (1400 - 720) / 2 = 340 and (900 - 520) / 2 = 190. The fixed click positions in the other tests
// rest on these numbers; if this test fails, look here first.
TEST_F(SettingsPage, TheWindowSitsCentredAt720By520) {
  ImGuiWindow* w = ImGui::FindWindowByName("Settings");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Pos.x, 340.0f);
  EXPECT_EQ(w->Pos.y, 190.0f);
  EXPECT_EQ(w->Size.x, 720.0f);
  EXPECT_EQ(w->Size.y, 520.0f);
}

TEST_F(SettingsPage, SwitchingAutoSaveOffSavesAtOnceAndReopensThere) {
  App& app = *ed.app;
  category(1);
  EXPECT_EQ(app.view().settings_page.category, SettingsCategory::Project);
  // "Enable Auto-save" is the first row of the second card.
  click(kSwitchX, 483.0f);
  EXPECT_FALSE(app.settings.auto_save);
  // The file is read while the page is still open, so the save must come from the switch and not
  // from closing the page.
  EXPECT_NE(settings_file().find("\"auto_save\": false"), std::string::npos) << settings_file();
  click(kSwitchX, 483.0f);
  EXPECT_TRUE(app.settings.auto_save);
  EXPECT_NE(settings_file().find("\"auto_save\": true"), std::string::npos);

  // With no recording in progress, Escape closes the page. The chosen category lives in the view's
  // state and outlasts the closing.
  frame({HeadlessEditor::key(SDLK_ESCAPE)});
  EXPECT_FALSE(app.settings_open);
  app.settings_open = true;
  frame();
  EXPECT_EQ(app.view().settings_page.category, SettingsCategory::Project) << "reopens on the last category";
}

TEST_F(SettingsPage, LoweringTheRecentLimitDropsTheOldestAndRewritesTheList) {
  App& app = *ed.app;
  // The limit is held twice, in the settings and in the list itself, and both must start at 6 so
  // that the six entries fit.
  app.settings.recent_project_limit = 6;
  app.recent_projects.limit = 6;
  for (int i = 0; i < 6; ++i) {
    project::RecentProject r;
    r.path = ed.root() / ("p" + std::to_string(i));
    r.name = "p" + std::to_string(i);
    // A higher i is an earlier time, so the list runs from newest to oldest: p5 is the one to go
    // and p4 becomes the last.
    r.last_opened = base::UtcTime(std::chrono::hours(24 * 365 * 50) + std::chrono::minutes(100 - i));
    app.recent_projects.projects.push_back(r);
  }
  category(2);
  // "Recent Projects Limit", second row of "Paths": "−" sits left of the value text.
  const float text_w = ImGui::GetFont()->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, "6").x;
  // From the right edge: plus button 28, gap 6, text, gap 6, minus button 28; adding 14 reaches
  // the middle of the minus button, at 911 - text_w. The second click reuses this position, since
  // the text changing from "6" to "5" moves the button by far less than 14.
  const float minus_x = kRowRight - (28 + 6 + text_w + 6 + 28) + 14;
  click(minus_x, 483.0f);
  EXPECT_EQ(app.settings.recent_project_limit, 5u);
  ASSERT_EQ(app.recent_projects.projects.size(), 5u);
  EXPECT_EQ(app.recent_projects.projects.back().name, "p4");
  // Loaded afresh from disk, which shows that the shortened list was written and not only cut in
  // memory.
  auto saved = project::RecentProjects::load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->projects.size(), 5u);
  EXPECT_EQ(ed.prunes.size(), 1u);
  click(minus_x, 483.0f);
  EXPECT_EQ(app.settings.recent_project_limit, 5u) << "5 is the least";
}

TEST_F(SettingsPage, AResolutionOutsideTheListIsKeptUntilOneIsChosen) {
  App& app = *ed.app;
  app.settings.default_resolution = {1000, 1000};
  category(1);
  // Drawing the box with a value that its list lacks must not replace the value or cause a save.
  frame();
  EXPECT_EQ(app.settings.default_resolution, (project::Resolution{1000, 1000}));
  EXPECT_FALSE(fs::exists(ed.config() / "settings.json")) << "nothing changed, nothing saved";
  // The "Resolution" box (180 wide) on the first row; its list opens below it.
  click(kRowRight - 90.0f, 311.0f);
  frame();
  frame();  // the list has its size from its second frame
  // ImGui names a combo's list by its nesting depth; 00 is the outermost.
  ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(list, nullptr);
  // ImGui keeps a window's record after it closes, so finding the window does not prove that the
  // list is open; Active does.
  ASSERT_TRUE(list->Active);
  // The list has four entries of equal height, so 1.5 heights below the padding is the middle of
  // the second.
  const float entry = list->ContentSize.y / 4.0f;
  click(list->Pos.x + 40.0f, list->Pos.y + list->WindowPadding.y + entry * 1.5f);  // "2560×1440 (2K)"
  EXPECT_EQ(app.settings.default_resolution, (project::Resolution{2560, 1440}));
  EXPECT_NE(settings_file().find("2560"), std::string::npos) << settings_file();
}

TEST_F(SettingsPage, BrowseStoresAChosenFolderAndIgnoresACancel) {
  App& app = *ed.app;
  category(2);
  // "Browse" against the right edge of the first "Paths" row.
  const float browse_x = kRowRight - pointer_button_size("Browse").x / 2.0f;
  // The reply must be set before the click, because the dialog is answered while the click's
  // frames are drawn. nullopt stands for a cancel.
  ed.dialogs->answer(std::nullopt);
  click(browse_x, 422.0f);
  ASSERT_EQ(ed.dialogs->panels().size(), 1u);
  EXPECT_EQ(ed.dialogs->panels().front().kind, platform::PanelKind::Folder);
  EXPECT_FALSE(app.settings.default_project_path);
  EXPECT_FALSE(fs::exists(ed.config() / "settings.json")) << "a cancel saves nothing";
  const fs::path chosen = ed.root() / "Films";
  ed.dialogs->answer(chosen);
  click(browse_x, 422.0f);
  EXPECT_EQ(app.settings.default_project_path, chosen);
  EXPECT_NE(settings_file().find(chosen.string()), std::string::npos) << settings_file();
}

TEST_F(SettingsPage, SignInGoesToTheTaskOnlyWhenItRuns) {
  App& app = *ed.app;
  click(929.0f, 294.0f);  // no task: nothing happens
  // Made only after the first click, so the message received below can come only from the second.
  auto [tx, rx] = base::Channel<AuthCommand>::unbounded();
  app.auth_command_tx = tx;
  click(929.0f, 294.0f);
  auto r = rx.try_recv();
  // A null pointer here means that try_recv gave something other than a command, such as an empty
  // channel.
  auto* c = std::get_if<AuthCommand>(&r);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(std::holds_alternative<auth_command::StartLogin>(*c));
}

TEST_F(SettingsPage, RecordingAShortcut) {
  App& app = *ed.app;
  category(5);
  struct Case {
    const char* name;
    std::vector<SDL_Event> keys;
    std::optional<std::string> stored;
    bool still_capturing;
  };
  const Case cases[] = {
      {"Cmd with equals", {HeadlessEditor::key(SDLK_EQUALS, KMOD_LCTRL)}, "Cmd+Equals", false},
      {"Shift with A", {HeadlessEditor::key(SDLK_a, KMOD_LSHIFT)}, "Shift+A", false},
      {"two keys", {HeadlessEditor::key(SDLK_a), HeadlessEditor::key(SDLK_x, KMOD_LCTRL)}, "Cmd+X", false},
      {"Shift alone", {HeadlessEditor::key(SDLK_LSHIFT, KMOD_LSHIFT)}, std::nullopt, true},
      {"Escape", {HeadlessEditor::key(SDLK_ESCAPE)}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.settings.keyboard_shortcuts.clear();
    // Starts the recording directly in the page's state, without clicking the binding. It is set
    // again for each case, so the recording that "Shift alone" leaves open does not affect the
    // next one.
    app.view().settings_page.capturing_action = "zoom_in";
    const double zoom = app.timeline_zoom;
    frame(c.keys);
    // During a recording, Escape ends only the recording and the page stays open, unlike the plain
    // Escape that closes it.
    EXPECT_TRUE(app.settings_open);
    EXPECT_EQ(app.view().settings_page.capturing_action.has_value(), c.still_capturing);
    if (c.stored) {
      EXPECT_EQ(app.settings.keyboard_shortcuts, (project::settings::ShortcutMap{{"zoom_in", *c.stored}}));
      EXPECT_NE(settings_file().find("\"zoom_in\": \"" + *c.stored + "\""), std::string::npos);
    } else {
      EXPECT_TRUE(app.settings.keyboard_shortcuts.empty());
    }
    // The first case presses Ctrl with equals, which can itself be bound to zoom_in, so a key that
    // leaked through to the editor could show as a changed zoom.
    EXPECT_EQ(app.timeline_zoom, zoom) << "the recording key runs no command";
  }
}

TEST_F(SettingsPage, AClickOutsideABindingOrOnTheSidebarEndsARecording) {
  App& app = *ed.app;
  category(5);
  app.view().settings_page.capturing_action = "undo";
  click(700.0f, 255.0f);  // the empty strip under the header
  EXPECT_FALSE(app.view().settings_page.capturing_action);
  app.view().settings_page.capturing_action = "undo";
  // Shortcuts is already the open category; clicking its item again must still end the recording.
  category(5);
  EXPECT_FALSE(app.view().settings_page.capturing_action);
  EXPECT_TRUE(app.settings.keyboard_shortcuts.empty());
}

TEST_F(SettingsPage, ResetToDefaultsEmptiesTheBindingsAndSaves) {
  App& app = *ed.app;
  category(5);
  // Scrolled to the end, the button sits 28 above the list's bottom edge.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    // A child window's full name also contains its parent's name and an id, hence the search for a
    // part of it. The huge offset is cut to the furthest scroll position when the next frame
    // begins.
    if (std::string_view(w->Name).find("settings_content") != std::string_view::npos) ImGui::SetScrollY(w, 1e6f);
  }
  frame();
  frame();
  for (const bool custom : {true, false}) {
    if (custom) app.settings.keyboard_shortcuts = {{"undo", "Cmd+U"}};
    // Removed in each round, so that finding the file afterwards proves a new save.
    fs::remove(ed.config() / "settings.json");
    // 710 is the page's bottom edge, 190 + 520; 28 up is the button's lower edge, and 9 more lands
    // inside it.
    click(560.0f, 710.0f - 28.0f - 9.0f);
    EXPECT_TRUE(app.settings.keyboard_shortcuts.empty()) << custom;
    EXPECT_TRUE(fs::exists(ed.config() / "settings.json")) << "saved even with nothing to reset: " << custom;
  }
}

TEST_F(SettingsPage, TheCacheIsMeasuredOnEachVisitAndCleared) {
  App& app = *ed.app;
  const auto* store = project::thumbnail_cache::shared_thumbnail_store();
  ASSERT_NE(store, nullptr);
  // The store is the process's: it lives in the folders of the test that opened it.
  fs::create_directories(store->thumbnails_dir());
  // Starts from an empty store, because earlier tests in the same process may have left entries in
  // it.
  ASSERT_TRUE(store->clear().has_value());
  project::thumbnail_cache::ContentHash hash{};
  hash[0] = 7;
  project::thumbnail_cache::VideoFrame f;
  f.width = 16;
  f.height = 9;
  f.data.assign(16 * 9 * 4, 128);
  ASSERT_TRUE(store->store_thumbnails(hash, std::vector{f}, 16, 9, 1.0).has_value());

  category(6);
  ASSERT_TRUE(app.view().settings_page.cache_size_bytes);
  const std::uint64_t first = *app.view().settings_page.cache_size_bytes;
  EXPECT_GT(first, 0u);
  // Another first byte makes another hash, so the same frame is stored as a second entry and the
  // size grows.
  hash[0] = 8;
  ASSERT_TRUE(store->store_thumbnails(hash, std::vector{f}, 16, 9, 1.0).has_value());
  frame();
  EXPECT_EQ(*app.view().settings_page.cache_size_bytes, first) << "measured once per visit";
  // Leaving for another category and coming back counts as a new visit, which is what triggers the
  // next measurement.
  category(0);
  category(6);
  EXPECT_GT(*app.view().settings_page.cache_size_bytes, first) << "measured again on entering";

  // This click only opens the confirmation; nothing is deleted until the dialog's own button is
  // pressed.
  click(929.0f, 594.0f);  // "Clear"
  ASSERT_TRUE(app.confirm_clear_cache);
  frame();
  ImGuiWindow* dialog = ImGui::FindWindowByName("clear_cache_modal");
  ASSERT_NE(dialog, nullptr);
  // "Clear Cache" (110 x 32) in the dialog's bottom-right corner, inside its margin of 24.
  click(dialog->Pos.x + dialog->Size.x - 24 - 55, dialog->Pos.y + dialog->Size.y - 24 - 16);
  EXPECT_FALSE(app.confirm_clear_cache);
  EXPECT_TRUE(app.settings_open);
  // The shown size drops to 0 during the same visit, without leaving and entering the category
  // again.
  EXPECT_EQ(app.view().settings_page.cache_size_bytes, std::optional<std::uint64_t>(0));
  EXPECT_EQ(store->current_size_bytes(), 0u);
  // hash still has 8 as its first byte, so this checks the second entry's folder.
  EXPECT_FALSE(fs::exists(store->entry_dir(hash)));
}

}  // namespace
}  // namespace ve::app
