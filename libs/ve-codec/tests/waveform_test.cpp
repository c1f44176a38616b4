#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

#include <cstring>
#include <cstdio>

#include <unistd.h>

#include "decoder_internal.hpp"
#include "mono_mix.hpp"
#include "media_fixtures.hpp"
#include "ve/base/handover.hpp"
#include "ve/codec/decoder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve::codec;

Waveform waveform_of(const fs::path& p, double duration) {
  auto item = ve::core::MediaItem::create(p);
  item.duration = duration;
  auto decoder = MediaDecoder::open(p, item);
  EXPECT_TRUE(decoder.has_value());
  return decoder->extract_waveform(50);
}

TEST(WaveformPeaks, BucketsOf100000SamplesAndNormalisation) {
  // L = 24.4140625: bucket 0 is samples 0…23, bucket 1 24…47, the last 99,975…99,999.
  std::vector<float> s(100'000, 0.0f);
  s[23] = 0.25f;
  s[24] = 0.125f;
  s[99'974] = 0.375f;
  s[99'975] = 0.5f;
  const auto peaks = waveform_peaks(s);
  ASSERT_EQ(peaks.size(), 4096u);
  EXPECT_FLOAT_EQ(peaks[0], 0.5f);  // normalised by the loudest, 0.5
  EXPECT_FLOAT_EQ(peaks[1], 0.25f);
  EXPECT_FLOAT_EQ(peaks[4094], 0.75f);
  EXPECT_FLOAT_EQ(peaks[4095], 1.0f);
  EXPECT_EQ(std::count(peaks.begin(), peaks.end(), 0.0f), 4092);
}

TEST(WaveformPeaks, FewSamplesAndQuietSignals) {
  std::vector<float> two_seconds(2000);
  for (std::size_t i = 0; i < two_seconds.size(); ++i) two_seconds[i] = static_cast<float>(i % 100) / 200.0f;
  const auto one_per_bucket = waveform_peaks(two_seconds);
  ASSERT_EQ(one_per_bucket.size(), 2000u);
  EXPECT_FLOAT_EQ(*std::max_element(one_per_bucket.begin(), one_per_bucket.end()), 1.0f);
  EXPECT_FLOAT_EQ(one_per_bucket[50], 50.0f / 99.0f);

  // At or below 0.001 the raw values stay as they are.
  const std::vector<float> quiet = {0.0002f, 0.0005f, 0.0001f};
  EXPECT_EQ(waveform_peaks(quiet), quiet);
  EXPECT_EQ(waveform_peaks(std::vector<float>(10, 0.0f)), std::vector<float>(10, 0.0f));
  EXPECT_TRUE(waveform_peaks({}).empty());
}

TEST(SyntheticWaveform, ArchesBetweenPointOneAndPointEight) {
  const auto w = synthetic_waveform(10.0, 50);
  EXPECT_TRUE(w.is_synthetic);
  ASSERT_EQ(w.peaks.size(), 9600u);
  EXPECT_FLOAT_EQ(w.peaks[0], 0.1f);
  EXPECT_NEAR(w.peaks[192], 0.1f, 1e-4);  // 9,600 ÷ 50: the end of the first arch
  EXPECT_NEAR(w.peaks[96], 0.8f, 1e-4);   // its top
  for (float v : w.peaks) ASSERT_TRUE(v >= 0.0999f && v <= 0.8001f) << v;

  EXPECT_EQ(synthetic_waveform(1.0, 0).peaks.size(), 48'000u);  // at least one sample per peak
  EXPECT_TRUE(synthetic_waveform(0.0, 50).peaks.empty());
  EXPECT_TRUE(synthetic_waveform(-3.0, 50).peaks.empty());
  EXPECT_TRUE(synthetic_waveform(0.0, 50).is_synthetic);
}

TEST(WaveformBusTimeout, HalfTheDurationPlusAMinuteWithinBounds) {
  const std::pair<double, std::uint64_t> cases[] = {{10.0, 65},  {7200.0, 1800}, {0.0, 60},
                                                    {-50.0, 60}, {1.9, 60},      {101.0, 110}};
  for (const auto& [d, want] : cases) EXPECT_EQ(waveform_bus_timeout_seconds(d), want) << d;
}

TEST(ExtractWaveform, HundredSecondsGive4096PeaksInTheRightPlaces) {
  // Silent for 50 s, then a tone: the step must sit halfway through the peaks,
  // which it only does when no decoded audio is dropped on the way.
  const auto w = waveform_of(test::half_tone_100s_wav(), 100.0);
  EXPECT_FALSE(w.is_synthetic);
  ASSERT_EQ(w.peaks.size(), 4096u);
  EXPECT_FLOAT_EQ(*std::max_element(w.peaks.begin(), w.peaks.end()), 1.0f);
  const auto first_loud = static_cast<std::size_t>(
      std::find_if(w.peaks.begin(), w.peaks.end(), [](float p) { return p > 0.5f; }) - w.peaks.begin());
  EXPECT_NEAR(static_cast<double>(first_loud), 2048.0, 4.0);
  EXPECT_TRUE(std::all_of(w.peaks.begin(), w.peaks.begin() + 2040, [](float p) { return p < 0.01f; }));
  EXPECT_TRUE(std::all_of(w.peaks.begin() + 2056, w.peaks.end(), [](float p) { return p > 0.8f; }));
}

TEST(ExtractWaveform, SilenceGivesZeros) {
  const auto w = waveform_of(test::silence_5s_wav(), 5.0);
  EXPECT_FALSE(w.is_synthetic);
  ASSERT_GT(w.peaks.size(), 4000u);
  EXPECT_TRUE(std::all_of(w.peaks.begin(), w.peaks.end(), [](float p) { return p == 0.0f; }));
}

TEST(ExtractWaveform, NothingDecodableGivesTheFlaggedSyntheticCurve) {
  const auto missing = waveform_of(test::fixture_dir() / "no-such-audio.wav", 10.0);
  EXPECT_TRUE(missing.is_synthetic);
  ASSERT_EQ(missing.peaks.size(), 9600u);
  EXPECT_FLOAT_EQ(missing.peaks[0], 0.1f);

  // A file without sound decodes no samples at all.
  const auto mute = waveform_of(test::video_only_mp4(), 2.0);
  EXPECT_TRUE(mute.is_synthetic);
  EXPECT_EQ(mute.peaks, synthetic_waveform(2.0, 50).peaks);
}

TEST(ExtractWaveform, CompressedAudioInsideAVideoFile) {
  const auto w = waveform_of(test::vp9_opus_webm(), 2.0);
  EXPECT_FALSE(w.is_synthetic);
  EXPECT_GT(w.peaks.size(), 1900u);
  EXPECT_FLOAT_EQ(*std::max_element(w.peaks.begin(), w.peaks.end()), 1.0f);
}

// How far a peak may move from what the straightforward decode gives: a
// tenth of a pixel on a 200-pixel-high lane, so no one can see it.
constexpr float kPeakBound = 0.0005f;

// Two and a half minutes and a bit, so the file is long enough to be decoded
// in segments and is not a multiple of any segment length.
constexpr const char* kSeconds = "151.37";

// Syllable-like bursts of band-limited noise with pauses between phrases.
fs::path speech_like_m4a() {
  return test::generated(
      "speech_like.m4a",
      {"-f", "lavfi", "-i",
       std::string("aevalsrc=exprs='(random(0)*2-1)*0.7*(0.55+0.45*sin(2*PI*4.3*t))*gt(mod(t,3.1),0.9)'"
                   ":sample_rate=48000:duration=") +
           kSeconds,
       "-af", "lowpass=f=3400,highpass=f=120", "-ac", "1", "-c:a", "aac", "-b:a", "96k"});
}

// Stereo chords over a bass line with a little noise, and a few seconds of
// silence every twenty.
fs::path music_like_m4a() {
  return test::generated(
      "music_like.m4a",
      {"-f", "lavfi", "-i",
       std::string("aevalsrc=exprs='gt(mod(t,20),3)*(0.35*sin(2*PI*220*t)+0.2*sin(2*PI*330*t)+0.25*sin(2*PI*55*t)+"
                   "0.05*(random(0)*2-1))|gt(mod(t,20),3)*(0.3*sin(2*PI*277*t)+0.25*sin(2*PI*55*t)+"
                   "0.15*sin(2*PI*440*t*(1+0.01*sin(t))))':sample_rate=44100:duration=") +
           kSeconds,
       "-c:a", "aac", "-b:a", "128k"});
}

// The same speech-like sound as a raw ADTS stream: no container index.
fs::path speech_like_adts() {
  return test::generated("speech_like.aac", {"-i", speech_like_m4a().string(), "-c:a", "copy", "-f", "adts"});
}

// The 1 kHz magnitudes as the plain GStreamer chain gives them with every
// element at its defaults, pulled from the sink one sample at a time: the
// reference that the tuned extraction must stay close to.
std::vector<float> reference_samples(const fs::path& p) {
  EXPECT_TRUE(detail::ensure_gstreamer().has_value());
  auto uri = detail::file_uri(fs::canonical(p));
  EXPECT_TRUE(uri.has_value());
  const std::string launch = "uridecodebin uri=\"" + *uri +
                             "\" ! audioconvert ! audioresample ! queue ! appsink name=sink sync=false "
                             "caps=audio/x-raw,format=S16LE,rate=1000,channels=1";
  GError* err = nullptr;
  detail::PipelineOwner pipeline(gst_parse_launch(launch.c_str(), &err));
  EXPECT_EQ(err, nullptr) << (err ? err->message : "");
  detail::ObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  std::vector<float> out;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink.get()))) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      for (std::size_t i = 0; i + 1 < map.size; i += 2) {
        const auto s = static_cast<std::int16_t>(map.data[i] | map.data[i + 1] << 8);
        out.push_back(std::abs(static_cast<float>(s)) / 32768.0f);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  return out;
}

float largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

TEST(ExtractWaveform, PeaksStayWithinTheBoundOfTheReferenceDecode) {
  for (const auto& file : {speech_like_m4a(), music_like_m4a()}) {
    SCOPED_TRACE(file.filename().string());
    const auto raw = reference_samples(file);
    const auto reference = waveform_peaks(raw);
    const auto w = waveform_of(file, std::stod(kSeconds));
    // Every millisecond is there, the last part-second too.
    const auto one_pass =
        detail::decode_waveform_one_pass(file, std::stod(kSeconds), 60, std::chrono::steady_clock::now());
    ASSERT_TRUE(one_pass.has_value());
    EXPECT_NEAR(static_cast<double>(one_pass->size()), static_cast<double>(raw.size()), 1.0);
    EXPECT_FALSE(w.is_synthetic);
    ASSERT_EQ(w.peaks.size(), reference.size());
    EXPECT_EQ(*std::max_element(w.peaks.begin(), w.peaks.end()), 1.0f);
    EXPECT_LE(largest_difference(w.peaks, reference), kPeakBound);
    // The phrases and the silences are still where they were.
    EXPECT_EQ(std::count_if(w.peaks.begin(), w.peaks.end(), [](float p) { return p < 0.01f; }),
              std::count_if(reference.begin(), reference.end(), [](float p) { return p < 0.01f; }));
  }
}

// Every 16-bit sample the sink is given until the end of the stream.
std::vector<std::int16_t> pull_samples(GstElement* sink) {
  std::vector<std::int16_t> out;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstMapInfo m;
    ve::base::take_over(gst_sample_get_buffer(sample));  // made on the pipeline's streaming thread
    if (gst_buffer_map(gst_sample_get_buffer(sample), &m, GST_MAP_READ)) {
      const auto* p = reinterpret_cast<const std::int16_t*>(m.data);
      out.insert(out.end(), p, p + m.size / 2);
      gst_buffer_unmap(gst_sample_get_buffer(sample), &m);
    }
    gst_sample_unref(sample);
  }
  return out;
}

// What the mix gives for one buffer in the format the caps describe (two
// 16-bit channels when `planar` is false and `s16` true, and so on).
std::vector<std::int16_t> mixed(const char* format, int channels, bool planar, const std::vector<float>& left,
                                const std::vector<float>& right) {
  EXPECT_TRUE(detail::ensure_gstreamer().has_value());
  detail::PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* mix = detail::make_mono_mix();
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, mix, sink, nullptr);
  EXPECT_TRUE(gst_element_link_many(src, mix, sink, nullptr));
  GstAudioInfo info;
  gst_audio_info_set_format(&info, gst_audio_format_from_string(format), 48000, channels, nullptr);
  info.layout = planar ? GST_AUDIO_LAYOUT_NON_INTERLEAVED : GST_AUDIO_LAYOUT_INTERLEAVED;
  detail::MiniPtr<GstCaps> caps(gst_audio_info_to_caps(&info));
  g_object_set(src, "caps", caps.get(), "format", GST_FORMAT_TIME, nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);

  const std::size_t n = left.size();
  const bool s16 = std::string_view(format) == "S16LE";
  const std::size_t width = s16 ? 2 : 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n * width * channels, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      const float v = c == 0 ? left[i] : right[i];
      const std::size_t at = planar ? c * n + i : i * channels + c;
      if (s16) {
        const auto q = static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
        std::memcpy(map.data + at * 2, &q, 2);
      } else {
        std::memcpy(map.data + at * 4, &v, 4);
      }
    }
  gst_buffer_unmap(buffer, &map);
  if (planar) gst_buffer_add_audio_meta(buffer, &info, n, nullptr);
  GST_BUFFER_PTS(buffer) = 0;
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  ve::base::hand_over(buffer);  // read on the pipeline's streaming thread
  gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  return pull_samples(sink);
}

// The waveform's file source: random-access pulls inside one piece, across
// the end of a piece, backwards and past the end give the file's own bytes,
// and a file cut short after it was opened ends the stream instead of
// faulting.
TEST(ChunkedFileSrc, PullsGiveTheFilesBytesAndEndWhereTheFileDoes) {
  ASSERT_TRUE(detail::ensure_gstreamer().has_value());
  const fs::path file = fs::temp_directory_path() / ("ve-chunked-src-" + std::to_string(getpid()) + ".bin");
  constexpr std::size_t kSize = 600 * 1024;  // more than two pieces
  std::vector<unsigned char> bytes(kSize);
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, kSize, f), kSize);
    std::fclose(f);
  }
  GstElement* src = GST_ELEMENT(gst_object_ref_sink(detail::make_chunked_file_src(file)));
  GstPad* pad = gst_element_get_static_pad(src, "src");
  ASSERT_EQ(gst_element_set_state(src, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE(gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE));

  struct Pull {
    std::uint64_t offset;
    guint length;
    std::size_t expected;  // bytes given; 0: the end of the stream
  };
  const Pull pulls[] = {
      {0, 4096, 4096},       {4096, 300, 300},
      {262'000, 1000, 1000},  // across the first piece's end
      {100, 50, 50},         {kSize - 10, 100, 10},
      {kSize, 10, 0},        {300'000, 400'000, kSize - 300'000},  // longer than a piece, up to the end
  };
  for (const auto& p : pulls) {
    SCOPED_TRACE(p.offset);
    GstBuffer* buffer = nullptr;
    const GstFlowReturn ret = gst_pad_get_range(pad, p.offset, p.length, &buffer);
    if (p.expected == 0) {
      EXPECT_EQ(ret, GST_FLOW_EOS);
      continue;
    }
    ASSERT_EQ(ret, GST_FLOW_OK);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    EXPECT_EQ(map.size, p.expected);
    EXPECT_EQ(std::memcmp(map.data, bytes.data() + p.offset, std::min(map.size, p.expected)), 0);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
  }

  fs::resize_file(file, 100 * 1024);
  GstBuffer* beyond = nullptr;
  EXPECT_EQ(gst_pad_get_range(pad, 200 * 1024, 1000, &beyond), GST_FLOW_EOS) << "past the new end";

  gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, FALSE);
  gst_element_set_state(src, GST_STATE_NULL);
  gst_object_unref(pad);
  gst_object_unref(src);
  fs::remove(file);
}

// While a pipeline starts, an element being linked behind the source asks it,
// from a streaming thread, whether it can be pulled from; a source not yet
// started is started and stopped for the answer, and the base class's check
// of whether it is started is not held across its stop. A state change on
// the application's thread can then stop the source at the same moment. The
// piece read last is released once, so no reference count goes below zero.
TEST(ChunkedFileSrc, AStopWhileAnotherThreadAsksHowItCanBePulledReleasesThePieceOnce) {
  ASSERT_TRUE(detail::ensure_gstreamer().has_value());
  const fs::path file = fs::temp_directory_path() / ("ve-chunked-stop-" + std::to_string(getpid()) + ".bin");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<unsigned char> bytes(64 * 1024, 7);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  static std::atomic<int> complaints{0};
  complaints = 0;
  const guint handler = g_log_set_handler(
      "GStreamer", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++complaints; }, nullptr);
  GstElement* src = GST_ELEMENT(gst_object_ref_sink(detail::make_chunked_file_src(file)));
  GstPad* pad = gst_element_get_static_pad(src, "src");
  ASSERT_EQ(gst_element_set_state(src, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) {
      GstQuery* query = gst_query_new_scheduling();
      gst_pad_query(pad, query);
      gst_query_unref(query);
    }
  });
  for (int round = 0; round < 20000 && complaints == 0; ++round) {
    if (!gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE)) continue;
    GstBuffer* buffer = nullptr;
    if (gst_pad_get_range(pad, 0, 100, &buffer) == GST_FLOW_OK) gst_buffer_unref(buffer);
    gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, FALSE);
  }
  done = true;
  asker.join();
  gst_element_set_state(src, GST_STATE_NULL);
  gst_object_unref(pad);
  gst_object_unref(src);
  g_log_remove_handler("GStreamer", handler);
  fs::remove(file);
  EXPECT_EQ(complaints, 0);
}

TEST(MonoMix, HalvesTheSumOfTwoChannelsInEveryLayout) {
  // 11 samples, so the eight-at-a-time path has a tail; the loudest ones
  // past full scale must clip, not wrap.
  const std::vector<float> left = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 0.125f, -0.75f, 0.9f, 2.0f, -3.0f};
  const std::vector<float> right = {0.0f, 0.5f, 0.5f, 1.0f, -1.0f, -0.25f, 0.375f, -0.25f, 0.1f, 2.0f, -3.0f};
  std::vector<std::int16_t> both, alone;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const float m = std::clamp((left[i] + right[i]) * 0.5f * 32768.0f, -32768.0f, 32767.0f);
    both.push_back(static_cast<std::int16_t>(std::lrint(m)));
    alone.push_back(static_cast<std::int16_t>(std::lrint(std::clamp(left[i] * 32768.0f, -32768.0f, 32767.0f))));
  }
  struct Case {
    const char* format;
    int channels;
    bool planar;
  };
  for (const Case& c : {Case{"F32LE", 2, true}, Case{"F32LE", 2, false}, Case{"F32LE", 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.channels << (c.planar ? " planar" : " packed"));
    EXPECT_EQ(mixed(c.format, c.channels, c.planar, left, right), c.channels == 2 ? both : alone);
  }
  // 16-bit input is mixed in whole steps; in range, one step from the float mix.
  const std::vector<float> in_range(left.begin(), left.begin() + 9), in_range_r(right.begin(), right.begin() + 9);
  for (const Case& c : {Case{"S16LE", 2, false}, Case{"S16LE", 2, true}}) {
    SCOPED_TRACE(testing::Message() << c.format << (c.planar ? " planar" : " packed"));
    const auto got = mixed(c.format, c.channels, c.planar, in_range, in_range_r);
    ASSERT_EQ(got.size(), in_range.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], both[i], 1) << i;
  }
}

// What leaves the mix for a run of 48 kHz mono float buffers: each output
// buffer's time, length and whether it is marked as a break, and the
// samples end to end.
struct Gathered {
  struct Out {
    GstClockTime pts;
    std::size_t samples;
    bool discont;
    bool operator==(const Out&) const = default;
  };
  std::vector<Out> buffers;
  std::vector<std::int16_t> samples;
};
struct In {
  GstClockTime pts;
  std::size_t samples;
  bool discont = false;
};
Gathered gathered(const std::vector<In>& inputs, GstClockTime segment_stop = GST_CLOCK_TIME_NONE) {
  EXPECT_TRUE(detail::ensure_gstreamer().has_value());
  detail::PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* mix = detail::make_mono_mix();
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, mix, sink, nullptr);
  EXPECT_TRUE(gst_element_link_many(src, mix, sink, nullptr));
  GstAudioInfo info;
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_F32LE, 48000, 1, nullptr);
  detail::MiniPtr<GstCaps> caps(gst_audio_info_to_caps(&info));
  g_object_set(src, "caps", caps.get(), "format", GST_FORMAT_TIME, "handle-segment-change", TRUE, nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  if (GST_CLOCK_TIME_IS_VALID(segment_stop)) {
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.stop = segment_stop;
    gst_app_src_push_sample(GST_APP_SRC(src),
                            detail::MiniPtr<GstSample>(gst_sample_new(nullptr, caps.get(), &segment, nullptr)).get());
  }
  std::size_t next = 0;  // every input sample a step louder (up to 999), to follow them through
  for (const In& in : inputs) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, in.samples * 4, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (std::size_t i = 0; i < in.samples; ++i) {
      const float v = static_cast<float>(next++ % 1000) / 32768.0f;
      std::memcpy(map.data + i * 4, &v, 4);
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = in.pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(in.samples, GST_SECOND, 48000);
    if (in.discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    ve::base::hand_over(buffer);  // read on the pipeline's streaming thread
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  Gathered out;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer* b = gst_sample_get_buffer(sample);
    ve::base::take_over(b);  // made on the pipeline's streaming thread
    GstMapInfo m;
    if (gst_buffer_map(b, &m, GST_MAP_READ)) {
      const auto* p = reinterpret_cast<const std::int16_t*>(m.data);
      out.samples.insert(out.samples.end(), p, p + m.size / 2);
      out.buffers.push_back({GST_BUFFER_PTS(b), m.size / 2, GST_BUFFER_IS_DISCONT(b)});
      gst_buffer_unmap(b, &m);
    }
    gst_sample_unref(sample);
  }
  return out;
}

TEST(MonoMix, GathersWholeSecondsAndStartsAgainAtABreak) {
  constexpr GstClockTime ms = GST_MSECOND;
  struct Case {
    const char* what;
    std::vector<In> inputs;
    std::vector<Gathered::Out> want;
    GstClockTime stop = GST_CLOCK_TIME_NONE;
  };
  const std::vector<Case> cases = {
      {"frames end to end fill whole seconds; the rest goes at the end",
       {{0, 19200, true}, {400 * ms, 19200}, {800 * ms, 19200}, {1200 * ms, 19200}},
       {{0, 48000, true}, {1000 * ms, 28800, false}}},
      {"timestamps a fraction of a millisecond off are no break",
       {{0, 1024, true}, {21 * ms, 1024}, {43 * ms, 1024}},
       {{0, 3072, true}}},
      {"a buffer marked as a break starts a second at its own time",
       {{0, 19200, true}, {400 * ms, 19200}, {5000 * ms, 19200, true}},
       {{0, 38400, true}, {5000 * ms, 19200, true}}},
      {"a jump in time runs on for a second, then starts a second at the new time",
       {{0, 48000, true}, {3000 * ms, 48000}, {4000 * ms, 48000}},
       {{0, 48000, true}, {1000 * ms, 48000, false}, {4000 * ms, 48000, true}}},
      {"samples past the segment's stop are left out",
       {{0, 48000, true}, {1000 * ms, 48000}},
       {{0, 48000, true}, {1000 * ms, 24000, false}},
       1500 * ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Gathered got = gathered(c.inputs, c.stop);
    EXPECT_EQ(got.buffers, c.want);
    // Every sample kept is there once, in order.
    std::size_t kept = 0;
    for (const auto& b : c.want) kept += b.samples;
    ASSERT_EQ(got.samples.size(), kept);
    for (std::size_t i = 0; i < got.samples.size(); ++i)
      ASSERT_EQ(got.samples[i], static_cast<std::int16_t>(i % 1000)) << i;
  }
}

TEST(SegmentedWaveform, JoinsSegmentsWithoutLosingOrDoublingASample) {
  // 44.1 kHz music, whose rate is no whole multiple of 1 kHz, and 48 kHz speech.
  for (const auto& file : {music_like_m4a(), speech_like_m4a()}) {
    SCOPED_TRACE(file.filename().string());
    const auto one_pass =
        detail::decode_waveform_one_pass(file, std::stod(kSeconds), 60, std::chrono::steady_clock::now());
    ASSERT_TRUE(one_pass.has_value());
    // Seams inside tones, inside silence and inside an AAC frame, a segment
    // shorter than the warm-up; the last segment open to the end of the file.
    const std::vector<std::vector<detail::WaveformSegment>> plans = {
        {{0, 40'000}, {40'000, 81'234}, {81'234, detail::kOpenEnd}},
        {{0, 1'500}, {1'500, 20'000}, {20'000, 62'007}, {62'007, 150'999}, {150'999, detail::kOpenEnd}},
        {{0, 75'685}, {75'685, detail::kOpenEnd}},
    };
    for (const auto& plan : plans) {
      SCOPED_TRACE(plan.size());
      const auto joined = detail::decode_waveform_segments(file, plan, 60);
      ASSERT_TRUE(joined.has_value()) << joined.error().message;
      ASSERT_EQ(joined->size(), one_pass->size());
      EXPECT_LE(largest_difference(*joined, *one_pass), kPeakBound);
      const auto peaks = waveform_peaks(*joined);
      EXPECT_EQ(peaks.size(), waveform_peaks(*one_pass).size());
      EXPECT_LE(largest_difference(peaks, waveform_peaks(*one_pass)), kPeakBound);
    }
  }
}

TEST(SegmentedWaveform, PlansCoverTheFileAndStayOnePassWhenShortOrUnindexed) {
  EXPECT_TRUE(detail::plan_waveform_segments(119.9, 4).empty());  // two segments need two minutes
  EXPECT_TRUE(detail::plan_waveform_segments(3600.0, 1).empty());
  EXPECT_TRUE(detail::plan_waveform_segments(0.0, 4).empty());
  const auto plan = detail::plan_waveform_segments(600.7, 4);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan.front().keep_from_ms, 0u);
  for (std::size_t k = 1; k < plan.size(); ++k) EXPECT_EQ(plan[k].keep_from_ms, plan[k - 1].keep_to_ms);
  EXPECT_EQ(plan.back().keep_to_ms, detail::kOpenEnd);
  EXPECT_EQ(detail::plan_waveform_segments(150.0, 4).size(), 2u);

  // A raw stream seeks by estimate: segments refuse it, and the extraction
  // gives exactly what one pass gives.
  const auto adts = speech_like_adts();
  const auto refused = detail::decode_waveform_segments(adts, detail::plan_waveform_segments(150.0, 2), 60);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the container has no sample index");
  const auto one_pass = detail::decode_waveform_one_pass(adts, 151.0, 60, std::chrono::steady_clock::now());
  ASSERT_TRUE(one_pass.has_value());
  EXPECT_EQ(waveform_of(adts, 151.37).peaks, waveform_peaks(*one_pass));
}

}  // namespace
// 16-bit mono through `element` (a factory name, or our decimator when
// empty) and the stock resampler into a sink that takes 1 kHz, in buffers of
// the given sizes; `middle_rate` is the rate between the two.
std::vector<std::int16_t> to_1khz(const std::string& element, int rate, const std::vector<std::int16_t>& in,
                                  const std::vector<std::size_t>& pieces, int& middle_rate) {
  EXPECT_TRUE(detail::ensure_gstreamer().has_value());
  detail::PipelineOwner pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* middle =
      element.empty() ? detail::make_decimate_to_1khz() : gst_element_factory_make(element.c_str(), nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, middle, resample, sink, nullptr);
  EXPECT_TRUE(gst_element_link_many(src, middle, resample, sink, nullptr));
  GstAudioInfo info;
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, rate, 1, nullptr);
  detail::MiniPtr<GstCaps> caps(gst_audio_info_to_caps(&info));
  detail::MiniPtr<GstCaps> khz(gst_caps_from_string("audio/x-raw,format=S16LE,channels=1,rate=1000"));
  g_object_set(src, "caps", caps.get(), "format", GST_FORMAT_TIME, nullptr);
  g_object_set(sink, "sync", FALSE, "caps", khz.get(), nullptr);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  std::size_t at = 0;
  for (std::size_t k = 0; at < in.size(); ++k) {
    const std::size_t n = std::min(pieces[k % pieces.size()], in.size() - at);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n * 2, nullptr);
    gst_buffer_fill(buffer, 0, in.data() + at, n * 2);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(at, GST_SECOND, static_cast<guint64>(rate));
    if (k == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    ve::base::hand_over(buffer);  // read on the pipeline's streaming thread
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    at += n;
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  std::vector<std::int16_t> out = pull_samples(sink);
  detail::ObjectPtr<GstPad> pad(gst_element_get_static_pad(middle, "src"));
  detail::MiniPtr<GstCaps> between(gst_pad_get_current_caps(pad.get()));
  middle_rate = 0;
  if (between) gst_structure_get_int(gst_caps_get_structure(between.get(), 0), "rate", &middle_rate);
  return out;
}

TEST(Decimate, GivesWhatTheStockResamplerGivesSampleForSample) {
  struct Case {
    int rate;
    std::size_t samples;
    std::vector<std::size_t> pieces;
  };
  // Rates the decimator takes and one it leaves to the resampler; lengths
  // that end inside an output's span; buffers cut anywhere.
  const std::vector<Case> cases = {
      {48000, 48000 * 3 + 17, {48000}},     {48000, 100'003, {1024, 7, 33333}}, {96000, 96000 * 2 + 95, {4096}},
      {16000, 16000 * 4 + 1, {160, 16000}}, {8000, 8000 * 3 + 5, {8000}},       {44100, 44100 * 2 + 3, {1024}},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.samples << " samples");
    // Loud noise with a slow swell and full-scale peaks, so every tap and the
    // saturation matter.
    std::vector<std::int16_t> in(c.samples);
    for (std::size_t i = 0; i < in.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double swell = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.0003);
      in[i] = static_cast<std::int16_t>(static_cast<double>(static_cast<std::int16_t>(seed >> 16)) * swell);
      if (i % 9973 == 0) in[i] = i % 2 ? 32767 : -32768;
    }
    int stock_middle = 0, ours_middle = 0;
    const auto stock = to_1khz("identity", c.rate, in, c.pieces, stock_middle);
    const auto ours = to_1khz("", c.rate, in, c.pieces, ours_middle);
    ASSERT_GT(stock.size(), 0u);
    EXPECT_EQ(ours, stock);
    // The decimator did the work where it could, leaving the resampler none.
    EXPECT_EQ(ours_middle, c.rate % 1000 == 0 ? 1000 : c.rate);
  }
}
