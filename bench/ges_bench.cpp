// The timeline preview measured against plain GStreamer/GES doing the same
// work in the same run:
//   1080p30 playback of three layered H.264 clips and a sound, 20 s
//       engine frames per second  vs  ges-launch-1.0 into fpsdisplaysink (fakesink, sync)
//   paused seek to a picture      vs  a playbin seek on the same file
//   audio/video offset of a flash-and-beep file (goal under 50 ms)
//   engine CPU while paused for 10 s (goal under 0.5 % of a core)
//   rebuilding a 2,000-clip timeline: the user-interface cost of the sync
//       (goal under 2 ms) and the time to its first preroll picture
//       vs  a hand-built GES timeline of the same clips
//   one clip trimmed on a 2,000-clip timeline, to the first preroll picture
//       after it: sent by difference (goal under 100 ms)  vs  the same edit
//       by a full rebuild
#include <benchmark/benchmark.h>
#include <ges/ges.h>
#include <gst/app/gstappsink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "media_bench_support.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/codec/preview_sync.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ve::bench::bench_media;
using ve::codec::GesAudioOutput;
using ve::codec::GesClipSpec;
using ve::codec::GesTimelineEngine;
using Clock = std::chrono::steady_clock;

// Shorter than the 22 s source files, so that no clip runs out of material before the timeline
// ends.
constexpr double kPlaySeconds = 20.0;

// n picks the pattern and must be 0 to 2. A group of 30 pictures at 30 per second puts a keyframe
// at each full second, which matters to the playbin seek below.
fs::path hd_clip(int n) {
  static const char* patterns[] = {"testsrc2", "smptehdbars", "rgbtestsrc"};
  return bench_media("ges_hd30_" + std::to_string(n) + ".mp4",
                     {"-f", "lavfi", "-i", std::string(patterns[n]) + "=size=1920x1080:rate=30:duration=22", "-c:v",
                      "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"});
}

fs::path sound_clip() {
  return bench_media("ges_sound_22s.wav",
                     {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=22", "-ac", "2"});
}

// Black with a white flash and a 1 kHz beep, both from 1.0 s to 1.1 s.
fs::path flash_beep() {
  // The white input covers the black one only while the overlay is enabled, and the third input
  // carries the beep over the same span. Both ends of between() count, so at 30 pictures a second
  // the flash covers about four of them. With a group size of 1 each picture is a keyframe and
  // decodes without its neighbours.
  return bench_media("ges_flash_beep.mp4", {"-f",
                                            "lavfi",
                                            "-i",
                                            "color=c=black:s=320x180:r=30:d=3",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "color=c=white:s=320x180:r=30:d=3",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "aevalsrc='if(between(t,1,1.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=3",
                                            "-filter_complex",
                                            "[0:v][1:v]overlay=enable='between(t,1,1.1)'[v]",
                                            "-map",
                                            "[v]",
                                            "-map",
                                            "2:a",
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "ultrafast",
                                            "-g",
                                            "1",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-c:a",
                                            "aac",
                                            "-b:a",
                                            "192k"});
}

// n must be 0 to 3. The files last 2 s, twice what the one-second clips of big_project take from
// them.
fs::path small_clip(int n) {
  static const char* colors[] = {"red", "green", "blue", "yellow"};
  return bench_media(std::string("ges_small_") + colors[n] + ".mp4",
                     {"-f", "lavfi", "-i", std::string("color=c=") + colors[n] + ":s=320x180:r=25:d=2", "-c:v",
                      "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
}

// Polls about once a millisecond, which is also the resolution of the times measured through it.
// The condition is tested once more after the limit, so that a change during the last sleep still
// counts. It returns false on a timeout; a caller that ignores this measures the limit instead of
// the event.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Describes a clip that plays its file at normal speed, with source_out equal to the duration. One
// scale and one position serve both axes. In GES a lower layer number lies on top, so the
// full-size picture needs the highest number among the pictures.
GesClipSpec clip(std::string id, const fs::path& path, double start, double duration, std::uint32_t layer,
                 float scale = 1.0f, float pos = 0.0f) {
  GesClipSpec s;
  s.clip_id = std::move(id);
  s.path = path.string();
  s.timeline_start = start;
  s.duration = duration;
  s.source_out = duration;
  s.layer = layer;
  s.transform.scale_x = s.transform.scale_y = scale;
  s.transform.position_x = s.transform.position_y = pos;
  return s;
}

// An engine whose sound is consumed (and thrown away) like the editor's mixer track would take it.
GesTimelineEngine started_engine() {
  GesAudioOutput audio;
  audio.on_samples = [](std::span<const float>, ve::codec::GesAudioTiming) {};
  auto engine = GesTimelineEngine::create(audio);
  if (!engine) throw std::runtime_error(engine.error().chain());
  // The engine reports readiness through a flag, so it is polled here; the callers can then add
  // clips at once and keep start-up out of their timings.
  wait_until([&] { return engine->ready->load(); }, 10s);
  return std::move(*engine);
}

void three_layers(const GesTimelineEngine& engine) {
  (void)engine.set_canvas_size(1920, 1080);
  (void)engine.clear();
  (void)engine.add_clip(clip("full", hd_clip(0), 0, kPlaySeconds, 2));
  (void)engine.add_clip(clip("half", hd_clip(1), 0, kPlaySeconds, 1, 0.5f, 0.5f));
  (void)engine.add_clip(clip("quarter", hd_clip(2), 0, kPlaySeconds, 0, 0.25f, -0.5f));
  (void)engine.add_clip(clip("sound", sound_clip(), 0, kPlaySeconds, 3));
  // Committed once, after the canvas and all four clips are set, so that the arrangement takes
  // effect as a whole.
  engine.commit();
}

void BM_Playback1080p30_Engine(benchmark::State& state) {
  auto engine = started_engine();
  three_layers(engine);
  // The first picture shows that the files are open and the pipeline has prerolled; none of that
  // belongs in the playback rate.
  wait_until([&] { return engine.frame_buffer->len() > 0; }, 20s);
  for (auto _ : state) {
    // delivered() is a running total, so the frames of this playback are the difference between
    // two readings.
    const std::uint64_t before = engine.frame_buffer->delivered();
    const auto start = Clock::now();
    engine.play();
    engine.playing->store(true);
    // Until the end-of-stream reset, or the timeline's length if it never comes.
    wait_until([&] { return engine.eos_reached->load(); }, std::chrono::milliseconds(int(kPlaySeconds * 1000 + 5000)));
    // fps divides by the measured time, fps_timeline by the nominal 20 s. With 600 frames in 20.5
    // s they would read 29.3 and 30.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double frames = static_cast<double>(engine.frame_buffer->delivered() - before);
    state.counters["fps"] = frames / wall;
    state.counters["fps_timeline"] = frames / kPlaySeconds;
    state.counters["frames"] = frames;
    state.counters["wall_s"] = wall;
    state.SetIterationTime(wall);
  }
}
// A single iteration: the loop neither seeks back nor clears eos_reached, so a second round would
// find the flag as the first one left it.
BENCHMARK(BM_Playback1080p30_Engine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same three clips and sound through ges-launch-1.0. fpsdisplaysink's
// inner fakesink logs each picture it renders; counting those lines gives the
// frames delivered.
void BM_Playback1080p30_GesLaunch(benchmark::State& state) {
  const std::string d = std::to_string(kPlaySeconds);
  // The debug log goes to standard error, hence the 2>&1 at the end of the command; without colour
  // codes the sink's name stays plain text that the pattern below can match.
  std::string cmd =
      "GST_DEBUG=basesink:6 GST_DEBUG_NO_COLOR=1 ges-launch-1.0 --video-caps "
      "'video/x-raw,width=1920,height=1080' --videosink 'fpsdisplaysink video-sink=fakesink "
      "text-overlay=false sync=true' --audiosink 'fakesink sync=true' +clip " +
      hd_clip(0).string() + " layer=2 duration=" + d + " +clip " + hd_clip(1).string() + " layer=1 duration=" + d +
      " set-width 960 set-height 540 set-posx 960 set-posy 540 +clip " + hd_clip(2).string() +
      " layer=0 duration=" + d + " set-width 480 set-height 270 set-posx 0 set-posy 0 +clip " + sound_clip().string() +
      " layer=3 duration=" + d + " 2>&1";
  for (auto _ : state) {
    const auto start = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("ges-launch-1.0 did not start");
      return;
    }
    // A log line longer than the buffer arrives in pieces, and a piece counts only if it holds the
    // whole pattern.
    std::array<char, 4096> line{};
    std::map<std::string, std::uint64_t> rendered;  // per sink: the video sink renders far fewer buffers than audio
    // Captures the sink's own name, such as fakesink0, which keeps the picture and sound counts
    // apart.
    const std::regex last(R"(set_last_buffer_unlocked:<(fakesink\d+)>)");
    while (fgets(line.data(), line.size(), p)) {
      std::cmatch m;
      if (std::regex_search(line.data(), m, last)) ++rendered[m[1].str()];
    }
    pclose(p);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Starts at the largest value so that the first count replaces it. With 600 buffers on one
    // sink and 2,000 on the other, the result is 600, the pictures. If nothing matched, the next
    // line but one turns the untouched start value into 0.
    std::uint64_t video = UINT64_MAX;
    for (const auto& [sink, n] : rendered) video = std::min(video, n);
    if (rendered.empty()) video = 0;
    // ges-launch's wall time includes its start-up; the pictures span the timeline.
    state.counters["fps"] = static_cast<double>(video) / kPlaySeconds;
    state.counters["frames"] = static_cast<double>(video);
    state.counters["wall_s"] = wall;
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_Playback1080p30_GesLaunch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PausedSeekToPicture_Engine(benchmark::State& state) {
  auto engine = started_engine();
  (void)engine.set_canvas_size(1920, 1080);
  (void)engine.add_clip(clip("full", hd_clip(0), 0, kPlaySeconds, 0));
  engine.commit();
  wait_until([&] { return engine.frame_buffer->len() > 0; }, 20s);
  // The same seed and range as in the playbin benchmark, so both seek to the same sequence of
  // positions.
  std::mt19937 rng(7);
  // Stays a second away from both ends, so that no seek lands on the end of the stream.
  std::uniform_real_distribution<double> when(1.0, kPlaySeconds - 1.0);
  for (auto _ : state) {
    const double t = when(rng);
    // Must come before the seek: the wait below takes a non-empty buffer as the sign of the new
    // picture, and an old frame left in it would end the wait at once.
    engine.frame_buffer->clear_frames();
    const auto start = Clock::now();
    engine.seek(t);
    wait_until([&] { return engine.frame_buffer->len() > 0; }, 5s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_PausedSeekToPicture_Engine)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PausedSeekToPicture_Playbin(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGBA,width=1920,height=1080");
  // One buffer is enough for a paused pipeline, and the fixed format and size ask for the same
  // RGBA picture that the engine's canvas has.
  g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 1u, nullptr);
  gst_caps_unref(caps);
  // The path returned by hd_clip is a temporary; it lives until the end of this statement, long
  // enough for the URI to be made from it.
  gchar* uri = gst_filename_to_uri(hd_clip(0).c_str(), nullptr);
  // playbin takes over the new sinks' floating references, so they go with it and are not released
  // one by one.
  g_object_set(playbin, "uri", uri, "video-sink", sink, "audio-sink", gst_element_factory_make("fakesink", nullptr),
               nullptr);
  g_free(uri);
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  // The change to PAUSED is asynchronous. Waiting for it here keeps opening the file and the first
  // preroll out of the first seek's time.
  gst_element_get_state(playbin, nullptr, nullptr, 20 * GST_SECOND);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> when(1.0, kPlaySeconds - 1.0);
  for (auto _ : state) {
    const double t = when(rng);
    const auto start = Clock::now();
    // The flush drops what is already queued. The other two flags move the target back to the
    // keyframe at or before t: 7.4 s becomes 7.0 s, so no pictures in between have to be decoded.
    gst_element_seek_simple(
        playbin, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
        static_cast<gint64>(t * GST_SECOND));
    gst_element_get_state(playbin, nullptr, nullptr, 5 * GST_SECOND);
    // Returns null on a timeout or at the end of the stream, which is why the sample is tested
    // before it is released.
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 5 * GST_SECOND);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (sample) gst_sample_unref(sample);
  }
  // An element has to be brought to NULL before its last reference goes.
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
}
BENCHMARK(BM_PausedSeekToPicture_Playbin)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// When the flash reaches the picture sink against when the beep reaches the
// sound consumer; both sinks run on the pipeline clock.
void BM_AvOffset_FlashAndBeep(benchmark::State& state) {
  struct Heard {
    std::mutex mutex;
    std::optional<Clock::time_point> beep;
  };
  // Shared with the sound callback, which holds its own reference and can therefore still run
  // after this function has dropped its own. The mutex is there because the callback need not run
  // on this thread.
  auto heard = std::make_shared<Heard>();
  constexpr int kRate = 48000;
  GesAudioOutput audio;
  audio.sample_rate = kRate;
  audio.on_samples = [heard](std::span<const float> s, ve::codec::GesAudioTiming) {
    const auto now = Clock::now();
    std::lock_guard lock(heard->mutex);
    // Only the first loud sample counts; later buffers of the same beep must not move the time.
    if (heard->beep) return;
    // The samples are interleaved stereo, so i / 2 is the frame: i = 960 is frame 480, due 10 ms
    // after the start of the buffer at 48 kHz. The threshold of 0.2 lies well above silence and
    // well below the beep's peak of 0.8.
    for (std::size_t i = 0; i < s.size(); ++i)
      if (std::abs(s[i]) > 0.2f) {
        // The buffer is handed over when its first sample is due.
        heard->beep = now + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(i / 2) / kRate));
        return;
      }
  };
  auto made = GesTimelineEngine::create(audio);
  if (!made) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  auto& engine = *made;
  (void)engine.set_canvas_size(320, 180);
  (void)engine.add_clip(clip("fb", flash_beep(), 0, 3, 0));
  engine.commit();
  wait_until([&] { return engine.frame_buffer->len() > 0; }, 10s);
  for (auto _ : state) {
    engine.play();
    engine.playing->store(true);
    std::optional<Clock::time_point> flash;
    // The condition also records the time, at the poll that first sees a white picture, so the
    // flash may be stamped about a millisecond late.
    wait_until(
        [&] {
          // Asks for the middle of the flash. The timestamp test rejects the opening picture,
          // which is all that the buffer holds before playback moves on.
          auto f = engine.frame_buffer->get_frame_at(1.05);
          if (f && f->data.size() >= 4 && f->timestamp > 0.5) {
            // Byte offset of the centre pixel at four bytes a pixel: for 320 x 180 it is (90 * 320
            // + 160) * 4 = 115,840. Its first byte is near 0 on black and near 255 on white, so
            // 200 tells them apart.
            const std::size_t mid = (static_cast<std::size_t>(f->height / 2) * f->width + f->width / 2) * 4;
            if (mid < f->data.size() && f->data[mid] > 200) flash = Clock::now();
          }
          return flash.has_value();
        },
        5s);
    // Waiting for the end gives the beep time to arrive even when it comes after the flash.
    wait_until([&] { return engine.eos_reached->load(); }, 5s);
    std::lock_guard lock(heard->mutex);
    if (!flash || !heard->beep) {
      state.SkipWithError("flash or beep not seen");
      return;
    }
    // Positive when the sound comes after the picture. The sign is kept only in the counter, as an
    // iteration time cannot be negative.
    const double offset_ms = std::chrono::duration<double, std::milli>(*heard->beep - *flash).count();
    state.counters["audio_minus_video_ms"] = offset_ms;
    state.SetIterationTime(std::abs(offset_ms) / 1000.0);
  }
}
BENCHMARK(BM_AvOffset_FlashAndBeep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// User and system time of the whole process, over all its threads. It therefore includes the
// engine's threads, but also whatever else the program is doing.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_EngineCpuWhilePaused10s(benchmark::State& state) {
  auto engine = started_engine();
  three_layers(engine);
  wait_until([&] { return engine.frame_buffer->len() > 0; }, 20s);
  // What a preroll goes on costing after its picture is shown, then the
  // engine standing paused.
  const double at_preroll = process_cpu_seconds();
  // Measured on its own, so that work left over from the preroll does not count as the cost of
  // standing paused.
  std::this_thread::sleep_for(5s);
  state.counters["after_preroll_5s_cpu_s"] = process_cpu_seconds() - at_preroll;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(10s);
    const double used = process_cpu_seconds() - before;
    // Share of one core: 0.05 s used in 10 s gives 0.5 %.
    state.counters["core_percent"] = used / 10.0 * 100.0;
    // The wait has a fixed length, so the reported time says nothing; the result is in
    // core_percent.
    state.SetIterationTime(10.0);
  }
}
BENCHMARK(BM_EngineCpuWhilePaused10s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// `clips` one-second clips over three tracks, from four small files.
ve::core::Project big_project(int clips = 2000) {
  auto project = ve::core::Project::create("bench");
  std::vector<ve::core::Id> media;
  for (int i = 0; i < 4; ++i) media.push_back(project.add_media(ve::core::MediaItem::create(small_clip(i))));
  auto& seq = project.sequences[0];
  seq.resolution = {640, 360};
  // Adds tracks 1 and 2; track 0 has to come with the new project's sequence.
  seq.video_tracks.push_back(ve::core::Track::video(1));
  seq.video_tracks.push_back(ve::core::Track::video(2));
  // Three clips share each start, one per track: clips 0 to 2 begin at 0 s, 3 to 5 at 1 s, and
  // clip 1999 at 666 s on track 1. The files repeat every four clips and the tracks every three,
  // so each track uses all four files and neighbours on a track never share one.
  for (int i = 0; i < clips; ++i) {
    const int track = i % 3;
    auto c = ve::core::VideoClip::create(media[i % 4], track, static_cast<double>(i / 3), 1.0);
    c.source_out = 1.0;
    c.speed = 1.0;
    seq.video_clips.push_back(c);
  }
  return project;
}

void BM_Sync2000Clips_UiThreadCost(benchmark::State& state) {
  // Log lines written during a sync would be timed with it, so they are held back until the loop
  // is over.
  spdlog::set_level(spdlog::level::warn);
  const auto project = big_project();
  auto [tx, rx] = ve::base::Channel<ve::codec::GesCommand>::unbounded();
  // This engine only puts commands into the channel, so what is timed is building and sending
  // them, without any GStreamer work.
  auto engine = GesTimelineEngine::over_channel(std::move(tx));
  for (auto _ : state) {
    ve::codec::preview_sync::sync_ges_timeline(engine, project, 0.0);
    state.PauseTiming();
    // Empties the queue outside the timing, or it would grow by a whole timeline's commands with
    // each iteration. The loop ends when try_recv returns something other than a command.
    while (std::holds_alternative<ve::codec::GesCommand>(rx.try_recv())) {
    }
    state.ResumeTiming();
  }
  spdlog::set_level(spdlog::level::info);
}
BENCHMARK(BM_Sync2000Clips_UiThreadCost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rebuild2000Clips_ToFirstPreroll_Engine(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const auto project = big_project();
  auto engine = started_engine();
  ve::codec::preview_sync::sync_ges_timeline(engine, project, 0.0);  // discovers the four files once
  wait_until([&] { return engine.frame_buffer->len() > 0; }, 120s);
  for (auto _ : state) {
    // Old pictures may still be in the buffer, so a new one is recognised by the running total
    // going up, not by the buffer being filled. The total must be read before the sync, or a quick
    // picture would be missed.
    const std::uint64_t before = engine.frame_buffer->delivered();
    const auto start = Clock::now();
    ve::codec::preview_sync::sync_ges_timeline(engine, project, 0.0);
    wait_until([&] { return engine.frame_buffer->delivered() > before; }, 120s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  spdlog::set_level(spdlog::level::info);
}
BENCHMARK(BM_Rebuild2000Clips_ToFirstPreroll_Engine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A commit and the seek after it can each bring a picture: the engine has
// settled once none came for 300 ms. Returns when the last one came. An edit
// that starts from there never counts the last one's late picture as its own.
Clock::time_point settle(const GesTimelineEngine& engine) {
  // If no picture comes at all, the time of this call is returned. With pictures 40 ms and 90 ms
  // after it, the function returns after about 390 ms but gives the 90 ms point, so the quiet wait
  // is not counted. It is meant for a paused engine: during playback pictures keep coming and the
  // loop would not end.
  auto last_picture = Clock::now();
  std::uint64_t seen = engine.frame_buffer->delivered();
  while (Clock::now() - last_picture < 300ms) {
    std::this_thread::sleep_for(1ms);
    if (const std::uint64_t now = engine.frame_buffer->delivered(); now != seen) {
      seen = now;
      last_picture = Clock::now();
    }
  }
  return last_picture;
}

// One clip in the middle of the timeline trimmed, then untrimmed, by
// turns; each time until the engine's first preroll picture after the sync.
template <typename Sync>
void one_clip_edit(benchmark::State& state, Sync sync) {
  spdlog::set_level(spdlog::level::warn);
  auto project = big_project(static_cast<int>(state.range(0)));
  // A reference into the project's own vector, so changing it changes what the next sync sees. It
  // stays valid because no clips are added or removed. With 2,000 clips it is clip 1000, on track
  // 1 at 333 s.
  auto& edited = project.sequences[0].video_clips[project.sequences[0].video_clips.size() / 2];
  auto engine = started_engine();
  sync(engine, project);  // discovers the four files once
  if (!wait_until([&] { return engine.frame_buffer->len() > 0; }, 120s)) {
    state.SkipWithError("no first picture");
    return;
  }
  // Without this a late picture of the first sync could be taken for the result of the first edit.
  settle(engine);
  bool trimmed = false;
  double settled_ms = 0.0, pictures = 0.0;
  for (auto _ : state) {
    // Alternating makes each iteration a real change; setting the same length twice would leave a
    // sync by difference nothing to send.
    trimmed = !trimmed;
    edited.timeline_duration = trimmed ? 0.6 : 1.0;
    // The source range follows the length on the timeline, so the clip is cut shorter and its
    // speed stays the same.
    edited.source_out = edited.timeline_duration;
    const std::uint64_t before = engine.frame_buffer->delivered();
    const auto start = Clock::now();
    sync(engine, project);
    if (!wait_until([&] { return engine.frame_buffer->delivered() > before; }, 120s)) {
      state.SkipWithError("no picture after the edit");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Runs from the same start to the last picture the edit brought, and is kept apart from the
    // iteration time, which ends at the first one. Settling here also prepares the next edit.
    settled_ms += std::chrono::duration<double, std::milli>(settle(engine) - start).count();
    pictures += static_cast<double>(engine.frame_buffer->delivered() - before);
  }
  state.counters["settled_ms"] = settled_ms / static_cast<double>(state.iterations());
  state.counters["pictures"] = pictures / static_cast<double>(state.iterations());
  spdlog::set_level(spdlog::level::info);
}

void BM_OneClipEdit(benchmark::State& state) {
  // Lives outside the callback because it has to remember the previous sync; a new object per call
  // would have nothing to compare the project with.
  ve::codec::preview_sync::TimelineSync timeline;
  one_clip_edit(state, [&](const GesTimelineEngine& engine, const ve::core::Project& project) {
    (void)timeline.sync(engine, project, 0.0);
  });
}
BENCHMARK(BM_OneClipEdit)->Arg(2000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the user-interface thread spends on a one-clip edit sent by difference.
void BM_OneClipEdit_UiThreadCost(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  auto project = big_project(static_cast<int>(state.range(0)));
  auto& edited = project.sequences[0].video_clips[project.sequences[0].video_clips.size() / 2];
  auto [tx, rx] = ve::base::Channel<ve::codec::GesCommand>::unbounded();
  auto engine = GesTimelineEngine::over_channel(std::move(tx));
  // The sync on the next line sends the whole timeline once, so that the timed ones have a state
  // to differ from. Its commands are drained in the first iteration's pause.
  ve::codec::preview_sync::TimelineSync timeline;
  (void)timeline.sync(engine, project, 0.0);
  bool trimmed = false;
  for (auto _ : state) {
    state.PauseTiming();
    while (std::holds_alternative<ve::codec::GesCommand>(rx.try_recv())) {
    }
    trimmed = !trimmed;
    edited.timeline_duration = edited.source_out = trimmed ? 0.6 : 1.0;
    state.ResumeTiming();
    // Checks that the edit really went out as a difference; any other outcome would put the cost
    // of different work under this benchmark's name.
    if (timeline.sync(engine, project, 0.0) != ve::codec::preview_sync::TimelineSync::Outcome::Updated) {
      state.SkipWithError("the edit was not sent by difference");
      return;
    }
  }
  spdlog::set_level(spdlog::level::info);
}
BENCHMARK(BM_OneClipEdit_UiThreadCost)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneClipEdit_FullRebuild(benchmark::State& state) {
  // Takes the same edits through the same loop as BM_OneClipEdit, but with a function that is
  // given no earlier state, so the two results differ only by the way of syncing.
  one_clip_edit(state, [](const GesTimelineEngine& engine, const ve::core::Project& project) {
    ve::codec::preview_sync::sync_ges_timeline(engine, project, 0.0);
  });
}
BENCHMARK(BM_OneClipEdit_FullRebuild)->Arg(2000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Called on a streaming thread, hence the atomic counter. The sample is pulled only to be
// released, and GST_FLOW_OK lets the pipeline carry on. data must point to a counter that outlives
// the pipeline's streaming.
GstFlowReturn count_preroll(GstAppSink* sink, gpointer data) {
  GstSample* s = gst_app_sink_pull_preroll(sink);
  if (s) gst_sample_unref(s);
  static_cast<std::atomic<int>*>(data)->fetch_add(1);
  return GST_FLOW_OK;
}

// The same 2,000 clips as plain URI clips on three layers, no effects.
void BM_Rebuild2000Clips_ToFirstPreroll_HandBuiltGes(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  ges_init();
  const auto project = big_project();
  const auto& seq = project.sequences[0];
  std::map<std::string, std::string> uris;
  for (const auto& [id, item] : project.media_pool) {
    gchar* uri = gst_filename_to_uri(item.path.c_str(), nullptr);
    // Copied into the map's string, so the GLib text can be freed straight away.
    uris[id] = uri;
    g_free(uri);
    // The first request for a file has to discover it; doing that here matches the engine
    // benchmark, whose first sync is not timed either.
    GESUriClipAsset* a = ges_uri_clip_asset_request_sync(uris[id].c_str(), nullptr);  // warm the asset cache
    if (a) gst_object_unref(a);
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    GESTimeline* timeline = ges_timeline_new_audio_video();
    GList* tracks = ges_timeline_get_tracks(timeline);
    GstCaps* caps = gst_caps_from_string("video/x-raw,width=640,height=360");
    // Only the video track takes these caps; they fix the composed picture at 640 x 360, the
    // resolution of big_project.
    for (GList* l = tracks; l; l = l->next)
      if (GES_IS_VIDEO_TRACK(l->data)) ges_track_set_restriction_caps(GES_TRACK(l->data), caps);
    gst_caps_unref(caps);
    // The list comes with a reference to each track, so both the list and those references are
    // released.
    g_list_free_full(tracks, gst_object_unref);
    GESLayer* layers[3];
    for (auto& l : layers) l = ges_timeline_append_layer(timeline);
    for (const auto& c : seq.video_clips) {
      GESUriClipAsset* asset = ges_uri_clip_asset_request_sync(uris[c.media_id.str()].c_str(), nullptr);
      GESClip* clip = GES_CLIP(ges_asset_extract(GES_ASSET(asset), nullptr));
      // GES counts in nanoseconds: a start of 333 s becomes 333,000,000,000. Start and duration
      // are set before the clip joins its layer, so that it enters at its final place and not on
      // top of the others at 0.
      ges_timeline_element_set_start(GES_TIMELINE_ELEMENT(clip), static_cast<GstClockTime>(c.timeline_start * 1e9));
      ges_timeline_element_set_duration(GES_TIMELINE_ELEMENT(clip), static_cast<GstClockTime>(1e9));
      // The layers were appended in order, so the track index, 0 to 2, is also the layer's index.
      ges_layer_add_clip(layers[c.track_index], clip);
      gst_object_unref(asset);
    }
    GESPipeline* pipeline = ges_pipeline_new();
    ges_pipeline_set_timeline(pipeline, timeline);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstCaps* rgba = gst_caps_from_string("video/x-raw,format=RGBA");
    g_object_set(sink, "caps", rgba, "sync", TRUE, nullptr);
    gst_caps_unref(rgba);
    std::atomic<int> prerolls{0};
    GstAppSinkCallbacks cb{};
    cb.new_preroll = count_preroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, &prerolls, nullptr);
    // GES takes a single element as its video sink, so the converters and the appsink are wrapped
    // in a bin, and a ghost pad named sink leads to the queue at its entrance.
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    gst_bin_add_many(GST_BIN(bin), queue, convert, scale, sink, nullptr);
    gst_element_link_many(queue, convert, scale, sink, nullptr);
    GstPad* pad = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
    ges_pipeline_preview_set_video_sink(pipeline, bin);
    ges_pipeline_preview_set_audio_sink(pipeline, gst_element_factory_make("fakesink", nullptr));
    // Going to PAUSED makes the pipeline preroll, which ends in count_preroll raising the counter.
    gst_element_set_state(GST_ELEMENT(pipeline), GST_STATE_PAUSED);
    wait_until([&] { return prerolls.load() > 0; }, 120s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Stops the streaming threads while prerolls still exists, since the callback holds a pointer
    // to it. The teardown comes after the time has been taken.
    gst_element_set_state(GST_ELEMENT(pipeline), GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
}
BENCHMARK(BM_Rebuild2000Clips_ToFirstPreroll_HandBuiltGes)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
