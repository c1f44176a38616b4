// The project document: saving and loading "project.loro" for a 2,000-clip
// project, and the incremental update after a one-clip edit against writing
// the whole document again.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/loro_vcs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve;

// 1,000 video and 1,000 audio clips over 8 tracks, each with the values an
// edited clip typically carries: a transition, a keyframe track, an effect
// with parameters, keep ranges, and 200 waveform peaks on the audio clips.
core::Project big_project() {
  core::Project p = core::Project::create("Bench");
  core::Sequence& s = p.sequences[0];
  for (int i = 0; i < 40; ++i) {
    core::MediaItem m = core::MediaItem::create("/media/clip" + std::to_string(i) + ".mp4");
    m.duration = 60.0;
    m.video_streams.push_back({0, 1920, 1080, 25.0, "h264"});
    m.audio_streams.push_back({1, 2, 48000, "aac"});
    p.add_media(m);
  }
  const auto media = p.media_pool.begin()->second.id;
  for (int t = 0; t < 3; ++t) {
    s.video_tracks.push_back(core::Track::video(s.video_tracks.size()));
    s.audio_tracks.push_back(core::Track::audio(s.audio_tracks.size()));
  }
  for (int i = 0; i < 1000; ++i) {
    core::VideoClip v = core::VideoClip::create(media, i % 4, i * 2.0, 2.0);
    v.transition_in = core::Transition{core::TransitionType::CrossDissolve, 0.5, core::TransitionDirection::Left,
                                       core::Easing::EaseInOut};
    v.keyframes.push_back({core::KeyframeProperty::Opacity,
                           {{0.0, 0.0, core::Interpolation::Linear}, {0.5, 1.0, core::Interpolation::EaseOut}}});
    core::Effect fx = core::Effect::create(core::effect::Blur{});
    fx.params = {{"radius", 2.0}, {"passes", std::int64_t{2}}};
    v.effects.push_back(fx);
    v.keep_ranges = {{0.0, 0.8}, {1.1, 2.0}};
    s.video_clips.push_back(std::move(v));
    core::AudioClip a = core::AudioClip::create(media, i % 4, i * 2.0, 2.0);
    a.waveform.assign(200, 0.5f);
    a.keep_ranges = {{0.0, 0.8}, {1.1, 2.0}};
    s.audio_clips.push_back(std::move(a));
  }
  return p;
}

const core::Project& project() {
  static const core::Project p = big_project();
  return p;
}

// A private folder for the files, removed at exit.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("ve-loro-bench-" + std::to_string(::getpid()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

void BM_SaveProjectLoro(benchmark::State& state) {
  const fs::path file = bench_dir() / "project.loro";
  for (auto _ : state) {
    auto saved = project::loro_serde::save_to_loro_file(project(), file);
    if (!saved) state.SkipWithError(saved.error().message.c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_SaveProjectLoro)->Unit(benchmark::kMillisecond);

void BM_LoadProjectLoro(benchmark::State& state) {
  const fs::path file = bench_dir() / "load.loro";
  if (!project::loro_serde::save_to_loro_file(project(), file)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = project::loro_serde::load_from_loro_file(file);
    if (!loaded) state.SkipWithError(loaded.error().message.c_str());
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadProjectLoro)->Unit(benchmark::kMillisecond);

// Writing the whole document: what every save costs.
void BM_FullDocumentWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = project::loro_serde::project_to_doc(project());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_FullDocumentWrite)->Unit(benchmark::kMillisecond);

// One clip moved, brought into a document that holds the project: what a
// mirror commit costs before the branch file is written.
void BM_IncrementalUpdateOneClip(benchmark::State& state) {
  core::Project p = project();
  crdt::Document doc;
  (void)project::loro_serde::apply_project_to_doc(doc, p);
  doc.commit();
  auto& clip = p.sequences[0].video_clips[500];
  for (auto _ : state) {
    clip.timeline_start += 0.25;
    auto r = project::loro_serde::apply_project_to_doc(doc, p);
    if (!r) state.SkipWithError(r.error().message.c_str());
    doc.commit();
  }
}
BENCHMARK(BM_IncrementalUpdateOneClip)->Unit(benchmark::kMillisecond);

// The same, told the project the document was last brought to, as the
// branch store's commits are: only the edited clip is read back.
void BM_IncrementalUpdateOneClipKnownState(benchmark::State& state) {
  core::Project p = project();
  crdt::Document doc;
  (void)project::loro_serde::apply_project_to_doc(doc, p);
  doc.commit();
  core::Project applied = p;
  auto& clip = p.sequences[0].video_clips[500];
  for (auto _ : state) {
    clip.timeline_start += 0.25;
    auto r = project::loro_serde::apply_project_to_doc(doc, p, &applied);
    if (!r) state.SkipWithError(r.error().message.c_str());
    doc.commit();
    state.PauseTiming();
    applied.sequences[0].video_clips[500] = clip;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IncrementalUpdateOneClipKnownState)->Unit(benchmark::kMillisecond);

// The same edit through the branch store: update, commit and the flushed
// rewrite of the branch file.
void BM_BranchStoreCommitOneClip(benchmark::State& state) {
  core::Project p = project();
  auto vcs = project::LoroVcs::init(bench_dir() / "loro", p);
  if (!vcs) {
    state.SkipWithError(vcs.error().message.c_str());
    return;
  }
  auto& clip = p.sequences[0].video_clips[500];
  for (auto _ : state) {
    clip.timeline_start += 0.25;
    auto r = vcs->commit(p);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_BranchStoreCommitOneClip)->Unit(benchmark::kMillisecond);

}  // namespace

// The CRDT snapshot of the same project against its compact JSON, in one run:
// the snapshot should be no slower to write or read and at most twice the size.
namespace {

void BM_SnapshotExport(benchmark::State& state) {
  auto doc = project::loro_serde::project_to_doc(project());
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = doc->export_snapshot();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotExport)->Unit(benchmark::kMillisecond);

// The project's own file: its checksummed state is taken as it stands.
void BM_SnapshotImport(benchmark::State& state) {
  auto doc = project::loro_serde::project_to_doc(project());
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  const auto bytes = doc->export_snapshot();
  for (auto _ : state) {
    auto back = crdt::Document::from_bytes(bytes, {}, crdt::Trust::own_file);
    if (!back) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(back);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SnapshotImport)->Unit(benchmark::kMillisecond);

// The same snapshot from another machine: the state is rebuilt from the history.
void BM_SnapshotImportUntrusted(benchmark::State& state) {
  auto doc = project::loro_serde::project_to_doc(project());
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  const auto bytes = doc->export_snapshot();
  for (auto _ : state) {
    auto back = crdt::Document::from_bytes(bytes, {}, crdt::Trust::untrusted);
    if (!back) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_SnapshotImportUntrusted)->Unit(benchmark::kMillisecond);

// A loaded document decodes its history on the first edit; this is what that costs on
// top of the import.
void BM_SnapshotImportThenEdit(benchmark::State& state) {
  auto doc = project::loro_serde::project_to_doc(project());
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  const auto bytes = doc->export_snapshot();
  for (auto _ : state) {
    auto back = crdt::Document::from_bytes(bytes, {}, crdt::Trust::own_file);
    if (!back || !back->get_map("bench").insert("edited", true)) state.SkipWithError("edit failed");
    back->commit();
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_SnapshotImportThenEdit)->Unit(benchmark::kMillisecond);

// A collaborator's one-field edit arriving in the open 2,000-clip project.
void BM_ImportOneEditIntoProject(benchmark::State& state) {
  auto doc = project::loro_serde::project_to_doc(project());
  if (!doc) {
    state.SkipWithError(doc.error().message.c_str());
    return;
  }
  crdt::Document peer = doc->fork();
  if (!peer.get_map("project").insert("name", std::string("Renamed"))) state.SkipWithError("edit failed");
  const auto update = peer.export_updates(doc->version_vector());
  for (auto _ : state) {
    state.PauseTiming();
    crdt::Document target = doc->fork();
    state.ResumeTiming();
    auto r = target.import(update);
    if (!r || r->applied != 1) state.SkipWithError("import failed");
    state.PauseTiming();
    { crdt::Document gone = std::move(target); }
    state.ResumeTiming();
  }
}
// Each run forks the project untimed, which takes far longer than the import: few runs.
BENCHMARK(BM_ImportOneEditIntoProject)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_ProjectJsonWrite(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = project().to_json();
    if (!text) state.SkipWithError("write failed");
    size = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ProjectJsonWrite)->Unit(benchmark::kMillisecond);

void BM_ProjectJsonRead(benchmark::State& state) {
  const auto text = project().to_json();
  if (!text) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) {
    auto back = core::Project::from_json_str(*text);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ProjectJsonRead)->Unit(benchmark::kMillisecond);

}  // namespace
