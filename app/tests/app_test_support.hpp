#pragma once
// A headless editor for tests and benchmarks: a private home folder, a Dear
// ImGui context without a window, a clock the test moves, and in-memory textures.
#include <imgui.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app.hpp"
#include "folder_env_support.hpp"
#include "ui/editor_view.hpp"
#include "ui/texture_cache.hpp"
#include "ve/base/log.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app::testing {

namespace fs = std::filesystem;

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's text.
inline void write_all(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sinks added here see the lines of every logger made after start-up. A
// logger's own sink list must not change while another thread logs through it;
// this one may, so tests capture lines through it while the editor's threads
// log. It joins the default logger's sinks before main, when no thread logs
// yet, and every logger copies those sinks when it is made.
inline spdlog::sinks::dist_sink_mt& log_taps() {
  static const auto taps = [] {
    auto t = std::make_shared<spdlog::sinks::dist_sink_mt>();
    base::init_logging();
    spdlog::default_logger()->sinks().push_back(t);
    return t;
  }();
  return *taps;
}
inline spdlog::sinks::dist_sink_mt& log_taps_at_start = log_taps();

// Captures one logger's lines (level and text) at debug level for the life of
// the object, through the logging taps.
class LogLines {
 public:
  explicit LogLines(std::string_view target) : logger_(base::logger(target)) {
    ring_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    ring_->set_pattern("%l %v");
    tap_ = std::make_shared<Tap>(std::string(target), ring_);
    old_ = logger_->level();
    const auto& sinks = logger_->sinks();
    if (std::none_of(sinks.begin(), sinks.end(), [](const auto& s) { return s.get() == &log_taps(); }))
      throw std::logic_error("logger made before the logging taps: " + std::string(target));
    log_taps().add_sink(tap_);
    logger_->set_level(spdlog::level::debug);
  }
  ~LogLines() {
    log_taps().remove_sink(tap_);
    logger_->set_level(old_);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  std::vector<std::string> lines() const {
    auto out = ring_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }

 private:
  // Passes on the lines of one logger only.
  class Tap : public spdlog::sinks::base_sink<std::mutex> {
   public:
    Tap(std::string name, std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring)
        : name_(std::move(name)), ring_(std::move(ring)) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.logger_name == name_) ring_->log(msg);
    }
    void flush_() override {}

   private:
    std::string name_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring_;
  std::shared_ptr<Tap> tap_;
  spdlog::level::level_enum old_;
};

class HeadlessEditor {
 public:
  explicit HeadlessEditor(const std::string& tag, bool with_home = true)
      : root_(fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter()++))) {
    fs::remove_all(root_);
    fs::create_directories(home());
    std::map<std::string, std::string> env;
    if (with_home) {
      env["HOME"] = home().string();
      env["XDG_CONFIG_HOME"] = (home() / ".config").string();
      env["XDG_CACHE_HOME"] = (home() / ".cache").string();
    }
    use_folder_environment(env);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1400.0f, 900.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    repaint = std::make_shared<RepaintScheduler>([] {});
    textures = std::make_shared<MemoryTextureFactory>();
  }

  ~HeadlessEditor() {
    app.reset();
    // Let the preview engine's thread finish its tear-down before the test
    // process may end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (codec::GesTimelineEngine::running_engine_threads().load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ImGui::DestroyContext();
    platform::set_folder_environment(std::nullopt);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // File panels answered by the test.
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();

  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path config() const { return home() / ".config" / "quillaro"; }

  AppServices services() {
    AppServices s;
    s.repaint = repaint;
    s.textures = textures;
    s.clock = [this] { return now; };
    s.set_pixels_per_point = [this](float ppp, float) { pixels_per_point.push_back(ppp); };
    s.start_settings_prune = [this](std::uint64_t gb, std::uint32_t days) { prunes.emplace_back(gb, days); };
    s.executable = executable;
    s.file_dialogs = dialogs;
    return s;
  }

  // Waits for the preview engine to finish starting GStreamer on its thread:
  // plugin loading on several threads at once can stall a test's workers.
  App& create() {
    app = App::create(services());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->preview.ges_engine() && !app->preview.ges_engine()->ready->load() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *app;
  }

  // The editor at once, its preview engine still starting.
  App& create_at_once() {
    app = App::create(services());
    return *app;
  }

  // The editor as it runs when the preview engine could not start.
  App& create_without_preview_engine() {
    create().preview.use_single_file_players();
    return *app;
  }

  // One frame with these input events.
  void frame(std::vector<SDL_Event> events = {}) {
    ImGui::NewFrame();
    FrameContext ctx{nullptr, *repaint, events, native_pixels_per_point};
    app->update(ctx);
    ImGui::Render();
  }

  void advance(std::chrono::milliseconds d) { now += d; }

  static SDL_Event key(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }

  std::shared_ptr<RepaintScheduler> repaint;
  std::shared_ptr<MemoryTextureFactory> textures;
  App::Clock::time_point now = App::Clock::time_point(std::chrono::hours(1000));
  std::optional<float> native_pixels_per_point;
  std::optional<fs::path> executable;
  std::vector<float> pixels_per_point;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> prunes;
  std::unique_ptr<App> app;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path root_;
};

// An 8 s 640x360 film with sound, named "Beach", in the project's media;
// returns its id.
inline std::string add_beach_film(App& app, const fs::path& path = "/media/beach.mp4") {
  auto film = core::MediaItem::create(path);
  film.name = "Beach";
  film.duration = 8.0;
  film.video_streams.push_back({0, 640, 360, 25.0, "h264"});
  film.audio_streams.push_back({1, 2, 48000, "aac"});
  return app.session.mutable_project().add_media(film).value;
}

// The film's whole picture from 0 s as clip "v1" on the first sequence, and
// the first audio_length s of its sound from audio_start as clip "a1".
inline void place_film_clips(App& app, const std::string& film_id, double audio_start, double audio_length) {
  auto& seq = app.session.mutable_project().sequences[0];
  auto v = core::VideoClip::create(core::Id(film_id), 0, 0.0, 8.0);
  v.id = core::Id("v1");
  v.source_out = 8.0;
  seq.video_clips.push_back(v);
  auto a = core::AudioClip::create(core::Id(film_id), 0, audio_start, audio_length);
  a.id = core::Id("a1");
  a.source_out = audio_length;
  seq.audio_clips.push_back(a);
}

}  // namespace ve::app::testing
