// The shortcut check runs on every frame; the settings text is read at start-up
// and written on every change in the settings page.
#include <benchmark/benchmark.h>

#include <vector>

#include "ve/project/settings.hpp"
#include "ve/project/shortcuts.hpp"

namespace {
using namespace ve::project;
using namespace ve::project::settings;

// One frame: every effective binding read and tried against two presses.
void BM_ShortcutFrame(benchmark::State& state) {
  const ShortcutMap user{{"undo", "Ctrl+U"}, {"split", "Cmd+K"}};
  for (auto _ : state) {
    std::vector<KeyPress> presses{{Key::Z, pressed_modifiers(true, true, false)}, {Key::Space, {}}};
    benchmark::DoNotOptimize(match_shortcuts(user, presses));
  }
}
BENCHMARK(BM_ShortcutFrame);

void BM_ParseShortcut(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_shortcut("  cmd + SHIFT + z  "));
}
BENCHMARK(BM_ParseShortcut);

UserSettings sample() {
  UserSettings s;
  s.default_project_path = "/home/ann/Films";
  s.window_geometry = WindowGeometry{10, 20, 1400, 900};
  s.keyboard_shortcuts = {{"undo", "Ctrl+U"}, {"redo", "Ctrl+Y"}, {"split", "Cmd+K"}};
  s.auth = AuthState{"a", "r", UserProfile{"user_1", "ann@example.com", "Ann", std::nullopt, "pro"}, 1700000000};
  return s;
}

void BM_SettingsWrite(benchmark::State& state) {
  const auto s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(s.to_json_pretty());
}
BENCHMARK(BM_SettingsWrite);

void BM_SettingsRead(benchmark::State& state) {
  const auto text = *sample().to_json_pretty();
  for (auto _ : state) benchmark::DoNotOptimize(UserSettings::from_json_str(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SettingsRead);

}  // namespace
