// The preview engine on real GStreamer/GES with media ffmpeg makes here. Some
// cases drive the engine's state on the test's own thread to read clips back;
// the rest run the real "ges-engine" thread behind the handle.
#include <ges/ges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <filesystem>
#include <thread>
#include <vector>

#include "ges_internal.hpp"
#include "log_capture.hpp"
#include "media_fixtures.hpp"
#include "ve/base/handover.hpp"
#include "ve/codec/ges_engine.hpp"

namespace {

using namespace ve::codec;
using namespace std::chrono_literals;
namespace cmd = ve::codec::ges_command;
using ve::codec::test::generated;
using ve::codec::test::LogCapture;
using ve::codec::test::ScratchDir;

std::string color_clip(const std::string& color, int seconds) {
  return generated("ges_" + color + "_" + std::to_string(seconds) + "s.mp4",
                   {"-f", "lavfi", "-i", "color=c=" + color + ":s=320x180:r=25:d=" + std::to_string(seconds), "-c:v",
                    "libx264", "-preset", "ultrafast", "-g", "1", "-pix_fmt", "yuv420p"})
      .string();
}

// Red for two seconds, then green, then blue.
std::string rgb_6s() {
  return generated("ges_rgb_6s.mp4", {"-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=red:s=320x180:r=25:d=2",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=green:s=320x180:r=25:d=2",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=blue:s=320x180:r=25:d=2",
                                      "-filter_complex",
                                      "[0:v][1:v][2:v]concat=n=3:v=1:a=0",
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "ultrafast",
                                      "-g",
                                      "1",
                                      "-pix_fmt",
                                      "yuv420p"})
      .string();
}

std::string with_sound_2s() {
  return generated("ges_av_2s.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-g", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"})
      .string();
}

std::string sine_1s() {
  return generated("ges_sine_1s.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"})
      .string();
}

GesClipSpec spec(std::string id, std::string path, double start, double duration, std::uint32_t layer = 0) {
  GesClipSpec s;
  s.clip_id = std::move(id);
  s.path = std::move(path);
  s.timeline_start = start;
  s.duration = duration;
  s.source_out = duration;
  s.layer = layer;
  return s;
}

// The limit only bounds a wait that fails: an engine's first start in a
// process sets GStreamer up, which took over 8 s on a machine loaded with
// twice its cores in work.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Drops the handle and waits for its thread to finish, so no engine thread is
// still tearing its pipeline down while the process exits.
void finish(std::expected<GesTimelineEngine, Error>& engine) {
  const std::size_t stopped = LogCapture::get().count("GES thread stopped");
  engine = std::unexpected(Error("finished"));
  EXPECT_TRUE(wait_until([&] { return LogCapture::get().count("GES thread stopped") > stopped; }, 5000ms));
}

double child_double(GESClip* clip, const char* name) {
  GValue v = G_VALUE_INIT;
  if (!ges_timeline_element_get_child_property(GES_TIMELINE_ELEMENT(clip), name, &v)) return NAN;
  GValue d = G_VALUE_INIT;
  g_value_init(&d, G_TYPE_DOUBLE);
  g_value_transform(&v, &d);
  const double out = g_value_get_double(&d);
  g_value_unset(&v);
  g_value_unset(&d);
  return out;
}

struct Rgb {
  int r, g, b;
};
Rgb pixel(const DecodedFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4;
  if (at + 3 >= f.data.size()) return {-1, -1, -1};
  return {f.data[at], f.data[at + 1], f.data[at + 2]};
}
bool is_red(Rgb p) { return p.r > 180 && p.g < 70 && p.b < 70; }
bool is_green(Rgb p) { return p.g > 90 && p.r < 70 && p.b < 70; }
bool is_blue(Rgb p) { return p.b > 180 && p.r < 70 && p.g < 70; }
bool is_black(Rgb p) { return p.r < 30 && p.g < 30 && p.b < 30; }

// An engine whose state the test thread drives directly.
struct DirectEngine {
  std::unique_ptr<detail::GesEngine> engine;
  explicit DirectEngine(const GesAudioOutput& audio = {}) {
    auto started = detail::start_engine(GesSharedState{}, audio);
    if (!started) throw std::runtime_error(started.error().chain());
    engine = std::move(*started);
  }
  void run(GesCommand c) { detail::execute_command(*engine, std::move(c)); }
  GESClip* clip(const std::string& id) {
    auto it = engine->clip_map.find(id);
    return it == engine->clip_map.end() ? nullptr : it->second.get();
  }
};

TEST(GesClipOperations, TransformsAndFiltersReachTheChildProperties) {
  DirectEngine e;
  e.run(cmd::SetCanvasSize{1920, 1080});
  struct Case {
    const char* name;
    GesClipTransform transform;
    ve::core::ClipFilters filters;
    std::vector<std::pair<const char*, double>> expected;
    // Neutral values add no effect, so the clip has no such property.
    std::vector<const char*> absent;
  };
  ve::core::ClipFilters gray;
  gray.saturation = 1.2f;
  gray.grayscale = 1.0f;
  gray.blur = 35.0f;
  ve::core::ClipFilters wild;
  wild.brightness = -3.0f;
  wild.contrast = 5.0f;
  wild.hue = 0.25f;
  wild.blur = -4.0f;
  const Case cases[] = {
      {"half",
       {0, 0, 0.5f, 0.5f, 1, 0},
       {},
       {{"width", 960}, {"height", 540}, {"posx", 480}, {"posy", 270}},
       {"brightness", "sigma", "angle"}},
      {"right", {1, 0, 0.5f, 0.5f, 1, 0}, {}, {{"posx", 1440}, {"posy", 270}}, {}},
      {"opaque",
       {0, 0, 1, 1, 1.5f, 90},
       gray,
       {{"alpha", 1.0}, {"angle", std::numbers::pi / 2}, {"saturation", 0.0}, {"sigma", 20.0}},
       {}},
      // A negative blur is no blur.
      {"clear",
       {0, 0, 1, 1, -0.2f, 0},
       wild,
       {{"alpha", 0.0}, {"brightness", -1.0}, {"contrast", 2.0}, {"hue", 0.25}, {"width", 1920}},
       {"sigma", "angle"}},
  };
  const std::string media = color_clip("red", 2);
  for (const auto& c : cases) {
    auto s = spec(c.name, media, 0, 1, 0);
    s.transform = c.transform;
    s.filters = c.filters;
    e.run(cmd::RemoveClip{c.name});
    e.run(cmd::AddClip{s});
    GESClip* clip = e.clip(c.name);
    ASSERT_NE(clip, nullptr) << c.name;
    for (const auto& [prop, value] : c.expected)
      EXPECT_NEAR(child_double(clip, prop), value, 1e-6) << c.name << " " << prop;
    for (const char* prop : c.absent) EXPECT_TRUE(std::isnan(child_double(clip, prop))) << c.name << " " << prop;
    e.run(cmd::RemoveClip{c.name});
  }
}

TEST(GesClipOperations, AnEffectJoinsAClipWhenItsValueLeavesNeutralAndStays) {
  DirectEngine e;
  e.run(cmd::SetCanvasSize{1920, 1080});
  e.run(cmd::AddClip{spec("plain", color_clip("red", 2), 0, 1, 0)});
  GESClip* clip = e.clip("plain");
  ASSERT_NE(clip, nullptr);
  GesClipTransform turned = GesClipTransform::identity();
  turned.rotation = 180.0f;
  e.run(cmd::UpdateClipTransform{turned, "plain"});
  ve::core::ClipFilters blurred;
  blurred.blur = 5.0f;
  e.run(cmd::UpdateClipFilters{blurred, "plain"});
  blurred.brightness = 0.5f;
  e.run(cmd::UpdateClipFilters{blurred, "plain"});
  EXPECT_NEAR(child_double(clip, "sigma"), 5.0, 1e-6);
  EXPECT_NEAR(child_double(clip, "brightness"), 0.5, 1e-6);
  EXPECT_NEAR(child_double(clip, "angle"), std::numbers::pi, 1e-6);
  // Added late, each effect still takes its place: colour, blur, rotation.
  GList* effects = ges_clip_get_top_effects(clip);
  std::vector<std::string> order;
  for (GList* l = effects; l; l = l->next) {
    gchar* desc = nullptr;
    g_object_get(l->data, "bin-description", &desc, nullptr);
    order.emplace_back(desc ? desc : "");
    g_free(desc);
  }
  g_list_free_full(effects, gst_object_unref);
  EXPECT_EQ(order, (std::vector<std::string>{"videobalance", "gaussianblur", "rotate"}));

  // Back to neutral: the values follow, the effects stay.
  e.run(cmd::UpdateClipFilters{ve::core::ClipFilters{}, "plain"});
  e.run(cmd::UpdateClipTransform{GesClipTransform::identity(), "plain"});
  EXPECT_NEAR(child_double(clip, "sigma"), 0.0, 1e-6);
  EXPECT_NEAR(child_double(clip, "brightness"), 0.0, 1e-6);
  EXPECT_NEAR(child_double(clip, "angle"), 0.0, 1e-6);
}

TEST(GesClipOperations, MediaLengthSkipsClampsAndPlacesClips) {
  LogCapture::get().clear();
  DirectEngine e;
  const std::string media = color_clip("red", 2);
  e.run(cmd::AddClip{spec("a", media, -1.0, 1.0)});
  ASSERT_NE(e.clip("a"), nullptr);
  EXPECT_EQ(ges_timeline_element_get_start(GES_TIMELINE_ELEMENT(e.clip("a"))), 0u);  // negative start lands at 0
  const std::uint64_t before = e.engine->shared.duration_ns->load();
  EXPECT_EQ(before, 1'000'000'000u);

  auto past = spec("past", media, 3.0, 1.0);
  past.source_in = 100.0;
  e.run(cmd::AddClip{past});
  EXPECT_EQ(e.clip("past"), nullptr);
  EXPECT_EQ(e.engine->shared.duration_ns->load(), before);
  EXPECT_TRUE(LogCapture::get().contains("[ges] skip clip past: source_in 100.00s is at/past media length 2.00s"));

  e.run(cmd::AddClip{spec("long", media, 5.0, 4.0)});  // the media holds 2 s
  ASSERT_NE(e.clip("long"), nullptr);
  EXPECT_NEAR(static_cast<double>(ges_timeline_element_get_duration(GES_TIMELINE_ELEMENT(e.clip("long")))) / 1e9, 2.0,
              0.05);
  EXPECT_EQ(LogCapture::get().starting_with("[ges] clamp clip long duration 4.00s → ").size(), 1u);

  e.run(cmd::AddClip{spec("missing", "/nonexistent/none.mp4", 0, 1)});
  EXPECT_EQ(e.clip("missing"), nullptr);
  EXPECT_EQ(LogCapture::get()
                .starting_with("Failed to add clip: Failed to discover URI asset file:///nonexistent/none.mp4")
                .size(),
            1u);

  // Two clips under one id: the later one is what the id names from then on.
  e.run(cmd::AddClip{spec("twice", media, 10.0, 1.0, 1)});
  GESClip* first = e.clip("twice");
  e.run(cmd::AddClip{spec("twice", media, 12.0, 1.0, 1)});
  EXPECT_NE(e.clip("twice"), first);
  GESLayer* layer = ges_clip_get_layer(e.clip("twice"));
  GList* on_layer = ges_layer_get_clips(layer);
  EXPECT_EQ(g_list_length(on_layer), 2u);
  g_list_free_full(on_layer, gst_object_unref);
  e.run(cmd::RemoveClip{"twice"});
  on_layer = ges_layer_get_clips(layer);
  EXPECT_EQ(g_list_length(on_layer), 1u);
  g_list_free_full(on_layer, gst_object_unref);
  gst_object_unref(layer);
}

TEST(GesClipOperations, MutedLinkedSoundLeavesTheAudioElementInactive) {
  DirectEngine e;
  auto s = spec("v", with_sound_2s(), 0, 2);
  s.mute_audio = true;
  e.run(cmd::AddClip{s});
  e.run(cmd::AddClip{spec("w", with_sound_2s(), 2, 2)});
  auto audio_active = [&](const char* id) {
    GList* els = ges_clip_find_track_elements(e.clip(id), nullptr, GES_TRACK_TYPE_AUDIO, GES_TYPE_SOURCE);
    EXPECT_NE(els, nullptr);
    const bool active = els && ges_track_element_is_active(GES_TRACK_ELEMENT(els->data));
    g_list_free_full(els, gst_object_unref);
    return active;
  };
  EXPECT_FALSE(audio_active("v"));
  EXPECT_TRUE(audio_active("w"));
}

// A composition can still run a removed clip's decoders until it has taken
// in the next update, and their callbacks reach into the clip's sources; so
// a clip taken off the timeline (alone, or by a rebuild's Clear) keeps its
// GES objects until a commit made after the removal has been taken in.
TEST(GesClipOperations, ARemovedClipLivesUntilTheNextCommitIsTakenIn) {
  struct Case {
    const char* name;
    bool clear;  // a rebuild: Clear, add the clips again, Commit from READY
  };
  for (const Case c : {Case{"removed from the paused timeline", false}, Case{"cleared for a rebuild", true}}) {
    SCOPED_TRACE(c.name);
    DirectEngine e;
    e.run(cmd::AddClip{spec("a", with_sound_2s(), 0, 2)});
    e.run(cmd::AddClip{spec("b", with_sound_2s(), 2, 2)});
    e.run(cmd::Commit{});
    GWeakRef clip, source;
    g_weak_ref_init(&clip, e.clip("a"));
    GList* sources = ges_clip_find_track_elements(e.clip("a"), nullptr, GES_TRACK_TYPE_AUDIO, GES_TYPE_SOURCE);
    ASSERT_NE(sources, nullptr);
    g_weak_ref_init(&source, sources->data);
    g_list_free_full(sources, gst_object_unref);
    auto alive = [](GWeakRef& ref) {
      GObject* o = static_cast<GObject*>(g_weak_ref_get(&ref));
      if (o) g_object_unref(o);
      return o != nullptr;
    };

    if (c.clear) {
      e.run(cmd::Clear{});
      e.run(cmd::AddClip{spec("b", with_sound_2s(), 2, 2)});
    } else {
      e.run(cmd::RemoveClip{"a"});
    }
    EXPECT_EQ(e.clip("a"), nullptr);
    EXPECT_TRUE(alive(clip));
    EXPECT_TRUE(alive(source));
    e.run(cmd::Commit{});
    EXPECT_FALSE(alive(clip));
    EXPECT_FALSE(alive(source));
    EXPECT_TRUE(e.engine->removed_clips.empty());
    g_weak_ref_clear(&clip);
    g_weak_ref_clear(&source);
  }
}

TEST(GesTransport, SeekAndCanvasEdges) {
  LogCapture::get().clear();
  DirectEngine e;
  e.run(cmd::AddClip{spec("a", color_clip("red", 2), 0, 2)});
  e.run(cmd::Commit{});
  e.engine->shared.position_ns->store(5);
  e.run(cmd::Seek{-1.0});
  EXPECT_EQ(e.engine->shared.position_ns->load(), 0u);
  e.run(cmd::Seek{1.5});
  EXPECT_EQ(e.engine->shared.position_ns->load(), 1'500'000'000u);
  GstState state;
  gst_element_get_state(e.engine->pipeline.get(), &state, nullptr, 2 * GST_SECOND);
  EXPECT_EQ(state, GST_STATE_PAUSED);

  const auto canvas = detail::canvas_size();
  e.run(cmd::SetCanvasSize{0, 1080});
  e.run(cmd::ResizeCanvas{640, 0, {}});
  EXPECT_EQ(detail::canvas_size(), canvas);
  EXPECT_TRUE(LogCapture::get().starting_with("[ges] canvas size set").empty());
  EXPECT_TRUE(LogCapture::get().starting_with("[ges] resize_canvas").empty());

  e.run(cmd::Clear{});
  EXPECT_TRUE(e.engine->clip_map.empty());
  EXPECT_TRUE(e.engine->layer_map.empty());
  EXPECT_EQ(e.engine->shared.duration_ns->load(), 0u);
  EXPECT_FALSE(e.engine->shared.playing->load());
}

// Play starts the run from what the paused pipeline has prerolled. Only a
// timeline changed since its commit is committed again (a commit flushes the
// whole pipeline), and a flush, a commit's or a seek's sent just before, comes
// before the run's first sound, never after it.
TEST(GesTransport, PlayFlushesOnlyATimelineWithChangesAndNeverAfterTheFirstSound) {
  struct Case {
    const char* name;
    bool add_tone_after_commit;  // the tone joins the paused timeline without a Commit
    double seek_first;           // a Seek there comes right before the Play; < 0: none
    int flushes_on_play;         // a seek's are two: the engine's own at once, the pipeline's when it lands
  };
  const Case cases[] = {{"committed", false, -1.0, 0},
                        {"changed while paused", true, -1.0, 1},
                        {"seeked to the start right before", false, 0.0, 2},
                        {"seeked on right before", false, 0.25, 2}};
  for (const auto& c : cases) {
    struct Heard {
      std::mutex mutex;
      int flushes = 0;
      int flushes_after_sound = 0;
      std::size_t samples = 0;
      std::optional<double> loud_at;  // running time of the first loud sample, seconds
    };
    auto heard = std::make_shared<Heard>();
    GesAudioOutput audio;
    audio.on_samples = [heard](std::span<const float> s, GesAudioTiming at) {
      std::lock_guard lock(heard->mutex);
      for (std::size_t i = 0; i < s.size() && !heard->loud_at; ++i)
        if (std::abs(s[i]) > 0.05f) heard->loud_at = static_cast<double>(at.running_ns) / 1e9 + (i / 2) / 48000.0;
      heard->samples += s.size();
    };
    audio.on_flush = [heard] {
      std::lock_guard lock(heard->mutex);
      ++heard->flushes;
      if (heard->samples > 0) ++heard->flushes_after_sound;
    };
    DirectEngine e(audio);
    e.run(cmd::SetCanvasSize{320, 180});
    const std::string under = c.add_tone_after_commit ? test::silence_5s_wav().string() : sine_1s();
    e.run(cmd::AddClip{spec("under", under, 0.0, 1.0, 1)});
    e.run(cmd::Commit{});
    ASSERT_EQ(gst_element_get_state(e.engine->pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS)
        << c.name;
    if (c.add_tone_after_commit) e.run(cmd::AddClip{spec("tone", sine_1s(), 0.0, 1.0, 0)});
    int before = 0;
    {
      std::lock_guard lock(heard->mutex);
      before = heard->flushes;
      heard->samples = 0;
      heard->flushes_after_sound = 0;
    }
    if (c.seek_first >= 0.0) e.run(cmd::Seek{c.seek_first});
    e.run(cmd::Play{});
    // Half a second of the run.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(heard->mutex);
      return heard->samples >= 48000;
    })) << c.name;
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->flushes - before, c.flushes_on_play) << c.name;
    EXPECT_EQ(heard->flushes_after_sound, 0) << c.name;
    ASSERT_TRUE(heard->loud_at.has_value()) << c.name;
    EXPECT_NEAR(*heard->loud_at, 0.0, 0.005) << c.name;
  }
}

// The sink bin the engine hands the pipeline for the sound or the pictures.
detail::ObjectPtr<GstElement> sink_bin(detail::GesEngine& engine, bool sound) {
  GESPipeline* pipeline = GES_PIPELINE(engine.pipeline.get());
  return detail::ObjectPtr<GstElement>(sound ? ges_pipeline_preview_get_audio_sink(pipeline)
                                             : ges_pipeline_preview_get_video_sink(pipeline));
}

// The element a sink bin ends in.
detail::ObjectPtr<GstElement> sink_in(GstElement* bin) {
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) found = GST_ELEMENT(g_value_dup_object(&item));
  g_value_unset(&item);
  gst_iterator_free(it);
  return detail::ObjectPtr<GstElement>(found);
}

// A run's segments can claim running time from before its flush: when the
// compositions' flushes of a seek did not overlap, the play sink's stream
// synchronizer started the next run where the other stream's segment of the
// run before began, 1.99 s in, so Play's first sound waited that long and was
// placed that late while the position stood at 0. Here every segment reaching
// a sink bin after the flush claims those 1.99 s (one stream's, or both); the
// run's first sound and picture are still due at running time 0, and a sink's
// quality event reaches upstream in the time the segments claimed.
TEST(GesTransport, ARunStartsAtRunningTimeZeroWhateverItsSegmentsClaim) {
  constexpr guint64 kClaimed = 1'990'000'000;
  struct Case {
    const char* name;
    bool sound_claims, pictures_claim;
  };
  const Case cases[] = {{"the sound's segments", true, false},
                        {"the pictures' segments", false, true},
                        {"both streams' segments", true, true}};
  for (const auto& c : cases) {
    struct Stream {
      bool sound = false;
      detail::ObjectPtr<GstPad> upstream;  // feeds the sink bin
      detail::ObjectPtr<GstPad> sink_pad;  // the sink element's
      std::mutex mutex;
      bool flushed = false;
      std::optional<GstClockTime> first_running;  // the first buffer's after the flush
      std::optional<GstClockTime> qos_upstream;
    };
    // Declared before the engine: its pipeline stops before the probes' data goes.
    Stream streams[2];
    GesAudioOutput audio;
    audio.on_samples = [](std::span<const float>, GesAudioTiming) {};
    DirectEngine e(audio);
    e.run(cmd::SetCanvasSize{320, 180});
    e.run(cmd::AddClip{spec("av", with_sound_2s(), 0.0, 2.0)});
    e.run(cmd::Commit{});
    ASSERT_EQ(gst_element_get_state(e.engine->pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS)
        << c.name;

    for (int i = 0; i < 2; ++i) {
      Stream& s = streams[i];
      s.sound = i == 1;
      auto bin = sink_bin(*e.engine, s.sound);
      ASSERT_TRUE(bin) << c.name;
      detail::ObjectPtr<GstPad> bin_pad(gst_element_get_static_pad(bin.get(), "sink"));
      s.upstream.reset(gst_pad_get_peer(bin_pad.get()));
      auto sink = sink_in(bin.get());
      ASSERT_TRUE(s.upstream && sink) << c.name;
      s.sink_pad.reset(gst_element_get_static_pad(sink.get(), "sink"));
      if (s.sound ? c.sound_claims : c.pictures_claim)
        gst_pad_add_probe(
            s.upstream.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer) {
              GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
              if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
              const GstSegment* segment = nullptr;
              gst_event_parse_segment(event, &segment);
              GstSegment claiming;
              gst_segment_copy_into(segment, &claiming);
              claiming.base += kClaimed;
              GstEvent* replaced = gst_event_new_segment(&claiming);
              gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
              gst_event_unref(event);
              GST_PAD_PROBE_INFO_DATA(info) = replaced;
              return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
      gst_pad_add_probe(
          s.upstream.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
          [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_QOS) return GST_PAD_PROBE_OK;
            GstQOSType type;
            gdouble proportion;
            GstClockTimeDiff diff;
            GstClockTime timestamp;
            gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
            auto& s = *static_cast<Stream*>(data);
            std::lock_guard lock(s.mutex);
            s.qos_upstream = timestamp;
            return GST_PAD_PROBE_DROP;
          },
          &s, nullptr);
      gst_pad_add_probe(
          s.sink_pad.get(),
          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                       GST_PAD_PROBE_TYPE_BUFFER),
          [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            auto& s = *static_cast<Stream*>(data);
            std::lock_guard lock(s.mutex);
            if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) {
              if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) s.flushed = true;
              return GST_PAD_PROBE_OK;
            }
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (!s.flushed || s.first_running || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
            GstEvent* sticky = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
            if (!sticky) return GST_PAD_PROBE_OK;
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(sticky, &segment);
            s.first_running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            gst_event_unref(sticky);
            return GST_PAD_PROBE_OK;
          },
          &s, nullptr);
    }

    e.run(cmd::Seek{0.0});
    e.run(cmd::Play{});
    for (Stream& s : streams) {
      ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(s.mutex);
        return s.first_running.has_value();
      })) << c.name
          << (s.sound ? ": no sound" : ": no picture");
      std::lock_guard lock(s.mutex);
      EXPECT_LT(*s.first_running, 50 * GST_MSECOND)
          << c.name << (s.sound ? ": the sound" : ": the picture") << " began at running time "
          << static_cast<double>(*s.first_running) / 1e9 << " s";
    }
    // A quality event about the picture or sound at 0.5 s of the run.
    for (Stream& s : streams) {
      gst_pad_push_event(s.sink_pad.get(), gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.0, 0, 500 * GST_MSECOND));
      const bool claims = s.sound ? c.sound_claims : c.pictures_claim;
      std::lock_guard lock(s.mutex);
      ASSERT_TRUE(s.qos_upstream.has_value()) << c.name;
      EXPECT_EQ(*s.qos_upstream, 500 * GST_MSECOND + (claims ? kClaimed : 0))
          << c.name << (s.sound ? ": sound" : ": pictures");
    }
  }
}

// The video sink hands pictures over early, so its quality-of-service events
// measure lateness from that hand-over; upstream of it they measure from the
// picture's own time, so the decoders skip no picture that can still be
// shown on time. An event may not name a moment before the running time's
// start.
TEST(GesTransport, QualityEventsLeaveTheVideoSinkMeasuredFromThePicturesOwnTime) {
  DirectEngine e;
  e.run(cmd::SetCanvasSize{320, 180});
  e.run(cmd::AddClip{spec("a", color_clip("red", 2), 0.0, 2.0)});
  e.run(cmd::Commit{});
  detail::ObjectPtr<GstPad> caps_src(gst_element_get_static_pad(e.engine->preview_caps.get(), "src"));
  ASSERT_TRUE(caps_src);
  detail::ObjectPtr<GstPad> sink_pad(gst_pad_get_peer(caps_src.get()));
  ASSERT_TRUE(sink_pad);
  struct Seen {
    GstClockTimeDiff diff = 0;
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    int events = 0;
  } seen;
  const gulong probe = gst_pad_add_probe(
      caps_src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_QOS) return GST_PAD_PROBE_OK;
        auto& s = *static_cast<Seen*>(data);
        GstQOSType type;
        gdouble proportion;
        gst_event_parse_qos(event, &type, &proportion, &s.diff, &s.timestamp);
        ++s.events;
        return GST_PAD_PROBE_DROP;
      },
      &seen, nullptr);
  struct Case {
    GstClockTimeDiff from_hand_over;
    GstClockTime timestamp;
    GstClockTimeDiff upstream;
  };
  const GstClockTimeDiff margin = static_cast<GstClockTimeDiff>(detail::kPictureMarginNs);
  const Case cases[] = {
      {30 * GST_MSECOND, GST_SECOND, 30 * GST_MSECOND - margin},  // late for the hand-over, early for its time
      {margin + 5 * GST_MSECOND, GST_SECOND, 5 * GST_MSECOND},    // late for its time too
      {-10 * GST_MSECOND, 30 * GST_MSECOND, -30 * GST_MSECOND},   // early, near the start
  };
  for (const auto& c : cases) {
    const int before = seen.events;
    gst_pad_push_event(sink_pad.get(), gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.0, c.from_hand_over, c.timestamp));
    ASSERT_EQ(seen.events, before + 1);
    EXPECT_EQ(seen.diff, c.upstream) << c.from_hand_over;
    EXPECT_EQ(seen.timestamp, c.timestamp);
  }
  gst_pad_remove_probe(caps_src.get(), probe);
}

// A clip whose in-point lies 30 s past its only key frame: its first
// preroll decodes some 900 full-size pictures, well over half a second of
// work on any machine.
std::string deep_in_point_clip() {
  return generated("ges_deep_gop_32s_1080p30.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=32", "-c:v", "libx264", "-preset",
                    "ultrafast", "-g", "1000", "-pix_fmt", "yuv420p"})
      .string();
}

// The rebuild commits, seeks to its playhead and the user presses Play. The
// commit returns only once the first preroll is done, however long it takes,
// so the seek after it is one Play waits for; sent into a preroll still
// under way the compositions took it in later, and a Play caught in that
// flush could stay paused for good.
TEST(GesTransport, ACommitWaitsOutALongFirstPrerollAndPlayThenRuns) {
  DirectEngine e;
  e.run(cmd::SetCanvasSize{320, 180});
  GesClipSpec deep = spec("deep", deep_in_point_clip(), 0.0, 2.0);
  deep.source_in = 30.0;
  deep.source_out = 32.0;
  e.run(cmd::AddClip{deep});
  e.run(cmd::Commit{});
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  EXPECT_EQ(gst_element_get_state(e.engine->pipeline.get(), &current, &pending, 0), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(current, GST_STATE_PAUSED);
  EXPECT_EQ(pending, GST_STATE_VOID_PENDING);
  EXPECT_GT(e.engine->shared.frame_buffer->len(), 0u) << "the preroll's picture";

  e.run(cmd::Seek{0.01});
  e.run(cmd::Play{});
  EXPECT_TRUE(wait_until(
      [&] {
        detail::poll_pipeline(*e.engine);
        return e.engine->shared.position_ns->load() > 500'000'000u;
      },
      // The seek decodes the whole 30 s group of pictures again, as the
      // commit's preroll did: on a loaded machine each takes tens of seconds.
      120'000ms))
      << "playing stalled at " << static_cast<double>(e.engine->shared.position_ns->load()) / 1e9 << " s";
}

// GStreamer's criticals while the object lives (a failed precondition in
// its core, such as a segment asked to start past its end).
class GstCriticals {
 public:
  GstCriticals()
      : handler_(g_log_set_handler("GStreamer", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
                                   &GstCriticals::on_log, this)) {}
  ~GstCriticals() { g_log_remove_handler("GStreamer", handler_); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  static void on_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto& c = *static_cast<GstCriticals*>(self);
    std::lock_guard lock(c.mutex_);
    c.messages_.emplace_back(message ? message : "");
  }
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  guint handler_;
};

// A rebuild commits its clips and seeks to the playhead. A seek past the
// stretch the compositions prerolled first (the first clip) makes them no
// segment that starts past its end, and a playhead past the end of the
// rebuilt timeline (the last clips deleted) lands on its last picture; both
// preroll there, and Play then runs.
TEST(GesTransport, ARebuildSeeksOnlyWhereThereIsAPicture) {
  struct Case {
    const char* name;
    double playhead;
    double picture_at;  // the seek's preroll picture's time
  };
  const Case cases[] = {
      {"a playhead on the second clip", 1.5, 1.5},
      {"a playhead past the end", 3.0, 1.95},
  };
  for (const auto& c : cases) {
    GstCriticals criticals;
    DirectEngine e;
    std::atomic<int> prerolls{0};
    e.engine->shared.frame_buffer->set_on_preroll([&] { ++prerolls; });
    e.run(cmd::SetCanvasSize{320, 180});
    e.run(cmd::AddClip{spec("a", color_clip("red", 1), 0.0, 1.0)});
    e.run(cmd::AddClip{spec("b", color_clip("blue", 1), 1.0, 1.0)});
    e.run(cmd::Commit{});
    e.run(cmd::Seek{c.playhead});
    // The compositions run the seek on threads of their own: its preroll is
    // the second, after the commit's.
    EXPECT_TRUE(wait_until([&] { return prerolls.load() >= 2; })) << c.name << ": the seek prerolled nothing";
    ASSERT_EQ(gst_element_get_state(e.engine->pipeline.get(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS)
        << c.name;
    const auto shown = e.engine->shared.frame_buffer->frame_nearest(c.playhead).frame;
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_NEAR(shown->timestamp, c.picture_at, 0.041) << c.name;  // a frame at 25 fps
    EXPECT_LT(e.engine->shared.position_ns->load(), e.engine->shared.duration_ns->load()) << c.name;

    e.run(cmd::Play{});
    const std::uint64_t from = e.engine->shared.position_ns->load();
    EXPECT_TRUE(wait_until(
        [&] {
          detail::poll_pipeline(*e.engine);
          return e.engine->shared.position_ns->load() > from + 20'000'000u || e.engine->shared.eos_reached->load();
        },
        30'000ms))
        << c.name << ": playing stalled at " << static_cast<double>(e.engine->shared.position_ns->load()) / 1e9;
    EXPECT_TRUE(criticals.messages().empty()) << c.name << ": " << criticals.messages().front();
  }
}

// Holds the first flush stop to pass into a sink bin on the composition's
// own thread until released, as a loaded machine holds a composition between
// the start and the end of its flush.
struct HeldFlush {
  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false;
  bool released = false;

  static GstPadProbeReturn on_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP) return GST_PAD_PROBE_OK;
    auto& held = *static_cast<HeldFlush*>(data);
    std::unique_lock lock(held.mutex);
    if (held.released) return GST_PAD_PROBE_OK;
    held.holding = true;
    held.cv.notify_all();
    held.cv.wait(lock, [&] { return held.released; });
    return GST_PAD_PROBE_OK;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

// A seek that comes while the pictures' composition is still flushing the
// seek before (two clicks on the ruler in quick succession, then Play) is
// taken by both compositions: the picture is the second seek's, and Play
// reaches playing and moves on from there.
TEST(GesTransport, ASeekDuringTheLastOnesFlushMovesBothStreamsAndPlayThenRuns) {
  DirectEngine e;
  e.run(cmd::SetCanvasSize{320, 180});
  e.run(cmd::AddClip{spec("pictures", rgb_6s(), 0.0, 6.0, 0)});
  e.run(cmd::AddClip{spec("sound", test::silence_5s_wav().string(), 0.0, 5.0, 1)});
  e.run(cmd::Commit{});
  GstElement* pipeline = e.engine->pipeline.get();
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

  // Upstream of the engine's own look at the flushes into the pictures' bin.
  auto bin = sink_bin(*e.engine, false);
  detail::ObjectPtr<GstPad> bin_pad(gst_element_get_static_pad(bin.get(), "sink"));
  ASSERT_TRUE(bin_pad);
  detail::ObjectPtr<GstPad> feeding(gst_pad_get_peer(bin_pad.get()));
  ASSERT_TRUE(feeding);
  HeldFlush held;
  const gulong probe = gst_pad_add_probe(
      feeding.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      &HeldFlush::on_event, &held, nullptr);

  auto& log = LogCapture::get();
  const std::size_t waits_before = log.count("GES seek waits for the flush of the seek before");
  std::atomic<bool> second_seek_returned{false};
  e.run(cmd::Seek{3.0});  // green
  {
    std::unique_lock lock(held.mutex);
    ASSERT_TRUE(held.cv.wait_for(lock, 30s, [&] { return held.holding; })) << "the first seek flushed no pictures";
  }
  // Let the flush end once the second seek has been sent, or is waiting for it.
  std::thread releaser([&] {
    (void)wait_until([&] {
      return second_seek_returned.load() || log.count("GES seek waits for the flush of the seek before") > waits_before;
    });
    held.release();
  });
  e.run(cmd::Seek{0.5});  // red
  second_seek_returned = true;
  releaser.join();
  gst_pad_remove_probe(feeding.get(), probe);
  e.run(cmd::Play{});

  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  EXPECT_TRUE(wait_until([&] {
    return gst_element_get_state(pipeline, &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
           current == GST_STATE_PLAYING;
  })) << "the pipeline stood "
      << gst_element_state_get_name(current) << ", " << gst_element_state_get_name(pending) << " pending";
  EXPECT_TRUE(wait_until([&] {
    detail::poll_pipeline(*e.engine);
    return e.engine->shared.position_ns->load() > 800'000'000u;
  })) << "playing stalled at "
      << static_cast<double>(e.engine->shared.position_ns->load()) / 1e9 << " s";
  // Played on from 0.5 s, the position is short of the green and the
  // pictures around it are still red.
  const double at = static_cast<double>(e.engine->shared.position_ns->load()) / 1e9;
  const auto shown = e.engine->shared.frame_buffer->frame_nearest(at).frame;
  e.run(cmd::Pause{});
  EXPECT_LT(at, 2.0) << "played on from the first seek's place";
  ASSERT_NE(shown, nullptr);
  const Rgb p = pixel(*shown, 160, 90);
  EXPECT_TRUE(is_red(p)) << "the picture nearest " << at << " s: " << p.r << "," << p.g << "," << p.b << " at "
                         << shown->timestamp << " s";
}

// Lays a state change over the flush of a seek, as a loaded machine lays
// them: the flush into the sound's sink bin waits on the composition's thread
// until the engine's thread, setting the pipeline to the state it is in, has
// reached a bin inside the sink bin after the sink (or until the seek command
// has returned without any such change), and that thread then waits there
// until the flush has passed the sink.
struct FlushInAStateChange {
  std::mutex mutex;
  std::condition_variable cv;
  bool armed = false;
  bool in_change = false;
  bool seek_returned = false;
  bool flushed = false;

  // The state the probe's `data` points at when its event is of `type`, on
  // a composition's thread.
  static FlushInAStateChange* on(GstPadProbeInfo* info, GstEventType type, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != type) return nullptr;
    ve::base::take_over(data);
    return static_cast<FlushInAStateChange*>(data);
  }
  // As the flush enters the sink bin.
  static GstPadProbeReturn on_entering(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (auto* f = on(info, GST_EVENT_FLUSH_START, data)) {
      std::unique_lock lock(f->mutex);
      if (f->armed) (void)f->cv.wait_for(lock, 30s, [&] { return f->in_change || f->seek_returned; });
    }
    return GST_PAD_PROBE_OK;
  }
  // As the flush reaches the sink.
  static GstPadProbeReturn on_sink(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (auto* f = on(info, GST_EVENT_FLUSH_STOP, data)) f->set(&FlushInAStateChange::flushed);
    return GST_PAD_PROBE_OK;
  }
  // On the engine's thread, inside the state change.
  void in_state_change() {
    std::unique_lock lock(mutex);
    if (!armed) return;
    in_change = true;
    cv.notify_all();
    (void)cv.wait_for(lock, 30s, [&] { return flushed; });
  }
  void set(bool FlushInAStateChange::*flag) {
    std::lock_guard lock(mutex);
    this->*flag = true;
    cv.notify_all();
  }
};

struct HoldingBin {
  GstBin parent;
};
struct HoldingBinClass {
  GstBinClass parent_class;
};
G_DEFINE_TYPE(HoldingBin, holding_bin, GST_TYPE_BIN)

GstStateChangeReturn holding_bin_change_state(GstElement* element, GstStateChange transition) {
  auto* hold = static_cast<FlushInAStateChange*>(g_object_get_data(G_OBJECT(element), "hold"));
  if (hold && transition == GST_STATE_CHANGE_PAUSED_TO_PAUSED) hold->in_state_change();
  return GST_ELEMENT_CLASS(holding_bin_parent_class)->change_state(element, transition);
}

void holding_bin_class_init(HoldingBinClass* klass) {
  GST_ELEMENT_CLASS(klass)->change_state = holding_bin_change_state;
}
void holding_bin_init(HoldingBin*) {}

// A seek while paused, near the end of the timeline (a rebuild's playhead
// past the end lands 50 ms before it), flushes both compositions on threads
// of their own. A state change the engine made then, while the sound's flush
// took its sink's preroll away, left the bins around it unaware of it, and
// the Play that came next stayed on its way to playing for good. How the
// pictures' flush falls around that change decides whether the pipeline
// loses track; with the sound's laid over it here, one run in about six of an
// engine that made the change stalled (against one in a hundred and sixty
// without, on a loaded machine). No state change is made now, and none may be.
TEST(GesTransport, APausedSeekNearTheEndLeavesThePipelineFreeToPlay) {
  DirectEngine e;
  e.run(cmd::SetCanvasSize{320, 180});
  e.run(cmd::AddClip{spec("a", color_clip("red", 1), 0.0, 1.0)});
  e.run(cmd::AddClip{spec("b", color_clip("blue", 1), 1.0, 1.0)});
  e.run(cmd::Commit{});
  GstElement* pipeline = e.engine->pipeline.get();
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

  FlushInAStateChange overlap;
  // Made here, used on the compositions' threads once their pads' probes run.
  ve::base::hand_over(&overlap);
  auto bin = sink_bin(*e.engine, true);
  auto sink = sink_in(bin.get());
  ASSERT_TRUE(bin && sink);
  detail::ObjectPtr<GstPad> bin_pad(gst_element_get_static_pad(bin.get(), "sink"));
  detail::ObjectPtr<GstPad> entering(gst_pad_get_peer(bin_pad.get()));
  detail::ObjectPtr<GstPad> sink_pad(gst_element_get_static_pad(sink.get(), "sink"));
  ASSERT_TRUE(entering && sink_pad);
  const auto flushes =
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
  const gulong entering_probe =
      gst_pad_add_probe(entering.get(), flushes, &FlushInAStateChange::on_entering, &overlap, nullptr);
  const gulong sink_probe =
      gst_pad_add_probe(sink_pad.get(), flushes, &FlushInAStateChange::on_sink, &overlap, nullptr);
  GstElement* holder = GST_ELEMENT(g_object_new(holding_bin_get_type(), nullptr));
  g_object_set_data(G_OBJECT(holder), "hold", &overlap);
  ASSERT_TRUE(gst_bin_add(GST_BIN(bin.get()), holder));
  ASSERT_TRUE(gst_element_sync_state_with_parent(holder));
  overlap.set(&FlushInAStateChange::armed);

  e.run(cmd::Seek{3.0});
  overlap.set(&FlushInAStateChange::seek_returned);
  {
    std::unique_lock lock(overlap.mutex);
    EXPECT_TRUE(overlap.cv.wait_for(lock, 30s, [&] { return overlap.flushed; })) << "the seek flushed no sound";
    overlap.armed = false;
  }
  gst_pad_remove_probe(entering.get(), entering_probe);
  gst_pad_remove_probe(sink_pad.get(), sink_probe);

  const std::uint64_t from = e.engine->shared.position_ns->load();
  e.run(cmd::Play{});
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  EXPECT_TRUE(wait_until([&] {
    detail::poll_pipeline(*e.engine);
    if (e.engine->shared.eos_reached->load()) return true;
    return gst_element_get_state(pipeline, &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
           current == GST_STATE_PLAYING && e.engine->shared.position_ns->load() > from + 20'000'000u;
  })) << "the pipeline stood "
      << gst_element_state_get_name(current) << ", " << gst_element_state_get_name(pending) << " pending, at "
      << static_cast<double>(e.engine->shared.position_ns->load()) / 1e9 << " s";
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  g_object_set_data(G_OBJECT(holder), "hold", nullptr);
}

TEST(GesClipOperations, CanvasResizeReappliesListedClipsOnly) {
  LogCapture::get().clear();
  DirectEngine e;
  e.run(cmd::SetCanvasSize{1920, 1080});
  auto s = spec("a", color_clip("red", 2), 0, 1);
  s.transform.scale_x = s.transform.scale_y = 0.5f;
  e.run(cmd::AddClip{s});
  e.run(cmd::ResizeCanvas{1280, 720, {{"a", s.transform}}});
  EXPECT_EQ(detail::canvas_size(), std::make_pair(1280u, 720u));
  EXPECT_NEAR(child_double(e.clip("a"), "width"), 640, 1e-9);
  EXPECT_NEAR(child_double(e.clip("a"), "posy"), 180, 1e-9);
  EXPECT_NEAR(child_double(e.clip("a"), "posx"), 320, 1e-9);
  EXPECT_EQ(LogCapture::get().count("[ges] resize_canvas to 1280×720 (1 clips re-applied)"), 1u);

  // Pieces of a cut clip are registered under their piece ids only.
  e.run(cmd::UpdateClipTransform{GesClipTransform::identity(), "a#kr0"});
  EXPECT_EQ(LogCapture::get().count("[ges] update_clip_transform: unknown clip_id=a#kr0"), 1u);
  e.run(cmd::UpdateClipFilters{ve::core::ClipFilters{}, "gone"});
  EXPECT_EQ(LogCapture::get().count("[ges] update_clip_filters: unknown clip_id=gone"), 1u);
  e.run(cmd::SetCanvasSize{1920, 1080});
}

// The loop on a thread of the test's own, fed a batch before it starts.
std::vector<std::string> run_batch(std::vector<GesCommand> batch, bool end_with_shutdown, GesSharedState state = {}) {
  LogCapture::get().clear();
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  for (auto& c : batch) (void)tx.send(std::move(c));
  if (end_with_shutdown)
    (void)tx.send(cmd::Shutdown{});
  else
    tx = {};
  std::thread t([rx = std::move(rx), state]() mutable {
    auto r = GesTimelineEngine::run_engine_loop(std::move(rx), state, GesAudioOutput{});
    EXPECT_TRUE(r.has_value());
  });
  t.join();
  return LogCapture::get().lines();
}

TEST(GesEngineLoop, StaleTransportCommandsAreCoalescedPerBatch) {
  GesSharedState state;
  run_batch({cmd::Play{}, cmd::Seek{2.0}, cmd::Pause{}, cmd::Seek{3.0}}, true, state);
  auto& log = LogCapture::get();
  EXPECT_EQ(log.count("GES: coalesced 2 stale play-state/seek cmd(s)"), 1u);
  EXPECT_TRUE(log.starting_with("GES Play command").empty());
  EXPECT_EQ(log.count("GES paused"), 1u);
  EXPECT_EQ(state.position_ns->load(), 3'000'000'000u);
  EXPECT_EQ(log.count("GES thread shutting down"), 1u);
  EXPECT_EQ(log.count("GES thread stopped"), 1u);

  run_batch({cmd::Seek{1.0}, cmd::Clear{}}, true);
  EXPECT_TRUE(LogCapture::get().starting_with("GES: coalesced").empty());
  EXPECT_EQ(LogCapture::get().count("Cleared GES timeline (pipeline quiesced to READY)"), 1u);
}

TEST(GesEngineLoop, LosingTheHandleEndsTheThread) {
  auto lines = run_batch({}, false);
  auto& log = LogCapture::get();
  EXPECT_EQ(log.count("GES command channel disconnected, shutting down"), 1u);
  EXPECT_EQ(log.count("GES thread stopped"), 1u);
  EXPECT_EQ(log.count("Audio sink created with fakesink sync=true"), 1u);
}

TEST(GesEngineThread, CommandsSentBeforeReadyRunAfterwards) {
  auto engine = GesTimelineEngine::create();
  ASSERT_TRUE(engine.has_value());
  ASSERT_TRUE(engine->add_clip(spec("a", color_clip("red", 2), 0, 2)).has_value());
  engine->commit();
  EXPECT_TRUE(wait_until([&] { return engine->ready->load(); }));
  EXPECT_TRUE(wait_until([&] { return engine->duration_ns->load() == 2'000'000'000u; }));
  EXPECT_TRUE(wait_until([&] { return engine->frame_buffer->len() == 1; }));
  finish(engine);
}

// Seeks the engine and waits for the picture prerolled there.
std::shared_ptr<const DecodedFrame> picture_at(const GesTimelineEngine& engine, double t) {
  engine.frame_buffer->clear_frames();
  engine.seek(t);
  std::shared_ptr<const DecodedFrame> f;
  wait_until([&] {
    f = engine.frame_buffer->get_frame_at(t);
    return f && std::abs(f->timestamp - t) < 0.05;
  });
  return f;
}

// A rebuild's files are discovered together before its clips are made; a
// file that cannot be read fails only its own clip. Copies under new names
// are new to GES on every run; in the second case two engines rebuild from
// the same new files at once. Each engine's loop runs on a thread of the
// test's own, started once its whole rebuild waits as one batch.
TEST(GesEngineThread, ARebuildDiscoversItsFilesTogetherAndAMissingOneFailsAlone) {
  const std::string colors[] = {"red", "green", "blue"};
  for (const int engines : {1, 2}) {
    ScratchDir dir("discover");
    std::vector<std::string> files;
    for (const auto& c : colors) {
      files.push_back((dir / (c + " copy.mp4")).string());
      std::filesystem::copy_file(color_clip(c, 2), files.back());
    }
    LogCapture::get().clear();
    std::vector<GesTimelineEngine> handles;
    std::vector<std::thread> loops;
    std::vector<std::pair<ve::base::Receiver<GesCommand>, GesSharedState>> queued;
    for (int i = 0; i < engines; ++i) {
      auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
      (void)tx.send(cmd::SetCanvasSize{320, 180});
      for (int c = 0; c < 3; ++c) (void)tx.send(cmd::AddClip{spec(colors[c], files[c], 2.0 * c, 2.0)});
      (void)tx.send(cmd::AddClip{spec("missing", (dir / "missing.mp4").string(), 6.0, 2.0)});
      (void)tx.send(cmd::Commit{});
      GesSharedState state;
      handles.push_back(GesTimelineEngine::over_channel(std::move(tx), state));
      queued.emplace_back(std::move(rx), state);
    }
    for (auto& [rx, state] : queued)
      loops.emplace_back([rx = std::move(rx), shared = state]() mutable {
        EXPECT_TRUE(GesTimelineEngine::run_engine_loop(std::move(rx), shared, GesAudioOutput{}).has_value());
      });
    for (auto& engine : handles) {
      EXPECT_TRUE(wait_until([&] { return engine.frame_buffer->len() > 0; })) << engines;
      EXPECT_EQ(engine.duration_ns->load(), 6'000'000'000u) << "the three readable clips, back to back";
      struct Expect {
        double t;
        bool (*check)(Rgb);
      };
      for (const auto& [t, check] : {Expect{1.0, is_red}, Expect{3.0, is_green}, Expect{5.0, is_blue}}) {
        auto f = picture_at(engine, t);
        EXPECT_NE(f, nullptr) << t;  // no ASSERT: the loops' threads must be joined
        if (f) {
          EXPECT_TRUE(check(pixel(*f, 160, 90))) << engines << " engines, at " << t;
        }
      }
    }
    handles.clear();  // each sends its loop Shutdown
    for (auto& t : loops) t.join();

    // The first batch found the four files new and discovered them together;
    // beside it, the other found some known already or under way there (GES
    // lets it wait for those).
    const std::size_t threads = std::min<std::size_t>(4, detail::discovery_thread_limit());
    if (threads > 1) {
      EXPECT_TRUE(LogCapture::get()
                      .starting_with(fmt::format("[ges] discovered 4 new files together on {} threads ", threads))
                      .size() >= 1u)
          << engines;
    }
    std::size_t missing_failed = 0;
    const auto failures = LogCapture::get().starting_with("Failed to add clip: ");
    for (const auto& line : failures)
      if (line.find("missing.mp4") != std::string::npos) ++missing_failed;
    EXPECT_EQ(missing_failed, static_cast<std::size_t>(engines));
    EXPECT_EQ(failures.size(), static_cast<std::size_t>(engines)) << "only the missing file's clip fails";
  }
}

TEST(GesEngineThread, PicturesFollowTheTimeline) {
  auto engine = GesTimelineEngine::create();
  ASSERT_TRUE(engine.has_value());
  (void)engine->set_canvas_size(320, 180);
  (void)engine->clear();
  (void)engine->add_clip(spec("red", color_clip("red", 2), 0, 2));
  (void)engine->add_clip(spec("blue", color_clip("blue", 2), 4, 2));
  engine->commit();
  struct Expect {
    double t;
    bool (*check)(Rgb);
  };
  for (const auto& [t, check] : {Expect{1.0, is_red}, Expect{3.0, is_black}, Expect{5.0, is_blue}}) {
    auto f = picture_at(*engine, t);
    ASSERT_NE(f, nullptr) << t;
    EXPECT_EQ(f->width, 320u);
    EXPECT_TRUE(check(pixel(*f, 160, 90)))
        << "at " << t << ": " << pixel(*f, 160, 90).r << "," << pixel(*f, 160, 90).g << "," << pixel(*f, 160, 90).b;
  }

  // A half-size picture on the upper layer leaves the lower one visible around it.
  (void)engine->clear();
  auto top = spec("top", color_clip("blue", 2), 0, 2, 0);
  top.transform.scale_x = top.transform.scale_y = 0.5f;
  (void)engine->add_clip(top);
  (void)engine->add_clip(spec("under", color_clip("red", 2), 0, 2, 1));
  engine->commit();
  auto f = picture_at(*engine, 1.0);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(is_blue(pixel(*f, 160, 90)));
  EXPECT_TRUE(is_red(pixel(*f, 10, 10)));

  // Twice the speed plays source time 2t.
  (void)engine->clear();
  auto fast = spec("fast", rgb_6s(), 0, 3, 0);
  fast.source_out = 6;
  fast.speed = 2.0;
  (void)engine->add_clip(fast);
  engine->commit();
  f = picture_at(*engine, 1.5);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(is_green(pixel(*f, 160, 90)));
  f = picture_at(*engine, 2.5);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(is_blue(pixel(*f, 160, 90)));
  EXPECT_NEAR(static_cast<double>(engine->duration_ns->load()) / 1e9, 3.0, 0.01);

  (void)engine->set_canvas_size(1280, 720);
  (void)engine->clear();
  (void)engine->add_clip(spec("big", color_clip("red", 2), 0, 2));
  engine->commit();
  f = picture_at(*engine, 0.5);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 1280u);
  EXPECT_EQ(f->height, 720u);
  EXPECT_EQ(f->data.size(), 1280u * 720u * 4u);
  finish(engine);
}

TEST(GesEngineThread, TheEndOfTheTimelineResetsToTheStart) {
  LogCapture::get().clear();
  auto engine = GesTimelineEngine::create();
  ASSERT_TRUE(engine.has_value());
  (void)engine->set_canvas_size(320, 180);
  (void)engine->add_clip(spec("a", color_clip("red", 2), 0, 1));
  engine->commit();
  engine->play();
  engine->playing->store(true);
  // Start-up, discovery, preroll and the second of playing: generous on a loaded machine.
  ASSERT_TRUE(wait_until([&] { return engine->eos_reached->load(); }, 30000ms));
  EXPECT_TRUE(
      wait_until([&] { return engine->frame_buffer->len() == 1 && engine->position_ns->load() == 0; }, 10000ms));
  // The reset runs while the loop reads the bus, and the loop reads all of it
  // before it takes the next command: once the engine has ended on a shutdown
  // (which reads no position), a second end of stream that the reset's roll
  // posted has been handled too.
  const auto playing = engine->playing;
  const auto position = engine->position_ns;
  const auto frames = engine->frame_buffer;
  finish(engine);
  EXPECT_EQ(LogCapture::get().count("GES end of stream - resetting to start"), 1u);
  EXPECT_FALSE(playing->load());
  EXPECT_EQ(position->load(), 0u);
  EXPECT_EQ(frames->len(), 1u);
}

TEST(GesEngineThread, SoundReachesTheConsumerAtItsTimelinePlace) {
  struct Collected {
    std::mutex mutex;
    std::vector<float> samples;
    std::optional<double> loud_at;  // running time of the first loud sample, seconds
    bool ended = false;
  };
  auto collected = std::make_shared<Collected>();
  GesAudioOutput audio;
  audio.sample_rate = 48000;
  audio.on_samples = [collected](std::span<const float> s, GesAudioTiming at) {
    std::lock_guard lock(collected->mutex);
    for (std::size_t i = 0; i < s.size() && !collected->loud_at; ++i)
      if (std::abs(s[i]) > 0.05f) collected->loud_at = static_cast<double>(at.running_ns) / 1e9 + (i / 2) / 48000.0;
    collected->samples.insert(collected->samples.end(), s.begin(), s.end());
  };
  audio.on_end = [collected] {
    std::lock_guard lock(collected->mutex);
    collected->ended = true;
  };
  auto engine = GesTimelineEngine::create(audio);
  ASSERT_TRUE(engine.has_value());
  (void)engine->set_canvas_size(320, 180);
  (void)engine->add_clip(spec("tone", sine_1s(), 2.0, 1.0, 1));
  engine->commit();
  engine->seek(0.0);
  engine->play();
  engine->playing->store(true);
  // Start-up, discovery, preroll and three seconds of playing.
  ASSERT_TRUE(wait_until([&] { return engine->eos_reached->load(); }, 30000ms));
  finish(engine);
  std::lock_guard lock(collected->mutex);
  std::size_t first = collected->samples.size();
  for (std::size_t i = 0; i < collected->samples.size(); ++i)
    if (std::abs(collected->samples[i]) > 0.05f) {
      first = i;
      break;
    }
  ASSERT_LT(first, collected->samples.size());
  EXPECT_NEAR(static_cast<double>(first / 2) / 48000.0, 2.0, 0.05);
  // Each block names its place: the tone's is 2 s into the run.
  ASSERT_TRUE(collected->loud_at.has_value());
  EXPECT_NEAR(*collected->loud_at, 2.0, 0.005);
  EXPECT_TRUE(collected->ended);
}

}  // namespace
