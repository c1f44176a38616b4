// The video export's plan: inputs, the whole filter graph and the argument list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export_support.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace t = ve::tools::test;

// Each filter is followed by a semicolon, so an expected text can span neighbouring filters and
// pin their order.
std::string graph(const VideoExportPlan& plan) {
  std::string g;
  for (const auto& f : plan.filters) g += f + ";";
  return g;
}

VideoExportPlan plan_of(const core::Project& p, ExportVideoParams params = {"/out/x.mp4"}) {
  auto plan = plan_video_export(p, params);
  // The message after EXPECT_TRUE is evaluated only on failure, so `error()` is not called on a
  // good plan. A failed plan comes back empty and the test runs on to its own checks.
  EXPECT_TRUE(plan) << plan.error();
  return plan ? *plan : VideoExportPlan{};
}

TEST(VideoExportPlan, RefusesWhatCannotBeExported) {
  core::Project p = t::make_project();
  EXPECT_EQ(plan_video_export(p, {"/o.mp4"}).error(), "No clips to export");
  // The project has a single sequence, so index 1 points past it. It is set back below, since the
  // remaining cases need a valid sequence.
  p.active_sequence_index = 1;
  EXPECT_EQ(plan_video_export(p, {"/o.mp4"}).error(), "No active sequence");
  p.active_sequence_index = 0;

  const core::Id m = t::add_media(p, "/m/a.mp4");
  core::VideoClip& frozen = t::add_video(p, m, 0, 0, 2);
  // Timestamps are divided by the speed, so 0 and NaN have no playable result. The message names
  // the clip, so that the user can find it.
  frozen.speed = 0;
  EXPECT_EQ(plan_video_export(p, {"/o.mp4"}).error(),
            "Cannot export video clip " + frozen.id.value + ": its speed 0 cannot be played");
  frozen.speed = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(plan_video_export(p, {"/o.mp4"}).error(), HasSubstr("its speed nan cannot be played"));
  frozen.speed = 1;

  ExportVideoParams ranged{"/o.mp4"};
  ranged.range_start = 1.5;
  ranged.range_end = 1;
  EXPECT_EQ(plan_video_export(p, ranged).error(), "Invalid export range: 1.5 to 1");
  // With no end given, the range would run to the end of the sequence at 2 s, which lies before
  // its start.
  ranged.range_start = 5;
  ranged.range_end.reset();
  EXPECT_THAT(plan_video_export(p, ranged).error(), HasSubstr("after the end of the sequence"));
  ExportVideoParams zero{"/o.mp4"};
  // Only the width is given; the 240 in the message comes from the sequence, which fills in
  // whichever size is missing.
  zero.width = 0;
  EXPECT_EQ(plan_video_export(p, zero).error(), "Invalid export size 0x240");
}

TEST(VideoExportPlan, SingleClipGraphAndArguments) {
  core::Project p = t::make_project();
  const core::Id m = t::add_media(p, "/m/a.mp4", true, true);
  t::add_video(p, m, 0, 1, 2);
  auto plan = plan_of(p);
  EXPECT_THAT(plan.inputs, ElementsAre("/m/a.mp4"));
  // The list shows the whole path: a base of 3 s, the clip as trk0r0, its clock moved to 1 s as
  // trk0p0, the overlay as vtrk0 and a null filter that only supplies the final name. After the
  // clip ends, eof_action=pass lets the base show again. The sound is delayed by the same 1 s, as
  // 1000 ms, and normalize=0 keeps amix from changing its level.
  EXPECT_THAT(
      plan.filters,
      ElementsAre("color=c=black:s=320x240:r=25:d=3[vbase]",
                  // A clip on its own keeps its size: the overlay places it.
                  "[0:v]trim=start=0:end=2,setpts=PTS-STARTPTS,scale=320:240:force_original_aspect_ratio="
                  "decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1[trk0r0]",
                  "[trk0r0]fps=25,setpts=PTS-STARTPTS+1/TB[trk0p0]",
                  "[vbase][trk0p0]overlay=x=0:y=0:enable='between(t,1,3)':eof_action=pass[vtrk0]", "[vtrk0]null[outv]",
                  "[0:a]atrim=start=0:end=2,asetpts=PTS-STARTPTS,adelay=delays=1000:all=1[va0]",
                  "[va0]amix=inputs=1:duration=longest:dropout_transition=0:normalize=0[outa]"));

  ExportVideoParams params{"/out/x.mp4"};
  const auto args = video_export_arguments(plan, params);
  // Without codecs in the parameters the defaults are written out, and no rate or bitrate options
  // appear. The output path has to be last.
  EXPECT_THAT(args,
              ElementsAre("-y", "-progress", "pipe:1", "-nostats", "-i", "/m/a.mp4", "-filter_complex", ::testing::_,
                          "-map", "[outv]", "-map", "[outa]", "-c:v", "libx264", "-c:a", "aac", "/out/x.mp4"));

  // The parameters override the sequence's size and frame rate in the graph too, not just in the
  // arguments. Bitrates are in thousands, hence the "k" suffix.
  params = {"/out/x.mov", VideoCodec::ProRes, 640, 360, 30.0, 8000, AudioCodec::Flac, 320, {}, {}};
  plan = plan_of(p, params);
  EXPECT_EQ(plan.filters[0], "color=c=black:s=640x360:r=30:d=3[vbase]");
  EXPECT_THAT(video_export_arguments(plan, params), ::testing::IsSupersetOf({"-c:v", "prores_ks", "-b:v", "8000k", "-r",
                                                                             "30", "-c:a", "flac", "-b:a", "320k"}));
}

TEST(VideoExportPlan, SoundOnlyAndTextOnly) {
  core::Project p = t::make_project();
  const core::Id music = t::add_media(p, "/m/music.wav", false, true);
  t::add_audio(p, music, 0, 0, 4);
  auto plan = plan_of(p);
  EXPECT_FALSE(plan.has_video);
  EXPECT_TRUE(plan.has_audio);
  const auto args = video_export_arguments(plan, {"/o.mp4"});
  // Mapping a label the graph does not produce makes ffmpeg fail, so a plan without video leaves
  // out the map, although the video codec is still named.
  EXPECT_THAT(args, Not(Contains("[outv]")));
  EXPECT_THAT(args, Contains("[outa]"));
  EXPECT_THAT(args, Contains("-c:v"));

  core::Project text_only = t::make_project();
  // The text runs from 1 to 3 s and no clip is longer, so it alone sets the base to 3 s. Being the
  // last filter, drawtext writes to outv itself.
  t::seq(text_only).text_clips.push_back(core::TextClip::create(0, "Title", 1, 2));
  plan = plan_of(text_only);
  EXPECT_TRUE(plan.has_video);
  EXPECT_FALSE(plan.has_audio);
  EXPECT_TRUE(plan.inputs.empty());
  ASSERT_EQ(plan.filters.size(), 2u);
  EXPECT_EQ(plan.filters[0], "color=c=black:s=320x240:r=25:d=3[vbase]");
  EXPECT_THAT(plan.filters[1], ::testing::StartsWith("[vbase]drawtext=text='Title'"));
  EXPECT_THAT(plan.filters[1], ::testing::EndsWith("[outv]"));
}

TEST(VideoExportPlan, GapsKeepTheirPlace) {
  // Two clips with a gap: each is placed on its own, never played back to back.
  core::Project p = t::make_project();
  const core::Id red = t::add_media(p, "/m/red.mp4");
  const core::Id blue = t::add_media(p, "/m/blue.mp4");
  t::add_video(p, red, 0, 0, 2);
  t::add_video(p, blue, 0, 4, 2);
  const std::string g = graph(plan_of(p));
  EXPECT_THAT(g, Not(HasSubstr("concat")));
  EXPECT_THAT(g, HasSubstr("[trk0r0]fps=25,setpts=PTS-STARTPTS+0/TB[trk0p0];"));
  EXPECT_THAT(g, HasSubstr("[trk0r1]fps=25,setpts=PTS-STARTPTS+4/TB[trk0p1];"));
  // Overlays chain by label: the first result becomes the ground of the second, and the last one
  // on a track takes the plain name vtrk0, which the next track or the output builds on.
  EXPECT_THAT(g, HasSubstr("[vbase][trk0p0]overlay=x=0:y=0:enable='between(t,0,2)':eof_action=pass[vtrk0_0];"));
  EXPECT_THAT(g, HasSubstr("[vtrk0_0][trk0p1]overlay=x=0:y=0:enable='between(t,4,6)':eof_action=pass[vtrk0];"));
}

TEST(VideoExportPlan, ClipsOnTheirOwnArePlacedByTheOverlay) {
  core::Project p = t::make_project();
  const core::Id m = t::add_media(p, "/m/a.mp4");
  // The box is 160x120. Centred it starts at 80,60; position -1 moves it by half the canvas, 160
  // pixels, to x = -80. An overlay accepts a negative offset, so no transparent canvas is needed
  // first.
  core::VideoClip& small = t::add_video(p, m, 0, 0, 2);
  small.transform.scale_x = small.transform.scale_y = 0.5f;
  small.transform.position_x = -1;
  // The size after turning is known only to ffmpeg, so the centring is left to an expression on W,
  // w, H and h. The shift is 0.25 * 240/2 = 30.
  core::VideoClip& turned = t::add_video(p, m, 0, 2, 2);
  turned.transform.rotation = 30;
  turned.transform.position_y = 0.25f;
  const std::string g = graph(plan_of(p));
  EXPECT_THAT(g, HasSubstr("pad=160:120:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1[trk0r0];"));
  EXPECT_THAT(g, HasSubstr("[vbase][trk0p0]overlay=x=-80:y=60:enable='between(t,0,2)'"));
  EXPECT_THAT(g, HasSubstr("format=yuva420p,rotate=0.5235988:c=none:ow=rotw(0.5235988):oh=roth(0.5235988)[trk0r1];"));
  EXPECT_THAT(g, HasSubstr("[trk0p1]overlay=x='trunc((W-w)/2)+0':y='trunc((H-h)/2)+30':enable='between(t,2,4)'"));
}

TEST(VideoExportPlan, CrossFadesCountFromTheJoinedStream) {
  core::Project p = t::make_project();
  const core::Id a = t::add_media(p, "/m/a.mp4");
  const core::Id b = t::add_media(p, "/m/b.mp4");
  const core::Id c = t::add_media(p, "/m/c.mp4");
  const core::Transition dissolve{core::TransitionType::CrossDissolve, 1, {}, {}};
  core::VideoClip& first = t::add_video(p, a, 0, 0, 3);
  // Ten seconds of source leave material for the extra second that the transition out adds after
  // the clip's cut at 3 s.
  first.source_duration = 10;
  first.transition_out = dissolve;
  core::VideoClip& second = t::add_video(p, b, 0, 3, 3);
  second.source_duration = 10;
  second.transition_out = dissolve;
  t::add_video(p, c, 0, 6, 3);
  const auto plan = plan_of(p);
  const std::string g = graph(plan);
  // xfade needs the same frame rate and format on both inputs, hence the fps and format steps. Its
  // offset counts from the start of the joined stream: the first clip lasts 4 s and meets the
  // second at 3, the joined 4+4-1 = 7 s meet the third at 6. The result is placed once, as a
  // single stream.
  EXPECT_THAT(g, HasSubstr("[trk0r0]fps=25,format=yuva420p[trk0f0];[trk0r1]fps=25,format=yuva420p[trk0f1];"
                           "[trk0f0][trk0f1]xfade=transition=fade:duration=1:offset=3[trk0x1];"
                           "[trk0r2]fps=25,format=yuva420p[trk0f2];"
                           "[trk0x1][trk0f2]xfade=transition=fade:duration=1:offset=6[trk0mix0];"
                           "[trk0mix0]setpts=PTS-STARTPTS+0/TB[trk0p0];"));
  EXPECT_THAT(g, HasSubstr("[vbase][trk0p0]overlay=x=0:y=0:enable='between(t,0,9)':eof_action=pass[vtrk0];"));
  // The third clip brings 7+3-1 = 9 s, so fades do not shorten the sequence.
  EXPECT_DOUBLE_EQ(plan.duration, 9);
}

TEST(VideoExportPlan, OverlapWithoutTransitionStaysTwoStreams) {
  core::Project p = t::make_project();
  const core::Id a = t::add_media(p, "/m/a.mp4");
  t::add_video(p, a, 0, 0, 3);
  t::add_video(p, a, 0, 2, 3);
  const auto plan = plan_of(p);
  const std::string g = graph(plan);
  EXPECT_THAT(g, Not(HasSubstr("xfade")));
  // Sharing the time from 2 to 3 s is not enough to join clips; only a transition does. The later
  // clip is its own stream, laid over the earlier one.
  EXPECT_THAT(g, HasSubstr("[trk0p1]"));
  EXPECT_THAT(plan.inputs, ElementsAre("/m/a.mp4"));  // one input for one file
}

TEST(VideoExportPlan, TracksAreLaidBottomFirstAndHiddenTracksLeftOut) {
  core::Project p = t::make_project();
  const core::Id top = t::add_media(p, "/m/top.mp4", true, true);
  const core::Id bottom = t::add_media(p, "/m/bottom.mp4", true, true);
  const core::Id gone = t::add_media(p, "/m/gone.mp4");
  t::add_video(p, top, 0, 0, 2);
  t::add_video(p, bottom, 1, 0, 2);
  t::add_video(p, gone, 5, 0, 1);  // no such track: still exported
  const auto plan = plan_of(p);
  const std::string g = graph(plan);
  // Track 0 is the top layer, so the highest index is laid first. Each overlay takes the previous
  // track's result as its ground: vbase, vtrk5, then vtrk1.
  const auto at5 = g.find("[vbase][trk5p0]");
  const auto at1 = g.find("[vtrk5][trk1p0]");
  const auto at0 = g.find("[vtrk1][trk0p0]");
  EXPECT_NE(at5, std::string::npos);
  EXPECT_LT(at5, at1);
  EXPECT_LT(at1, at0);

  t::seq(p).video_tracks[1].is_muted = true;
  const auto hidden = plan_of(p);
  EXPECT_THAT(graph(hidden), Not(HasSubstr("trk1")));
  // The file used only on the hidden track is not opened either, so the input numbers close up.
  EXPECT_THAT(hidden.inputs, ElementsAre("/m/top.mp4", "/m/gone.mp4"));
}

TEST(VideoExportPlan, LinkedAndMutedSound) {
  core::Project p = t::make_project();
  const core::Id with_sound = t::add_media(p, "/m/talk.mp4", true, true);
  const core::Id no_sound = t::add_media(p, "/m/broll.mp4", true, false);
  core::VideoClip& talk = t::add_video(p, no_sound, 0, 0, 2);
  (void)talk;
  core::VideoClip& v = t::add_video(p, with_sound, 0, 2, 2);
  core::AudioClip& linked = t::add_audio(p, with_sound, 0, 2, 2);
  linked.volume = 0.1f;  // the linked clip's settings do not reach the embedded sound
  linked.linked_video_id = v.id;
  // The two clips refer to each other, and the sound is taken from the video file itself. It is
  // delayed by the video clip's start of 2 s and labelled va1 after the clip's place in the list;
  // clip 0 has no sound and gets no label.
  v.linked_audio_id = linked.id;
  t::seq(p).audio_tracks[0].is_muted = true;  // the linked clip's track does not silence it
  std::string g = graph(plan_of(p));
  EXPECT_THAT(g, HasSubstr("[1:a]atrim=start=0:end=2,asetpts=PTS-STARTPTS,adelay=delays=2000:all=1[va1];"));
  EXPECT_THAT(g, Not(HasSubstr("[va0]")));
  EXPECT_THAT(g, Not(HasSubstr("volume=")));

  // Muting the linked clip itself, unlike muting its track, does silence the embedded sound, and
  // nothing audible remains.
  t::seq(p).audio_clips[0].is_muted = true;
  const auto silent = plan_of(p);
  EXPECT_FALSE(silent.has_audio);
}

// A lowest clip that paints the whole canvas, opaque, from the first frame to
// the last replaces the black canvas and its overlay; anything short of that
// keeps them.
TEST(VideoExportPlan, AClipThatFillsTheCanvasStandsInForIt) {
  struct Case {
    const char* what;
    // Runs before the item and the clip enter the project, so a case can alter either one.
    void (*change)(core::MediaItem&, core::VideoClip&);
    bool stands_in;
  };
  const Case cases[] = {
      {"full frame for the whole export", [](core::MediaItem&, core::VideoClip&) {}, true},
      {"a codec that may carry alpha",
       [](core::MediaItem& m, core::VideoClip&) { m.video_streams[0].codec = "image/png"; }, false},
      {"half size", [](core::MediaItem&, core::VideoClip& c) { c.transform.scale_x = 0.5f; }, false},
      {"moved", [](core::MediaItem&, core::VideoClip& c) { c.transform.position_y = 0.1f; }, false},
      {"turned", [](core::MediaItem&, core::VideoClip& c) { c.transform.rotation = 5; }, false},
      {"see-through", [](core::MediaItem&, core::VideoClip& c) { c.transform.opacity = 0.5f; }, false},
      {"fading in",
       [](core::MediaItem&, core::VideoClip& c) {
         c.keyframes.push_back({core::KeyframeProperty::Opacity,
                                {{0, 0, core::Interpolation::Linear}, {1, 1, core::Interpolation::Linear}}});
       },
       false},
      {"starting late", [](core::MediaItem&, core::VideoClip& c) { c.timeline_start = 0.5; }, false},
      {"ending early", [](core::MediaItem&, core::VideoClip& c) { c.timeline_duration = 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::Project p = t::make_project();
    core::MediaItem item = core::MediaItem::create("/m/full.mp4");
    item.duration = 10;
    item.video_streams.push_back({0, 320, 240, 25, "video/x-h264"});
    // Track 1 is the lowest layer here, below the small picture on track 0. The media id is filled
    // in once the finished item has been added.
    core::VideoClip clip = core::VideoClip::create(core::Id{}, 1, 0, 3);
    c.change(item, clip);
    clip.media_id = p.add_media(item);
    t::seq(p).video_clips.push_back(clip);
    // A smaller picture above, which the sequence's length does not exceed.
    core::VideoClip& top = t::add_video(p, t::add_media(p, "/m/top.mp4"), 0, 0, 3);
    // At half size the top picture leaves the ground visible around it and keeps the length at 3
    // s, even for the case in which the lower clip ends early.
    top.transform.scale_x = top.transform.scale_y = 0.5f;

    const auto plan = plan_of(p);
    const std::string g = graph(plan);
    EXPECT_EQ(g.find("color=c=black:s=320x240") == std::string::npos, c.stands_in) << g;
    if (c.stands_in) {
      // As the ground, the clip must last the full 3 s even if its stream runs a little short.
      // tpad adds up to 3 s of frames and trim cuts the total back to 3.
      EXPECT_THAT(g, HasSubstr("[trk1p0]tpad=stop_mode=add:stop_duration=3,trim=end=3,format=yuv420p[vtrk1];"));
      EXPECT_THAT(g, HasSubstr("[vtrk1][trk0p0]overlay=x=80:y=60:enable='between(t,0,3)':eof_action=pass[vtrk0];"));
      EXPECT_THAT(g, Not(HasSubstr("vbase")));
    } else {
      EXPECT_THAT(g, HasSubstr("[vbase][trk1p0]overlay="));
    }
  }
}

TEST(VideoExportPlan, AClipPlacedWithItsSoundIsHeardOnce) {
  // Placed as the editor places a file: the picture and, linked to it, its
  // sound; beside them a music bed.
  core::Project p = t::make_project();
  const core::Id talk = t::add_media(p, "/m/talk.mp4", true, true);
  const core::Id music = t::add_media(p, "/m/music.wav", false, true);
  clip_ops::place_media(t::seq(p), *p.get_media(talk), 0, nullptr);
  clip_ops::place_media(t::seq(p), *p.get_media(music), 1, nullptr);
  // The sound linked to the picture and the music: two audio clips for two files.
  ASSERT_EQ(t::seq(p).audio_clips.size(), 2u);
  const std::string g = graph(plan_of(p));
  // va0 is the sound embedded in the picture's file, a0 the music. The linked audio clip must not
  // add a third input, or the speech would be mixed in twice.
  EXPECT_THAT(g, HasSubstr("[va0][a0]amix=inputs=2:"));
  std::size_t reads = 0;
  // Searching on from at + 1 counts each use of the file's sound in the graph.
  for (auto at = g.find("[0:a]"); at != std::string::npos; at = g.find("[0:a]", at + 1)) ++reads;
  EXPECT_EQ(reads, 1u) << g;
}

TEST(VideoExportPlan, RangeTrimsTheFinishedStreams) {
  core::Project p = t::make_project();
  const core::Id m = t::add_media(p, "/m/a.mp4", true, true);
  t::add_video(p, m, 0, 0, 10);
  ExportVideoParams params{"/o.mp4"};
  params.range_start = 2;
  params.range_end = 5;
  const auto plan = plan_of(p, params);
  EXPECT_DOUBLE_EQ(plan.duration, 3);
  // The base runs only to the range's end at 5 s, not to the sequence's 10 s, but still begins at
  // 0. Clip times in the graph therefore stay sequence times, and the range is cut from the
  // finished streams.
  EXPECT_EQ(plan.filters.front(), "color=c=black:s=320x240:r=25:d=5[vbase]");
  EXPECT_THAT(plan.filters, Contains("[vtrk0]null[vfull]"));
  // The cut takes over the name outv, so the argument list maps the same labels with or without a
  // range. Restarting the clock makes the exported file begin at 0.
  EXPECT_THAT(plan.filters, Contains("[vfull]trim=start=2:end=5,setpts=PTS-STARTPTS[outv]"));
  EXPECT_THAT(plan.filters, Contains("[afull]atrim=start=2:end=5,asetpts=PTS-STARTPTS[outa]"));
}

}  // namespace
}  // namespace ve::tools::export_ops
