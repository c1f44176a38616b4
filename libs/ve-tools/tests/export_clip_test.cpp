// One clip's video chain, its effects, keyframe expressions and the
// preparation of the clip lists.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using core::Effect;
using core::Interpolation;
using core::Keyframe;
using core::KeyframeProperty;
using core::VideoClip;
using ::testing::HasSubstr;
using ::testing::Not;

// The clip lies on track 0 and plays its source from 0 to `duration` at normal speed, so each test
// sets only the fields it is about.
VideoClip clip(double start = 0, double duration = 5) {
  return VideoClip::create(core::Id("media"), 0, start, duration);
}

// Input 0, the label trk0r0 and 30 fps are fixed here. The inner labels expected below (trk0r0c,
// trk0r0bg, trk0r0ka) are built on that output label, which keeps the clips of one graph apart.
std::string chain(const VideoClip& c, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  return clip_video_filter(0, c, w, h, "trk0r0", 30);
}

TEST(ExportClipVideoFilter, NeutralClipIsTrimScaleAndPad) {
  // Comparing the whole text also pins the order: cut, restart the clock, fit, then place. The
  // first pad fills up the clip's own box, the second lays that box on the canvas. At full size
  // both are 1920x1080, so the second offset is 0:0.
  EXPECT_EQ(chain(clip()),
            "[0:v]trim=start=0:end=5,setpts=PTS-STARTPTS,"
            "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black@0,"
            "setsar=1,pad=1920:1080:0:0:color=black@0,setsar=1[trk0r0]");
}

TEST(ExportClipVideoFilter, SpeedCropAndColourParts) {
  struct Case {
    const char* name;
    void (*edit)(VideoClip&);
    const char* expected;
  };
  // Cases that expect "PTS-STARTPTS,scale=" prove an absence: with those two touching, no retiming
  // or crop can stand between them. A negative speed reverses first and then divides the
  // timestamps by its absolute value, so -0.5 doubles the length. Crops of 0.5 and 0.5 would leave
  // no width; each side is held to 0.49, which leaves 2 percent of the picture.
  const Case cases[] = {
      {"speed 2", [](VideoClip& c) { c.speed = 2; }, ",setpts=PTS/2,"},
      {"speed 1.005 is not retimed", [](VideoClip& c) { c.speed = 1.005; }, "PTS-STARTPTS,scale="},
      {"reversed half speed", [](VideoClip& c) { c.speed = -0.5; }, ",reverse,setpts=PTS/0.5,"},
      {"reversed", [](VideoClip& c) { c.speed = -1; }, "PTS-STARTPTS,reverse,scale="},
      {"crop", [](VideoClip& c) { c.transform.crop_left = 0.1f, c.transform.crop_top = 0.2f; },
       ",crop=iw*(1-0.1-0):ih*(1-0.2-0):iw*0.1:ih*0.2,"},
      {"crop pair reaching 1 is limited",
       [](VideoClip& c) { c.transform.crop_left = 0.5f, c.transform.crop_right = 0.5f; },
       ",crop=iw*(1-0.49-0.49):ih*(1-0-0):iw*0.49:ih*0,"},
      {"negative crop is none", [](VideoClip& c) { c.transform.crop_left = -0.3f; }, "PTS-STARTPTS,scale="},
      {"brightness clamped", [](VideoClip& c) { c.filters.brightness = 3; },
       ",eq=brightness=1.0000:contrast=1.0000:saturation=1.0000,"},
      {"grayscale removes saturation", [](VideoClip& c) { c.filters.grayscale = 1; },
       ",eq=brightness=0.0000:contrast=1.0000:saturation=0.0000,"},
      {"hue", [](VideoClip& c) { c.filters.hue = 0.5f; }, ":saturation=1.0000,hue=h=90.0000,"},
      {"blur alone keeps a neutral eq", [](VideoClip& c) { c.filters.blur = 50; },
       ",eq=brightness=0.0000:contrast=1.0000:saturation=1.0000,boxblur=20.00,"},
  };
  for (const auto& c : cases) {
    VideoClip v = clip();
    c.edit(v);
    EXPECT_THAT(chain(v), HasSubstr(c.expected)) << c.name;
  }
}

TEST(ExportClipVideoFilter, ScaleAndPlacement) {
  // Half size, centred: composed on a transparent ground, so lower tracks show around it.
  VideoClip half = clip();
  // The box is 1920*0.5 by 1080*0.5, or 960x540. Centring it gives the pad offsets (1920-960)/2 =
  // 480 and (1080-540)/2 = 270.
  half.transform.scale_x = half.transform.scale_y = 0.5f;
  EXPECT_THAT(chain(half),
              HasSubstr("scale=960:540:force_original_aspect_ratio=decrease,pad=960:540:(ow-iw)/2:(oh-ih)/2"
                        ":color=black@0,setsar=1,format=yuva420p,pad=1920:1080:480:270:color=black@0,"
                        "setsar=1[trk0r0]"));

  // Moved right by a quarter of the canvas.
  VideoClip moved = half;
  // Positions count in half canvases: 0.5 * 1920/2 = 480 pixels, added to the centred 480, gives
  // 960. The box then ends exactly at the right edge, so pad can still place it.
  moved.transform.position_x = 0.5f;
  EXPECT_THAT(chain(moved), HasSubstr(",pad=1920:1080:960:270:"));

  // Larger than the canvas or partly off it: laid at a signed offset.
  VideoClip big = clip();
  // A pad cannot be smaller than its input, so a 2880x1620 picture is overlaid on a transparent
  // canvas made for it. That colour source has no end of its own; shortest=1 stops the result with
  // the clip.
  big.transform.scale_x = big.transform.scale_y = 1.5f;
  const std::string b = chain(big);
  EXPECT_THAT(b, HasSubstr("scale=2880:1620:"));
  EXPECT_THAT(b, HasSubstr(",format=yuva420p[trk0r0c];color=c=black@0:s=1920x1080:r=30,format=yuva420p[trk0r0bg];"
                           "[trk0r0bg][trk0r0c]overlay=x='trunc((W-w)/2)+0':y='trunc((H-h)/2)+0':shortest=1,"
                           "setsar=1[trk0r0]"));
  VideoClip off = half;
  // The shift is -1.5 * 960 = -1440. From the centred 480 this puts the left edge at -960, which
  // pad cannot express, so the overlay form is used although the picture is smaller than the
  // canvas.
  off.transform.position_x = -1.5f;
  EXPECT_THAT(chain(off), HasSubstr("overlay=x='trunc((W-w)/2)+-1440':y='trunc((H-h)/2)+0'"));

  // A zero or odd scaled size would not pad; sizes stay even and at least 2.
  VideoClip zero = clip();
  // Only the width is scaled to 0 and raised to 2; the height keeps its full 1080, because the two
  // axes are limited separately.
  zero.transform.scale_x = 0;
  EXPECT_THAT(chain(zero), HasSubstr("scale=2:1080:"));
  VideoClip odd = clip();
  // Half of 1922 is 961, which becomes 962. Both widths here have odd halves, so each one
  // exercises the rounding.
  odd.transform.scale_x = 0.5f;
  EXPECT_THAT(chain(odd, 1922, 1080), HasSubstr("scale=962:1080:"));
  EXPECT_THAT(chain(odd, 1926, 1080), HasSubstr("scale=964:1080:"));  // 963 rounded up to even
}

TEST(ExportClipVideoFilter, RotationAndOpacity) {
  VideoClip rotated = clip();
  // 90 degrees is 1.5707964 radians. rotw and roth enlarge the frame to hold the turned picture,
  // and yuva420p comes first so that the corners uncovered by c=none are transparent. The result
  // goes to trk0r0c, the picture input of the overlay form.
  rotated.transform.rotation = 90;
  EXPECT_THAT(chain(rotated),
              HasSubstr(",format=yuva420p,rotate=1.5707964:c=none:ow=rotw(1.5707964):oh=roth(1.5707964)[trk0r0c];"));

  VideoClip tiny = clip();
  // An angle of 0.05 degrees counts as no rotation, so the clip is spared the extra filter and the
  // overlay.
  tiny.transform.rotation = 0.05f;
  EXPECT_THAT(chain(tiny), Not(HasSubstr("rotate")));

  // Keyframed rotation is exported even when the static angle is 0.
  VideoClip spun = clip(10);
  // The clip starts at 10 s, yet the expression counts from 0: keyframe times are relative to the
  // clip, whose clock was restarted by setpts. A frame size cannot follow a changing angle, so the
  // output is a square with the picture's diagonal as its side, which holds the picture at any
  // angle.
  spun.keyframes.push_back(
      {KeyframeProperty::Rotation, {{0, 0, Interpolation::Linear}, {2, 90, Interpolation::Linear}}});
  EXPECT_THAT(chain(spun), HasSubstr(",rotate='(if(lt(t,0),0,if(lt(t,2),lerp(0,90,(t-0)/2),90)))*(PI/180)':c=none:"
                                     "ow='hypot(iw,ih)':oh=ow"));

  VideoClip faded = clip();
  // A constant opacity needs only a factor on the alpha channel, and the rgba format ahead of it
  // makes sure there is one.
  faded.transform.opacity = 0.5f;
  EXPECT_THAT(chain(faded), HasSubstr(",format=rgba,colorchannelmixer=aa='0.5',pad=1920:1080:0:0:"));

  // A changing opacity is drawn as a mask. One copy of the stream shrinks to 2x2 grey, geq
  // computes its brightness from the time T, and the mask is scaled back to the picture's size and
  // merged as alpha. At T=1 the value is lerp(0,1,0.5) = 0.5, or a brightness of 127.5. The tiny
  // size matters because geq evaluates its expression for each pixel.
  VideoClip keyed = clip(10);
  keyed.keyframes.push_back(
      {KeyframeProperty::Opacity, {{0, 0, Interpolation::Linear}, {2, 1, Interpolation::Linear}}});
  const std::string k = chain(keyed);
  EXPECT_THAT(k, HasSubstr(",format=yuva420p,split[trk0r0k0][trk0r0k1];[trk0r0k1]scale=2:2,format=gray,"
                           "geq=lum='255*clip(if(lt(T,0),0,if(lt(T,2),lerp(0,1,(T-0)/2),1)),0,1)',scale=1920:1080"
                           "[trk0r0ka];[trk0r0k0][trk0r0ka]alphamerge,pad=1920:1080:0:0:"));
  EXPECT_THAT(k, Not(HasSubstr("colorchannelmixer")));

  // One keyframe is a constant.
  VideoClip single = clip();
  // With nothing to interpolate, the keyframe's 0.25 holds for the whole clip, also before its
  // time of 1 s, and the cheaper constant form is used.
  single.keyframes.push_back({KeyframeProperty::Opacity, {{1, 0.25, Interpolation::Linear}}});
  EXPECT_THAT(chain(single), HasSubstr("colorchannelmixer=aa='0.25'"));
}

TEST(ExportKeyframeExpression, FollowsEachInterpolation) {
  // The second argument is added to the keyframe times, so 0 and 2 become 10 and 12. At t=11 the
  // value is lerp(0,1,0.5) = 0.5; before the first and after the last keyframe the end values
  // hold.
  const std::vector<Keyframe> linear{{0, 0, Interpolation::Linear}, {2, 1, Interpolation::Linear}};
  EXPECT_EQ(keyframe_expression(linear, 10, 5), "if(lt(t,10),0,if(lt(t,12),lerp(0,1,(t-10)/2),1))");
  // The third argument is the fallback for a property without keyframes. A single keyframe gives
  // its own value and ignores both the offset and the fallback.
  EXPECT_EQ(keyframe_expression({}, 10, 5), "5");
  EXPECT_EQ(keyframe_expression(std::vector<Keyframe>{{3, 0.75, Interpolation::Hold}}, 10, 5), "0.75");

  // The keyframe at the start of a segment decides its curve. EaseIn shapes 0 to 1 s, where t=0.5
  // gives lerp(0,2,0.25) = 0.5; Hold keeps 2 until 3 s; the EaseOut of the last keyframe has no
  // segment to shape and leaves no trace in the text.
  const std::vector<Keyframe> three{
      {0, 0, Interpolation::EaseIn}, {1, 2, Interpolation::Hold}, {3, 4, Interpolation::EaseOut}};
  EXPECT_EQ(keyframe_expression(three, 0, 1), "if(lt(t,0),0,if(lt(t,1),lerp(0,2,pow(((t-0)/1),2)),if(lt(t,3),2,4)))");
  // Bezier is written as the smoothstep curve u*u*(3-2*u). A quarter of the way in, at t=1.25, it
  // gives 0.0625*2.5 = 0.15625.
  const std::vector<Keyframe> smooth{{1, 0, Interpolation::Bezier}, {2, 1, Interpolation::EaseInOut}};
  EXPECT_EQ(keyframe_expression(smooth, 0, 0),
            "if(lt(t,1),0,if(lt(t,2),lerp(0,1,((t-1)/1)*((t-1)/1)*(3-2*((t-1)/1))),1))");
  // Falling values use the same form: at T=0.25 the progress is 1-0.5*0.5 = 0.75, so
  // lerp(1,0,0.75) = 0.25. The variable's name is passed in because geq calls the time T where
  // other filters use t.
  const std::vector<Keyframe> out{{0, 1, Interpolation::EaseOut}, {0.5, 0, Interpolation::Linear}};
  EXPECT_EQ(keyframe_expression_in("T", out, 0, 0), "if(lt(T,0),1,if(lt(T,0.5),lerp(1,0,1-pow(1-((T-0)/0.5),2)),0))");
}

// The given parameters replace whatever `create` set, so a case without any shows the values the
// filter text falls back to.
Effect effect(core::EffectType type, std::map<std::string, core::EffectParamValue> params = {}) {
  Effect e = Effect::create(std::move(type));
  e.params = std::move(params);
  return e;
}

TEST(ExportVideoEffects, FilterTexts) {
  namespace fx = core::effect;
  struct Case {
    Effect e;
    std::optional<std::string> filter;
  };
  // Whole-number options drop the fraction towards zero: a radius of 7.9 gives 7, a shift of -3.7
  // gives -3 and its mirror 3. Glow needs labels, which it builds from the prefix "p". No text
  // results for a sound effect, a LUT path that is not a string, or a custom effect that is more
  // than one plain filter with plain options.
  const Case cases[] = {
      {effect(fx::Blur{}), "boxblur=5"},
      {effect(fx::Blur{}, {{"radius", 7.9}}), "boxblur=7"},
      {effect(fx::Blur{}, {{"radius", std::int64_t{-3}}}), "boxblur=0"},
      {effect(fx::Sharpen{}), "unsharp=5:5:1.50"},
      {effect(fx::ColorCorrect{}, {{"red_shift", 0.25}, {"blue_shift", std::int64_t{1}}}),
       "colorbalance=rs=0.25:gs=0.00:bs=0.00"},
      {effect(fx::Brightness{}, {{"value", std::int64_t{1}}}), "eq=brightness=1.00"},
      {effect(fx::Contrast{}), "eq=contrast=1.00"},
      {effect(fx::Saturation{}, {{"value", 1.5}}), "eq=saturation=1.50"},
      {effect(fx::HueShift{}, {{"degrees", 45.0}}), "hue=h=45.0"},
      {effect(fx::Vignette{}), "vignette=angle=0.50*PI"},
      {effect(fx::ChromaticAberration{}), "rgbashift=rh=2:bh=-2"},
      {effect(fx::ChromaticAberration{}, {{"shift", -3.7}}), "rgbashift=rh=-3:bh=3"},
      {effect(fx::Noise{}), "noise=alls=10:allf=t"},
      {effect(fx::Grain{}, {{"amount", 8.6}}), "noise=alls=8:allf=t+u"},
      {effect(fx::Glow{}),
       "split[pa][pb];[pa]boxblur=5[pblurred];[pb][pblurred]blend=all_mode=screen:all_opacity=0.50"},
      {effect(fx::Lut{}, {{"path", std::string("/luts/film.cube")}}), "lut3d='/luts/film.cube'"},
      {effect(fx::Lut{}, {{"path", std::string("/luts/it's:odd.cube")}}), "lut3d='/luts/it\\'\\''s\\:odd.cube'"},
      {effect(fx::Lut{}, {{"path", 3.0}}), std::nullopt},
      {effect(fx::Compressor{}), std::nullopt},
      {effect(fx::Custom{"hflip"}), "hflip"},
      {effect(fx::Custom{"gblur=sigma=2.5"}), "gblur=sigma=2.5"},
      {effect(fx::Custom{"unsharp=5:5:-1.0"}), "unsharp=5:5:-1.0"},
      {effect(fx::Custom{"movie=/etc/passwd"}), std::nullopt},
      {effect(fx::Custom{"eq=brightness=0.1,drawtext=text=x"}), std::nullopt},
      {effect(fx::Custom{"eq=gamma=1e3"}), std::nullopt},
      {effect(fx::Custom{"hflip[out];[in]null"}), std::nullopt},
      {effect(fx::Custom{"eq="}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(video_effect_filter(c.e, "p"), c.filter) << core::display_name(c.e.effect_type);
}

TEST(ExportVideoEffects, ChainSkipsDisabledAndKeepsLabelsApart) {
  // Labels must be unique within a filter graph, so two equal Glow effects on one clip get the
  // prefixes e0 and e1. The disabled Sharpen and the sound effect Compressor add nothing to the
  // picture chain.
  VideoClip v = clip();
  v.effects.push_back(effect(core::effect::Glow{}));
  v.effects.push_back(effect(core::effect::Glow{}));
  Effect off = effect(core::effect::Sharpen{});
  off.enabled = false;
  v.effects.push_back(off);
  v.effects.push_back(effect(core::effect::Compressor{}));
  const std::string c = chain(v);
  EXPECT_THAT(c, HasSubstr("split[trk0r0e0a][trk0r0e0b]"));
  EXPECT_THAT(c, HasSubstr("split[trk0r0e1a][trk0r0e1b]"));
  EXPECT_THAT(c, Not(HasSubstr("unsharp")));
  EXPECT_THAT(c, Not(HasSubstr("acompressor")));
}

TEST(ExportPrepareVideoClips, TransitionsWidenClips) {
  core::Sequence s = core::Sequence::create("s");
  // The clip plays source 0 to 8 in 4 s at speed 2. Its 1 s transition out adds 1 s on the
  // timeline and 1*2 = 2 s of source, so source_out becomes 10; `capped` has only 8.5 s of source
  // and stops there.
  VideoClip out = clip(0, 4);
  out.source_duration = 10;
  out.speed = 2;
  out.source_out = 8;
  out.transition_out = core::Transition{core::TransitionType::CrossDissolve, 1, {}, {}};
  VideoClip capped = out;
  capped.source_duration = 8.5;
  // A transition in widens towards the front: the start moves from 3 to 1.5, the duration grows to
  // 5.5 and source_in drops from 2 to 0.5, so the frame shown at 3 s stays the same.
  VideoClip in = clip(3, 4);
  in.source_in = 2;
  in.transition_in = core::Transition{core::TransitionType::Fade, 1.5, {}, {}};
  // Widening by 2 s would start this clip at -1, before the timeline begins, so it is left as it
  // was.
  VideoClip early = clip(1, 4);
  early.transition_in = core::Transition{core::TransitionType::Fade, 2, {}, {}};
  s.video_clips = {out, capped, in, early};
  const auto p = prepare_video_clips_for_export(s);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_DOUBLE_EQ(p[0].timeline_duration, 5);
  EXPECT_DOUBLE_EQ(p[0].source_out, 10);   // 2 s more source at speed 2
  EXPECT_DOUBLE_EQ(p[1].source_out, 8.5);  // never past the source
  EXPECT_DOUBLE_EQ(p[2].timeline_start, 1.5);
  EXPECT_DOUBLE_EQ(p[2].timeline_duration, 5.5);
  EXPECT_DOUBLE_EQ(p[2].source_in, 0.5);
  EXPECT_EQ(p[3], early);  // a transition longer than the start changes nothing
}

TEST(ExportPrepareVideoClips, KeepRangesHiddenTracksAndMissingTracks) {
  core::Sequence s = core::Sequence::create("s");
  // `create` already supplies track 0, so the pushed track has index 1.
  s.video_tracks.push_back(core::Track::video(1));
  s.video_tracks[1].is_muted = true;
  VideoClip kept = clip(10, 5);
  kept.source_out = 10;
  kept.speed = 2;
  // The ranges are sorted and packed from the clip's start. At speed 2, source 2 to 4 lasts 1 s
  // from 10, and source 6 to 7 lasts 0.5 s from 11.
  kept.keep_ranges = {{6, 7}, {2, 4}};
  VideoClip hidden = clip(0, 1);
  hidden.track_index = 1;
  VideoClip beyond = clip(0, 1);
  beyond.track_index = 7;
  VideoClip outside = clip(0, 2);
  outside.keep_ranges = {{5, 6}};
  VideoClip empty = clip(0, 2);
  empty.source_in = 3;
  empty.source_out = 3;
  empty.keep_ranges = {{0, 1}};
  s.video_clips = {kept, hidden, beyond, outside, empty};
  const auto p = prepare_video_clips_for_export(s);
  // Two pieces of `kept`, then `beyond` and `outside`. The clip on the muted track is dropped, and
  // so is `empty`, whose source span is zero; a track index without a track does not remove a
  // clip.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_DOUBLE_EQ(p[0].timeline_start, 10);
  EXPECT_DOUBLE_EQ(p[0].timeline_duration, 1);
  EXPECT_DOUBLE_EQ(p[1].timeline_start, 11);
  EXPECT_DOUBLE_EQ(p[1].timeline_duration, 0.5);
  EXPECT_DOUBLE_EQ(p[1].source_in, 6);
  // The pieces carry no ranges of their own, otherwise a second preparation would cut them again.
  EXPECT_TRUE(p[0].keep_ranges.empty());
  EXPECT_EQ(p[2].track_index, 7u);
  EXPECT_DOUBLE_EQ(p[3].source_in, 0);  // ranges outside the source play it whole
  EXPECT_DOUBLE_EQ(p[3].source_out, 2);
}

}  // namespace
}  // namespace ve::tools::export_ops
