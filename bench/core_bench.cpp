// Project diff over large projects and the undo hash over a large snapshot text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "ve/core/diff.hpp"
#include "ve/core/project.hpp"
#include "ve/core/undo.hpp"

namespace {

using namespace ve::core;

// 1,200 video, 600 audio and 200 text clips, each video clip with two effects.
Project large_project(std::size_t clips) {
  Project p = Project::create("Bench");
  Sequence& s = p.sequences[0];
  for (int i = 0; i < 3; ++i) s.insert_video_track_at_top();
  for (std::size_t i = 0; i < 100; ++i) {
    MediaItem m = MediaItem::create("/media/clip" + std::to_string(i) + ".mov");
    p.add_media(m);
  }
  const Id media = p.media_pool.begin()->second.id;
  const std::size_t videos = clips * 6 / 10, audios = clips * 3 / 10, texts = clips - videos - audios;
  for (std::size_t i = 0; i < videos; ++i) {
    VideoClip c = VideoClip::create(media, i % 4, static_cast<double>(i) * 2.0, 2.0);
    c.effects.push_back(Effect::create(effect::Blur{}));
    c.effects.push_back(Effect::create(effect::Vignette{}));
    s.video_clips.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < audios; ++i)
    s.audio_clips.push_back(AudioClip::create(media, 0, static_cast<double>(i) * 4.0, 4.0));
  for (std::size_t i = 0; i < texts; ++i)
    s.text_clips.push_back(TextClip::create(0, "Title " + std::to_string(i), static_cast<double>(i) * 10.0, 3.0));
  for (std::size_t i = 0; i < 50; ++i) s.markers.push_back(Marker::create("M", static_cast<double>(i)));
  return p;
}

// Every tenth clip moved, trimmed or retitled, a few added and removed.
Project edited(Project p) {
  Sequence& s = p.sequences[0];
  for (std::size_t i = 0; i < s.video_clips.size(); i += 10) s.video_clips[i].timeline_start += 1.0;
  for (std::size_t i = 5; i < s.video_clips.size(); i += 10) s.video_clips[i].transform.opacity = 0.5f;
  for (std::size_t i = 0; i < s.audio_clips.size(); i += 10) s.audio_clips[i].volume = 0.25f;
  for (std::size_t i = 0; i < s.text_clips.size(); i += 10) s.text_clips[i].text += " (edited)";
  s.video_clips.erase(s.video_clips.begin(), s.video_clips.begin() + 20);
  for (int i = 0; i < 20; ++i) s.video_clips.push_back(VideoClip::create(Id::create(), 0, 0.0, 1.0));
  return p;
}

void BM_DiffTwoProjects(benchmark::State& state) {
  const Project old_project = large_project(static_cast<std::size_t>(state.range(0)));
  const Project new_project = edited(old_project);
  std::size_t changes = 0;
  for (auto _ : state) {
    auto result = diff::diff(old_project, new_project);
    changes = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiffTwoProjects)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_DiffTwoProjectsWithLines(benchmark::State& state) {
  const Project old_project = large_project(static_cast<std::size_t>(state.range(0)));
  const Project new_project = edited(old_project);
  for (auto _ : state) {
    std::string text;
    for (const auto& c : diff::diff(old_project, new_project)) {
      diff::append_text(text, c);
      text.push_back('\n');
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DiffTwoProjectsWithLines)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_UndoHash(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)), '\0');
  std::mt19937 rng(1);
  for (auto& c : text) c = static_cast<char>(' ' + rng() % 90);
  for (auto _ : state) benchmark::DoNotOptimize(UndoSystem::hash_string(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UndoHash)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// The peer of the snapshot: one serialisation of the active sequence.
void BM_SequenceSerialize(benchmark::State& state) {
  Project p = large_project(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    p.sequences[0].video_clips[0].timeline_start += 1.0;
    std::string json;
    p.sequences[0].serialize(json);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SequenceSerialize)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A recorded edit: serialise, hash, push, trim to 100. Every iteration moves a
// clip first, so each one records.
void BM_UndoSaveState(benchmark::State& state) {
  Project p = large_project(static_cast<std::size_t>(state.range(0)));
  UndoSystem undo;
  // Arg 1: a full history, where each edit drops the oldest snapshot.
  if (state.range(1) == 1)
    for (std::size_t i = 0; i < UndoSystem::max_entries; ++i) {
      p.sequences[0].video_clips[0].timeline_start += 1.0;
      undo.save_state(p, "Move clip");
    }
  for (auto _ : state) {
    p.sequences[0].video_clips[0].timeline_start += 1.0;
    undo.save_state(p, "Move clip");
  }
  std::size_t held = 0, text = 0;
  for (const auto& e : undo.undo_stack) {
    held += e.state.capacity() + e.description.capacity() + sizeof e;
    text += e.state.size();
  }
  state.counters["text_MiB"] = static_cast<double>(text) / (1 << 20);
  state.counters["entries"] = static_cast<double>(undo.undo_stack.size());
  state.counters["history_MiB"] = static_cast<double>(held) / (1 << 20);
}
BENCHMARK(BM_UndoSaveState)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMicrosecond);

// One undo (arg 0) or one redo (arg 1) of a 2,000-clip sequence, each timed
// alone; the other step runs untimed to put the history back.
void BM_UndoRedoStep(benchmark::State& state) {
  Project p = large_project(2000);
  UndoSystem undo;
  undo.save_state(p, "Move clip");
  p.sequences[0].video_clips[0].timeline_start += 1.0;
  const bool time_redo = state.range(0) == 1;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(undo.undo(p));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(undo.redo(p));
    const auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(time_redo ? t2 - t1 : t1 - t0).count());
    // Redo left a "Before redo" behind; keep one entry so the stacks stay small.
    if (undo.undo_stack.size() > 1) undo.undo_stack.pop_front();
  }
}
BENCHMARK(BM_UndoRedoStep)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
