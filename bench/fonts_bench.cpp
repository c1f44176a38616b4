// The font set's cost at start-up and as texts in other scripts appear:
//   - BM_FontSetStartup/0 the faces of before the fallbacks (DejaVu, italic,
//     icons), /1 with the Noto fallback faces: reading the files and building
//     the atlas, as create_app does;
//   - BM_FontSetGrowth: one growth of the atlas (a new character, rebuilt),
//     with the window test's scripts already added;
//   - atlas_bytes: the atlas texture's size after those texts.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <sstream>

#include "fonts.hpp"

namespace {

using namespace ve;

app::FontSources sources(bool fallbacks) {
  app::FontSources s = app::FontSources::standard(app::executable_path());
  if (!fallbacks) s.fallbacks.clear();
  return s;
}

app::FontDefinitions read_fonts(bool fallbacks) {
  app::FontDefinitions defs = app::FontDefinitions::toolkit_default();
  std::ostringstream quiet;
  app::load_fonts(defs, sources(fallbacks), quiet);
  return defs;
}

// The characters the window test draws, and the status texts' emoji.
const unsigned int kTestTexts[] = {0x05E9, 0x0628, 0x0928, 0x4E2D, 0x3042, 0xD55C, 0x231B, 0x1F914, 0x1F3AD, 0x1F4EC};

size_t atlas_bytes(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  return static_cast<size_t>(w) * h * 4;
}

void BM_FontSetStartup(benchmark::State& state) {
  const bool fallbacks = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    app::FontDefinitions defs = read_fonts(fallbacks);
    ImFontAtlas atlas;
    app::FontSet set(defs);
    set.build(atlas);
    bytes = atlas_bytes(atlas);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["atlas_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FontSetStartup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FontSetGrowth(benchmark::State& state) {
  const app::FontDefinitions defs = read_fonts(true);
  size_t bytes = 0;
  unsigned int next = 0x4E00;  // a Han character not drawn yet, each time
  for (auto _ : state) {
    state.PauseTiming();
    ImFontAtlas atlas;
    app::FontSet set(defs);
    set.build(atlas);
    for (unsigned int c : kTestTexts) set.note_drawn(c);
    set.grow(atlas);
    bytes = atlas_bytes(atlas);
    set.note_drawn(next++);
    state.ResumeTiming();
    const bool grew = set.grow(atlas);
    benchmark::DoNotOptimize(grew);
  }
  state.counters["atlas_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FontSetGrowth)->Unit(benchmark::kMillisecond);

}  // namespace
