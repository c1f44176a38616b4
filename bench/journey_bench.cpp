// The first project's figures side by side in one run, on the journey's media
// (a 10 s 1080p30 H.264 clip with a tone, a 6 s VP9 clip, a 20 s WAV bed):
//   - start-up to the first drawn frame: the editor (a new user's welcome
//     screen) against a bare SDL2 + OpenGL + ImGui window of the same size,
//     both started as processes on one Xvfb server, with each process's
//     own CPU time by then (cpu_ms);
//   - import of the four files (with a PNG still) until every filmstrip,
//     media picture and waveform they call for has arrived, along the
//     editor's own road (probe, then the workers registration starts);
//   - export: the cut the journey makes (the city clip, 2.2 s of the beach
//     clip after it, the bed at half volume from 1 s) through the editor's
//     export against the ffmpeg command one would write for the same file.
//
//   build/bench/bench_journey
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include <gst/gst.h>

#include "process_support.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/tools/export_ops.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ve;
using namespace ve::app::testing;
using namespace std::chrono_literals;

struct Media {
  fs::path dir = fs::temp_directory_path() / ("ve_bench_journey_" + std::to_string(getpid()));
  fs::path city = dir / "city.mp4", beach = dir / "beach.webm", bed = dir / "music.wav", still = dir / "title.png";
  std::optional<std::pair<Child, std::string>> x;

  static void ffmpeg(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv, {"PATH=/usr/bin:/bin"}, dir, "ffmpeg");
    const auto status = wait_exit(c.pid, 300s);
    if (!status || *status != 0) throw std::runtime_error("ffmpeg failed: " + slurp(c.err));
  }

  Media() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
            "aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=10", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", city.string()},
           dir);
    ffmpeg({"-f",        "lavfi",      "-i",        "testsrc=size=640x360:rate=30:duration=6",
            "-f",        "lavfi",      "-i",        "sine=frequency=660:duration=6",
            "-c:v",      "libvpx-vp9", "-deadline", "realtime",
            "-cpu-used", "8",          "-b:v",      "500k",
            "-c:a",      "libopus",    "-shortest", beach.string()},
           dir);
    ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.2*(1+sin(2*PI*0.5*t))*sin(2*PI*220*t):s=48000:d=20", "-ac", "2",
            bed.string()},
           dir);
    ffmpeg({"-f", "lavfi", "-i", "smptebars=size=1280x720", "-frames:v", "1", still.string()}, dir);
    x = start_xvfb(dir);
  }
  ~Media() {
    if (x) stop(x->first.pid);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Media& media() {
  static Media m;
  return m;
}

struct FirstFrame {
  double seconds = 0;      // from the start of the process until its first frame was written
  double cpu_seconds = 0;  // the process's own CPU time by then, all its threads
};

// From the start of `argv` until `marker` exists (the process's first frame).
FirstFrame until_first_frame(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                             const fs::path& marker) {
  Media& m = media();
  fs::remove(marker);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind("DISPLAY=", 0) != 0) env.push_back(kv);
  }
  env.push_back("DISPLAY=" + m.x->second);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  const auto t0 = std::chrono::steady_clock::now();
  Child c = spawn(argv, env, m.dir, "startup");
  while (!fs::exists(marker) && std::chrono::steady_clock::now() - t0 < 120s) std::this_thread::sleep_for(2ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds(c.pid);
  stop(c.pid);
  if (!fs::exists(marker)) throw std::runtime_error("no first frame: " + slurp(c.err));
  return {seconds, cpu};
}

// The mean CPU time per start, in milliseconds, beside the wall time.
void report_cpu(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_ms"] = benchmark::Counter(1e3 * cpu_seconds / static_cast<double>(state.iterations()));
}

// A new user each time: an empty home and empty caches (Mesa's shader cache
// among them), the same for the editor and for the bare window beside it.
std::map<std::string, std::string> new_user_environment() {
  const fs::path home = media().dir / "home";
  fs::remove_all(home);
  fs::create_directories(home);
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"SDL_AUDIODRIVER", "dummy"}};
}

// QUILLARO_BENCH_EDITOR names another build of the editor to start in place
// of this one's, so two builds are measured by the same harness.
std::string editor_executable() {
  const char* other = std::getenv("QUILLARO_BENCH_EDITOR");
  return other && *other ? other : QUILLARO_EXE;
}

void BM_StartupToFirstFrame_Editor(benchmark::State& state) {
  Media& m = media();
  double cpu = 0;
  for (auto _ : state) {
    // The empty home makes the welcome screen the first frame.
    auto env = new_user_environment();
    env["QUILLARO_SCREENSHOT"] = (m.dir / "editor.png").string();
    const FirstFrame first = until_first_frame({editor_executable()}, env, m.dir / "editor.png");
    state.SetIterationTime(first.seconds);
    cpu += first.cpu_seconds;
  }
  report_cpu(state, cpu);
}
BENCHMARK(BM_StartupToFirstFrame_Editor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupToFirstFrame_BareWindow(benchmark::State& state) {
  Media& m = media();
  double cpu = 0;
  for (auto _ : state) {
    const FirstFrame first = until_first_frame({VE_BARE_WINDOW_EXE, (m.dir / "bare.png").string()},
                                               new_user_environment(), m.dir / "bare.png");
    state.SetIterationTime(first.seconds);
    cpu += first.cpu_seconds;
  }
  report_cpu(state, cpu);
}
BENCHMARK(BM_StartupToFirstFrame_BareWindow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ImportFourFiles(benchmark::State& state) {
  Media& m = media();
  const fs::path cache = m.dir / "cache";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  gst_init(nullptr, nullptr);
  const std::vector<fs::path> files{m.city, m.beach, m.bed, m.still};
  for (auto _ : state) {
    fs::remove_all(cache);  // every file extracted, as on a first import
    ve::codec::WorkerPool pool(4);
    auto [probe_tx, probe_rx] = ve::base::Channel<ve::codec::ProbeOutcome>::bounded(8);
    auto [strip_tx, strip_rx] =
        ve::base::Channel<ve::codec::FilmstripMessage>::bounded(ve::codec::kFilmstripChannelCapacity);
    auto [thumb_tx, thumb_rx] =
        ve::base::Channel<ve::codec::MediaThumbnailMessage>::bounded(ve::codec::kMediaThumbnailChannelCapacity);
    auto [hash_tx, hash_rx] =
        ve::base::Channel<ve::codec::ContentHashMessage>::bounded(ve::codec::kContentHashChannelCapacity);
    auto [wave_tx, wave_rx] =
        ve::base::Channel<ve::codec::WaveformMessage>::bounded(ve::codec::kWaveformChannelCapacity);
    const ve::codec::MediaResultSenders senders{strip_tx, thumb_tx, hash_tx, wave_tx, {}};
    int probed = 0, want = 0, got = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : files)
      pool.submit("media-probe", [tx = probe_tx, f] { ve::codec::media_probe_thread(tx, f, {}); });
    const auto until = start + 300s;
    while ((probed < 4 || got < want) && std::chrono::steady_clock::now() < until) {
      auto r = probe_rx.recv_timeout(2ms);
      if (auto* o = std::get_if<ve::codec::ProbeOutcome>(&r)) {
        ++probed;
        if (auto* ok = std::get_if<ve::codec::ProbeOutcome::Probed>(&o->value)) {
          want += ok->item.video_streams.empty() ? 0 : 2;
          want += ok->item.audio_streams.empty() ? 0 : 1;
          ve::codec::start_import_workers(pool, senders, nullptr, ok->item, ok->path, std::to_string(probed), true);
        }
      }
      while (std::holds_alternative<ve::codec::FilmstripMessage>(strip_rx.try_recv())) ++got;
      while (std::holds_alternative<ve::codec::MediaThumbnailMessage>(thumb_rx.try_recv())) ++got;
      while (std::holds_alternative<ve::codec::WaveformMessage>(wave_rx.try_recv())) ++got;
      while (std::holds_alternative<ve::codec::ContentHashMessage>(hash_rx.try_recv())) {
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!pool.wait_idle(300s)) state.SkipWithError("workers still busy");
    state.counters["results"] = got;
    if (probed < 4 || got < want) state.SkipWithError("results missing");
  }
}
BENCHMARK(BM_ImportFourFiles)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The journey's cut as the editor's project model holds it.
core::Project journey_cut() {
  Media& m = media();
  core::Project p = core::Project::create("First cut");
  core::Sequence& s = p.sequences.at(0);
  s.resolution = {1920, 1080};
  s.frame_rate = 30;
  core::MediaItem city = core::MediaItem::create(m.city);
  city.duration = 10;
  city.video_streams.push_back({0, 1920, 1080, 30, "video/x-h264"});
  city.audio_streams.push_back({1, 2, 48000, "aac"});
  core::MediaItem beach = core::MediaItem::create(m.beach);
  beach.duration = 6;
  beach.video_streams.push_back({0, 640, 360, 30, "video/x-vp9"});
  beach.audio_streams.push_back({1, 2, 48000, "opus"});
  core::MediaItem bed = core::MediaItem::create(m.bed);
  bed.duration = 20;
  bed.audio_streams.push_back({0, 2, 48000, "pcm"});
  const core::Id city_id = p.add_media(city), beach_id = p.add_media(beach), bed_id = p.add_media(bed);
  auto v1 = core::VideoClip::create(city_id, 0, 0, 10);
  auto v2 = core::VideoClip::create(beach_id, 0, 10, 2.2);
  v2.source_out = 2.2;
  // Placed as the editor places a file with sound: the picture and its
  // sound linked, so the sound is heard once.
  auto a1 = core::AudioClip::create(city_id, 0, 0, 10);
  v1.linked_audio_id = a1.id;
  a1.linked_video_id = v1.id;
  auto a2 = core::AudioClip::create(bed_id, 1, 1, 20);
  a2.volume = 0.5f;
  s.audio_tracks.push_back(core::Track::audio(1));
  s.video_clips = {v1, v2};
  s.audio_clips = {a1, a2};
  return p;
}

void BM_Export_Editor(benchmark::State& state) {
  Media& m = media();
  ::setenv("QUILLARO_FFMPEG", "/usr/bin/ffmpeg", 1);
  const core::Project p = journey_cut();
  tools::ExportVideoParams params;
  params.output_path = (m.dir / "export.mp4").string();
  params.codec = tools::VideoCodec::H264;
  params.audio_codec = tools::AudioCodec::Aac;
  for (auto _ : state) {
    auto r =
        tools::export_ops::export_video_with_progress(p, params, 21 * 30, [](std::uint64_t, double) { return true; });
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_Export_Editor)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

// The same file by hand: the two pictures one after the other, padded to the
// bed's end; the clip's sound with the bed at half volume from 1 s.
void BM_Export_HandWrittenFfmpeg(benchmark::State& state) {
  Media& m = media();
  const std::vector<std::string> args{
      "-nostats",
      "-i",
      m.city.string(),
      "-i",
      m.beach.string(),
      "-i",
      m.bed.string(),
      "-filter_complex",
      "[0:v]scale=1920:1080,setsar=1,fps=30[c];[1:v]trim=0:2.2,setpts=PTS-STARTPTS,scale=1920:1080,setsar=1,fps=30[b];"
      "[c][b]concat=n=2:v=1:a=0,tpad=stop_mode=add:stop_duration=8.8:color=black[v];"
      "[2:a]volume=0.5,adelay=1000|1000[m];[0:a][m]amix=inputs=2:normalize=0:duration=longest[a]",
      "-map",
      "[v]",
      "-map",
      "[a]",
      "-t",
      "21",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      (m.dir / "hand.mp4").string()};
  for (auto _ : state) Media::ffmpeg(args, m.dir);
}
BENCHMARK(BM_Export_HandWrittenFfmpeg)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
