// Transform, text and audio clip properties.

#include "ve/tools/transform_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "edit_fixture.hpp"
#include "ve/tools/audio_ops.hpp"
#include "ve/tools/text_ops.hpp"

namespace ve::tools {
namespace {

using ::testing::ElementsAre;
using testing::EditTest;

constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

class EditTransform : public EditTest {};

TEST_F(EditTransform, ScaleFallsBackToTheUniformValue) {
    const core::Id v = video(0.0, 1.0);
    ASSERT_TRUE(transform_ops::set_scale(ctx, {.clip_id = v, .scale = 2.0, .scale_y = 1.0}));
    EXPECT_EQ(V(v).transform.scale_x, 2.0f);
    EXPECT_EQ(V(v).transform.scale_y, 1.0f);
    ASSERT_TRUE(transform_ops::set_position(ctx, {.clip_id = v, .x = -40.0, .y = 12.5}));
    ASSERT_TRUE(transform_ops::set_rotation(ctx, {.clip_id = v, .rotation = 725.0}));
    EXPECT_EQ(V(v).transform.position_x, -40.0f);
    EXPECT_EQ(V(v).transform.rotation, 725.0f);
}

TEST_F(EditTransform, OpacityAndCropAreLimitedToTheUnitRange) {
    const core::Id v = video(0.0, 1.0);
    struct Case {
        double given;
        float stored;
    };
    for (const Case& c : {Case{1.5, 1.0f}, Case{-0.2, 0.0f}, Case{0.25, 0.25f}, Case{NAN, 0.0f},
                          Case{-INFINITY, 0.0f}, Case{INFINITY, 1.0f}}) {
        ASSERT_TRUE(transform_ops::set_opacity(ctx, {.clip_id = v, .opacity = c.given}));
        EXPECT_EQ(V(v).transform.opacity, c.stored) << c.given;
    }
    ASSERT_TRUE(transform_ops::crop_clip(ctx, {.clip_id = v, .left = -0.2, .right = 1.3, .top = 0.1, .bottom = NAN}));
    const core::Transform& t = V(v).transform;
    EXPECT_EQ(t.crop_left, 0.0f);
    EXPECT_EQ(t.crop_right, 1.0f);
    EXPECT_EQ(t.crop_top, 0.1f);
    EXPECT_EQ(t.crop_bottom, 0.0f);
}

TEST_F(EditTransform, ValuesWithoutA32BitFormAreRefused) {
    const core::Id v = video(0.0, 1.0);
    const core::Sequence before = seq();
    EXPECT_EQ(transform_ops::set_scale(ctx, {.clip_id = v, .scale = 1e39}).error(), kNotFinite);
    EXPECT_EQ(transform_ops::set_position(ctx, {.clip_id = v, .x = 0.0, .y = NAN}).error(), kNotFinite);
    EXPECT_EQ(transform_ops::set_rotation(ctx, {.clip_id = v, .rotation = INFINITY}).error(), kNotFinite);
    EXPECT_EQ(seq(), before);
    EXPECT_EQ(transform_ops::set_opacity(ctx, {.clip_id = core::Id("x")}).error(), "Video clip not found");
}

// ---------------------------------------------------------------- text

class EditText : public EditTest {};

TEST_F(EditText, AddTextUsesTheDefaultsAndExactAlignmentNames) {
    const auto r = text_ops::add_text(ctx, {.track_index = 9, .timeline_start = 1.0, .duration = 2.0, .text = "Hi",
                                            .font = "DejaVu Sans", .background_color = "#000000", .align = "Left",
                                            .vertical_align = "bottom", .bold = true});
    const core::TextClip& t = T(std::get<results::ClipId>(r->as_variant()).clip_id);
    EXPECT_EQ(t.track_index, 9u);
    EXPECT_EQ(t.font, "DejaVu Sans");
    EXPECT_EQ(t.font_size, 48.0f);
    EXPECT_EQ(t.color, "#FFFFFF");
    EXPECT_EQ(t.background_color, "#000000");
    EXPECT_EQ(t.align, core::TextAlign::Center);
    EXPECT_EQ(t.vertical_align, core::VerticalAlign::Bottom);
    EXPECT_TRUE(t.bold);

    struct Case {
        std::string_view name;
        core::TextAlign align;
    };
    for (const Case& c : {Case{"left", core::TextAlign::Left}, Case{"right", core::TextAlign::Right},
                          Case{"RIGHT", core::TextAlign::Center}, Case{"", core::TextAlign::Center}})
        EXPECT_EQ(text_align_from_name(c.name), c.align) << c.name;
    EXPECT_EQ(vertical_align_from_name("top"), core::VerticalAlign::Top);
    EXPECT_EQ(vertical_align_from_name("Top"), core::VerticalAlign::Middle);
    EXPECT_EQ(seq().video_tracks.size(), 1u);
}

TEST_F(EditText, StyleChangesOnlyWhatIsGiven) {
    const core::Id t = text(0.0, 1.0);
    core::TextClip before = T(t);
    ASSERT_TRUE(text_ops::style_text(ctx, {.clip_id = t, .opacity = -1.0}));
    before.opacity = 0.0f;
    EXPECT_EQ(T(t), before);
    ASSERT_TRUE(text_ops::style_text(ctx, {.clip_id = t, .font_size = 30.0, .italic = true, .alignment = "right",
                                           .stroke_color = "#FF0000", .stroke_width = 2.0, .shadow = true}));
    EXPECT_EQ(T(t).font_size, 30.0f);
    EXPECT_TRUE(T(t).italic);
    EXPECT_EQ(T(t).align, core::TextAlign::Right);
    EXPECT_EQ(T(t).stroke_color, "#FF0000");
    EXPECT_EQ(T(t).stroke_width, 2.0f);
    EXPECT_TRUE(T(t).shadow);
    EXPECT_EQ(text_ops::style_text(ctx, {.clip_id = t, .font_size = 1e40}).error(), kNotFinite);
    EXPECT_EQ(T(t).font_size, 30.0f);
}

TEST_F(EditText, EditAndDelete) {
    const core::Id t = text(0.0, 1.0);
    ASSERT_TRUE(text_ops::edit_text(ctx, {.clip_id = t, .text = "New"}));
    EXPECT_EQ(T(t).text, "New");
    EXPECT_EQ(text_ops::edit_text(ctx, {.clip_id = core::Id("x"), .text = "New"}).error(), "Text clip not found");
    seq().groups.push_back(core::ClipGroup::create("g"));
    seq().groups[0].text_clip_ids.push_back(t);
    EXPECT_TRUE(text_ops::delete_text(ctx, {.clip_id = core::Id("missing")}));
    ASSERT_TRUE(text_ops::delete_text(ctx, {.clip_id = t}));
    EXPECT_TRUE(seq().text_clips.empty());
    EXPECT_TRUE(seq().groups[0].text_clip_ids.empty());
}

// ---------------------------------------------------------------- audio

class EditAudio : public EditTest {};

TEST_F(EditAudio, VolumeAndPanAreLimited) {
    const core::Id a = audio(0.0, 1.0);
    struct Case {
        float given;
        double volume;
        double pan;
    };
    for (const Case& c : {Case{3.0f, 2.0, 1.0}, Case{-4.0f, 0.0, -1.0}, Case{0.5f, 0.5, 0.5},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0.0, -1.0}}) {
        const auto v = audio_ops::set_volume(ctx, {.clip_id = a, .volume = c.given});
        EXPECT_EQ(std::get<results::Value>(v->as_variant()).value, c.volume);
        EXPECT_EQ(A(a).volume, static_cast<float>(c.volume));
        const auto p = audio_ops::set_pan(ctx, {.clip_id = a, .pan = c.given});
        EXPECT_EQ(std::get<results::Value>(p->as_variant()).value, c.pan);
        EXPECT_EQ(A(a).pan, static_cast<float>(c.pan));
    }
    EXPECT_TRUE(std::get<results::Bool>(audio_ops::set_clip_mute(ctx, {.clip_id = a, .muted = true})->as_variant()).value);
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
    EXPECT_EQ(A(a).fade_out, 1.0);
    EXPECT_EQ(audio_ops::audio_crossfade(ctx, {.clip_id_1 = core::Id("gone"), .clip_id_2 = b, .duration = 2.0}).error(),
              "First audio clip not found");
    ASSERT_TRUE(audio_ops::audio_crossfade(ctx, {.clip_id_1 = a, .clip_id_2 = b, .duration = 2.0}));
    EXPECT_EQ(A(a).fade_out, 2.0);
    EXPECT_EQ(A(b).fade_in, 2.0);
    EXPECT_EQ(A(b).timeline_start, 4.0);
    EXPECT_EQ(audio_ops::audio_fade_in(ctx, {.clip_id = a, .duration = NAN}).error(), kNotFinite);
}

TEST_F(EditAudio, NormalizeSetsTheVolumeFromTheLoudestPeakItPlays) {
    const core::Id a = audio(0.0, 5.0);
    EXPECT_EQ(audio_ops::normalize_audio(ctx, {.clip_id = a}).error(), "NormalizeAudio needs the clip's waveform");
    // Ten peaks over the 10 s item; the clip plays its first half.
    A(a).waveform = {0.1f, -0.5f, 0.2f, 0.1f, 0.25f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    ASSERT_TRUE(audio_ops::normalize_audio(ctx, {.clip_id = a, .target_db = -6.0}));
    EXPECT_NEAR(A(a).volume, std::pow(10.0, -6.0 / 20.0) / 0.5, 1e-6);
    ASSERT_TRUE(audio_ops::normalize_audio(ctx, {.clip_id = a}));
    EXPECT_NEAR(A(a).volume, std::pow(10.0, -3.0 / 20.0) / 0.5, 1e-6);
    A(a).waveform = {0.01f, 0.02f};
    A(a).source_out = 10.0;
    ASSERT_TRUE(audio_ops::normalize_audio(ctx, {.clip_id = a}));
    EXPECT_EQ(A(a).volume, 2.0f);
    EXPECT_EQ(audio_ops::normalize_audio(ctx, {.clip_id = core::Id("x")}).error(), "Audio clip not found");
}

TEST_F(EditAudio, DetachAudioUnlinksAndMovesTheAudio) {
    const auto [v, a] = linked(0.0, 2.0);
    const auto r = audio_ops::detach_audio(ctx, {.clip_id = v, .target_track = 2});
    EXPECT_EQ(std::get<results::ClipId>(r->as_variant()).clip_id, a);
    EXPECT_THAT(track_names(false), ElementsAre("A1", "A2", "A3"));
    EXPECT_EQ(A(a).track_index, 2u);
    EXPECT_EQ(V(v).linked_audio_id, std::nullopt);
    EXPECT_EQ(A(a).linked_video_id, std::nullopt);
    EXPECT_EQ(audio_ops::detach_audio(ctx, {.clip_id = v}).error(), "No linked audio to detach");
    EXPECT_EQ(audio_ops::detach_audio(ctx, {.clip_id = a}).error(), "Video clip not found");
    V(v).linked_audio_id = core::Id("elsewhere");
    EXPECT_EQ(std::get<results::ClipId>(audio_ops::detach_audio(ctx, {.clip_id = v})->as_variant()).clip_id,
              core::Id("elsewhere"));
}

}  // namespace
}  // namespace ve::tools
