/*
 * Checks speech-audio extraction by running it on small media fixtures and then probing the
 * written file with GStreamer's discoverer, so the assertions rest on what a separate reader sees
 * in the output. The timeout rule is tested as pure arithmetic, without media. The success cases
 * pass their output to one probing helper, while the failure cases check the error message and the
 * folder left on disk.
 */
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <fstream>

#include "media_fixtures.hpp"
#include "ve/codec/audio_extract.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve::codec;

TEST(SttTimeout, HalfTheDurationPlusTwoMinutesWithinBounds) {
  // 600 s gives 300 + 120 = 420, and 6960 s lands exactly on the 3600 ceiling. 7200 s would give
  // 3720 and is capped. Fractions are dropped, so 1.9 s adds nothing and 3.0 s adds 1, while a
  // negative length counts as zero.
  const std::pair<double, std::uint64_t> cases[] = {{600.0, 420}, {7200.0, 3600}, {0.0, 120},    {-30.0, 120},
                                                    {1.9, 120},   {3.0, 121},     {6960.0, 3600}};
  for (const auto& [d, want] : cases) EXPECT_EQ(stt_timeout_seconds(d), want) << d;
}

struct Discovered {
  std::string container;
  std::vector<std::tuple<std::string, unsigned, unsigned>> audio;  // codec, channels, rate
  double duration = 0.0;
  unsigned video = 0;
};

// Returns a default-constructed result when discovery yields no info, so a failed probe shows up
// as an empty container and no audio streams.
Discovered discover(const fs::path& p) {
  // Repeated calls are harmless, so each probe can initialise GStreamer itself.
  gst_init(nullptr, nullptr);
  Discovered d;
  GstDiscoverer* disc = gst_discoverer_new(10 * GST_SECOND, nullptr);
  gchar* uri = gst_filename_to_uri(p.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(disc, uri, nullptr);
  g_free(uri);
  if (info) {
    // GStreamer reports nanoseconds.
    d.duration = static_cast<double>(gst_discoverer_info_get_duration(info)) / 1e9;
    GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
    if (top) {
      GstCaps* caps = gst_discoverer_stream_info_get_caps(top);
      if (caps) {
        d.container = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        gst_caps_unref(caps);
      }
      gst_discoverer_stream_info_unref(top);
    }
    GList* audio = gst_discoverer_info_get_audio_streams(info);
    for (GList* l = audio; l; l = l->next) {
      auto* a = GST_DISCOVERER_AUDIO_INFO(l->data);
      GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(a));
      // The name belongs to the caps, so it is copied into the tuple's string before the unref
      // below.
      d.audio.emplace_back(gst_structure_get_name(gst_caps_get_structure(caps, 0)),
                           gst_discoverer_audio_info_get_channels(a), gst_discoverer_audio_info_get_sample_rate(a));
      gst_caps_unref(caps);
    }
    // Frees the list and also drops the reference held on each stream.
    gst_discoverer_stream_info_list_free(audio);
    GList* video = gst_discoverer_info_get_video_streams(info);
    d.video = g_list_length(video);
    gst_discoverer_stream_info_list_free(video);
    gst_discoverer_info_unref(info);
  }
  g_object_unref(disc);
  return d;
}

TEST(ExtractAudioForStt, MonoSixteenKilohertzOpusInOgg) {
  const test::ScratchDir dir("stt");
  // The test does not create these two folder levels, so extraction has to.
  const auto out = dir / "nested" / "deeper" / "two_audio.speech.opus";
  auto r = extract_audio_for_stt(test::two_audio_mp4(), out, 3.0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  ASSERT_TRUE(fs::exists(out));
  const auto size = fs::file_size(out);
  EXPECT_GT(size, 3'000u);  // about 3 kB per second of audio at 24 kbit/s
  EXPECT_LT(size, 30'000u);

  const auto d = discover(out);
  EXPECT_EQ(d.container, "audio/ogg");
  // Must stop the test on failure, since the next line indexes the first stream.
  ASSERT_EQ(d.audio.size(), 1u);
  EXPECT_EQ(d.audio[0], std::make_tuple(std::string("audio/x-opus"), 1u, 16000u));
  EXPECT_EQ(d.video, 0u);
  EXPECT_NEAR(d.duration, 3.0, 0.1);
}

TEST(ExtractAudioForStt, ReplacesAnEarlierFileAndTakesOddInputNames) {
  const test::ScratchDir out_dir("stt-odd");
  const auto out = out_dir / "speech.opus";
  { std::ofstream(out) << std::string(100'000, 'z'); }
  // The odd-named copy has no sound, so take the VP9/Opus file under such a name.
  const auto odd = out_dir / "a #b %20?.webm";
  // In a URI, '#' starts a fragment, '?' a query and %20 decodes to a space, so an unescaped path
  // would point to another file.
  fs::copy_file(test::vp9_opus_webm(), odd);
  auto r = extract_audio_for_stt(odd, out, 2.0);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  // Two seconds at about 3 kB each come to roughly 6 kB, so a size of 100,000 or more would mean
  // old bytes remained.
  EXPECT_LT(fs::file_size(out), 100'000u);
  EXPECT_EQ(discover(out).audio.size(), 1u);
}

TEST(ExtractAudioForStt, Failures) {
  const test::ScratchDir dir("stt-fail");
  auto missing = extract_audio_for_stt(dir / "absent.mp4", dir / "out" / "x.speech.opus", 5.0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(dir / "out"));  // the output folder is made first

  // No audio stream: nothing links, and GStreamer reports it on the bus.
  auto mute = extract_audio_for_stt(test::video_only_mp4(), dir / "mute.speech.opus", 2.0);
  ASSERT_FALSE(mute.has_value());
  // Only the fixed prefix and closing bracket are checked, leaving GStreamer's own wording free to
  // vary.
  EXPECT_TRUE(mute.error().message.starts_with("audio extraction failed: ")) << mute.error().message;
  EXPECT_TRUE(mute.error().message.ends_with(")")) << mute.error().message;
}

}  // namespace
