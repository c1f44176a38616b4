// Level, pan, mute, fades, normalising and detaching of audio clips.

#include "ve/tools/audio_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;

// The wording is spelled out here, so a change to the message makes the test fail.
constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class EditAudio : public EditTest {};

// Volume is held to 0 to 2 and pan to -1 to 1, both in the returned value and in the clip.
TEST_F(EditAudio, VolumeAndPanAreLimited) {
  const core::Id a = audio(0.0, 1.0);
  struct Case {
    float given;
    double volume;
    double pan;
  };
  // One input serves both calls: 3 gives volume 2 and pan 1. NaN must end at the lower bound,
  // which also keeps the comparisons usable, since NaN never equals itself.
  for (const Case& c : {Case{3.0f, 2.0, 1.0}, Case{-4.0f, 0.0, -1.0}, Case{0.5f, 0.5, 0.5},
                        Case{std::numeric_limits<float>::quiet_NaN(), 0.0, -1.0}}) {
    const auto v = audio_ops::set_volume(ctx, {.clip_id = a, .volume = c.given});
    EXPECT_EQ(std::get<results::Value>(v->as_variant()).value, c.volume);
    EXPECT_EQ(A(a).volume, static_cast<float>(c.volume));
    const auto p = audio_ops::set_pan(ctx, {.clip_id = a, .pan = c.given});
    EXPECT_EQ(std::get<results::Value>(p->as_variant()).value, c.pan);
    EXPECT_EQ(A(a).pan, static_cast<float>(c.pan));
  }
  EXPECT_TRUE(
      std::get<results::Bool>(audio_ops::set_clip_mute(ctx, {.clip_id = a, .muted = true})->as_variant()).value);
  EXPECT_TRUE(A(a).is_muted);
}

TEST_F(EditAudio, FadesAndCrossfade) {
  const core::Id a = audio(0.0, 4.0);
  const core::Id b = audio(4.0, 4.0);
  ASSERT_TRUE(audio_ops::audio_fade_in(ctx, {.clip_id = a, .duration = 0.5, .curve = "exponential"}));
  ASSERT_TRUE(audio_ops::audio_fade_out(ctx, {.clip_id = a, .duration = 0.25}));
  EXPECT_EQ(A(a).fade_in, 0.5);
  EXPECT_EQ(A(a).fade_out, 0.25);
  EXPECT_EQ(audio_ops::audio_crossfade(ctx, {.clip_id_1 = a, .clip_id_2 = core::Id("gone"), .duration = 1.0}).error(),
            "Second audio clip not found");
  // The first clip's fade-out changes from 0.25 to 1.0 even though the call reported the second
  // clip missing.
  EXPECT_EQ(A(a).fade_out, 1.0);
  EXPECT_EQ(audio_ops::audio_crossfade(ctx, {.clip_id_1 = core::Id("gone"), .clip_id_2 = b, .duration = 2.0}).error(),
            "First audio clip not found");
  ASSERT_TRUE(audio_ops::audio_crossfade(ctx, {.clip_id_1 = a, .clip_id_2 = b, .duration = 2.0}));
  EXPECT_EQ(A(a).fade_out, 2.0);
  EXPECT_EQ(A(b).fade_in, 2.0);
  // A crossfade sets the two fades and leaves the second clip where it was on the timeline.
  EXPECT_EQ(A(b).timeline_start, 4.0);
  EXPECT_EQ(audio_ops::audio_fade_in(ctx, {.clip_id = a, .duration = NAN}).error(), kNotFinite);
}

TEST_F(EditAudio, NormalizeSetsTheVolumeFromTheLoudestPeakItPlays) {
  const core::Id a = audio(0.0, 5.0);
  // The clip has no waveform until the test assigns one.
  EXPECT_EQ(audio_ops::normalize_audio(ctx, {.clip_id = a}).error(), "NormalizeAudio needs the clip's waveform");
  // Ten peaks over the 10 s item; the clip plays its first half.
  A(a).waveform = {0.1f, -0.5f, 0.2f, 0.1f, 0.25f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
  ASSERT_TRUE(audio_ops::normalize_audio(ctx, {.clip_id = a, .target_db = -6.0}));
  // Only the first five peaks are played, so the loudest is 0.5, taken from -0.5 by magnitude. The
  // volume is 0.501 / 0.5, about 1.002; counting the 0.9 peaks would give about 0.557.
  EXPECT_NEAR(A(a).volume, std::pow(10.0, -6.0 / 20.0) / 0.5, 1e-6);
  // Without a target the level is -3 dB: 0.708 / 0.5, about 1.416.
  ASSERT_TRUE(audio_ops::normalize_audio(ctx, {.clip_id = a}));
  EXPECT_NEAR(A(a).volume, std::pow(10.0, -3.0 / 20.0) / 0.5, 1e-6);
  A(a).waveform = {0.01f, 0.02f};
  // The clip now plays all 10 s, so both peaks count. Reaching -3 dB from 0.02 would take a volume
  // of about 35, which is cut to the limit of 2.
  A(a).source_out = 10.0;
  ASSERT_TRUE(audio_ops::normalize_audio(ctx, {.clip_id = a}));
  EXPECT_EQ(A(a).volume, 2.0f);
  EXPECT_EQ(audio_ops::normalize_audio(ctx, {.clip_id = core::Id("x")}).error(), "Audio clip not found");
}

TEST_F(EditAudio, DetachAudioUnlinksAndMovesTheAudio) {
  const auto [v, a] = linked(0.0, 2.0);
  const auto r = audio_ops::detach_audio(ctx, {.clip_id = v, .target_track = 2});
  EXPECT_EQ(std::get<results::ClipId>(r->as_variant()).clip_id, a);
  // Target index 2 requires three audio tracks to exist.
  EXPECT_THAT(track_names(false), ElementsAre("A1", "A2", "A3"));
  EXPECT_EQ(A(a).track_index, 2u);
  EXPECT_EQ(V(v).linked_audio_id, std::nullopt);
  EXPECT_EQ(A(a).linked_video_id, std::nullopt);
  // The first call cleared the link, so a second has nothing to detach.
  EXPECT_EQ(audio_ops::detach_audio(ctx, {.clip_id = v}).error(), "No linked audio to detach");
  EXPECT_EQ(audio_ops::detach_audio(ctx, {.clip_id = a}).error(), "Video clip not found");
  // The linked id is returned even though this test creates no audio clip with that id.
  V(v).linked_audio_id = core::Id("elsewhere");
  EXPECT_EQ(std::get<results::ClipId>(audio_ops::detach_audio(ctx, {.clip_id = v})->as_variant()).clip_id,
            core::Id("elsewhere"));
}

}  // namespace
}  // namespace ve::tools
