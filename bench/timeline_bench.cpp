// One full timeline frame with the real OpenGL renderer on SDL's offscreen
// driver: the toolkit's new frame, the timeline panel, render and GPU finish.
// 2,000 clips (video with cached frame thumbnails, audio with waveforms) on
// 8 tracks (1 s clips: the 250 s sequence fits the panel at the lowest
// zoom, 5 px/s, so every clip is drawn), zoomed to fit and zoomed in mid-sequence, against an empty
// timeline in the same run.
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "app.hpp"
#include "fonts.hpp"
#include "gl_textures.hpp"
#include "ui/texture_cache.hpp"
#include "ui/timeline_layout.hpp"

namespace {

using namespace ve;

// Builds one hidden window with an OpenGL context and the toolkit on top, fills an editor with a
// synthetic project, and times its timeline panel frame by frame. Gl has to be ready before
// textures are created or a frame is drawn, so the benchmark fetches it first and skips if set-up
// stopped part-way. make_app then prepares the project for one View, and the panel lambda draws a
// frame, leaving in ui_done the moment between building the interface and handing it to OpenGL.
// The samples are sorted at the end to give percentiles.
struct Gl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool ok = false;
  Gl() {
    // The last argument, 0, leaves a driver already set in the environment in place. SDL reads the
    // variable during SDL_Init, so it has to be set before.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    // Context attributes take effect only for windows and contexts created after them. Version 3.3
    // core is what the shader header "#version 330 core" below needs.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("bench", 0, 0, 1400, 900, SDL_WINDOW_OPENGL);
    if (!window) return;
    context = SDL_GL_CreateContext(window);
    if (!context) return;
    SDL_GL_MakeCurrent(window, context);
    ImGui::CreateContext();
    // Without a file name the toolkit neither loads nor saves window layout, so an earlier run
    // cannot change this one.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    app::FontDefinitions fonts = app::FontDefinitions::toolkit_default();
    // Messages from font loading go into this stream and are dropped, which keeps them out of the
    // benchmark output.
    std::ostringstream quiet;
    app::load_fonts(fonts, app::FontSources::standard(app::executable_path()), quiet);
    app::install_fonts(std::move(fonts));
    // Set only after the last step, so a return at any earlier point leaves it false.
    ok = true;
  }
  static Gl& get() {
    // Built on the first call and then shared by the three views, as the toolkit's context is
    // global.
    static Gl gl;
    return gl;
  }
};

enum class View { Empty, Fit, ZoomedIn };

std::unique_ptr<app::App> make_app(View view, const std::shared_ptr<app::TextureFactory>& textures) {
  // Repaint requests do nothing here, since the benchmark loop decides when a frame is drawn.
  auto repaint = std::make_shared<app::RepaintScheduler>([] {});
  app::AppServices s;
  s.repaint = repaint;
  s.textures = textures;
  s.clock = [] { return app::App::Clock::now(); };
  auto a = app::App::create(std::move(s));
  a->preview.use_single_file_players();
  a->editor_open = true;
  if (view == View::Empty) return a;

  auto& seq = a->session.mutable_project().sequences.front();
  // Counting from 1 adds tracks 1 to 3 beside the existing track 0, giving the four of each kind
  // that the clip loop below fills.
  for (int t = 1; t < 4; ++t) seq.video_tracks.push_back(core::Track::video(t));
  for (int t = 1; t < 4; ++t) seq.audio_tracks.push_back(core::Track::audio(t));
  // 50 media items, each with a cached frame every second of its 20 s.
  app::RgbaImage frame{160, 90, std::vector<std::uint8_t>(160 * 90 * 4, 128)};
  std::vector<core::Id> media;
  for (int m = 0; m < 50; ++m) {
    auto item = core::MediaItem::create("/media/clip_" + std::to_string(m) + ".mp4");
    item.duration = 20;
    media.push_back(a->session.mutable_project().add_media(item));
    auto& list = a->media.timeline_thumbnails[media.back().str()];
    for (int f = 0; f < 20; ++f) {
      // The frame at second f is named by index f × 10, so second 3 becomes 30. The upload and the
      // list entry must use the same name for the panel to find the texture.
      const std::string name = app::filmstrip_texture(media.back().str(), static_cast<std::uint32_t>(f * 10));
      a->textures().upload(name, frame);
      list.emplace_back(f, name);
    }
  }
  std::vector<float> peaks(2000);
  // As 37 and 100 share no factor, the peaks run through all hundred levels from 0.00 to 0.99
  // before repeating; i = 3 gives 111 % 100 = 11, or 0.11.
  for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>((i * 37) % 100) / 100.0f;
  for (int track = 0; track < 4; ++track) {
    for (int i = 0; i < 250; ++i) {
      const core::Id& m = media[static_cast<std::size_t>(i) % media.size()];
      // Clip i starts at second i and lasts one second, so the clips of a track touch without
      // gaps. Seconds 3 to 4 of the source match that length at normal speed.
      auto v = core::VideoClip::create(m, track, i * 1.0, 1.0);
      v.source_in = 3;
      v.source_out = 4;
      v.source_duration = 20;
      seq.video_clips.push_back(v);
      auto au = core::AudioClip::create(m, track, i * 1.0, 1.0);
      au.source_in = 3;
      au.source_out = 4;
      au.source_duration = 20;
      au.waveform = peaks;
      seq.audio_clips.push_back(au);
    }
  }
  if (view == View::Fit) {
    a->timeline_zoom = *app::fit_zoom(seq.duration(), 1400);
    a->timeline_scroll = 0;
  } else {
    // At 100 px/s the 1,400 px panel spans at most 14 s, starting from the middle of the 250 s
    // sequence.
    a->timeline_zoom = 100;
    a->timeline_scroll = 125;
  }
  return a;
}

void BM_TimelineFrame(benchmark::State& state) {
  Gl& gl = Gl::get();
  if (!gl.ok) {
    state.SkipWithError("no OpenGL context on the offscreen driver");
    return;
  }
  auto textures = std::make_shared<app::GlTextureFactory>();
  // The argument is cast straight to View, so the enum order must stay in step with the 0, 1, 2 in
  // the argument name below.
  const auto view = static_cast<View>(state.range(0));
  auto a = make_app(view, textures);
  std::chrono::steady_clock::time_point ui_done;
  const auto panel = [&] {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 300));
    ImGui::SetNextWindowSize(ImVec2(1400, 600));
    ImGui::Begin("##timeline_panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    a->timeline_panel_ui();
    ImGui::End();
    ImGui::Render();
    // Taken before any drawing call of this frame, so ui_done covers only the CPU work of building
    // it.
    ui_done = std::chrono::steady_clock::now();
    glViewport(0, 0, 1400, 900);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Blocks until the GPU is done; without it the clock would stop while drawing is still queued.
    glFinish();
  };
  panel();  // fonts uploaded, first-frame work done
  if (std::getenv("TIMELINE_BENCH_LISTS")) {
    for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i)
      std::cerr << "draw list " << i << ": " << ImGui::GetDrawData()->CmdLists[i]->VtxBuffer.Size << " vertices\n";
  }
  std::vector<double> ms, ui_ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    panel();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ui_ms.push_back(std::chrono::duration<double, std::milli>(ui_done - t0).count());
    // Requests noted by one frame are dropped after its time is taken, so they do not pile up over
    // the run.
    a->media.requested_thumbnails.clear();
  }
  std::sort(ms.begin(), ms.end());
  std::sort(ui_ms.begin(), ui_ms.end());
  // The toolkit frame and the panel alone, before the renderer.
  state.counters["ui_p50_ms"] = ui_ms[ui_ms.size() / 2];
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // With 200 samples this is index 198, the third slowest counted from zero at the end being left
  // out of reach.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_TimelineFrame)
    ->ArgName("view_empty0_fit1_zoomed2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
