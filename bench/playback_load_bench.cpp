// Playback of a 60 s three-track 1080p30 H.264+AAC timeline through the
// editor's preview engine and its real mixer, the sound written by SDL's disk
// audio driver, once on the machine as it is and once with a fixed background
// load (stress-ng on half the cores, started and ended here).
//
// The first clip's sound is a tone that switches between 440 Hz and 660 Hz on
// every whole second without a break, so the written sound shows both its
// gaps (any 1 ms of silence inside the tone) and where each timeline second
// was heard; the pictures are taken from the frame buffer every 4 ms as the
// editor's frame loop would take them, each against the output clock.
//
// Counters: sound gaps (count, longest) apart from the seek, the gap at the
// seek, the mixer's underruns, the A/V offset (largest magnitude, audio minus
// picture), frames shown of those due, the latest frame, the playhead's pace
// against the wall clock, and the first picture after an open, after a seek
// while playing and after a seek while paused. Goals: 0 gaps, offset at most
// 20 ms, 99 % of frames shown, first picture within 1 s at that load.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "disk_sound_capture.hpp"
#include "media_bench_support.hpp"
#include "preview/preview_sync.hpp"
#include "ve/audio/engine.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/codec/preview_sync.hpp"
#include "ve/core/project.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 60.0;
constexpr double kFps = 30.0;
constexpr double kSeekFrom = 30.0;  // timeline time of the seek while playing
constexpr double kSeekTo = 15.0;
constexpr double kPausedSeekTo = 33.0;

fs::path clip_with_tone() {
  return ve::bench::bench_media("load60_tone_1080p30.mp4", {"-f",
                                                            "lavfi",
                                                            "-i",
                                                            "testsrc2=size=1920x1080:rate=30:duration=62",
                                                            "-f",
                                                            "lavfi",
                                                            "-i",
                                                            "aevalsrc='0.5*sin(2*PI*t*if(mod(floor(t),2),660,440))|0.5*"
                                                            "sin(2*PI*t*if(mod(floor(t),2),660,440))':s=48000:d=62",
                                                            "-c:v",
                                                            "libx264",
                                                            "-preset",
                                                            "ultrafast",
                                                            "-g",
                                                            "30",
                                                            "-pix_fmt",
                                                            "yuv420p",
                                                            "-c:a",
                                                            "aac",
                                                            "-b:a",
                                                            "192k",
                                                            "-shortest"});
}

// A moving picture (a turning hue, a negative) with silent AAC sound: as much
// to decode as the first clip.
fs::path clip_silent(const std::string& name, const std::string& look) {
  return ve::bench::bench_media(name, {"-f",       "lavfi",     "-i",   "testsrc2=size=1920x1080:rate=30:duration=62",
                                       "-f",       "lavfi",     "-i",   "anullsrc=r=48000:cl=stereo",
                                       "-vf",      look,        "-c:v", "libx264",
                                       "-preset",  "ultrafast", "-g",   "30",
                                       "-pix_fmt", "yuv420p",   "-c:a", "aac",
                                       "-shortest"});
}

// The media under names of the case's own: GES keeps every file it has
// discovered for the life of the process, so a second case opening the same
// paths would skip the discovery an editor opening a project goes through.
fs::path case_link(const fs::path& file, const fs::path& dir) {
  const fs::path link = dir / file.filename();
  std::error_code ec;
  fs::create_hard_link(file, link, ec);
  if (ec) fs::copy_file(file, link, fs::copy_options::overwrite_existing);
  return link;
}

ve::core::Project three_tracks(const fs::path& dir) {
  auto project = ve::core::Project::create("load60");
  auto& seq = project.sequences.front();
  seq.frame_rate = kFps;
  seq.resolution = {1920, 1080};
  seq.insert_video_track_at_top();
  seq.insert_video_track_at_top();
  const fs::path files[] = {case_link(clip_with_tone(), dir),
                            case_link(clip_silent("load60_hue_1080p30.mp4", "hue=H=2*PI*t/3"), dir),
                            case_link(clip_silent("load60_negate_1080p30.mp4", "negate"), dir)};
  const float scale[] = {1.0f, 0.5f, 0.25f};
  const float pos[] = {0.0f, 0.5f, -0.5f};
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto item = ve::core::MediaItem::create(files[i]);
    item.duration = 62.0;
    const auto media = project.add_media(item);
    auto clip = ve::core::VideoClip::create(media, i, 0.0, kSeconds);
    clip.source_out = kSeconds;
    clip.transform.scale_x = clip.transform.scale_y = scale[i];
    clip.transform.position_x = clip.transform.position_y = pos[i];
    seq.video_clips.push_back(clip);
  }
  return project;
}

// `stress-ng --cpu N` for the life of the object.
class Load {
 public:
  explicit Load(unsigned workers) {
    if (workers == 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string n = std::to_string(workers);
      execlp("stress-ng", "stress-ng", "--cpu", n.c_str(), "--quiet", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Load() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool failed() const { return pid_ < 0; }

 private:
  pid_t pid_ = 0;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Seen {
  std::int64_t clock_ns;  // the output clock when the frame was taken
  Clock::time_point wall;
  double frame_time;
  double playhead;  // the engine's position the frame was taken for
};

// The editor's frame loop, every 4 ms: the frame whose time the sound has
// reached while playing (the engine hands pictures over ahead of their
// time), the one nearest to the engine's position while paused.
class FrameTaker {
 public:
  FrameTaker(const ve::codec::GesTimelineEngine& engine, ve::audio::AudioMixer& mixer)
      : thread_([this, &engine, &mixer] {
          std::shared_ptr<const ve::codec::DecodedFrame> last;
          while (!stop_.load()) {
            const double t = static_cast<double>(engine.position_now()) / 1e9;
            auto f = engine.playing->load() ? engine.frame_due_now().frame : engine.frame_buffer->get_frame_at(t);
            if (f && f != last) {
              last = f;
              std::lock_guard lock(mutex_);
              seen_.push_back({mixer.clock_ns(), Clock::now(), f->timestamp, t});
            }
            std::this_thread::sleep_for(4ms);
          }
        }) {}
  ~FrameTaker() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The first frame taken after `since` whose time lies in [from, to).
  std::optional<Clock::time_point> first_in(Clock::time_point since, double from, double to) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : seen_)
      if (s.wall >= since && s.frame_time >= from && s.frame_time < to) return s.wall;
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Gaps {
  std::size_t count = 0;
  double longest_ms = 0.0;
  double at_seek_ms = 0.0;
};

// Runs of 1 ms or more below 0.01 between the tone's first and last sound,
// apart from those starting within a second after the seek.
Gaps find_gaps(const std::vector<float>& left, std::size_t from, std::size_t to, std::size_t seek_frame,
               std::uint32_t rate) {
  Gaps g;
  std::size_t run = 0;
  for (std::size_t f = from; f < to; ++f) {
    if (std::abs(left[f]) < 0.01f) {
      ++run;
      continue;
    }
    if (run >= rate / 1000) {
      const std::size_t began = f - run;
      const double ms = 1e3 * static_cast<double>(run) / rate;
      if (began + rate / 20 >= seek_frame && began < seek_frame + rate) {
        g.at_seek_ms = std::max(g.at_seek_ms, ms);
      } else {
        ++g.count;
        g.longest_ms = std::max(g.longest_ms, ms);
      }
    }
    run = 0;
  }
  return g;
}

// Output frames where the tone changes frequency: a whole timeline second.
// The change falls on a zero crossing; the half periods are 54.5 frames
// (440 Hz) and 36.4 frames (660 Hz) at 48 kHz.
struct Switch {
  std::size_t frame;
  bool to_440;  // an even second starts
};
std::vector<Switch> tone_switches(const std::vector<float>& left, std::size_t from, std::size_t to,
                                  std::uint32_t rate) {
  std::vector<Switch> out;
  const double half_440 = rate / 880.0, half_660 = rate / 1320.0, split = (half_440 + half_660) / 2;
  std::vector<std::size_t> crossings;
  for (std::size_t f = from + 1; f < to; ++f)
    if ((left[f - 1] < 0.0f) != (left[f] < 0.0f) && std::abs(left[f - 1] - left[f]) > 0.001f) crossings.push_back(f);
  // A frequency is settled after three like half periods in a row.
  int state = 0;  // 440 or 660
  int run = 0, candidate = 0;
  std::size_t candidate_at = 0;
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const double half = static_cast<double>(crossings[i] - crossings[i - 1]);
    if (half > half_440 * 1.5 || half < half_660 * 0.6) {  // a gap or a glitch
      run = 0;
      continue;
    }
    const int f = half > split ? 440 : 660;
    if (f != candidate) {
      candidate = f;
      candidate_at = crossings[i - 1];
      run = 0;
    }
    if (++run == 3 && f != state) {
      if (state != 0) out.push_back({candidate_at, f == 440});
      state = f;
    }
  }
  return out;
}

void play_under_load(benchmark::State& state, unsigned load_workers) {
  ve::bench::Quiet quiet;
  const fs::path dir =
      fs::temp_directory_path() / ("ve-load60-" + std::to_string(getpid()) + "-" + std::to_string(load_workers));
  fs::create_directories(dir);
  const auto project = three_tracks(dir);
  // The editor closes its output while paused; every opened device's sound
  // follows the one before, as the mixer gave it.
  ve::audio::testing::DiskSoundCapture sound(dir / "out.f32");
  if (!sound.ok()) {
    state.SkipWithError("the sound capture's pipe could not be made");
    return;
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.pipe().c_str(), 1);

  for (auto _ : state) {
    Load load(load_workers);
    if (load.failed()) {
      state.SkipWithError("stress-ng could not be started");
      return;
    }
    std::this_thread::sleep_for(2s);  // the load settles

    auto created_audio = ve::audio::AudioEngine::create();
    if (!created_audio) {
      state.SkipWithError(created_audio.error().c_str());
      return;
    }
    std::optional<ve::audio::AudioEngine> audio(std::move(*created_audio));
    const auto mixer_kept = audio->mixer;
    auto& mixer = *mixer_kept;
    mixer.playing = false;
    audio->suspend();  // as the editor keeps it while nothing plays
    const std::uint32_t rate = mixer.sample_rate;
    std::uint64_t play_frame = 0, seek_frame = 0, end_frame = 0;
    std::vector<Seen> seen;
    std::uint64_t delivered = 0;
    double engine_ready_ms = 0, open_ms = -1, seek_ms = -1, paused_seek_ms = -1, playhead_rate = 0;
    {
      const auto created = Clock::now();
      auto engine = ve::app::start_preview_engine(audio->mixer);
      if (!engine || !wait_until([&] { return engine->ready->load(); }, 60s)) {
        state.SkipWithError("no preview engine");
        return;
      }
      engine_ready_ms = ms_since(created);
      FrameTaker taker(*engine, mixer);

      // Open: the rebuild the editor sends, to the first picture.
      const auto opened = Clock::now();
      ve::codec::preview_sync::sync_ges_timeline(*engine, project, 0.0);
      if (wait_until([&] { return engine->frame_buffer->delivered() > 0; }, 60s)) open_ms = ms_since(opened);
      std::this_thread::sleep_for(500ms);

      const std::uint64_t delivered_before = engine->frame_buffer->delivered();
      play_frame = mixer.samples_rendered.load() / 2;
      const auto played = Clock::now();
      mixer.playing = true;
      engine->play();
      engine->playing->store(true);
      if (auto opened = audio->resume(); !opened) {
        state.SkipWithError(opened.error().c_str());
        return;
      }
      wait_until([&] { return static_cast<double>(engine->position_now()) / 1e9 >= kSeekFrom; }, 120s);
      playhead_rate = static_cast<double>(engine->position_now()) / 1e9 / (ms_since(played) / 1e3);

      const auto sought = Clock::now();
      seek_frame = mixer.samples_rendered.load() / 2;
      engine->seek(kSeekTo);
      wait_until([&] { return taker.first_in(sought, kSeekTo - 1.0, kSeekTo + 1.0).has_value(); }, 30s);
      if (auto first = taker.first_in(sought, kSeekTo - 1.0, kSeekTo + 1.0))
        seek_ms = std::chrono::duration<double, std::milli>(*first - sought).count();
      wait_until([&] { return engine->eos_reached->load(); }, 120s);
      end_frame = mixer.samples_rendered.load() / 2;
      delivered = engine->frame_buffer->delivered() - delivered_before;
      mixer.playing = false;
      engine->playing->store(false);
      audio->suspend();

      // Standing at the start after the end: a seek while paused.
      std::this_thread::sleep_for(500ms);
      const std::uint64_t before = engine->frame_buffer->delivered();
      const auto paused_sought = Clock::now();
      engine->seek(kPausedSeekTo);
      if (wait_until(
              [&] {
                auto f = engine->frame_buffer->get_frame_at(kPausedSeekTo);
                return engine->frame_buffer->delivered() > before && f && std::abs(f->timestamp - kPausedSeekTo) < 1.0;
              },
              30s))
        paused_seek_ms = ms_since(paused_sought);
      seen = taker.seen();
    }
    const auto until = Clock::now() + 20s;
    while (ve::codec::GesTimelineEngine::running_engine_threads().load() > 0 && Clock::now() < until)
      std::this_thread::sleep_for(10ms);
    const auto underruns = mixer.underruns();
    auto frame_clock = [&](std::uint64_t frame) { return mixer.frame_clock_ns(frame); };
    audio.reset();  // the last close has ended: all the sound is written
    auto samples = sound.samples();
    // SDL may write a buffer of silence the mixer never made as a device
    // opens, before it is unpaused: the play's device is the last one, so
    // its sound is the file's end, frame for frame as the mixer gave it.
    const std::uint64_t rendered = mixer.samples_rendered.load();
    if (samples.size() < rendered) {
      state.SkipWithError("the written sound is shorter than the mix");
      return;
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - rendered));
    std::vector<float> left(samples.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = samples[i * 2];
    end_frame = std::min<std::uint64_t>(end_frame, left.size());

    // The tone from its first sound after Play to its last before the end.
    std::size_t from = play_frame, to = end_frame;
    while (from < to && std::abs(left[from]) < 0.05f) ++from;
    while (to > from && std::abs(left[to - 1]) < 0.05f) --to;
    const Gaps gaps = find_gaps(left, from, to, seek_frame, rate);
    const auto switches = tone_switches(left, from, to, rate);

    // Each switch against the picture of that second (the frame within half
    // a period of it, its sound placed by the switch): the frames taken while
    // playing, split at the seek into runs of rising time. The paused seek's
    // picture after the end is no played frame: where the played frame of
    // its second was dropped, it would stand in for it half a minute later.
    double offset_max = 0.0, offset_sum = 0.0;
    std::size_t offsets = 0;
    const std::int64_t seek_clock = frame_clock(seek_frame);
    const std::int64_t play_clock = frame_clock(play_frame), end_clock = frame_clock(end_frame);
    std::erase_if(seen, [&](const Seen& v) { return v.clock_ns > end_clock; });
    for (const auto& s : switches) {
      const std::int64_t heard = frame_clock(s.frame);
      // Which second: the frame taken nearest in clock, in the same run.
      const Seen* near = nullptr;
      for (const auto& v : seen) {
        if ((v.clock_ns < seek_clock) != (heard < seek_clock)) continue;
        if (!near || std::llabs(v.clock_ns - heard) < std::llabs(near->clock_ns - heard)) near = &v;
      }
      if (!near) continue;
      const double second = std::round(near->frame_time + static_cast<double>(heard - near->clock_ns) / 1e9);
      if ((static_cast<long>(second) % 2 == 0) != s.to_440) continue;  // not a second's start: skip it
      for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& v = seen[i];
        if ((v.clock_ns < seek_clock) != (heard < seek_clock)) continue;
        // A run's first picture is its preroll, shown still before playing resumes.
        if (i > 0 && v.frame_time < seen[i - 1].frame_time) continue;
        // The picture of that second: an open plays from 10 ms on (the
        // rebuild's seek), so its frames lie 10 ms past each whole second,
        // and that frame's sound is heard as much after the switch.
        if (std::abs(v.frame_time - second) < 0.5 / kFps) {
          const double offset = (static_cast<double>(heard - v.clock_ns) + (v.frame_time - second) * 1e9) / 1e6;
          std::fprintf(stderr, "av second %.0f offset %.1f ms\n", second, offset);
          offset_max = std::max(offset_max, std::abs(offset));
          offset_sum += offset;
          ++offsets;
          break;
        }
      }
    }

    // Frames taken while playing, from Play to the end, and how late each came:
    // how far the playhead had passed its time when it was taken (the frame
    // loop looks every 4 ms, so on time is less than a period). Each run's
    // first two pictures are left out: the preroll and its played copy, shown
    // while the playhead still stands at the run's start. A frame taken
    // before the playhead reached it (with no frame due yet, the frame buffer
    // gives the next one) is early, not late.
    std::vector<const Seen*> played;
    for (const auto& v : seen)
      if (v.clock_ns >= play_clock && v.clock_ns <= end_clock) played.push_back(&v);
    std::size_t early = 0, late_frames = 0;
    double latest_ms = 0.0;
    for (std::size_t i = 0; i < played.size(); ++i) {
      const Seen& v = *played[i];
      const double behind = v.playhead - v.frame_time;
      if (behind < -0.0005) {
        ++early;
        continue;
      }
      const bool run_start = i == 0 || v.frame_time < played[i - 1]->frame_time ||
                             (i >= 2 && played[i - 1]->frame_time < played[i - 2]->frame_time);
      if (run_start) continue;
      latest_ms = std::max(latest_ms, behind * 1e3);
      if (behind > 1.0 / kFps) ++late_frames;
    }
    const double due = (kSeekFrom + (kSeconds - kSeekTo)) * kFps;

    state.SetIterationTime(static_cast<double>(end_frame - play_frame) / rate);
    state.counters["gaps"] = static_cast<double>(gaps.count);
    state.counters["gap_longest_ms"] = gaps.longest_ms;
    state.counters["gap_at_seek_ms"] = gaps.at_seek_ms;
    state.counters["underruns"] = static_cast<double>(underruns.underruns);
    state.counters["underrun_missing_ms"] = 1e3 * static_cast<double>(underruns.missing_frames) / rate;
    state.counters["av_offset_max_ms"] = offset_max;
    state.counters["av_offset_mean_ms"] = offsets ? offset_sum / static_cast<double>(offsets) : 0.0;
    state.counters["av_offsets_measured"] = static_cast<double>(offsets);
    state.counters["frames_shown"] = static_cast<double>(played.size());
    state.counters["frames_due"] = due;
    state.counters["frames_shown_pct"] = 100.0 * static_cast<double>(played.size()) / due;
    state.counters["frames_delivered"] = static_cast<double>(delivered);
    state.counters["frame_latest_ms"] = latest_ms;
    state.counters["frames_late"] = static_cast<double>(late_frames);
    state.counters["frames_early"] = static_cast<double>(early);
    state.counters["playhead_rate"] = playhead_rate;
    state.counters["engine_ready_ms"] = engine_ready_ms;
    state.counters["first_picture_open_ms"] = open_ms;
    state.counters["first_picture_seek_ms"] = seek_ms;
    state.counters["first_picture_paused_seek_ms"] = paused_seek_ms;
    state.counters["load_workers"] = load_workers;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_Play60sThreeTracks_Quiet(benchmark::State& state) { play_under_load(state, 0); }
BENCHMARK(BM_Play60sThreeTracks_Quiet)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Play60sThreeTracks_HalfCoresLoaded(benchmark::State& state) {
  play_under_load(state, std::max(1u, std::thread::hardware_concurrency() / 2));
}
BENCHMARK(BM_Play60sThreeTracks_HalfCoresLoaded)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
