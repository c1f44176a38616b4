// The sound chains, the tempo chain and the audio-only export's arguments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export_support.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using core::AudioClip;
using core::Effect;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace t = ve::tools::test;

// Speeds outside 0.5 to 2 are split into fixed steps followed by a remainder with four decimals.
// For 3, one step of 2.0 leaves 1.5. For 0.2, dividing by 0.5 gives 0.4 and then 0.8, so two steps
// come before the 0.8000. The limits need no extra step: 2 gives a single "atempo=2.0000". Speeds
// very near 1, such as 1.005, and values with no usable tempo (zero, negative, NaN, infinite) give
// an empty chain.
TEST(ExportAtempoChain, SplitsIntoSupportedSteps) {
  struct Case {
    double speed;
    const char* chain;
  };
  const Case cases[] = {
      {3, "atempo=2.0,atempo=1.5000"},
      {0.2, "atempo=0.5,atempo=0.5,atempo=0.8000"},
      {2, "atempo=2.0000"},
      {4, "atempo=2.0,atempo=2.0000"},
      {0.5, "atempo=0.5000"},
      {1.5, "atempo=1.5000"},
      {1.005, ""},
      {0.995, ""},
      {0, ""},
      {-2, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(atempo_chain(c.speed), c.chain) << c.speed;
  // Extreme but finite speeds end too.
  EXPECT_FALSE(atempo_chain(1e300).empty());
  EXPECT_FALSE(atempo_chain(1e-300).empty());
}

TEST(ExportAudioClipChain, PanEqualizerAndFadeOut) {
  AudioClip c = AudioClip::create(core::Id("m"), 0, 0, 10);
  c.source_in = 2;
  c.source_out = 12;
  // Panning right lowers the left channel and leaves the right one alone: 0.5 gives c0 a gain of 1
  // - 0.5 = 0.5 and c1 a gain of 1.
  c.pan = 0.5f;
  // The fade start is counted from the start of the clip's own sound: 10 - 1.5 = 8.5.
  c.fade_out = 1.5;
  Effect eq = Effect::create(core::effect::Equalizer{});
  // An integer parameter is accepted and printed with one decimal, "3.0". A gain of zero would
  // change nothing, so treble adds no filter.
  eq.params = {{"bass", std::int64_t{3}}, {"treble", 0.0}};
  c.effects.push_back(eq);
  EXPECT_EQ(build_timeline_audio_clip_filter(0, c, "a0"),
            "[0:a]atrim=start=2:end=12,asetpts=PTS-STARTPTS,pan=stereo|c0=0.5*c0|c1=1*c1,bass=g=3.0,"
            "afade=t=out:st=8.5:d=1.5[a0]");
}

TEST(ExportAudioClipChain, VolumeFadeInDelayAndEffects) {
  AudioClip c = AudioClip::create(core::Id("m"), 0, 2.5, 4);
  // Silence must be written out as volume=0. Treating zero as unset would play the clip at full
  // level.
  c.volume = 0;
  c.pan = -0.25f;
  c.fade_in = 0.5;
  Effect comp = Effect::create(core::effect::Compressor{});
  Effect delay = Effect::create(core::effect::Delay{});
  // Milliseconds are cut off and not rounded: 250.9 becomes 250.
  delay.params = {{"ms", 250.9}};
  Effect off = Effect::create(core::effect::Reverb{});
  off.enabled = false;
  Effect video_only = Effect::create(core::effect::Blur{});
  // Four effects yield two filters, in list order: the disabled reverb and the blur, which has no
  // sound filter, leave no trace in the chain.
  c.effects = {comp, delay, off, video_only};
  // Two adelay filters appear for different reasons. The first is the delay effect; the last
  // places the clip at 2.5 s, or 2500 ms. Placement comes after the fade because the fade counts
  // from the clip's own start.
  EXPECT_EQ(
      build_timeline_audio_clip_filter(3, c, "a7"),
      "[3:a]atrim=start=0:end=4,asetpts=PTS-STARTPTS,volume=0,pan=stereo|c0=1*c0|c1=0.75*c1,"
      "acompressor=threshold=0.50:ratio=4.0,adelay=delays=250:all=1,afade=t=in:d=0.5,adelay=delays=2500:all=1[a7]");

  // A start of 0.005 s and a volume of 1.005 are close enough to the neutral 0 and 1 that neither
  // filter is written.
  AudioClip quiet = AudioClip::create(core::Id("m"), 0, 0.005, 1);
  quiet.volume = 1.005f;
  EXPECT_EQ(build_timeline_audio_clip_filter(0, quiet, "a0"), "[0:a]atrim=start=0:end=1,asetpts=PTS-STARTPTS[a0]");
}

TEST(ExportAudioEffects, FilterTexts) {
  namespace fx = core::effect;
  // The map default lets a case leave the parameters out, which exercises the filter's own
  // fallback values.
  const auto make = [](core::EffectType type, std::map<std::string, core::EffectParamValue> params = {}) {
    Effect e = Effect::create(std::move(type));
    e.params = std::move(params);
    return e;
  };
  EXPECT_EQ(audio_effect_filter(make(fx::Equalizer{}, {{"bass", 0.0}, {"treble", -2.26}})), "treble=g=-2.3");
  EXPECT_EQ(audio_effect_filter(make(fx::Equalizer{}, {{"bass", 1.0}, {"treble", 2.0}})), "bass=g=1.0,treble=g=2.0");
  EXPECT_EQ(audio_effect_filter(make(fx::Equalizer{})), std::nullopt);
  // The threshold is not copied through as given: 1 is written as 0.50, the same text as for a
  // compressor without parameters.
  EXPECT_EQ(audio_effect_filter(make(fx::Compressor{}, {{"threshold", std::int64_t{1}}, {"ratio", 2.0}})),
            "acompressor=threshold=0.50:ratio=2.0");
  EXPECT_EQ(audio_effect_filter(make(fx::NoiseReduction{})), "afftdn=nr=12");
  EXPECT_EQ(audio_effect_filter(make(fx::Reverb{}, {{"decay", 0.3}})), "aecho=0.8:0.88:60:0.3");
  EXPECT_EQ(audio_effect_filter(make(fx::Delay{}, {{"ms", std::int64_t{40}}})), "adelay=delays=40:all=1");
  // A custom name that reads like a filter is not passed on as one; it gives no filter at all.
  EXPECT_EQ(audio_effect_filter(make(fx::Custom{"volume=2"})), std::nullopt);
  EXPECT_EQ(audio_effect_filter(make(fx::Blur{})), std::nullopt);
}

TEST(ExportEmbeddedSoundChain, TempoReverseAndDelay) {
  // The trim follows source_in and source_out, 1 to 5, and not the timeline length of 2. At speed
  // 2 those four seconds fill the two on the timeline. The start of 3.2507 s is cut to 3250 ms.
  core::VideoClip v = core::VideoClip::create(core::Id("m"), 0, 3.2507, 2);
  v.source_in = 1;
  v.source_out = 5;
  v.speed = 2;
  EXPECT_EQ(build_timeline_video_embedded_audio_filter(1, v, "va0"),
            "[1:a]atrim=start=1:end=5,asetpts=PTS-STARTPTS,atempo=2.0000,adelay=delays=3250:all=1[va0]");
  // A negative speed means backwards: the sound is reversed first, then the tempo chain is built
  // from the magnitude 3. A bare atempo_chain(-3) would give nothing, so the sign has to be
  // removed before the call.
  v.speed = -3;
  v.timeline_start = 0;
  EXPECT_EQ(build_timeline_video_embedded_audio_filter(1, v, "va0"),
            "[1:a]atrim=start=1:end=5,asetpts=PTS-STARTPTS,areverse,atempo=2.0,atempo=1.5000[va0]");
}

TEST(ExportPrepareAudioClips, MutedLinkedAndKeepRanges) {
  core::Sequence s = core::Sequence::create("s");
  s.audio_tracks.push_back(core::Track::audio(1));
  // Index 1 is the track just added, which relies on Sequence::create supplying one audio track
  // already.
  s.audio_tracks[1].is_muted = true;
  AudioClip kept = AudioClip::create(core::Id("m"), 0, 4, 10);
  // Ranges are given out of order on purpose. They are sorted and laid end to end from the clip's
  // start at 4: source 1 to 3 plays at 4 for 2 s, then source 5 to 6 plays at 6 for 1 s.
  kept.keep_ranges = {{5, 6}, {1, 3}};
  AudioClip muted = kept;
  muted.is_muted = true;
  AudioClip on_muted_track = AudioClip::create(core::Id("m"), 1, 0, 1);
  AudioClip linked = AudioClip::create(core::Id("m"), 0, 0, 1);
  linked.linked_video_id = core::Id("v");
  // Track 9 does not exist. A missing track does not count as muted, so the clip is kept.
  AudioClip no_track = AudioClip::create(core::Id("m"), 9, 0, 1);
  s.audio_clips = {kept, muted, on_muted_track, linked, no_track};
  const auto p = prepare_audio_clips_for_export(s);
  // Two pieces of the kept clip plus the one without a track. The muted clip, the clip on the
  // muted track and the linked clip are dropped.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0].timeline_start, 4);
  EXPECT_DOUBLE_EQ(p[0].timeline_duration, 2);
  EXPECT_DOUBLE_EQ(p[1].timeline_start, 6);
  EXPECT_DOUBLE_EQ(p[1].timeline_duration, 1);
  EXPECT_DOUBLE_EQ(p[1].source_in, 5);
  EXPECT_EQ(p[2].track_index, 9u);
}

TEST(AudioExportArguments, LabelsInputsAndOptions) {
  core::Project p = t::make_project();
  const core::Id silent = t::add_media(p, "/media/silent.mp4", true, false);
  const core::Id loud = t::add_media(p, "/media/loud.mp4", true, true);
  const core::Id music = t::add_media(p, "/media/music.wav", false, true);
  t::add_video(p, silent, 0, 0, 2);
  t::add_video(p, loud, 0, 2, 2).source_in = 1;
  core::AudioClip& linked = t::add_audio(p, loud, 0, 2, 2);
  // Set before the next add_audio, since adding a clip may move the stored ones and leave this
  // reference dangling.
  linked.linked_video_id = core::Id("v");
  t::add_audio(p, music, 1, 1, 3).volume = 0.5f;
  t::seq(p).audio_tracks[1].is_muted = true;  // a muted track still sounds in an audio export

  ExportAudioParams params{"/out/mix.mp3", AudioCodec::Mp3, 192, 44100, {}, {}};
  auto args = audio_export_arguments(p, params);
  ASSERT_TRUE(args) << args.error();
  // Input numbers and labels are counted separately. The silent file is not opened, so loud.mp4 is
  // input 0, yet its label va1 keeps the clip's position among the video clips. The linked clip is
  // left out, which makes the music a0 and keeps the sound of loud.mp4 from being mixed twice.
  // With normalize=0, amix does not scale the inputs down, so clip volumes hold.
  EXPECT_THAT(*args,
              ElementsAre("-y", "-i", "/media/loud.mp4", "-i", "/media/music.wav", "-filter_complex",
                          "[0:a]atrim=start=1:duration=1,asetpts=PTS-STARTPTS,adelay=delays=2000:all=1[va1];"
                          "[1:a]atrim=start=0:duration=3,asetpts=PTS-STARTPTS,volume=0.5,"
                          "adelay=delays=1000:all=1[a0];"
                          "[va1][a0]amix=inputs=2:duration=longest:normalize=0[aout]",
                          "-map", "[aout]", "-c:a", "libmp3lame", "-b:a", "192k", "-ar", "44100", "/out/mix.mp3"));

  params.bitrate.reset();
  params.sample_rate.reset();
  // A start without an end runs to the end of the mix: both the video clip (2 + 2) and the music
  // (1 + 3) stop at 4.
  params.range_start = 1.5;
  args = audio_export_arguments(p, params);
  ASSERT_TRUE(args);
  // Element 6 is the filter graph, after "-y", two input pairs and "-filter_complex". The range is
  // cut from the finished mix, afull, so the clip chains keep their full timeline positions.
  EXPECT_THAT((*args)[6], HasSubstr("[afull];[afull]atrim=start=1.5:end=4,asetpts=PTS-STARTPTS[aout]"));
  EXPECT_THAT(*args, Not(::testing::Contains("-ar")));
  EXPECT_THAT(*args, Not(::testing::Contains("-b:a")));
}

// The cases build on one project, each adding to what the former left, so their order matters.
TEST(AudioExportArguments, Refusals) {
  core::Project p = t::make_project();
  const core::Id silent = t::add_media(p, "/media/silent.mp4", true, false);
  EXPECT_EQ(audio_export_arguments(p, {"/o.wav"}).error(), "No audio to export");
  // A muted clip counts as no clip at all and gives the same message as an empty timeline.
  t::add_audio(p, silent, 0, 0, 1).is_muted = true;
  EXPECT_EQ(audio_export_arguments(p, {"/o.wav"}).error(), "No audio to export");
  t::add_video(p, silent, 0, 0, 1);
  // Now there are clips to consider, but the video's file has no sound and the audio clip is
  // linked, so no input remains and the second message applies.
  core::AudioClip& linked = t::add_audio(p, silent, 0, 0, 1);
  linked.linked_video_id = core::Id("v");
  EXPECT_EQ(audio_export_arguments(p, {"/o.wav"}).error(), "No audio sources found");

  const core::Id loud = t::add_media(p, "/media/loud.mp4", true, true);
  core::VideoClip& frozen = t::add_video(p, loud, 0, 1, 1);
  // Speed zero has no tempo to play at, so the export is refused and the message carries the
  // clip's id for the user to find it.
  frozen.speed = 0;
  EXPECT_THAT(audio_export_arguments(p, {"/o.wav"}).error(), HasSubstr(frozen.id.value));
  // Index 3 is past the last sequence. The frozen clip is still in place, so this message also
  // shows that the sequence is checked first.
  p.active_sequence_index = 3;
  EXPECT_EQ(audio_export_arguments(p, {"/o.wav"}).error(), "No active sequence");
}

}  // namespace
}  // namespace ve::tools::export_ops
