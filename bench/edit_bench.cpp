// 10,000 mixed editor tool calls through the dispatcher on a project of
// 2,000 clips (1,000 video and 1,000 audio clips, half of them linked, on
// four tracks of each kind), as the assistant would send them: moves, trims,
// splits, property and keyframe edits, effects, markers, queries and the
// playhead. Reports calls per second.
//
//   build/bench/bench_edit --benchmark_min_time=1
//
// Each repetition starts from a fresh copy of the project; the copy is not
// timed. Informational log lines of the tools are switched off, as they would
// be in a release build's default filter.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ve/base/log.hpp"
#include "ve/core/project.hpp"
#include "ve/tools/executor.hpp"

namespace {

using namespace ve;
using namespace ve::tools;

constexpr int kClipsPerKind = 1000;
constexpr int kCalls = 10000;

// The project and the calls belong together: the calls name clips by the ids recorded in video and
// audio while the project was filled, so neither can be rebuilt without the other.
struct Setup {
  core::Project project = core::Project::create("Bench");
  std::vector<core::Id> video;
  std::vector<core::Id> audio;
  std::vector<ToolCall> calls;

  Setup() {
    core::MediaItem item = core::MediaItem::create("/media/long-take.mov");
    item.duration = 3600.0;
    const core::Id media = project.add_media(item);
    core::Sequence& s = project.sequences[0];
    // Adds tracks 1 to 3 only; the clips below also use track 0, which has to come with the new
    // sequence.
    for (std::uint64_t t = 1; t < 4; ++t) {
      s.video_tracks.push_back(core::Track::video(t));
      s.audio_tracks.push_back(core::Track::audio(t));
    }
    for (int i = 0; i < kClipsPerKind; ++i) {
      const std::uint64_t track = static_cast<std::uint64_t>(i % 4);
      // Integer division puts four neighbours, one per track, at the same start: clips 0 to 3 at 0
      // s, 4 to 7 at 5 s, and clip 999 at 249 * 5 = 1245 s. The timeline thus ends at 1250 s, the
      // upper limit of the random times in make_calls.
      const double start = (i / 4) * 5.0;
      core::VideoClip v = core::VideoClip::create(media, track, start, 5.0);
      core::AudioClip a = core::AudioClip::create(media, track, start, 5.0);
      a.waveform.assign(200, 0.5f);
      // Even clips are linked, and the link is written on both sides so that it can be followed
      // from either clip.
      if (i % 2 == 0) {
        v.linked_audio_id = a.id;
        a.linked_video_id = v.id;
      }
      // The ids are recorded before the clips are moved into the sequence, as a moved-from clip
      // need not keep its id.
      video.push_back(v.id);
      audio.push_back(a.id);
      s.video_clips.push_back(std::move(v));
      s.audio_clips.push_back(std::move(a));
    }
    make_calls();
  }

  // Needs video and audio filled. All choices come from one generator with a fixed seed, so the
  // list repeats from run to run; adding or removing a single draw changes the calls after it.
  void make_calls() {
    std::mt19937_64 rng(7);
    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest size.
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto time = [&] { return std::uniform_real_distribution<double>(0.0, 1250.0)(rng); };
    for (int i = 0; i < kCalls; ++i) {
      const std::size_t vi = below(video.size());
      const core::Id& v = video[vi];
      // Inside the clip, unless an earlier call moved it.
      const double inside = static_cast<double>(vi / 4) * 5.0 + 2.5;
      const core::Id& a = audio[below(audio.size())];
      Tool tool;
      // Twenty equally likely kinds, about 500 calls of each; 19 has no case of its own and falls
      // to default.
      switch (below(20)) {
        case 0: tool = MoveClipParams{v, ClipType::Video, time(), std::nullopt, true}; break;
        case 1: tool = NudgeClipParams{a, ClipType::Audio, 0.5, false}; break;
        case 2: tool = TrimClipParams{v, ClipType::Video, 0.5, std::nullopt}; break;
        // Splits at the middle of the clip's first position: for vi = 10 the start is 2 * 5 = 10 s
        // and the cut 12.5 s.
        case 3: tool = SplitClipParams{v, ClipType::Video, inside}; break;
        case 4: tool = SetVolumeParams{a, 0.8f}; break;
        case 5: tool = SetOpacityParams{v, 0.7}; break;
        case 6: tool = AddKeyframeParams{v, ClipType::Video, ToolKeyframeProperty::Opacity, 1.0, 0.5, {}}; break;
        case 7: tool = AddEffectParams{v, ClipType::Video, "blur", std::nullopt}; break;
        case 8: tool = AddMarkerParams{time(), "Beat", ToolMarkerColor::Red, std::nullopt}; break;
        case 9: tool = GetClipInfoParams{a, ClipType::Audio}; break;
        case 10: tool = SeekParams{time()}; break;
        case 11: tool = unit::GetTimelineInfo{}; break;
        case 12:
          tool = AddTransitionParams{v, ClipType::Video, TransitionEdge::End, ToolTransitionType::Wipe, 0.5};
          break;
        case 13: tool = RippleTrimParams{a, ClipType::Audio, TransitionEdge::End, 0.25}; break;
        case 14: tool = SetPanParams{a, -0.3f}; break;
        case 15: tool = SetScaleParams{v, 1.2, std::nullopt, std::nullopt}; break;
        case 16: tool = ListClipsParams{ClipType::Video, 2, std::pair{100.0, 120.0}}; break;
        case 17: tool = DuplicateClipParams{v, ClipType::Video, std::nullopt, std::nullopt}; break;
        case 18: tool = SlipEditParams{a, ClipType::Audio, 0.1}; break;
        default: tool = NormalizeAudioParams{a, -1.0}; break;
      }
      calls.push_back(ToolCall{"call-" + std::to_string(i), std::move(tool)});
    }
  }
};

void quiet_tools() {
  for (const char* target :
       {"ve_tools::clip_ops", "ve_tools::effect_ops", "ve_tools::keyframe_ops", "ve_tools::marker_ops",
        "ve_tools::text_ops", "ve_tools::transition_ops", "ve_tools::audio_ops"})
    base::logger(target)->set_level(spdlog::level::warn);
}

void BM_MixedToolCalls(benchmark::State& state) {
  quiet_tools();
  // Static, because the library may enter this function several times while it looks for an
  // iteration count; const, because the iterations work on copies and must find the original
  // unchanged.
  static const Setup setup;
  std::size_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Project project = setup.project;
    PlaybackState playback;
    ToolState tools;
    ToolContext ctx{project, playback, tools};
    state.ResumeTiming();
    for (const ToolCall& call : setup.calls) {
      ToolResponse r = executor::execute_tool(ctx, call);
      // Failures are counted and do not stop the run, since earlier calls may have changed the
      // clip a later one names. A jump in failed_per_run means that the timing covers different
      // work.
      failed += r.success ? 0 : 1;
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  state.counters["failed_per_run"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MixedToolCalls)->Unit(benchmark::kMillisecond);

}  // namespace
