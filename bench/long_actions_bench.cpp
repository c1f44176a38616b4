// The UI thread's longest frame while the editor does something long, in the
// real window: an SDL2 + OpenGL window on an X server of the benchmark's own
// (Xvfb), its frames drawn back to back by the window's own loop as it would
// draw them while it waits:
// - the assistant's download of a generated file with a 200 MB body from a
//   loopback server;
// - the assistant's Veo jobs (an outpainting and a generated video) against a
//   loopback TLS stand-in of Vertex AI, three polls each;
// - saves of a 2,000-clip project: the auto-save and the user's own (Cmd+S);
// - a collaborator's 2,000-clip project pushed in: whole, and one clip's move;
// - the Versions tab shown on a 2,000-clip project with 20 pending moves.
// Two times per frame: the editor's own frame (the App's update, where an
// action's work on the UI thread would run; "editor_*") and the window's
// whole frame from one frame's start to the next (the events, the editor's
// frame, drawing and the buffer swap; "frame_*"). Under Xvfb the drawing is
// Mesa's software rasteriser doing a graphics card's work, so the whole frame
// holds that too. The goal is a longest frame of at most 16.7 ms in each
// action. Beside the wall time each frame's CPU time on the UI thread is
// taken, and whether the thread slept in it, to tell the editor's own work
// from a loaded machine's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "bench_projects.hpp"
#include "folder_env_support.hpp"
#include "fonts.hpp"
#include "gl_textures.hpp"
#include "native_window.hpp"
#include "process_support.hpp"
#include "ui/side_panel.hpp"
#include "test_server.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/session_document.hpp"
#include "ve/base/encoding.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/json/json.hpp"
#include "ve/json/writer.hpp"
#include "ve/platform/file_dialogs.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ve::assistant::testing::Reply;
using ve::assistant::testing::TestCertificate;
using ve::assistant::testing::TestServer;

// Times of a run of frames, one entry each.
struct Series {
  std::vector<double> ms;
  // The UI thread's own CPU time in each, and whether it slept in it (a lock,
  // a file, a wait): a long one with little CPU and no sleep was the
  // scheduler's, not the editor's.
  std::vector<double> cpu_ms;
  std::vector<bool> slept;
};

struct FrameTimes {
  // The editor's own frame: the App's update, where every action's work on
  // the UI thread runs.
  Series editor;
  // The window's whole frame, from one frame's start to the next: the events,
  // the editor's frame, drawing and the buffer swap. Under Xvfb the drawing
  // is Mesa's software rasteriser doing a graphics card's work, partly on
  // threads of its own the UI thread waits for.
  Series window;
  double wall_s = 0;
  bool finished = false;
  // The frame that took the first key press the benchmark sent; none without one.
  std::optional<std::size_t> press_frame;
};

// One frame's wall time, the thread's CPU time and its voluntary switches.
struct FrameClock {
  std::chrono::steady_clock::time_point wall;
  double cpu_ms = 0;
  long voluntary = 0;

  static FrameClock now() {
    FrameClock c;
    c.wall = std::chrono::steady_clock::now();
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    c.cpu_ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    c.voluntary = usage.ru_nvcsw;
    return c;
  }
};

void add_frame(Series& out, const FrameClock& before, const FrameClock& after) {
  out.ms.push_back(std::chrono::duration<double, std::milli>(after.wall - before.wall).count());
  out.cpu_ms.push_back(after.cpu_ms - before.cpu_ms);
  out.slept.push_back(after.voluntary > before.voluntary);
}

// The X server the windows open on, one for the whole run.
struct XServer {
  fs::path dir = fs::temp_directory_path() / ("ve_bench_long_actions_x_" + std::to_string(getpid()));
  std::optional<std::pair<ve::app::testing::Child, std::string>> x;
  XServer() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    x = ve::app::testing::start_xvfb(dir);
  }
  ~XServer() {
    if (x) {
      kill(x->first.pid, SIGTERM);
      if (!ve::app::testing::wait_exit(x->first.pid, 5s)) ve::app::testing::stop(x->first.pid);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const std::optional<std::string>& x_display() {
  static XServer server;
  static const std::optional<std::string> display =
      server.x ? std::optional<std::string>(server.x->second) : std::nullopt;
  return display;
}

// What one benchmark does in the window.
struct Scenario {
  // Once the editor is made, before its first frame.
  std::function<void(ve::app::App&)> setup = [](ve::app::App&) {};
  // Checked after each opening frame: the measurement may begin.
  std::function<bool(ve::app::App&)> ready = [](ve::app::App&) { return true; };
  // At the first measured frame, before the editor's frame runs.
  std::function<void(ve::app::App&, ve::app::FrameContext&)> start = [](ve::app::App&, ve::app::FrameContext&) {};
  // After each measured frame: the action has ended.
  std::function<bool(ve::app::App&)> done;
  // When the measurement has ended, while the editor is still there.
  std::function<void(ve::app::App&)> end = [](ve::app::App&) {};
  std::chrono::seconds limit = 120s;
};

// The editor in its real window, wrapped to time each frame of the window's
// loop: from the start of one frame to the start of the next.
class MeasuredEditor final : public ve::app::WindowApp {
 public:
  MeasuredEditor(std::unique_ptr<ve::app::App> app, const Scenario& scenario, FrameTimes& out)
      : app_(std::move(app)), scenario_(scenario), out_(out) {}

  void update(ve::app::FrameContext& frame) override {
    const FrameClock now = FrameClock::now();
    if (measuring_) {
      add_frame(out_.window, last_, now);
      if (!out_.press_frame && pressed_) out_.press_frame = out_.window.ms.size() - 1;
      if (ended_ || now.wall - started_ > scenario_.limit) {
        out_.wall_s = std::chrono::duration<double>(now.wall - started_).count();
        out_.finished = ended_;
        measuring_ = false;
        close_ = true;
        scenario_.end(*app_);
      }
    }
    last_ = now;
    // A few frames first: the atlas, the first layout and the opened project's
    // first frame are the window's opening, not the action.
    if (!close_ && !measuring_ && opening_ready_ && ++opening_frames_ > kOpeningFrames) {
      measuring_ = true;
      started_ = now.wall;
      scenario_.start(*app_, frame);
    }
    pressed_ = pressed_ || (measuring_ && std::any_of(frame.events.begin(), frame.events.end(),
                                                      [](const SDL_Event& e) { return e.type == SDL_KEYDOWN; }));
    const FrameClock before_update = FrameClock::now();
    app_->update(frame);
    if (measuring_) add_frame(out_.editor, before_update, FrameClock::now());
    if (measuring_ && !ended_ && scenario_.done(*app_)) ended_ = true;
    if (!measuring_) opening_ready_ = scenario_.ready(*app_);
    // Frames back to back, as while the editor shows the action's progress.
    frame.repaint.request_repaint();
  }
  void on_exit() override { app_->on_exit(); }
  bool wants_to_close() const override { return close_; }

 private:
  static constexpr int kOpeningFrames = 5;
  std::unique_ptr<ve::app::App> app_;
  const Scenario& scenario_;
  FrameTimes& out_;
  FrameClock last_;
  std::chrono::steady_clock::time_point started_;
  int opening_frames_ = 0;
  bool measuring_ = false;
  bool ended_ = false;
  bool close_ = false;
  bool pressed_ = false;
  bool opening_ready_ = false;
};

// A private home, the X server's display and the editor's window.
class WindowEditor {
 public:
  explicit WindowEditor(const std::string& tag)
      : root_(fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(home());
    static const bool logging = [] {
      ve::base::init_logging();
      return true;
    }();
    (void)logging;
    ve::app::testing::use_folder_environment({{"HOME", home().string()},
                                              {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                              {"XDG_CACHE_HOME", (home() / ".cache").string()}});
  }
  ~WindowEditor() {
    ve::platform::set_folder_environment(std::nullopt);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  WindowEditor(const WindowEditor&) = delete;
  WindowEditor& operator=(const WindowEditor&) = delete;

  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }

  // Changes the services the editor is made with.
  std::function<void(ve::app::AppServices&)> configure = [](ve::app::AppServices&) {};
  // Added to the editor's clock: moved forward to make a timer due.
  std::atomic<std::int64_t> clock_ahead_s{0};

  // Opens the window, runs `scenario` in it and closes it; the error says why
  // the window could not open.
  std::expected<FrameTimes, std::string> run(const Scenario& scenario) {
    const auto& display = x_display();
    if (!display) return std::unexpected(std::string("Xvfb could not be started"));
    ::setenv("DISPLAY", display->c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    FrameTimes out;
    const auto creator = [&](ve::app::CreationContext& context) -> std::unique_ptr<ve::app::WindowApp> {
      ve::app::FontDefinitions fonts = ve::app::FontDefinitions::toolkit_default();
      std::ostringstream font_log;
      ve::app::load_fonts(fonts, ve::app::FontSources::standard(ve::app::executable_path()), font_log);
      ve::app::install_fonts(std::move(fonts));
      auto services = ve::app::AppServices::standard(context.repaint, std::make_shared<ve::app::GlTextureFactory>());
      services.clock = [this] { return ve::app::App::Clock::now() + std::chrono::seconds(clock_ahead_s.load()); };
      services.file_dialogs = std::make_shared<ve::platform::ScriptedFileDialogs>();
      services.start_settings_prune = [](std::uint64_t, std::uint32_t) {};
      services.sign_in = {};
      configure(services);
      auto app = ve::app::App::create(std::move(services));
      // As the headless benchmarks run it: the preview's own players, not the
      // timeline engine, whose start-up is not the action measured.
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (app->preview.ges_engine() && !app->preview.ges_engine()->ready->load() &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
      app->preview.use_single_file_players();
      scenario.setup(*app);
      return std::make_unique<MeasuredEditor>(std::move(app), scenario, out);
    };
    ve::app::NativeOptions options;
    options.title = "Quillaro";
    if (auto ran = ve::app::run_native(options, creator); !ran) return std::unexpected(ran.error().message);
    return out;
  }

 private:
  fs::path root_;
};

// Counters of one series under `prefix`: the longest, how many went over
// one display refresh and, of those, how many by the UI thread's own CPU time
// (the editor's work) and how many slept (it waited for something). On a
// loaded machine a single long frame can be the scheduler's, many are the
// editor's.
void count(benchmark::State& state, const std::string& prefix, Series t) {
  constexpr double kRefreshMs = 16.7;
  std::size_t over = 0, over_cpu = 0, over_slept = 0;
  for (std::size_t i = 0; i < t.ms.size(); ++i) {
    if (t.ms[i] <= kRefreshMs) continue;
    ++over;
    if (t.cpu_ms[i] > kRefreshMs) ++over_cpu;
    if (t.slept[i]) ++over_slept;
  }
  state.counters[prefix + "over_16ms"] = static_cast<double>(over);
  state.counters[prefix + "over_by_cpu"] = static_cast<double>(over_cpu);
  state.counters[prefix + "over_slept"] = static_cast<double>(over_slept);
  state.counters[prefix + "max_cpu_ms"] = *std::max_element(t.cpu_ms.begin(), t.cpu_ms.end());
  // The longest one's own CPU time, and whether it slept.
  const auto longest = static_cast<std::size_t>(std::max_element(t.ms.begin(), t.ms.end()) - t.ms.begin());
  state.counters[prefix + "longest_cpu_ms"] = t.cpu_ms[longest];
  state.counters[prefix + "longest_slept"] = t.slept[longest] ? 1.0 : 0.0;
  std::sort(t.ms.begin(), t.ms.end());
  state.counters[prefix + "max_ms"] = t.ms.back();
  state.counters[prefix + "p99_ms"] = t.ms[std::min(t.ms.size() - 1, static_cast<std::size_t>(0.99 * t.ms.size()))];
}

// "editor_*": the editor's own frame; "frame_*": the window's whole frame.
void report(benchmark::State& state, const std::expected<FrameTimes, std::string>& run) {
  if (!run) {
    state.SkipWithError(run.error().c_str());
    return;
  }
  const FrameTimes& t = *run;
  if (!t.finished || t.editor.ms.empty() || t.window.ms.empty()) {
    state.SkipWithError("the action did not end in time");
    return;
  }
  count(state, "editor_", t.editor);
  count(state, "frame_", t.window);
  if (t.press_frame && *t.press_frame < t.editor.ms.size()) {
    state.counters["press_editor_ms"] = t.editor.ms[*t.press_frame];
    state.counters["press_frame_ms"] = t.window.ms[*t.press_frame];
  }
  state.SetIterationTime(t.wall_s);
  state.counters["frames"] = static_cast<double>(t.window.ms.size());
}

bool assistant_done(const ve::app::App& app) {
  return !app.assistant.pending_editor_action && !app.assistant.video_job && !app.assistant.assistant_busy();
}

ve::json::Value parse(const std::string& text) { return ve::json::parse(text).value(); }

// An untitled project given the folder `folder`, the editor screen shown.
void open_with_folder(ve::app::App& app, const fs::path& folder) {
  fs::create_directories(folder);
  app.session.mutable_project().path = folder;
  app.editor_open = true;
}

void BM_LongestFrameDuringDownload(benchmark::State& state) {
  TestServer server;
  Reply body = Reply::text(200, std::string(200'000'000, 'x'));
  body.content_type = "application/octet-stream";
  server.on("GET", "/big.bin", body);
  for (auto _ : state) {
    WindowEditor ed("ve_bench_download");
    const fs::path folder = ed.root() / "project";
    Scenario scenario;
    scenario.setup = [&](ve::app::App& app) { open_with_folder(app, folder); };
    scenario.start = [&](ve::app::App& app, ve::app::FrameContext&) {
      app.assistant.pending_editor_action = ve::assistant::orchestrator::PendingEditorAction{
          "import_generated_media", "call-1", parse(R"({"url":")" + server.base_url() + R"(/big.bin"})"), std::nullopt};
    };
    scenario.done = assistant_done;
    report(state, ed.run(scenario));
    std::error_code ec;
    std::uint64_t saved = 0;
    for (const auto& e : fs::directory_iterator(folder / "generated", ec)) saved += e.file_size(ec);
    state.counters["saved_mb"] = static_cast<double>(saved) / 1e6;
  }
}
BENCHMARK(BM_LongestFrameDuringDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

bool run_program(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string json_escaped(const std::string& s) {
  std::string out;
  ve::json::Writer w(out);
  w.string(s);
  w.finish();
  return out.substr(1, out.size() - 2);
}

// Vertex AI on loopback TLS with a service account whose token address is a
// loopback server; three unfinished polls, then the video.
struct VeoStandIn {
  fs::path dir;
  std::optional<TestServer> vertex;
  TestServer token;
  std::string video_b64;
  const std::string models = "/v1/projects/proj-1/locations/us-central1/publishers/google/models/veo-2.0-generate-001";

  bool start(const fs::path& where, std::string& error) {
    dir = where;
    fs::create_directories(dir);
    const TestCertificate cert{dir / "cert.pem", dir / "key.pem"};
    if (!run_program(fmt::format(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=veo "
            "-keyout '{}' -out '{}' -addext subjectAltName=DNS:us-central1-veo.localhost,IP:127.0.0.1",
            cert.key.string(), cert.cert.string())) ||
        !run_program(fmt::format("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '{}'",
                                 (dir / "sa.pem").string()))) {
      error = "openssl could not make the keys";
      return false;
    }
    ca = cert.cert;
    vertex.emplace(cert);
    token.on("POST", "/token", Reply::json(200, R"({"access_token":"tok","expires_in":3599,"token_type":"Bearer"})"));
    std::ifstream key_in(dir / "sa.pem");
    const std::string key((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
    const fs::path credentials = dir / "sa.json";
    std::ofstream(credentials) << fmt::format(
        R"({{"type":"service_account","client_email":"robot@proj-1.iam.gserviceaccount.com","private_key_id":"k1",)"
        R"("private_key":"{}","token_uri":"{}/token"}})",
        json_escaped(key), token.base_url());
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", credentials.c_str(), 1);
    // A 2 MB video: its upload and its base64 reply are part of the job.
    video_b64 = ve::base::base64_encode(ve::base::as_bytes(std::string(2'000'000, 'v')));
    vertex->on("POST", models + ":predictLongRunning", Reply::json(200, R"({"name":"ops/7"})"));
    vertex->poll(
        "POST", models + ":fetchPredictOperation", 3, Reply::json(200, R"({"name":"ops/7","done":false})"),
        Reply::json(200, R"({"done":true,"response":{"videos":[{"bytesBase64Encoded":")" + video_b64 + "\"}]}}"));
    return true;
  }
  ~VeoStandIn() { ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS"); }

  ve::assistant::providers::veo::VeoRun run() const {
    ve::assistant::providers::veo::VeoRun r;
    r.settings.vertex_host = fmt::format("veo.localhost:{}", vertex->port());
    r.settings.default_project = "proj-1";
    r.settings.http.ca_file = ca;
    r.settings.metadata_address = fmt::format("http://127.0.0.1:{}", ve::assistant::testing::closed_port());
    // 50 ms between polls instead of 5 s: the frames are measured, not the wait.
    r.sleeper = ve::assistant::providers::Sleeper([](std::chrono::milliseconds) { std::this_thread::sleep_for(50ms); });
    return r;
  }
  fs::path ca;
};

// Arg 0: an outpainting of a timeline clip; 1: a generated video.
void BM_LongestFrameDuringVeoJob(benchmark::State& state) {
  for (auto _ : state) {
    WindowEditor ed("ve_bench_veo");
    VeoStandIn google;
    std::string error;
    if (!google.start(ed.root() / "google", error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    ed.configure = [&](ve::app::AppServices& services) {
      services.video_service.cloud_project = "proj-1";
      services.video_service.run = google.run();
    };
    const bool outpaint = state.range(0) == 0;
    Scenario scenario;
    scenario.setup = [&](ve::app::App& app) {
      app.assistant.veo_run = google.run();
      open_with_folder(app, ed.root() / "project");
      const fs::path source = ed.root() / "source.mp4";
      std::ofstream(source, std::ios::binary) << std::string(2'000'000, 's');
      auto item = ve::core::MediaItem::create(source);
      item.duration = 2.0;
      const auto media = app.session.mutable_project().add_media(item);
      auto clip = ve::core::VideoClip::create(media, 0, 0.0, 2.0);
      clip.id = ve::core::Id("v");
      app.session.mutable_project().sequences[0].video_clips.push_back(clip);
    };
    scenario.start = [&](ve::app::App& app, ve::app::FrameContext&) {
      app.assistant.pending_editor_action = ve::assistant::orchestrator::PendingEditorAction{
          outpaint ? "outpaint_clip" : "generate_video", "call-1",
          parse(outpaint ? R"({"clip_id":"v","target_aspect_ratio":"9:16"})"
                         : R"({"prompt":"a fox","add_to_timeline":false})"),
          std::nullopt};
    };
    scenario.done = assistant_done;
    report(state, ed.run(scenario));
    state.counters["vertex_requests"] = static_cast<double>(google.vertex->request_count());
  }
}
BENCHMARK(BM_LongestFrameDuringVeoJob)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A project folder of `clips` clips, opened by the editor as the user opens one.
fs::path project_folder_of(const fs::path& root, int clips) {
  const auto folder = root / "Bench";
  auto project = ve::bench::project_with_clips(clips);
  (void)ve::project::ProjectHandle::create(folder, "Bench");
  (void)ve::project::loro_serde::save_to_loro_file(project, folder / "project.loro");
  return folder;
}
void open_folder(ve::app::App& app, const fs::path& folder) {
  app.open_project_file(folder / "project.loro");
  app.editor_open = true;
}

// A key going down and up in the window, as SDL reports a press.
void press(ve::app::FrameContext& frame, SDL_Keycode sym, Uint16 mod) {
  for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(frame.window);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
}

// Arg 0: the auto-save, its interval passed; 1: Ctrl+S.
void BM_LongestFrameDuringSave(benchmark::State& state) {
  for (auto _ : state) {
    WindowEditor ed("ve_bench_save");
    const fs::path folder = project_folder_of(ed.root(), 2000);
    const fs::path file = folder / "project.loro";
    Scenario scenario;
    scenario.setup = [&](ve::app::App& app) {
      open_folder(app, folder);
      app.settings.auto_save = true;
    };
    // The auto-save of the first frame has ended.
    scenario.ready = [](ve::app::App& app) { return !app.session.saver_.busy(); };
    scenario.start = [&](ve::app::App&, ve::app::FrameContext& frame) {
      fs::remove(file);
      if (state.range(0) == 0)
        ed.clock_ahead_s = 3600;
      else
        press(frame, SDLK_s, KMOD_LCTRL);
    };
    scenario.done = [&](ve::app::App&) { return fs::exists(file); };
    // Copies the UI thread took itself because the saver's thread had not
    // begun one by the time the project changed.
    double ui_copies = 0;
    scenario.end = [&](ve::app::App& app) {
      ui_copies = static_cast<double>(app.session.saver_.copies_taken_by_owner());
    };
    scenario.limit = 60s;
    report(state, ed.run(scenario));
    state.counters["ui_copies"] = ui_copies;
  }
}
BENCHMARK(BM_LongestFrameDuringSave)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A collaborator's 2,000-clip project pushed to this editor, a joiner's.
// Arg 0: the whole snapshot, as on a join or after falling behind; 1: the
// update of one moved clip, merged into the document that holds the rest.
void BM_LongestFrameDuringPushedProject(benchmark::State& state) {
  for (auto _ : state) {
    WindowEditor ed("ve_bench_pushed");
    const fs::path folder = project_folder_of(ed.root(), 2000);
    const auto theirs = ve::bench::project_with_clips(2000);
    auto peer = ve::collab::SessionDocument::from_project(theirs).value();
    const auto whole = peer->ship(theirs).value();
    auto moved = theirs;
    moved.sequences.front().video_clips[500].timeline_start += 0.5;
    const auto since = peer->version();
    (void)peer->apply(moved);
    const auto update = peer->changes_since(since).bytes;
    const auto whole_moved = peer->whole()->bytes;
    const bool whole_pushed = state.range(0) == 0;
    Scenario scenario;
    scenario.setup = [&](ve::app::App& app) {
      open_folder(app, folder);
      app.collab.collab_document = std::make_shared<ve::collab::SessionDocument>();
      if (!whole_pushed)
        app.session.replace(app.collab.collab_document->merge(whole).value(),
                            ve::app::ProjectSession::Replacement::NewState);
    };
    scenario.start = [&](ve::app::App& app, ve::app::FrameContext&) {
      (void)app.collab.collab_event_sender().send(
          ve::collab::event::SnapshotPushed{whole_pushed ? whole_moved : update});
    };
    const double want = moved.sequences.front().video_clips[500].timeline_start;
    scenario.done = [&](ve::app::App& app) {
      const auto& clips = app.session.project().sequences.front().video_clips;
      return std::any_of(clips.begin(), clips.end(), [&](const auto& c) { return c.timeline_start == want; });
    };
    report(state, ed.run(scenario));
    state.counters["pushed_kb"] = static_cast<double>((whole_pushed ? whole_moved : update).size()) / 1e3;
  }
}
BENCHMARK(BM_LongestFrameDuringPushedProject)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LongestFrameWithVersionsTabOpen(benchmark::State& state) {
  for (auto _ : state) {
    WindowEditor ed("ve_bench_versions_2000");
    const fs::path folder = ed.root() / "Bench";
    auto handle = ve::project::ProjectHandle::create(folder, "Bench");
    const ve::core::Project committed = ve::bench::project_with_clips(2000);
    (void)handle->vcs.commit("start", *committed.to_json());
    Scenario scenario;
    scenario.setup = [&](ve::app::App& app) {
      app.session.project_handle = std::move(*handle);
      app.session.mutable_project() = committed;
      auto& clips = app.session.mutable_project().sequences.front().video_clips;
      for (std::size_t i = 0; i < 20 && i < clips.size(); ++i) clips[i].timeline_start += 0.5;
      app.session.mutable_project().path = folder;
      app.session.set_committed_baseline(committed);
      app.editor_open = true;
      app.side_panel_tab = 1;
    };
    int frames = 0;
    scenario.done = [&](ve::app::App&) { return ++frames >= 300; };
    double changes = 0;
    scenario.end = [&](ve::app::App& app) {
      changes = static_cast<double>(versions_tab_view(app.collab, app.session).changes.size());
    };
    report(state, ed.run(scenario));
    state.counters["changes"] = changes;
  }
}
BENCHMARK(BM_LongestFrameWithVersionsTabOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
