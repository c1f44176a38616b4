// One offscreen toolkit frame (no renderer) drawing a 1,000-entry
// conversation in the chat panel's message list, the replies in the Markdown
// subset, beside the same texts drawn with plain ImGui::TextWrapped in the
// same run.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <sstream>
#include <string>

#include "app.hpp"
#include "fonts.hpp"
#include "ui/chat_panel.hpp"

namespace {

using namespace ve;

// The process's single ImGui context, built on the first get(). Each benchmark calls get() before
// its first frame, because ImGui::NewFrame needs a current context.
struct Toolkit {
  Toolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes its settings file, so no saved layout
    // affects a run.
    io.IniFilename = nullptr;
    // No platform backend fills these in, so the display size and time step are set by hand, once
    // for all frames.
    io.DisplaySize = ImVec2(1400.0f, 900.0f);
    io.DeltaTime = 1.0f / 60.0f;
    app::FontDefinitions fonts = app::FontDefinitions::toolkit_default();
    std::ostringstream quiet;
    app::load_fonts(fonts, app::FontSources::standard(app::executable_path()), quiet);
    app::install_fonts(std::move(fonts));
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which a renderer backend would otherwise do
    // before the first frame. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  static Toolkit& get() {
    static Toolkit t;
    return t;
  }
};

// The plain benchmark draws this same string with its marks left in as ordinary characters.
const char* kReply =
    "## Plan\n"
    "I trimmed the **intro** and added a title at `00:01`.\n"
    "- Cut the first *three* seconds\n"
    "- Added `add_text` with \"Hello\"\n"
    "1. Check the preview\n"
    "> Undo brings it back.\n"
    "```json\n{\"start\": 1, \"duration\": 3}\n```\n"
    "That is all for now; ask for more if you like.";

std::unique_ptr<app::App> make_app() {
  app::AppServices s;
  // Repaint requests go to an empty callback, since the benchmark loop alone decides when a frame
  // is drawn.
  s.repaint = std::make_shared<app::RepaintScheduler>([] {});
  s.clock = [] { return app::App::Clock::now(); };
  auto a = app::App::create(std::move(s));
  a->preview.use_single_file_players();
  // Each turn holds a prompt and a reply, so 1,000 entries mean 2,000 texts. Only the prompts
  // differ, by their number.
  for (int i = 0; i < 1000; ++i) {
    assistant::ChatDisplayMessage m;
    m.prompt = "Please trim the intro of clip " + std::to_string(i) + " and put a title on it";
    m.response = kReply;
    a->assistant.chat_turns.push_back(std::move(m));
  }
  return a;
}

// Runs body inside a window of fixed place and size, so the wrapping width stays the same from
// frame to frame. Render() only produces the draw lists; nothing here submits them.
void frame(const std::function<void()>& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(1020.0f, 40.0f));
  ImGui::SetNextWindowSize(ImVec2(356.0f, 600.0f));
  ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  body();
  ImGui::End();
  ImGui::Render();
}

void BM_ChatMessagesMarkdown(benchmark::State& state) {
  Toolkit::get();
  auto a = make_app();
  for (auto _ : state)
    frame([&] { app::draw_chat_messages({a->assistant, a->assistant_editor(), a->textures()}, 356.0f); });
  state.counters["entries"] = 1000;
}
BENCHMARK(BM_ChatMessagesMarkdown)->Unit(benchmark::kMillisecond);

void BM_ChatMessagesPlainTextWrapped(benchmark::State& state) {
  Toolkit::get();
  auto a = make_app();
  for (auto _ : state)
    frame([&] {
      for (const auto& m : a->assistant.chat_turns) {
        // The text is passed as an argument to "%s", so a percent sign in it would not be read as
        // a format.
        ImGui::TextWrapped("%s", m.prompt.c_str());
        // Dereferenced without a check because make_app gives every turn a response.
        ImGui::TextWrapped("%s", m.response->c_str());
      }
    });
  state.counters["entries"] = 1000;
}
BENCHMARK(BM_ChatMessagesPlainTextWrapped)->Unit(benchmark::kMillisecond);

// Times the complete panel in the same window, where BM_ChatMessagesMarkdown times its message
// list alone.
void BM_ChatPanelWholeFrame(benchmark::State& state) {
  Toolkit::get();
  auto a = make_app();
  for (auto _ : state) frame([&] { app::chat_panel_ui({a->assistant, a->assistant_editor(), a->textures()}); });
}
BENCHMARK(BM_ChatPanelWholeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
