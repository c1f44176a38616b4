// The subtitle tool with the real ffmpeg on generated media and a Deepgram
// stand-in on loopback.
#include <gtest/gtest.h>

#include <map>

#include <cstdlib>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "media_fixtures.hpp"
#include "assistant/subtitles.hpp"
#include "test_server.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/json/json.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using assistant::testing::Reply;
using assistant::testing::TestServer;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// The style of a "generate_subtitles" action as the action table reads it.
subtitles::CaptionStyle style_of(const json::Value* args) {
  namespace editor = assistant::editor;
  // Goes through the real planning step, so the tests cover the reading of raw arguments and not
  // just the conversion to a style. std::get throws if the plan is not an editor tool with
  // subtitle arguments.
  const editor::ActionPlan plan = editor::plan_action("generate_subtitles", args, core::Project::create("p"));
  return subtitles::caption_style(
      std::get<editor::handler_args::Subtitles>(std::get<editor::EditorTool>(plan.step).args));
}

// A value of the wrong kind is not converted but gives way to the default: in the last row the
// text "36" leaves 48, 2.0 is no whole-number track and leaves 0, and the text "true" leaves
// false.
TEST(Subtitles, StyleArgumentsAreReadByKind) {
  struct Case {
    const char* args;
    double font_size;
    std::uint64_t track;
    bool bold;
  };
  const std::vector<Case> cases = {
      {R"({})", 48, 0, false},
      {R"({"font_size":36.5,"track_index":2,"bold":true})", 36.5, 2, true},
      {R"({"font_size":"36","track_index":2.0,"bold":"true"})", 48, 0, false},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.args);
    const auto s = style_of(&v);
    EXPECT_EQ(s.font_size, c.font_size) << c.args;
    EXPECT_EQ(s.track_index, c.track) << c.args;
    EXPECT_EQ(s.bold, c.bold) << c.args;
    // No row names a colour, so each one must come out with the default.
    EXPECT_EQ(s.color, "#00FF00") << c.args;
  }
  EXPECT_EQ(style_of(nullptr), subtitles::CaptionStyle{});
}

// The start and end given to caption_span count from the clip's source_in, not from the start of
// the media. The result is a timeline start and a duration, not an end.
TEST(Subtitles, CaptionsFollowTheClipsTimeMapping) {
  // The clip fills 10 to 13 s on the timeline and plays source 5 to 8 s.
  auto clip = core::VideoClip::create(core::Id("m"), 0, 10.0, 3.0);
  clip.source_in = 5.0;
  clip.source_out = 8.0;
  using Span = std::optional<std::pair<double, double>>;
  struct Case {
    double speed;
    std::vector<core::KeepRange> keep;
    double start, end;
    Span expected;
  };
  // With the cut, 2.2 to 2.6 is source 7.2 to 7.6. One kept second lies before 7, so the caption
  // starts at 10 + 1 + 0.2 = 11.2 and lasts 0.4. The words at 1.2 to 1.8 are source 6.2 to 6.8,
  // wholly inside the gap.
  const std::vector<Case> cases = {
      {1.0, {}, 2.5, 4.0, Span{{12.5, 0.5}}},  // cut at the clip's end (13 s)
      {1.0, {}, 3.0, 4.0, std::nullopt},       // starts where the clip ends
      {1.0, {}, 0.5, 1.5, Span{{10.5, 1.0}}},
      {2.0, {}, 1.0, 2.0, Span{{10.5, 0.5}}},  // twice as fast: offsets halve
      // Source 6 to 7 was cut out: later words move up, words inside it vanish.
      {1.0, {{5.0, 6.0}, {7.0, 8.0}}, 2.2, 2.6, Span{{11.2, 0.4}}},
      {1.0, {{5.0, 6.0}, {7.0, 8.0}}, 1.2, 1.8, std::nullopt},
  };
  for (const auto& c : cases) {
    clip.speed = c.speed;
    clip.keep_ranges = c.keep;
    const auto got = subtitles::caption_span(clip, c.start, c.end);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.start;
    if (got) {
      // Compared with a tolerance, since sums such as 10 + 1.2 are not exact in binary floating
      // point.
      EXPECT_NEAR(got->first, c.expected->first, 1e-9) << c.start;
      EXPECT_NEAR(got->second, c.expected->second, 1e-9) << c.start;
    }
  }
}

// The "file:" prefix keeps ffmpeg from reading a path as an option or another protocol, and the
// space needs no quoting because each argument is its own list element. Whole seconds are written
// without decimals: 3.0 becomes "3".
TEST(Subtitles, FfmpegGetsPlainFileArguments) {
  EXPECT_EQ(subtitles::ffmpeg_args("/m/a b.mp4", 3.0, 12.5, "/t/x.wav"),
            (std::vector<std::string>{"-y", "-i", "file:/m/a b.mp4", "-ss", "3", "-t", "12.5", "-vn", "-acodec",
                                      "pcm_s16le", "-ar", "16000", "-ac", "1", "file:/t/x.wav"}));
}

// Four seconds of picture and tone, enough for both source ranges the fixture uses, 1 to 4 s and 0
// to 2 s.
fs::path talking_media() {
  return codec::test::generated("subtitle_talk.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4",
                                                      "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v",
                                                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Runs the subtitle tool in an editor without a window, with a loopback server answering for
// Deepgram. SetUp leaves three clips on the timeline, of which only the last two can be captioned.
struct SubtitleTool : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_subtitles"};
  TestServer deepgram;
  App* app = nullptr;

  void SetUp() override {
    // A temporary folder of this test's own: the sibling tests run at the same
    // time and make audio files of the same prefix.
    const fs::path tmp = editor.root() / "tmp";
    fs::create_directories(tmp);
    const std::map<std::string, std::string> env{{"HOME", editor.home().string()},
                                                 {"XDG_CONFIG_HOME", (editor.home() / ".config").string()},
                                                 {"XDG_CACHE_HOME", (editor.home() / ".cache").string()},
                                                 {"TMPDIR", tmp.string()}};
    // The lookup captures the map by value because it is used after SetUp has returned. A name not
    // in the map counts as unset, so the real user's folders do not leak in.
    platform::set_folder_environment(
        platform::FolderEnvironment{[env](const std::string& k) -> std::optional<std::string> {
                                      auto it = env.find(k);
                                      if (it == env.end()) return std::nullopt;
                                      return it->second;
                                    },
                                    []() -> std::optional<std::string> { return std::nullopt; }});
    // Created after the folder environment is in place, so folders looked up during creation
    // already lie under this test's root.
    app = &editor.create_without_preview_engine();
    setenv("QUILLARO_DEEPGRAM_LISTEN_URL", (deepgram.base_url() + "/v1/listen").c_str(), 1);
    setenv("DEEPGRAM_API_KEY", "dg-key", 1);
    // Never added to the project, so a clip with this id finds no media.
    auto gone = core::MediaItem::create("/nowhere/gone.mp4");
    auto item = core::MediaItem::create(talking_media());
    item.duration = 4.0;
    const auto id = app->session.mutable_project().add_media(item);
    auto& seq = app->session.mutable_project().sequences[0];
    // The first clip's media left the pool: it is skipped and takes no number.
    auto orphan = core::VideoClip::create(gone.id, 0, 0.0, 1.0);
    // Plays source 1 to 4 s at 10 to 13 s on the timeline.
    auto a = core::VideoClip::create(id, 0, 10.0, 3.0);
    a.source_in = 1.0;
    a.source_out = 4.0;
    // Plays source 0 to 2 s at 20 to 22 s, on the next track.
    auto b = core::VideoClip::create(id, 1, 20.0, 2.0);
    b.source_in = 0.0;
    b.source_out = 2.0;
    // The tool works in this order: `a` gets the first reply and is clip 0, `b` gets the second
    // and is clip 1.
    seq.video_clips = {orphan, a, b};
  }
  // The process environment outlives the fixture, so without this the key and address would reach
  // later tests in the same process.
  void TearDown() override {
    unsetenv("QUILLARO_DEEPGRAM_LISTEN_URL");
    unsetenv("DEEPGRAM_API_KEY");
  }
  std::vector<core::TextClip>& captions() { return app->session.mutable_project().sequences[0].text_clips; }
};

TEST_F(SubtitleTool, CaptionsEveryClipFromItsUtterances) {
  // One reply for each request, in turn. The second has no utterances, which is no failure: the
  // run still succeeds and only adds no captions for that clip.
  deepgram.on("POST", "/v1/listen",
              {Reply::json(200, R"({"results":{"utterances":[{"transcript":"Hello there","start":0.5,"end":1.5},)"
                                R"({"transcript":"","start":1.6,"end":1.9},{"transcript":"late","start":2.5}]}})"),
               Reply::json(200, R"({"results":{"channels":[]}})")});
  // Must exist before the action runs, or its lines would be missed.
  testing::LogLines log("ve_app");
  const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "generate_subtitles",
                                                     parse(R"({"track_index":2,"font_size":"36"})"));
  EXPECT_TRUE(r.success) << r.error.value_or("");

  const auto seen = deepgram.requests();
  // Two requests for three clips: nothing is sent for the one without media.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.target, "/v1/listen?model=nova-2&smart_format=true&punctuate=true&utterances=true");
    EXPECT_EQ(req.header("Authorization"), "Token dg-key");
    EXPECT_EQ(req.header("Content-Type"), "audio/wav");
    EXPECT_TRUE(req.body.starts_with("RIFF")) << "real 16 kHz WAV from ffmpeg";
  }
  // 3 s of 16-bit mono at 16 kHz, give or take the header and frame rounding.
  EXPECT_NEAR(static_cast<double>(seen[0].body.size()), 3 * 16000 * 2, 4000);

  // The first clip's utterances: the empty one is dropped, the last lasts
  // 2 s but is cut at the clip's end (13 s). The second clip's reply has none.
  ASSERT_EQ(captions().size(), 2u);
  EXPECT_EQ(captions()[0].text, "Hello there");
  // The utterance starts 0.5 s into audio that was cut from source_in onwards, so the place is
  // 10.0 + 0.5; the clip's source_in of 1.0 is not added again.
  EXPECT_DOUBLE_EQ(captions()[0].timeline_start, 10.5);
  EXPECT_DOUBLE_EQ(captions()[0].timeline_duration, 1.0);
  EXPECT_EQ(captions()[1].text, "late");
  // 10.0 + 2.5. Without an end the words would run to 14.5, and the clip's end at 13 leaves 0.5 s.
  EXPECT_DOUBLE_EQ(captions()[1].timeline_start, 12.5);
  EXPECT_DOUBLE_EQ(captions()[1].timeline_duration, 0.5);
  for (const auto& c : captions()) {
    EXPECT_EQ(c.track_index, 2u);
    // The size was passed as the text "36", which is not read as a number, so the default stands.
    EXPECT_EQ(c.font_size, 48.0f);
    EXPECT_EQ(c.color, "#00FF00");
    EXPECT_FALSE(c.bold);
    EXPECT_FLOAT_EQ(c.position_y, 0.8f);
  }
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info [AI Tool] generate_subtitles: CLIP 1 - timeline_start=20.00s, source_in=0.00s, "
                      "source_out=2.00s, duration=2.00s, file=\"subtitle_talk.mp4\""),
            lines.end());
  // No audio file is left behind.
  for (const auto& e : fs::directory_iterator(*platform::temp_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("ve_subtitle_audio_")) << e.path();
}

TEST_F(SubtitleTool, StopsWithoutAUsableKeyOrWithoutClips) {
  // A key with a line break would end the Authorization header early and start another, so it is
  // refused with the same message as an empty one.
  for (const char* key : {"", "bad\r\nX-Injected: 1"}) {
    setenv("DEEPGRAM_API_KEY", key, 1);
    const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "generate_subtitles", std::nullopt);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "[AI Tool] generate_subtitles: DEEPGRAM_API_KEY not set");
  }
  unsetenv("DEEPGRAM_API_KEY");
  EXPECT_FALSE(
      app->assistant.execute_brain_action(app->assistant_editor(), "generate_subtitles", std::nullopt).success);
  // All three attempts stopped before any audio was sent.
  EXPECT_TRUE(deepgram.requests().empty());
  EXPECT_TRUE(captions().empty());

  // The key is still unset here, yet the message is about clips: the tool checks for clips before
  // it checks the key.
  app->session.mutable_project().sequences[0].video_clips.clear();
  const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "generate_subtitles", std::nullopt);
  EXPECT_EQ(r.error, "[AI Tool] generate_subtitles: no video clips on timeline");
}

TEST_F(SubtitleTool, AFailedClipIsSkippedAndTheNextStillCaptioned) {
  // The 503 goes to `a` and the good reply to `b`.
  deepgram.on("POST", "/v1/listen",
              {Reply::json(503, "{}"),
               Reply::json(200, R"({"results":{"utterances":[{"transcript":"second","start":0,"end":1}]}})")});
  testing::LogLines log("ve_app");
  // One failed clip does not fail the action; it shows only in the log and in the missing caption.
  EXPECT_TRUE(app->assistant.execute_brain_action(app->assistant_editor(), "generate_subtitles", std::nullopt).success);
  ASSERT_EQ(captions().size(), 1u);
  EXPECT_EQ(captions()[0].text, "second");
  // The utterance starts at 0, so the caption sits exactly at the start of `b`.
  EXPECT_DOUBLE_EQ(captions()[0].timeline_start, 20.0);
  const auto lines = log.lines();
  // The failed clip is second in the sequence but numbered 0, because the clip without media takes
  // no number.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error [AI Tool] generate_subtitles: Deepgram error for clip 0: 503 Service Unavailable"),
            lines.end());
}

}  // namespace
}  // namespace ve::app
