// The project JSON form on a 2,000-clip project: the writer and the three
// readers, against nlohmann-json writing and parsing the same text.
//   build/bench/bench_core_json --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "ve/core/finite.hpp"
#include "ve/core/json.hpp"

namespace {

using namespace ve::core;

// 1,000 video, 700 audio and 300 text clips over 200 media items, with the
// transforms, effects, keyframes, transitions and waveforms an edited
// timeline carries.
Project make_project() {
  Project p = Project::create("Benchmark");
  Sequence& s = p.sequences[0];
  // Clips below use track indexes 0 to 3, so tracks 1 to 3 of each kind are added to what the new
  // sequence starts with.
  for (int t = 1; t < 4; ++t) s.video_tracks.push_back(Track::video(t));
  for (int t = 1; t < 4; ++t) s.audio_tracks.push_back(Track::audio(t));
  std::vector<Id> media;
  for (int i = 0; i < 200; ++i) {
    MediaItem m = MediaItem::create("/home/user/Videos/shoot/clip_" + std::to_string(i) + ".mp4");
    // Durations run from 12.5 s to about 86 s, longer than the 3.5 s that the furthest video
    // source_out below reaches.
    m.duration = 12.5 + i * 0.37;
    m.video_streams.push_back({0, 1920, 1080, 29.97, "video/x-h264"});
    m.audio_streams.push_back({0, 2, 48000, "audio/mpeg"});
    m.cached_content_hash = std::string(64, 'a');
    // Size and modification time grow by one per item, so these numbers differ from item to item
    // while the hash text stays the same.
    m.cached_file_size = 104857600u + static_cast<std::uint64_t>(i);
    m.cached_file_mtime_ns = static_cast<__int128>(1718000000000000000LL) + i;
    // The item is moved into the pool, so its id is taken from the return value; clips refer to
    // media by these ids.
    media.push_back(p.add_media(std::move(m)));
  }
  for (int i = 0; i < 1000; ++i) {
    // Starts are 2.04 s apart while the track changes each time. Clips on one track therefore
    // start 8.16 s apart and, at 2 s long, never overlap.
    VideoClip v = VideoClip::create(media[i % media.size()], i % 4, i * 2.04, 2.0);
    v.source_in = 0.25 * (i % 7);
    // Keeps the source span equal to the 2.0 s timeline duration given above.
    v.source_out = v.source_in + 2.0;
    v.transform.scale_x = 1.1f;
    v.transform.position_x = 0.05f * (i % 5);
    // The optional parts fall on different divisors so that clips carry varied mixes: 334 get a
    // transition, 250 an effect, 200 keyframes and 100 keep ranges. Clip 0 has all four, clip 1
    // none.
    if (i % 3 == 0)
      v.transition_in = Transition{TransitionType::CrossDissolve, 0.5, TransitionDirection::Left, Easing::EaseInOut};
    if (i % 4 == 0) {
      Effect e = Effect::create(effect::Blur{});
      e.params["radius"] = 2.5;
      e.params["quality"] = std::string("high");
      v.effects.push_back(std::move(e));
    }
    if (i % 5 == 0)
      v.keyframes.push_back(
          {KeyframeProperty::Opacity, {{0.0, 0.0, Interpolation::Linear}, {0.5, 1.0, Interpolation::EaseOut}}});
    // The two ranges leave out 0.8 to 1.1 s of the 2 s clip. A multiple of ten is also a multiple
    // of five, so these clips have keyframes too.
    if (i % 10 == 0) v.keep_ranges = {{0.0, 0.8}, {1.1, 2.0}};
    s.video_clips.push_back(std::move(v));
  }
  for (int i = 0; i < 700; ++i) {
    AudioClip a = AudioClip::create(media[i % media.size()], i % 4, i * 2.9, 2.8);
    a.volume = 0.8f;
    a.pan = -0.25f + 0.01f * (i % 50);
    // Since 37 and 100 share no factor, the 64 peaks of one clip all differ; clip 0 has 0.11 at w
    // = 3, from 111 % 100. Values stay between 0 and 0.99.
    for (int w = 0; w < 64; ++w) a.waveform.push_back(static_cast<float>((w * 37 + i) % 100) / 100.0f);
    a.fade_in = 0.1;
    s.audio_clips.push_back(std::move(a));
  }
  for (int i = 0; i < 300; ++i) {
    TextClip t = TextClip::create(i % 2, "Caption number " + std::to_string(i), i * 6.5, 3.0);
    // The same parity picks the track, so captions on track 1 have a background colour set here
    // and those on track 0 do not.
    if (i % 2) t.background_color = "#000000AA";
    s.text_clips.push_back(std::move(t));
  }
  for (int i = 0; i < 50; ++i) s.markers.push_back(Marker::create("Marker " + std::to_string(i), i * 30.0));
  return p;
}

// Built on the first call and shared by the benchmarks below. It must stay const: text() is
// derived from it once and would no longer match an altered project.
const Project& project() {
  static const Project p = make_project();
  return p;
}

// The readers and nlohmann-json all take this one string, the project writer's own output, so
// their times refer to the same input.
const std::string& text() {
  static const std::string t = project().to_json().value();
  return t;
}

void BM_ProjectToJson(benchmark::State& state) {
  const Project& p = project();
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so freeing it is part of the time, here and
    // in the loops below.
    auto t = p.to_json();
    benchmark::DoNotOptimize(t);
  }
  // The shared text may be produced for the first time here, after the loop, where it is not
  // timed. The project is const, so its length also stands for each string written above.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
  state.counters["bytes"] = static_cast<double>(text().size());
}
BENCHMARK(BM_ProjectToJson)->Unit(benchmark::kMillisecond);

void BM_SequenceSerialize(benchmark::State& state) {
  const Sequence& s = project().sequences[0];
  // Only the sequence is written, without the media pool, so the byte rate needs this output's own
  // length rather than that of text().
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out;
    s.serialize(out);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SequenceSerialize)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json j = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string t = j.dump();
    benchmark::DoNotOptimize(t);
  }
  // The rate counts the project writer's text, not the dumped string, which keeps it comparable
  // with BM_ProjectToJson even if the two differ in length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_ProjectFromJsonStr(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto p = Project::from_json_str(t);
    // A failed read marks the run as an error, so the time of an early exit is not reported as a
    // reading speed.
    if (!p) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ProjectFromJsonStr)->Unit(benchmark::kMillisecond);

void BM_ProjectFromJsonSlice(benchmark::State& state) {
  const std::string& t = text();
  // A view of the same bytes without a copy; it stays valid because the string behind it is
  // static.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  for (auto _ : state) {
    auto p = Project::from_json_slice(bytes);
    if (!p) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ProjectFromJsonSlice)->Unit(benchmark::kMillisecond);

// nlohmann-json parsing the text into its own value: what the text readers
// are measured against.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(t);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// From an already parsed value to the project (the parse itself not counted).
void BM_ProjectFromParsedValue(benchmark::State& state) {
  // Parsed once and kept const, since every pass reads the same value again.
  const nlohmann::json j = nlohmann::json::parse(text());
  for (auto _ : state) {
    auto p = read_json_value<Project>(j);
    if (!p) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ProjectFromParsedValue)->Unit(benchmark::kMillisecond);

// The finite check that runs before every save, against writing the JSON form
// of the same project: 1,000 audio clips of 2,000 waveform peaks each, two
// million floats in all.
const Project& waveform_project() {
  static const Project p = [] {
    Project out = Project::create("Waveforms");
    Sequence& s = out.sequences[0];
    for (int i = 0; i < 1000; ++i) {
      // The media pool stays empty: the id only fills the clip's field.
      AudioClip a = AudioClip::create(Id("media"), i % 4, i * 3.0, 3.0);
      a.waveform.reserve(2000);
      // Every peak is finite, from 0 to 0.99, so no bad value can end the check early and it has
      // to go through all of them.
      for (int w = 0; w < 2000; ++w) a.waveform.push_back(static_cast<float>((w * 37 + i) % 100) / 100.0f);
      s.audio_clips.push_back(std::move(a));
    }
    return out;
  }();
  return p;
}

void BM_FindNonFiniteWaveforms(benchmark::State& state) {
  const Project& p = waveform_project();
  for (auto _ : state) {
    auto found = find_non_finite(p);
    if (found) state.SkipWithError("unexpected non-finite value");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindNonFiniteWaveforms)->Unit(benchmark::kMillisecond);

void BM_ToJsonWaveforms(benchmark::State& state) {
  const Project& p = waveform_project();
  for (auto _ : state) {
    auto t = p.to_json();
    if (!t) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ToJsonWaveforms)->Unit(benchmark::kMillisecond);

}  // namespace
