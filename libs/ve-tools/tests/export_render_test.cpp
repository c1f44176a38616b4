// Exports rendered by the real ffmpeg from media made with lavfi, checked
// with ffprobe and sampled frames and sound levels.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "export_support.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using core::Interpolation;
using core::KeyframeProperty;
namespace t = ve::tools::test;
namespace fs = std::filesystem;

// Colours as the encoders give them back, within a tolerance.
MATCHER_P(Near, rgb, "") {
  // Each channel may be off by up to 40, since lossy encoding and the conversion to YUV and back
  // shift the values: 220, 30, 10 still passes as red, while 200, 0, 0 does not.
  for (int i = 0; i < 3; ++i)
    if (std::abs(arg[i] - rgb[i]) > 40) return false;
  return true;
}
// Pure green is called lime in ffmpeg's colour names; its "green" is the darker 0, 128, 0.
const std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0}, kLime{0, 255, 0};

// Lays generated clips on a timeline, exports them and looks at the file that comes out. The
// canvas is 320 by 240, so 160, 120 is its centre. The numbers given to add_video are track, start
// and length in seconds, and track 0 lies above track 1. Sample times are kept away from cuts,
// where a frame more or less would change the answer.
class ExportRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system ffmpeg, whatever the caller's environment says.
    env_.emplace("QUILLARO_FFMPEG", "/usr/bin/ffmpeg");
    project_ = t::make_project();
  }

  // The caller's output_path is replaced, so params need only hold what differs from the defaults.
  // A failed export is reported but does not stop the test, and the path is returned either way.
  fs::path export_to(const std::string& name, ExportVideoParams params = {}) {
    const fs::path out = dir_ / name;
    params.output_path = out.string();
    auto r = export_video(project_, params);
    EXPECT_TRUE(r) << r.error();
    return out;
  }

  // The duration is what the project is told, not what the file has: a color_media of 2 seconds is
  // still entered as 10. Tests that depend on the real length set it themselves.
  core::Id media(const fs::path& file, bool sound = false, double duration = 10) {
    return t::add_media(project_, file, true, sound, duration);
  }

  t::TempDir dir_;
  std::optional<t::ScopedEnv> env_;
  core::Project project_;
};

TEST_F(ExportRender, GapBetweenClipsStaysBlack) {
  t::add_video(project_, media(t::color_media("red", 3)), 0, 0, 2);
  t::add_video(project_, media(t::color_media("blue", 3)), 0, 4, 2);
  const fs::path out = export_to("gap.mp4");
  const auto info = t::probe(out);
  // The film runs from 0 to the end of the blue clip, 4 + 2 = 6, with the gap from 2 to 4
  // included. The samples at 1, 3 and 5 fall in the middle of the three parts.
  EXPECT_NEAR(info.duration, 6, 0.1);
  ASSERT_NE(info.stream("video"), nullptr);
  EXPECT_EQ(info.stream("video")->codec_name, "h264");
  EXPECT_EQ(info.stream("video")->width, 320u);
  EXPECT_THAT(t::average_rgb(out, 1), Near(kRed));
  EXPECT_THAT(t::average_rgb(out, 3), Near(kBlack));
  EXPECT_THAT(t::average_rgb(out, 5), Near(kBlue));
}

TEST_F(ExportRender, HalfScaledClipShowsTheTrackBelow) {
  core::VideoClip& top = t::add_video(project_, media(t::color_media("red", 2)), 0, 0, 2);
  top.transform.scale_x = top.transform.scale_y = 0.5f;
  t::add_video(project_, media(t::color_media("blue", 2)), 1, 0, 2);
  const fs::path out = export_to("pip.mp4");
  // At half size the red clip is 160 by 120 and centred, so it covers x 80 to 240 and y 60 to 180.
  // The other two points lie outside it, near opposite corners.
  EXPECT_THAT(t::pixel_rgb(out, 1, 160, 120), Near(kRed));
  EXPECT_THAT(t::pixel_rgb(out, 1, 10, 10), Near(kBlue));
  EXPECT_THAT(t::pixel_rgb(out, 1, 310, 230), Near(kBlue));
}

// Where the lowest clip stands in for the black canvas, the film must be the
// one the canvas gives, frame for frame: also when the clip's file runs out
// before its place on the timeline does, and the rest is black.
TEST_F(ExportRender, AClipStandingInForTheCanvasGivesTheSameFilm) {
  struct Case {
    const char* what;
    double file_seconds;
  };
  // The clip takes 3 seconds on the timeline in both cases; in the second its file has only 2.
  for (const Case& c : {Case{"file as long as the clip", 3}, Case{"file ending a second early", 2}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> films;
    // The codec name is the switch: with h264 the planner draws a black canvas, with video/x-h264
    // the lowest clip takes its place. The pictures are generated with the same arguments both
    // times, so the two films can be compared.
    for (const char* codec : {"h264", "video/x-h264"}) {
      project_ = t::make_project();
      core::MediaItem full = core::MediaItem::create(t::color_media("red", c.file_seconds));
      full.duration = c.file_seconds;
      // The stream is described by hand, with the canvas size and the codec name under test,
      // instead of through the media helper.
      full.video_streams.push_back({0, 320, 240, 25, codec});
      t::add_video(project_, project_.add_media(full), 1, 0, 3);
      core::VideoClip& top = t::add_video(project_, media(t::color_media("blue", 3)), 0, 0, 3);
      top.transform.scale_x = top.transform.scale_y = 0.5f;
      // This plan is only looked at, never run, so its path does not matter. export_to plans the
      // same project again for the film itself.
      const auto plan = plan_video_export(project_, {"/o.mp4"});
      ASSERT_TRUE(plan);
      bool on_canvas = false;
      for (const auto& f : plan->filters) on_canvas |= f.starts_with("color=c=black");
      EXPECT_EQ(on_canvas, std::string_view(codec) == "h264");

      const fs::path out = export_to(fmt::format("stand-in-{}.mp4", films.size()));
      EXPECT_THAT(t::pixel_rgb(out, 1, 10, 10), Near(kRed));
      // At 2.5 the file of 2 seconds has run out, so the area around the blue clip must be black
      // and not a held red frame.
      EXPECT_THAT(t::pixel_rgb(out, 2.5, 10, 10), Near(c.file_seconds < 3 ? kBlack : kRed));
      EXPECT_THAT(t::pixel_rgb(out, 1, 160, 120), Near(kBlue));
      // framemd5 prints a checksum and the timing for each frame, so equal text means the same
      // frames at the same times, which the sampled pixels alone could not show.
      films.push_back(t::run_ffmpeg(
          {"-hide_banner", "-loglevel", "error", "-i", out.string(), "-map", "0:v", "-f", "framemd5", "-"}));
    }
    ASSERT_EQ(films.size(), 2u);
    // Two empty outputs would compare equal as well, so a run that printed nothing has to be
    // caught first.
    EXPECT_FALSE(films[0].empty());
    EXPECT_EQ(films[0], films[1]);
  }
}

TEST_F(ExportRender, EnlargedMovedAndRotatedClips) {
  t::add_video(project_, media(t::color_media("blue", 2)), 1, 0, 2);
  // 1.5 times the canvas, moved right by a quarter of the canvas.
  core::VideoClip& big = t::add_video(project_, media(t::color_media("red", 2)), 0, 0, 1);
  big.transform.scale_x = big.transform.scale_y = 1.5f;
  // One unit of position is half the canvas width, here 160 pixels. Unmoved, the 480 pixel wide
  // clip would start at -80.
  big.transform.position_x = 1.0f;
  core::VideoClip& turned = t::add_video(project_, media(t::color_media("lime", 2)), 0, 1, 1);
  turned.transform.scale_x = turned.transform.scale_y = 0.5f;
  turned.transform.rotation = 45;
  const fs::path out = export_to("moved.mp4");
  // Big clip: x from 160 + (320 - 480) / 2 = 80 to 560; left of 80 the blue track shows.
  EXPECT_THAT(t::pixel_rgb(out, 0.5, 40, 120), Near(kBlue));
  EXPECT_THAT(t::pixel_rgb(out, 0.5, 200, 120), Near(kRed));
  // Rotated clip: its centre is lime, the canvas corners show the track below.
  EXPECT_THAT(t::pixel_rgb(out, 1.5, 160, 120), Near(kLime));
  // Turned by 45 degrees, the 160 by 120 clip needs a box of about 198 by 198, from x 61 and y 21.
  // This point is inside that box but outside the clip: it lies (85 + 75) / 1.414 = 113 from the
  // centre along one of the clip's axes, which reach 80 and 60. The corners of the box must
  // therefore be transparent, not black.
  EXPECT_THAT(t::pixel_rgb(out, 1.5, 75, 45), Near(kBlue));
  EXPECT_THAT(t::pixel_rgb(out, 1.5, 5, 5), Near(kBlue));
}

TEST_F(ExportRender, OpacityKeyframesFadeTheClipIn) {
  t::add_video(project_, media(t::color_media("blue", 3)), 1, 0, 3);
  core::VideoClip& top = t::add_video(project_, media(t::color_media("red", 3)), 0, 0, 3);
  // Opacity rises from 0 at second 0 to 1 at second 2. That makes it 0.1 at 0.2 seconds and 0.5 at
  // 1.0, where red is about 128; after the last keyframe, at 2.5, it stays at 1.
  top.keyframes.push_back({KeyframeProperty::Opacity, {{0, 0, Interpolation::Linear}, {2, 1, Interpolation::Linear}}});
  const fs::path out = export_to("fade.mp4");
  const auto early = t::average_rgb(out, 0.2);
  const auto middle = t::average_rgb(out, 1.0);
  const auto late = t::average_rgb(out, 2.5);
  EXPECT_GT(early[2], early[0]);    // mostly blue
  EXPECT_NEAR(middle[0], 128, 45);  // half way
  EXPECT_THAT(late, Near(kRed));
}

TEST_F(ExportRender, TextWithSpecialCharactersRenders) {
  t::add_video(project_, media(t::color_media("black", 2)), 0, 0, 2);
  // The quote, percent sign, backslash and colon all mean something to ffmpeg's filter syntax or
  // its text drawing, so a slip in the escaping would break the graph or change the text.
  core::TextClip title = core::TextClip::create(0, "It's 50% \\ done: ok", 0, 2);
  title.font_size = 30;
  t::seq(project_).text_clips.push_back(title);
  const fs::path out = export_to("text.mp4");
  EXPECT_NEAR(t::probe(out).duration, 2, 0.1);
  // White glyphs across the middle row of the frame.
  const auto mid = t::average_rgb(out, 1);
  // The average is taken over the whole frame, and thin glyphs cover little of it, so a small rise
  // above black is all that can be expected.
  EXPECT_GT(mid[0], 5);
  EXPECT_THAT(t::pixel_rgb(out, 1, 5, 5), Near(kBlack));
}

TEST_F(ExportRender, SoundStartsWhereItsClipStarts) {
  t::add_video(project_, media(t::color_media("red", 5)), 0, 0, 5);
  core::AudioClip& tone = t::add_audio(project_, t::add_media(project_, t::tone_media(2), false, true), 0, 3, 2);
  (void)tone;
  const fs::path out = export_to("late-sound.mp4");
  const auto info = t::probe(out);
  ASSERT_NE(info.stream("audio"), nullptr);
  EXPECT_EQ(info.stream("audio")->codec_name, "aac");
  // The tone plays from 3 to 5. Both windows stay 0.2 seconds away from its edges, because the
  // lossy sound codec can smear a little of it across them.
  EXPECT_LT(t::max_volume_db(out, 0.2, 2.8), -60);
  EXPECT_GT(t::max_volume_db(out, 3.2, 4.8), -30);
}

TEST_F(ExportRender, SoundsThatFollowEachOtherKeepTheirLevel) {
  const core::Id tone = t::add_media(project_, t::tone_media(2), false, true);
  t::add_audio(project_, tone, 0, 0, 2);
  t::add_audio(project_, tone, 1, 2, 2);
  const fs::path out = dir_ / "levels.wav";
  ASSERT_TRUE(export_audio(project_, {out.string(), AudioCodec::Wav}));
  // The tones sit on two tracks and never overlap. A mixer that divides by the number of running
  // inputs, as ffmpeg's amix does by default, would make the first quieter than the second.
  EXPECT_NEAR(t::max_volume_db(out, 0.2, 1.8), t::max_volume_db(out, 2.2, 3.8), 1.0);
}

TEST_F(ExportRender, CrossDissolveBetweenThreeClips) {
  const core::Transition dissolve{core::TransitionType::CrossDissolve, 1, {}, {}};
  core::VideoClip& a = t::add_video(project_, media(t::color_media("red", 5)), 0, 0, 3);
  // The clip shows 3 of its file's 5 seconds. The rest is what the dissolve draws on, as the red
  // picture has to go on after the cut at 3.
  a.source_duration = 5;
  a.transition_out = dissolve;
  core::VideoClip& b = t::add_video(project_, media(t::color_media("blue", 5)), 0, 3, 3);
  b.source_duration = 5;
  b.transition_out = dissolve;
  t::add_video(project_, media(t::color_media("lime", 5)), 0, 6, 3);
  const fs::path out = export_to("dissolve.mp4");
  // The dissolves do not shorten the film: 3 + 3 + 3 = 9.
  EXPECT_NEAR(t::probe(out).duration, 9, 0.1);
  EXPECT_THAT(t::average_rgb(out, 1.5), Near(kRed));
  // The first dissolve starts at the cut and takes a second, so 3.5 is its middle, where red and
  // blue each stand at about half strength.
  const auto blend = t::average_rgb(out, 3.5);
  EXPECT_GT(blend[0], 60);
  EXPECT_GT(blend[2], 60);
  EXPECT_THAT(t::average_rgb(out, 5), Near(kBlue));
  EXPECT_THAT(t::average_rgb(out, 8), Near(kLime));
}

TEST_F(ExportRender, CrossFadeIntoASmallerClipKeepsTheTrackBelowVisible) {
  t::add_video(project_, media(t::color_media("lime", 7)), 1, 0, 7);
  core::VideoClip& a = t::add_video(project_, media(t::color_media("red", 5)), 0, 0, 3);
  a.source_duration = 5;
  a.transition_out = core::Transition{core::TransitionType::Wipe, 1, core::TransitionDirection::Left, {}};
  core::VideoClip& b = t::add_video(project_, media(t::color_media("blue", 5)), 0, 3, 3);
  b.transform.scale_x = b.transform.scale_y = 0.5f;
  // Half a unit is 80 pixels, so the clip of 160 by 120 is centred on 240, 120 and its left edge
  // is at 160.
  b.transform.position_x = 0.5f;
  const fs::path out = export_to("wipe.mp4");
  EXPECT_THAT(t::pixel_rgb(out, 1, 160, 120), Near(kRed));
  EXPECT_THAT(t::pixel_rgb(out, 5, 240, 120), Near(kBlue));
  // Red filled this spot before the wipe and the smaller blue clip does not reach it. Lime here
  // shows that the joined pair brings no black background along.
  EXPECT_THAT(t::pixel_rgb(out, 5, 60, 120), Near(kLime));
  // Both clips have ended at 6, so the lower track is seen alone.
  EXPECT_THAT(t::pixel_rgb(out, 6.5, 160, 120), Near(kLime));
}

TEST_F(ExportRender, ReversedClipPlaysBackwards) {
  core::VideoClip& c = t::add_video(project_, media(t::two_color_media("red", "blue")), 0, 0, 2);
  c.speed = -1;
  const fs::path out = export_to("reverse.mp4");
  // The file is red first and blue second, so playing it backwards must begin with blue.
  EXPECT_THAT(t::average_rgb(out, 0.5), Near(kBlue));
  EXPECT_THAT(t::average_rgb(out, 1.5), Near(kRed));
}

TEST_F(ExportRender, RangeExportsOnlyThatPart) {
  t::add_video(project_, media(t::color_media("red", 3, true), true), 0, 0, 2);
  t::add_video(project_, media(t::color_media("blue", 3, true), true), 0, 4, 2);
  ExportVideoParams params;
  params.range_start = 3.5;
  params.range_end = 6;
  const fs::path out = export_to("range.mp4", params);
  const auto info = t::probe(out);
  EXPECT_NEAR(info.duration, 2.5, 0.15);
  ASSERT_NE(info.stream("audio"), nullptr);
  // Times in the film count from the start of the range. 0.2 is 3.7 on the timeline, inside the
  // gap, and 1.5 is 5.0, inside the blue clip. The sound window from 1 to 2 is 4.5 to 5.5, also
  // within that clip.
  EXPECT_THAT(t::average_rgb(out, 0.2), Near(kBlack));
  EXPECT_THAT(t::average_rgb(out, 1.5), Near(kBlue));
  EXPECT_GT(t::max_volume_db(out, 1, 2), -30);
}

TEST_F(ExportRender, EveryVideoCodecOfTheWindow) {
  t::add_video(project_, media(t::color_media("red", 1, true), true), 0, 0, 1);
  struct Case {
    VideoCodec codec;
    AudioCodec audio;
    const char* file;
    const char* video_name;
    const char* audio_name;
  };
  // The codecs are paired with containers that can hold them. The last two columns are ffprobe's
  // names, which is why H265 is expected as hevc.
  const Case cases[] = {
      {VideoCodec::H264, AudioCodec::Aac, "a.mp4", "h264", "aac"},
      {VideoCodec::H265, AudioCodec::Mp3, "b.mp4", "hevc", "mp3"},
      {VideoCodec::ProRes, AudioCodec::Aac, "c.mov", "prores", "aac"},
      {VideoCodec::H264, AudioCodec::Flac, "f.mkv", "h264", "flac"},
      {VideoCodec::Vp9, AudioCodec::Opus, "d.webm", "vp9", "opus"},
      {VideoCodec::Av1, AudioCodec::Opus, "e.webm", "av1", "opus"},
  };
  for (const auto& c : cases) {
    ExportVideoParams params;
    params.codec = c.codec;
    params.audio_codec = c.audio;
    // A quarter of the canvas area and 10 frames a second keep the slower encoders quick, and
    // since the size differs from the project's, the checks below show that the parameters win
    // over it.
    params.width = 160;
    params.height = 120;
    params.frame_rate = 10;
    const fs::path out = export_to(c.file, params);
    const auto info = t::probe(out);
    ASSERT_NE(info.stream("video"), nullptr) << c.file;
    EXPECT_EQ(info.stream("video")->codec_name, c.video_name);
    EXPECT_EQ(info.stream("video")->width, 160u);
    EXPECT_EQ(info.stream("video")->height, 120u);
    ASSERT_NE(info.stream("audio"), nullptr) << c.file;
    EXPECT_EQ(info.stream("audio")->codec_name, c.audio_name);
  }
}

TEST_F(ExportRender, AudioOnlyExports) {
  t::add_video(project_, media(t::color_media("red", 2, true), true), 0, 0, 2);
  // This tone lies inside the clip's own sound, from 0.5 to 1.5, so the mix must still last the
  // clip's 2 seconds.
  t::add_audio(project_, t::add_media(project_, t::tone_media(1, 880), false, true), 0, 0.5, 1);
  struct Case {
    std::optional<AudioCodec> codec;
    const char* file;
    const char* name;
  };
  // The first case names no codec and shows that AAC is the default.
  const Case cases[] = {{std::nullopt, "a.m4a", "aac"},
                        {AudioCodec::Mp3, "b.mp3", "mp3"},
                        {AudioCodec::Flac, "c.flac", "flac"},
                        {AudioCodec::Wav, "d.wav", "pcm_s16le"},
                        {AudioCodec::Opus, "e.ogg", "opus"}};
  for (const auto& c : cases) {
    const fs::path out = dir_ / c.file;
    ExportAudioParams params{out.string(), c.codec, std::nullopt, 48000, std::nullopt, std::nullopt};
    auto r = export_audio(project_, params);
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    const auto info = t::probe(out);
    // The project does have a picture, so this shows that it is left out of the file.
    EXPECT_EQ(info.stream("video"), nullptr) << c.file;
    ASSERT_NE(info.stream("audio"), nullptr) << c.file;
    EXPECT_EQ(info.stream("audio")->codec_name, c.name);
    EXPECT_NEAR(info.duration, 2, 0.15) << c.file;
  }
}

TEST_F(ExportRender, StillFrames) {
  // The clip starts at 10, so the frame at 11.5 is 1.5 seconds into it, in the blue half. Using
  // the timeline time as the file position would miss.
  core::VideoClip& c = t::add_video(project_, media(t::two_color_media("red", "blue")), 0, 10, 2);
  (void)c;
  struct Case {
    std::optional<FrameImageFormat> format;
    const char* file;
    const char* codec;
    std::optional<std::uint32_t> width, height;
    std::uint32_t expect_w, expect_h;
  };
  const Case cases[] = {
      {std::nullopt, "a.png", "png", std::nullopt, std::nullopt, 320, 240},
      {FrameImageFormat::Jpeg, "b.jpg", "mjpeg", 160, 120, 160, 120},
      {FrameImageFormat::Webp, "c.webp", "webp", std::nullopt, std::nullopt, 320, 240},
      {FrameImageFormat::Tiff, "d.tiff", "tiff", 64, std::nullopt, 320, 240},  // one side alone is not a size
      {FrameImageFormat::Png, "frame 50%d.png", "png", std::nullopt, std::nullopt, 320, 240},
  };
  for (const auto& k : cases) {
    const fs::path out = dir_ / k.file;
    auto r = export_frame(project_, {out.string(), 11.5, k.format, k.width, k.height, std::nullopt});
    ASSERT_TRUE(r) << k.file << ": " << r.error();
    ASSERT_TRUE(fs::exists(out)) << k.file;
    // ffprobe itself would read "%d" as a pattern.
    const fs::path plain = dir_ / ("probe-" + std::to_string(&k - cases) + out.extension().string());
    fs::copy_file(out, plain);
    const auto info = t::probe(plain);
    ASSERT_NE(info.stream("video"), nullptr);
    EXPECT_EQ(info.stream("video")->codec_name, k.codec) << k.file;
    EXPECT_EQ(info.stream("video")->width, k.expect_w) << k.file;
    EXPECT_EQ(info.stream("video")->height, k.expect_h) << k.file;
  }
  EXPECT_THAT(t::average_rgb(dir_ / "a.png", 0), Near(kBlue));
}

// Option values of every shape reach a real filter exactly as written:
// "metadata" prints the values it was given.
TEST_F(ExportRender, QuotedOptionValuesReachTheFilterUnchanged) {
  // The fixed seed repeats the same values from run to run, so a failure can be reproduced.
  std::mt19937 rng(2024);
  // The last two bytes are one accented letter in UTF-8. They are picked singly, so stray halves
  // turn up as well and must pass through as raw bytes.
  const std::string alphabet = "abc XYZ 09\\'\":;,[]=%{}@#-/.\t\xC3\xA9";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(1, 16);
  std::vector<std::string> values{"plain", " lead", "trail ", "it's", "a\\b", "x:y", "[in];[out]", "50% off"};
  // The eight chosen values are filled up to 60 with random ones of 1 to 16 bytes.
  while (values.size() < 60) {
    std::string v;
    for (std::size_t n = len(rng); n > 0; --n) v.push_back(alphabet[pick(rng)]);
    values.push_back(v);
  }
  // The quote, the space and the brackets in the file name put the same quoting to work on a path.
  const fs::path printed = dir_ / "meta's [1].txt";
  // At ffmpeg's default of 25 frames a second, 0.04 seconds is a single frame, so the values are
  // printed once.
  std::string graph = "color=s=16x16:d=0.04";
  for (std::size_t i = 0; i < values.size(); ++i)
    graph += fmt::format(",metadata=mode=add:key=k{}:value={}", i, quoted_option_value(values[i]));
  graph += ",metadata=mode=print:file=" + quoted_option_value(printed.string());
  t::run_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", graph, "-f", "null", "-"});

  std::ifstream in(printed);
  std::map<std::string, std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // Lines that do not start with k, such as the heading of the frame, are skipped. The cut is at
    // the first equals sign because values may contain more of them.
    if (line.rfind("k", 0) == 0 && eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // This must come before the lookups, since seen[...] adds an empty entry for a key that is not
  // there.
  ASSERT_EQ(seen.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(seen[fmt::format("k{}", i)], values[i]) << i;
}

TEST_F(ExportRender, MissingMediaFileIsRefusedBeforeFfmpeg) {
  // media() only enters the path in the project, so the missing file goes unnoticed until the
  // export checks its inputs.
  t::add_video(project_, media(dir_ / "gone.mp4"), 0, 0, 1);
  EXPECT_THAT(export_video(project_, {(dir_ / "o.mp4").string()}).error(),
              ::testing::HasSubstr("Media file is missing or not a regular file"));
  EXPECT_FALSE(fs::exists(dir_ / "o.mp4"));
}

}  // namespace
}  // namespace ve::tools::export_ops
