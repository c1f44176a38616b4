// The UI thread's longest frame while the editor does something long, frames
// drawn back to back as the window would while it waits:
// - the assistant's download of a generated file with a 200 MB body from a
//   loopback server;
// - the assistant's Veo jobs (an outpainting and a generated video) against a
//   loopback TLS stand-in of Vertex AI, three polls each;
// - saves of a 2,000-clip project: the auto-save and the user's own (Cmd+S);
// - a collaborator's 2,000-clip project pushed in: whole, and one clip's move;
// - the Versions tab shown on a 2,000-clip project with 20 pending moves.
// The goal is a longest frame of at most 16.7 ms in each. Beside the wall
// time each frame's CPU time on the UI thread is taken, and whether the
// thread slept in it, to tell the editor's own work from a loaded machine's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_test_support.hpp"
#include "bench_projects.hpp"
#include "ui/side_panel.hpp"
#include "test_server.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/session_document.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"
#include "ve/json/writer.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ve::app::testing::HeadlessEditor;
using ve::assistant::testing::Reply;
using ve::assistant::testing::TestCertificate;
using ve::assistant::testing::TestServer;

struct FrameTimes {
  std::vector<double> ms;
  // The UI thread's own CPU time in each frame, and whether it slept in it
  // (a lock, a file, a wait): a long frame with little CPU and no sleep was
  // the scheduler's, not the editor's.
  std::vector<double> cpu_ms;
  std::vector<bool> slept;
  double wall_s = 0;
  bool finished = false;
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

void time_frame(FrameTimes& out, const std::function<void()>& frame) {
  const FrameClock before = FrameClock::now();
  frame();
  const FrameClock after = FrameClock::now();
  out.ms.push_back(std::chrono::duration<double, std::milli>(after.wall - before.wall).count());
  out.cpu_ms.push_back(after.cpu_ms - before.cpu_ms);
  out.slept.push_back(after.voluntary > before.voluntary);
}

// Frames until `done` holds (or `limit` passes), each timed on its own.
FrameTimes frames_until(HeadlessEditor& ed, const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
  FrameTimes out;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    ed.advance(16ms);
    time_frame(out, [&] { ed.frame(); });
    if (done()) {
      out.finished = true;
      break;
    }
  }
  out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

void report(benchmark::State& state, FrameTimes t) {
  if (!t.finished) {
    state.SkipWithError("the action did not end in time");
    return;
  }
  // How many frames went over one display refresh: on a loaded machine a
  // single long frame can be the scheduler's, many are the editor's.
  constexpr double kRefreshMs = 16.7;
  std::size_t over = 0, over_cpu = 0, over_slept = 0;
  for (std::size_t i = 0; i < t.ms.size(); ++i) {
    if (t.ms[i] <= kRefreshMs) continue;
    ++over;
    if (t.cpu_ms[i] > kRefreshMs) ++over_cpu;
    if (t.slept[i]) ++over_slept;
  }
  state.counters["frames_over_16ms"] = static_cast<double>(over);
  // Of those, frames whose own CPU time was over a refresh (the editor's
  // work), and frames in which the UI thread slept (it waited for something).
  state.counters["over_by_cpu"] = static_cast<double>(over_cpu);
  state.counters["over_slept"] = static_cast<double>(over_slept);
  state.counters["max_frame_cpu_ms"] = *std::max_element(t.cpu_ms.begin(), t.cpu_ms.end());
  std::sort(t.ms.begin(), t.ms.end());
  state.SetIterationTime(t.wall_s);
  state.counters["max_frame_ms"] = t.ms.back();
  state.counters["p99_frame_ms"] = t.ms[std::min(t.ms.size() - 1, static_cast<std::size_t>(0.99 * t.ms.size()))];
  state.counters["frames"] = static_cast<double>(t.ms.size());
}

bool assistant_done(const ve::app::App& app) {
  return !app.assistant.pending_editor_action && !app.assistant.video_job && !app.assistant.assistant_busy();
}

ve::json::Value parse(const std::string& text) { return ve::json::parse(text).value(); }

ve::app::App& editor_with_folder(HeadlessEditor& ed) {
  ve::app::App& app = ed.create_without_preview_engine();
  const fs::path folder = ed.root() / "project";
  fs::create_directories(folder);
  app.session.mutable_project().path = folder;
  app.editor_open = true;
  ed.frame();
  return app;
}

void BM_LongestFrameDuringDownload(benchmark::State& state) {
  TestServer server;
  Reply body = Reply::text(200, std::string(200'000'000, 'x'));
  body.content_type = "application/octet-stream";
  server.on("GET", "/big.bin", body);
  for (auto _ : state) {
    HeadlessEditor ed("ve_bench_download");
    ve::app::App& app = editor_with_folder(ed);
    app.assistant.pending_editor_action = ve::assistant::orchestrator::PendingEditorAction{
        "import_generated_media", "call-1", parse(R"({"url":")" + server.base_url() + R"(/big.bin"})"), std::nullopt};
    report(state, frames_until(ed, [&] { return assistant_done(app); }));
    std::error_code ec;
    std::uint64_t saved = 0;
    for (const auto& e : fs::directory_iterator(ed.root() / "project" / "generated", ec)) saved += e.file_size(ec);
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
    HeadlessEditor ed("ve_bench_veo");
    VeoStandIn google;
    std::string error;
    if (!google.start(ed.root() / "google", error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    auto services = ed.services();
    services.video_service.cloud_project = "proj-1";
    services.video_service.run = google.run();
    ed.app = ve::app::App::create(std::move(services));
    ve::app::App& app = *ed.app;
    app.preview.use_single_file_players();
    app.assistant.veo_run = google.run();
    const fs::path folder = ed.root() / "project";
    fs::create_directories(folder);
    app.session.mutable_project().path = folder;
    app.editor_open = true;
    const fs::path source = ed.root() / "source.mp4";
    std::ofstream(source, std::ios::binary) << std::string(2'000'000, 's');
    auto item = ve::core::MediaItem::create(source);
    item.duration = 2.0;
    const auto media = app.session.mutable_project().add_media(item);
    auto clip = ve::core::VideoClip::create(media, 0, 0.0, 2.0);
    clip.id = ve::core::Id("v");
    app.session.mutable_project().sequences[0].video_clips.push_back(clip);
    ed.frame();

    const bool outpaint = state.range(0) == 0;
    app.assistant.pending_editor_action = ve::assistant::orchestrator::PendingEditorAction{
        outpaint ? "outpaint_clip" : "generate_video", "call-1",
        parse(outpaint ? R"({"clip_id":"v","target_aspect_ratio":"9:16"})"
                       : R"({"prompt":"a fox","add_to_timeline":false})"),
        std::nullopt};
    report(state, frames_until(ed, [&] { return assistant_done(app); }));
    state.counters["vertex_requests"] = static_cast<double>(google.vertex->request_count());
  }
}
BENCHMARK(BM_LongestFrameDuringVeoJob)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The editor with a project folder of `clips` clips open.
ve::app::App& open_project_of(HeadlessEditor& ed, int clips) {
  const auto folder = ed.root() / "Bench";
  auto project = ve::bench::project_with_clips(clips);
  (void)ve::project::ProjectHandle::create(folder, "Bench");
  (void)ve::project::loro_serde::save_to_loro_file(project, folder / "project.loro");
  ve::app::App& app = ed.create_without_preview_engine();
  app.open_project_file(folder / "project.loro");
  app.editor_open = true;
  return app;
}

// Arg 0: the auto-save, its interval passed; 1: Ctrl+S.
void BM_LongestFrameDuringSave(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessEditor ed("ve_bench_save");
    ve::app::App& app = open_project_of(ed, 2000);
    app.settings.auto_save = true;
    ed.frame();
    const fs::path file = *app.session.project().path / "project.loro";
    fs::remove(file);
    if (state.range(0) == 0) ed.advance(std::chrono::hours(1));
    FrameTimes t;
    if (state.range(0) == 1) time_frame(t, [&] { ed.frame({HeadlessEditor::key(SDLK_s, KMOD_LCTRL)}); });
    FrameTimes rest = frames_until(
        ed, [&] { return fs::exists(file); }, 60s);
    t.ms.insert(t.ms.end(), rest.ms.begin(), rest.ms.end());
    t.cpu_ms.insert(t.cpu_ms.end(), rest.cpu_ms.begin(), rest.cpu_ms.end());
    t.slept.insert(t.slept.end(), rest.slept.begin(), rest.slept.end());
    t.wall_s = rest.wall_s;
    t.finished = rest.finished;
    if (state.range(0) == 1) {
      state.counters["press_frame_ms"] = t.ms.front();
      state.counters["press_frame_cpu_ms"] = t.cpu_ms.front();
    }
    report(state, std::move(t));
    // Copies the UI thread took itself because the saver's thread had not
    // begun one by the time the project changed.
    state.counters["ui_copies"] = static_cast<double>(app.session.saver_.copies_taken_by_owner());
  }
}
BENCHMARK(BM_LongestFrameDuringSave)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A collaborator's 2,000-clip project pushed to this editor, a joiner's.
// Arg 0: the whole snapshot, as on a join or after falling behind; 1: the
// update of one moved clip, merged into the document that holds the rest.
void BM_LongestFrameDuringPushedProject(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessEditor ed("ve_bench_pushed");
    ve::app::App& app = open_project_of(ed, 2000);
    const auto theirs = ve::bench::project_with_clips(2000);
    auto peer = ve::collab::SessionDocument::from_project(theirs).value();
    const auto whole = peer->ship(theirs).value();
    auto moved = theirs;
    moved.sequences.front().video_clips[500].timeline_start += 0.5;
    const auto since = peer->version();
    (void)peer->apply(moved);
    const auto update = peer->changes_since(since).bytes;
    const auto whole_moved = peer->whole()->bytes;
    app.collab.collab_document = std::make_shared<ve::collab::SessionDocument>();
    if (state.range(0) == 1)
      app.session.replace(app.collab.collab_document->merge(whole).value(),
                          ve::app::ProjectSession::Replacement::NewState);
    ed.frame();
    (void)app.collab.collab_event_sender().send(
        ve::collab::event::SnapshotPushed{state.range(0) == 0 ? whole_moved : update});
    const double want = moved.sequences.front().video_clips[500].timeline_start;
    report(state, frames_until(ed, [&] {
             const auto& clips = app.session.project().sequences.front().video_clips;
             return std::any_of(clips.begin(), clips.end(), [&](const auto& c) { return c.timeline_start == want; });
           }));
    state.counters["pushed_kb"] = static_cast<double>((state.range(0) == 0 ? whole_moved : update).size()) / 1e3;
  }
}
BENCHMARK(BM_LongestFrameDuringPushedProject)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LongestFrameWithVersionsTabOpen(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessEditor ed("ve_bench_versions_2000");
    const fs::path folder = ed.root() / "Bench";
    auto handle = ve::project::ProjectHandle::create(folder, "Bench");
    const ve::core::Project committed = ve::bench::project_with_clips(2000);
    (void)handle->vcs.commit("start", *committed.to_json());
    ve::app::App& app = ed.create_without_preview_engine();
    app.session.project_handle = std::move(*handle);
    app.session.mutable_project() = committed;
    auto& clips = app.session.mutable_project().sequences.front().video_clips;
    for (std::size_t i = 0; i < 20 && i < clips.size(); ++i) clips[i].timeline_start += 0.5;
    app.session.mutable_project().path = folder;
    app.session.set_committed_baseline(committed);
    app.editor_open = true;
    app.side_panel_tab = 1;
    int frames = 0;
    report(state, frames_until(ed, [&] { return ++frames >= 300; }));
    state.counters["changes"] = static_cast<double>(versions_tab_view(app.collab, app.session).changes.size());
  }
}
BENCHMARK(BM_LongestFrameWithVersionsTabOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
