// The answered path of the assistant's pending actions on a real project:
// which names are answered at once, what the model is told, what is logged
// and how often the preview is rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <tuple>
#include <variant>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "assistant/captions.hpp"
#include "assistant/editor_actions.hpp"
#include "ve/json/json.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {
namespace {

// The optional return type matches the action call's argument parameter, where nullopt means that
// no arguments came at all; args("{}") is a present but empty object, a different input. The text
// has to be valid JSON, because value() is taken without a check.
std::optional<json::Value> args(std::string_view text) { return json::parse(text).value(); }

// Each distinct UUID becomes "<id N>", N counting in order of appearance.
std::string with_fresh_ids_numbered(const std::string& text) {
  // Static, so the pattern is compiled on the first call only. It matches lower-case hex alone; an
  // id written in upper case would stay in the text as it is.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  // Remembers the number given to each id, so a repeated id keeps its number and cross-references
  // can still be compared: "A B A" becomes "<id 0> <id 1> <id 0>". Two texts come out equal only
  // if their ids recur in the same pattern.
  std::map<std::string, std::size_t> seen;
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
    out.append(last, text.cbegin() + it->position());
    // The size is read before the insertion, so the first id gets 0 and the next new one 1. For an
    // id already seen try_emplace inserts nothing, and slot points at its earlier number.
    const auto [slot, added] = seen.try_emplace(it->str(), seen.size());
    out += fmt::format("<id {}>", slot->second);
    last = text.cbegin() + it->position() + it->length();
  }
  // Copies what follows the last match. With no match at all, last is still the beginning, and the
  // whole text is returned unchanged.
  out.append(last, text.cend());
  return out;
}

// Shared fixture: a headless editor holding one film, placed as video clip "v1" and audio clip
// "a1". Many cases below name these two ids literally, so changing how the clips are placed breaks
// them.
struct AnsweredActions : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_answered_actions"};
  // Points at the app that the editor created and does not own it. SetUp assigns it, so a test
  // that runs SetUp again must reach the app through this pointer rather than through a reference
  // kept from before.
  App* app = nullptr;
  std::string film_id;

  void SetUp() override {
    app = &editor.create_without_preview_engine();
    // A path that does not exist: a clean-up job started on it ends at once
    // in its audio extraction, before anything would be sent anywhere.
    film_id = testing::add_beach_film(*app, editor.root() / "missing" / "beach.mp4");
    // Puts the film on the timeline from 0 for 8 seconds. Later cases depend on this span: a split
    // at 3 falls inside the video clip, and a word spoken at source second 9 lies outside it.
    testing::place_film_clips(*app, film_id, 0.0, 8.0);
  }
  // Looks the sequence up on each call. Tests that assign a whole new project or add clips
  // therefore don't hold on to a stale reference.
  core::Sequence& seq() { return app->session.mutable_project().sequences[0]; }
  // Only an access token is set. That is enough for the actions tested here to go past their
  // sign-in check; nothing in these tests uses the token to reach a server.
  void sign_in() {
    project::AuthState auth;
    auth.access_token = "token-for-tests";
    app->settings.auth = auth;
  }
  // Compares whole lines, level word included, so "info ..." does not match a warning with the
  // same text. A change of wording in a log call fails the tests that name that line.
  static bool logged(const testing::LogLines& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(AnsweredActions, ProxyOnlyNamesAreRefusedWithoutTouchingAnything) {
  const std::vector<std::string> names = {
      "mask_object",        "set_text_mask",        "add_text_behind_object", "apply_masks_to_all_text_clips",
      "analyze_clip_shots", "analyze_clip_objects", "add_markers_from_shots", "add_markers_from_objects",
      "split_at_shots",     "generate_image",       "generate_video",         "generate_music"};
  // A full copy taken before the first call, so the single comparison after both loops catches a
  // change made by any of the refused actions.
  const core::Project before = app->session.project();
  for (const auto& name : names) {
    // Each name is tried without arguments and with plausible ones, which shows that the refusal
    // depends on the name alone and comes before arguments are looked at.
    for (const auto& a : {std::optional<json::Value>{}, args(R"({"clip_id":"v1","prompt":"a cat"})")}) {
      // A new collector for each call: the second call with the same name has to log its own
      // warning and cannot pass on the line written by the first.
      testing::LogLines log("ve_app");
      const std::uint64_t rebuilds = app->preview.preview_rebuilds;
      const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), name, a);
      EXPECT_FALSE(r.success) << name;
      EXPECT_EQ(r.result, std::nullopt) << name;
      EXPECT_EQ(r.request_id, std::nullopt) << name;
      EXPECT_EQ(r.error, fmt::format("The '{}' feature isn't available in this build — it still calls its AI provider "
                                     "directly and hasn't been routed through the Quillaro proxy, so it cannot run. "
                                     "Tell the user this feature is temporarily unavailable. Do NOT claim it "
                                     "succeeded or that anything was added to the timeline.",
                                     name));
      EXPECT_TRUE(logged(log, fmt::format("warning [guard] '{}' unavailable in proxy-only mode (direct provider "
                                          "credential not yet routed through the proxy)",
                                          name)))
          << name;
      EXPECT_EQ(app->preview.preview_rebuilds, rebuilds) << name;
      // The general result line, which the table's actions do log, must be absent here: a refusal
      // returns before that point and leaves only its warning.
      EXPECT_FALSE(
          logged(log, "info Brain action result: success=false, result=None, error=Some(\"" + *r.error + "\")"));
    }
  }
  EXPECT_EQ(app->session.project(), before);
  // Only these exact names: a different case is another action.
  EXPECT_FALSE(is_proxy_only_action("Generate_image"));
  // A trailing space is enough to make the name a different one, so the lookup neither trims nor
  // folds case.
  EXPECT_FALSE(is_proxy_only_action("generate_image "));
}

// The cases form one sequence, not independent runs: each starts from the sign-in and job state
// that the one before it left. Reordering them changes the expected answers.
TEST_F(AnsweredActions, CleanUpTellsTheModelWhatHappened) {
  struct Case {
    const char* state;
    std::string_view error;
    // Whether the app holds a job's event receiver after the call. In the third case it is still
    // the receiver of the job started by the second, since nothing in the loop takes it away.
    bool job_running_after;
  };
  // Signed out first, then started, then asked again while that job runs.
  const std::vector<Case> cases = {
      {"signed out", kCleanupSignedOut, false},
      {"signed in", kCleanupStarted, true},
      {"already running", kCleanupNotStarted, true},
  };
  for (const auto& c : cases) {
    // Signs in just before the second case and stays signed in for the third, so the third refusal
    // comes from the running job and not from a missing sign-in.
    if (std::string_view(c.state) == "signed in") sign_in();
    const std::uint64_t rebuilds = app->preview.preview_rebuilds;
    const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "clean_up",
                                                                   args(R"({"arguments":{}})"));
    // Even a job that did start is reported as unsuccessful, with the explanation in the error
    // text: when the call returns the work has only begun, and the model must not announce a
    // finished clean-up.
    EXPECT_FALSE(r.success) << c.state;
    EXPECT_EQ(r.result, std::nullopt) << c.state;
    EXPECT_EQ(r.error, std::string(c.error)) << c.state;
    EXPECT_EQ(app->assistant.cleanup_event_rx.has_value(), c.job_running_after) << c.state;
    // Starting a job changes nothing on the timeline yet, so no rebuild of the preview is due in
    // any of the three states.
    EXPECT_EQ(app->preview.preview_rebuilds, rebuilds) << c.state;
  }
  // clean_up leaves this flag true. A captions request starts a job through the same receiver but
  // must leave it false, as the captions test checks.
  EXPECT_TRUE(app->assistant.cleanup_auto_apply);
  // ASSERT rather than EXPECT, because the next line dereferences the optional target.
  ASSERT_TRUE(app->assistant.cleanup_target);
  EXPECT_EQ(app->assistant.cleanup_target->clip_id.value, "v1");
}

TEST_F(AnsweredActions, CleanUpWithNothingToCleanCannotStart) {
  // Signed in, so the refusal below can only come from the empty video track and not from the
  // earlier sign-in check.
  sign_in();
  // Only the video clips go; the film's audio clip stays, and the action still finds nothing to
  // clean. The answer is the same text that a second request gets while a job is running.
  seq().video_clips.clear();
  const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "clean_up", std::nullopt);
  EXPECT_EQ(r.error, std::string(kCleanupNotStarted));
  EXPECT_FALSE(app->assistant.cleanup_event_rx);
}

// The analysis names are answered before any argument is read and touch no
// clip; the media names are second-stage actions, so the preview is rebuilt
// once even when they fail for want of arguments.
TEST_F(AnsweredActions, AnalysisAndMediaNamesReachTheirOwnHandlers) {
  struct Case {
    const char* name;
    // Expected growth of the rebuild counter. It also marks the stage: 0 for names answered before
    // the action table's stage, 1 for second-stage names, and the loop uses it to choose the
    // stricter check on the error.
    std::uint64_t rebuilds;
  };
  const std::vector<Case> cases = {
      {"analyze_media", 0},        {"detect_scenes", 0},          {"understand_video", 0},
      {"search_video_moments", 0}, {"import_generated_media", 1}, {"replace_clip_with_media", 1},
      {"extract_clip_frame", 1},   {"get_clip_video_base64", 1},  {"outpaint_clip", 1},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = app->preview.preview_rebuilds;
    const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), c.name, std::nullopt);
    EXPECT_FALSE(r.success) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    // An error is expected from each of these names when it has no arguments, so the test rules
    // out the one error that would mean the name was not recognised.
    EXPECT_EQ(r.error->find("Unknown brain action"), std::string::npos) << c.name << ": " << *r.error;
    // The second-stage names must fail for exactly this reason. For the analysis names the wording
    // is left open, as long as the name was known.
    if (c.rebuilds == 1) {
      EXPECT_EQ(*r.error, "Missing arguments") << c.name;
    }
    // Compared with the count from before this case, because the counter keeps growing over the
    // whole loop.
    EXPECT_EQ(app->preview.preview_rebuilds, before + c.rebuilds) << c.name;
  }
}

TEST_F(AnsweredActions, OtherNamesGoToTheActionTableWhoseAnswerIsPassedOn) {
  struct Case {
    const char* name;
    // nullopt sends no arguments at all, which is logged as "None"; "{}" sends an empty object and
    // is logged as "Some({})".
    std::optional<std::string_view> json;
    bool success;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      // Names are case-sensitive: "Play" is not "play".
      {"Play", R"({})", false, "Unknown brain action: Play"},
      {"no_such_action", std::nullopt, false, "Unknown brain action: no_such_action"},
      // The table's own failure comes back unchanged.
      {"set_volume", R"({"clip_id":"a1"})", false, "set_volume: missing required argument"},
      // The table unwraps "arguments" itself: it is handed the outer object.
      {"set_volume", R"({"arguments":{"clip_id":"a1","volume":0.5}})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::LogLines log("ve_app");
    const std::uint64_t rebuilds = app->preview.preview_rebuilds;
    // Kept in a variable because the same value is needed twice: as the input of the call and for
    // the expected log text.
    const auto a = c.json ? args(*c.json) : std::nullopt;
    const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), c.name, a);
    EXPECT_EQ(r.success, c.success) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // One rebuild per call, whether the action worked, failed or was unknown: this stage rebuilds
    // without looking at the outcome.
    EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1) << c.name;
    const std::string args_text = a ? "Some(" + json::to_string(*a).value() + ")" : "None";
    EXPECT_TRUE(logged(log, fmt::format("info Brain action (with result): {} with args: {}", c.name, args_text)));
    // The action is logged twice, once with "(with result)" and once without. Both lines must
    // carry the arguments as received, with any outer "arguments" wrapper still in place.
    EXPECT_TRUE(logged(log, fmt::format("info Brain action: {} with args: {}", c.name, args_text)));
    EXPECT_TRUE(logged(log, fmt::format("info Brain action result: success={}, result={}, error={}", r.success,
                                        json::debug_string(r.result), json::debug_string(r.error))));
  }
  // Checks the effect of the last case: the volume sat inside the "arguments" wrapper and still
  // reached clip a1. The earlier set_volume call lacked a volume and failed.
  EXPECT_FLOAT_EQ(seq().audio_clips[0].volume, 0.5f);
}

// ---- timeline and playback actions ------------------------------------------

struct TimelineActions : AnsweredActions {
  void SetUp() override {
    // Has to run first: it creates the app and the film clips that the rest of this method
    // changes.
    AnsweredActions::SetUp();
    // Media with ids of the test's choosing, so the pool's order is known.
    auto song = core::MediaItem::create("/media/music/song.wav");
    // The item's own id and its key in the pool are kept the same. Tests look media up by this id
    // and read it back from the clips placed.
    song.id = core::Id("m-song");
    song.duration = 30.0;
    // The song has an audio stream and no video stream, which is why placing it later yields an
    // audio clip and no video clip id.
    song.audio_streams.push_back({0, 2, 44100, "pcm"});
    app->session.mutable_project().media_pool["m-song"] = song;
    // Moves a1 to seconds 10 to 14, clear of the film clip at 0 to 8. A split without a clip id
    // can then be traced by its time alone: 3 finds v1, 12 finds a1, and 20 finds nothing and
    // fails.
    seq().audio_clips[0].timeline_start = 10.0;
    seq().audio_clips[0].timeline_duration = 4.0;
    seq().audio_clips[0].source_out = 4.0;
  }
};

// The expected outcome is not written out by hand. For each case the wanted tool call runs
// directly on a copy of the project, and the action's response and resulting project must match
// that run. A case that expects a failure gives the message instead, and the project must then
// stay as it was.
TEST_F(TimelineActions, EachActionMakesTheEditorToolCallItStandsFor) {
  using namespace tools;
  struct Case {
    const char* name;
    std::optional<std::string_view> json;
    std::variant<Tool, std::string> expect;  // the call it must make, or its failure
  };
  const std::vector<Case> cases = {
      {"seek", R"({"time":2.5})", Tool{SeekParams{2.5}}},
      {"seek", R"({"arguments":{"time":4}})", Tool{SeekParams{4.0}}},
      {"seek", R"({"time":"10"})", "Missing time parameter"},
      // Unwrapped once only; arguments that are no object have no keys.
      {"seek", R"({"arguments":{"arguments":{"time":3}}})", "Missing time parameter"},
      {"seek", R"([{"time":3}])", "Missing time parameter"},
      {"create_gap", R"("time")", Tool{CreateGapParams{0.0, 1.0, std::nullopt, std::nullopt}}},
      // A negative number is no index.
      {"move_clip", R"({"clip_id":"v1","track":-1,"new_timeline_start":2})",
       Tool{MoveClipParams{core::Id("v1"), ClipType::Video, 2.0, std::nullopt, true}}},
      {"seek", std::nullopt, "Missing time parameter"},
      {"move_clip", R"({"clip_id":"v1","new_track_index":1.0,"position":3})",
       Tool{MoveClipParams{core::Id("v1"), ClipType::Video, 3.0, std::nullopt, true}}},
      {"move_clip", R"({"clip_id":"a1","clip_type":"audio","track":0,"new_start_time":11})",
       Tool{MoveClipParams{core::Id("a1"), ClipType::Audio, 11.0, 0u, true}}},
      // The first key present decides even when its value is of the wrong kind.
      {"move_clip", R"({"clip_id":"v1","new_start_time":"5","position":7,"clip_type":"Audio"})",
       Tool{MoveClipParams{core::Id("v1"), ClipType::Video, std::nullopt, std::nullopt, true}}},
      {"move_clip", R"({"clip":"v1"})", "Missing clip_id"},
      {"move_clip", std::nullopt, "Missing arguments"},
      {"split_clip", R"({"time":3})", Tool{SplitClipParams{core::Id("v1"), ClipType::Video, 3.0}}},
      {"split_clip", R"({"split_time":12})", Tool{SplitClipParams{core::Id("a1"), ClipType::Audio, 12.0}}},
      {"split_clip", R"({"at":20})", "Missing clip_id or time"},
      {"split_clip", R"({"clip_id":"v1"})", "Missing clip_id or time"},
      {"split_clip", R"({"clip_id":"a1","position":11,"clip_type":"audio"})",
       Tool{SplitClipParams{core::Id("a1"), ClipType::Audio, 11.0}}},
      {"split_clip", std::nullopt, "Missing arguments"},
      {"insert_clip", R"({"media_id":"m-song","time":2,"clip_type":"audio","ripple_all_tracks":"no"})",
       Tool{InsertClipParams{core::Id("m-song"), 0, 2.0, ClipType::Audio, std::nullopt, std::nullopt, true}}},
      {"insert_clip", R"({"media_id":"m-song","track":1,"clip_type":"audio","ripple_all_tracks":false})",
       Tool{InsertClipParams{core::Id("m-song"), 1, 0.0, ClipType::Audio, std::nullopt, std::nullopt, false}}},
      {"insert_clip", R"({"media_id":7})", "Missing media_id"},
      {"insert_clip", std::nullopt, "Missing arguments"},
      {"delete_clip", R"({"clip_id":"a1","clip_type":"audio"})",
       Tool{DeleteClipParams{core::Id("a1"), ClipType::Audio, true}}},
      {"delete_clip", R"({"clip_type":"audio"})", "Missing clip_id"},
      {"delete_clip", std::nullopt, "Missing arguments"},
      {"add_transition", R"({"clip_id":"v1","edge":"START","transition_type":"Fade"})",
       Tool{AddTransitionParams{core::Id("v1"), ClipType::Video, TransitionEdge::End, ToolTransitionType::CrossDissolve,
                                1.0}}},
      {"add_transition", R"({"clip_id":"v1","edge":"start","transition_type":"wipe","duration":2})",
       Tool{
           AddTransitionParams{core::Id("v1"), ClipType::Video, TransitionEdge::Start, ToolTransitionType::Wipe, 2.0}}},
      {"add_transition", R"({"edge":"start"})", "Missing clip_id"},
      {"add_transition", std::nullopt, "Missing arguments"},
      {"list_clips", R"({"clip_type":"Audio"})", Tool{ListClipsParams{ClipType::Video, std::nullopt, std::nullopt}}},
      {"list_clips", R"({"clip_type":1})", Tool{ListClipsParams{std::nullopt, std::nullopt, std::nullopt}}},
      {"list_clips", R"({"clip_type":"audio","track_index":0})",
       Tool{ListClipsParams{ClipType::Audio, 0u, std::nullopt}}},
      {"list_clips", std::nullopt, Tool{ListClipsParams{std::nullopt, std::nullopt, std::nullopt}}},
      {"create_gap", R"({"time":5})", Tool{CreateGapParams{5.0, 1.0, std::nullopt, std::nullopt}}},
      {"create_gap", R"({"time":1,"duration":2.5})", Tool{CreateGapParams{1.0, 2.5, std::nullopt, std::nullopt}}},
      {"create_gap", std::nullopt, "Missing arguments"},
      {"get_timeline_info", std::nullopt, Tool{unit::GetTimelineInfo{}}},
  };
  // The state that each case is put back to. Without it, a clip deleted or split by one case would
  // be missing or changed for the next.
  const core::Project start = app->session.project();
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}", c.name, c.json.value_or("(none)"));
    // Every case on the same starting project and playhead.
    app->session.mutable_project() = start;
    // The playhead and the tool state lie outside the project, so restoring the project does not
    // reset them; a seek case, for instance, moves the playhead.
    app->preview.playhead = 0.0;
    app->tool_state = {};
    // Copied after the reset, so the direct run and the action start from the same project. On an
    // expected failure nothing touches this copy, and the comparison then proves that the action
    // changed nothing.
    core::Project expected_project = app->session.project();
    ToolResponse expected;
    if (const auto* tool = std::get_if<Tool>(&c.expect)) {
      PlaybackState pb{app->preview.playhead, app->preview.is_playing};
      // A copy, so that the direct run cannot alter the app's tool state before the action under
      // test uses it.
      ToolState ts = app->tool_state;
      ToolContext ctx{expected_project, pb, ts};
      expected = executor::execute_tool(ctx, ToolCall{"", *tool});
    } else {
      expected.error = std::get<std::string>(c.expect);
    }
    const std::uint64_t rebuilds = app->preview.preview_rebuilds;
    // The response and the project are joined into one text before the ids are numbered. An id
    // returned by an insert must therefore be the same one that the project holds: numbered apart,
    // an answer naming the wrong new clip could still look equal.
    const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), c.name,
                                                                   c.json ? args(*c.json) : std::nullopt);
    // Splits and inserts make clips with fresh ids: compared by where they appear.
    EXPECT_EQ(with_fresh_ids_numbered(json::debug_string(r) + app->session.project().to_json().value()),
              with_fresh_ids_numbered(json::debug_string(expected) + expected_project.to_json().value()))
        << label;
    // The rebuild happens for failed cases too, and for calls that only read, such as list_clips
    // and get_timeline_info.
    EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1) << label;
  }
}

TEST_F(TimelineActions, PlayPauseAndTheTransitionLine) {
  auto r =
      app->assistant.execute_brain_action_with_result(app->assistant_editor(), "play", args(R"({"ignored":true})"));
  // The result is the playing state after the call, true for play and false for pause, rather than
  // a plain success mark. An argument the action does not know is ignored.
  EXPECT_EQ(r.result, tools::ToolResult{tools::results::Bool{true}});
  EXPECT_TRUE(app->preview.is_playing);
  r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "pause", std::nullopt);
  EXPECT_EQ(r.result, tools::ToolResult{tools::results::Bool{false}});
  EXPECT_FALSE(app->preview.is_playing);

  // Opened only now, so that the collector covers the transition call alone.
  testing::LogLines log("ve_app");
  // Neither an edge nor a duration is given. The expected log line shows the values filled in: the
  // End edge and a duration of 1.
  r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "add_transition",
                                                      args(R"({"clip_id":"v1","transition_type":"iris"})"));
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_TRUE(logged(log, "info [AI Tool] add_transition: clip_id=v1, edge=End, type=Iris, duration=1"));
}

TEST_F(TimelineActions, AddClipFindsItsMediaAndNamesTheNewClip) {
  // Two items whose paths both hold "media/": the pool's first one is taken.
  auto other = core::MediaItem::create("/media/zz-last.mp4");
  other.id = core::Id("z-other");
  other.duration = 5.0;
  // A video stream and no audio stream, the reverse of the song, so placing this item adds a video
  // clip whose id can be checked.
  other.video_streams.push_back({0, 320, 240, 25.0, "h264"});
  app->session.mutable_project().media_pool["z-other"] = other;
  struct Case {
    std::string json;
    std::optional<std::string> media;  // the media placed, none when nothing is
    std::string error;
  };
  // The cases share one project and clips pile up, so each one that places z-other uses a start of
  // its own: 3, 4, 6 and 9. Repeating a start would be refused, because a clip of that media would
  // already begin there.
  const std::vector<Case> cases = {
      // A present "media_id" that is no string hides "id"; "file_path" still counts.
      {R"({"media_id":5,"id":"z-other"})", std::nullopt, "Missing media_id"},
      {R"({"media_id":5,"id":"z-other","file_path":"zz-last.mp4","start":3})", "z-other", ""},
      {R"({"mediaId":"z-other","timeline_start":4})", "z-other", ""},
      {R"({"file_path":"z-other","position":6})", "z-other", ""},  // a pool key
      {R"({"file_path":"/media/m","position":7})", "m-song", ""},  // part of a path: the first in pool order
      {R"({"file_path":"","position":8})", std::nullopt, "Missing media_id"},  // empty names nothing
      {R"({"media_id":"nope"})", std::nullopt, "Media not found: nope"},
      {R"({"arguments":{"id":"z-other","position":9}})", "z-other", ""},
  };
  for (const auto& c : cases) {
    // Counted anew for every case, since the ones before it have added clips.
    const std::size_t videos = seq().video_clips.size();
    const std::size_t audios = seq().audio_clips.size();
    const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "add_clip", args(c.json));
    if (!c.media) {
      EXPECT_EQ(r.error, c.error) << c.json;
      EXPECT_EQ(seq().video_clips.size(), videos) << c.json;
      EXPECT_EQ(seq().audio_clips.size(), audios) << c.json;
      // A failed case has no result to read, so the checks on the placed clip are skipped.
      continue;
    }
    ASSERT_TRUE(r.success) << c.json << ": " << r.error.value_or("");
    // The result can be one of several kinds; get_if gives null when it is not a clip id, and the
    // ASSERT below stops the test before the pointer is used.
    const auto* id = std::get_if<tools::results::ClipId>(&*r.result);
    ASSERT_TRUE(id) << c.json;
    if (*c.media == "m-song") {
      // Audio only: an audio clip is placed, but there is no video clip to name.
      EXPECT_EQ(id->clip_id.value, "") << c.json;
      EXPECT_EQ(seq().audio_clips.size(), audios + 1) << c.json;
      EXPECT_EQ(seq().audio_clips.back().media_id.value, "m-song");
    } else {
      // The count is settled first, because back() below is taken to be the clip that was just
      // added.
      ASSERT_EQ(seq().video_clips.size(), videos + 1) << c.json;
      EXPECT_EQ(id->clip_id.value, seq().video_clips.back().id.value) << c.json;
      EXPECT_EQ(seq().video_clips.back().media_id.value, *c.media) << c.json;
    }
  }
  EXPECT_EQ(app->assistant.execute_brain_action_with_result(app->assistant_editor(), "add_clip", std::nullopt).error,
            "Missing arguments");
}

// A start before zero is moved to 0, so the new clip has to be looked for where it landed: no clip
// starts at -3, and a lookup there would name nothing.
TEST_F(TimelineActions, AddClipBeforeZeroNamesTheClipPlacedAtZero) {
  auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "add_clip",
                                                           args(R"({"file_path":"song.wav","start":-3})"));
  // The song yields no video clip, yet the call counts as a success: a missing video clip id is
  // not an error when audio was placed.
  ASSERT_TRUE(r.success);
  // Removes the fixture's v1, which already starts at 0. Otherwise the next call would meet the
  // rule about clips of the same media at the same start.
  seq().video_clips.clear();
  // Doubled braces are fmt's way of writing one literal brace, so the text becomes
  // {"media_id":"...","start":-3} with the film's id filled in.
  r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "add_clip",
                                                      args(fmt::format(R"({{"media_id":"{}","start":-3}})", film_id)));
  ASSERT_TRUE(r.success) << r.error.value_or("");
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_start, 0.0);
  EXPECT_EQ(r.result, tools::ToolResult{tools::results::ClipId{seq().video_clips[0].id}});

  // The same media again where it already starts: nothing placed, and the
  // model is not handed the old clip as if it were new.
  r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "add_clip",
                                                      args(fmt::format(R"({{"media_id":"{}"}})", film_id)));
  EXPECT_FALSE(r.success);
  // The call gave no start, so it was taken as 0, and that is the position the message names.
  EXPECT_EQ(r.error, fmt::format("add_clip: {} was not added at 0: a clip of it already starts there", film_id));
  EXPECT_EQ(seq().video_clips.size(), 1u);
}

TEST_F(TimelineActions, ListMediaWritesThePoolWithItsKeysInOrder) {
  // Leaves only the two items whose ids and paths are fixed, as the listing is compared character
  // by character.
  app->session.mutable_project().media_pool.erase(film_id);
  // The byte 0xff cannot occur in UTF-8. The listing must still be valid text, so name and path
  // show the replacement character instead, written below as the three bytes ef bf bd.
  auto clip = core::MediaItem::create("/media/a\xff.mov");
  clip.id = core::Id("m-clip");
  // JSON has no way to write NaN, so the duration is expected as null instead of making the
  // listing invalid.
  clip.duration = std::numeric_limits<double>::quiet_NaN();
  clip.video_streams.push_back({0, 320, 240, 25.0, "h264"});
  clip.content_description = "a dog";
  app->session.mutable_project().media_pool["m-clip"] = clip;
  const auto r = app->assistant.execute_brain_action_with_result(app->assistant_editor(), "list_media", std::nullopt);
  ASSERT_TRUE(r.success);
  // The listing travels in a result type meant for video analysis: its clip_id field holds the
  // item count as words, and its analysis field holds the JSON text.
  const auto* listing = std::get_if<tools::results::VideoUnderstanding>(&*r.result);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->clip_id.value, "2 media items");
  EXPECT_EQ(listing->duration_secs, std::nullopt);
  // m-clip comes before m-song although it was added later, because the pool's key order decides.
  // The type follows the streams, a missing description is written as null, and a whole number of
  // seconds keeps its decimal, 30.0.
  EXPECT_EQ(listing->analysis,
            "[\n"
            "  {\n"
            "    \"media_id\": \"m-clip\",\n"
            "    \"name\": \"a\xef\xbf\xbd.mov\",\n"
            "    \"duration\": null,\n"
            "    \"type\": \"video\",\n"
            "    \"path\": \"/media/a\xef\xbf\xbd.mov\",\n"
            "    \"description\": \"a dog\"\n"
            "  },\n"
            "  {\n"
            "    \"media_id\": \"m-song\",\n"
            "    \"name\": \"song.wav\",\n"
            "    \"duration\": 30.0,\n"
            "    \"type\": \"audio\",\n"
            "    \"path\": \"/media/music/song.wav\",\n"
            "    \"description\": null\n"
            "  }\n"
            "]");
}

TEST(NewClipIdForMedia, TheLastVideoClipAtExactlyThatStart) {
  auto project = core::Project::create("p");
  auto& seq = project.sequences[0];
  for (const auto& [id, media, start] : std::vector<std::tuple<std::string, std::string, double>>{
           {"c1", "m", 2.0}, {"c2", "m", 2.0}, {"c3", "n", 2.0}, {"c4", "m", 2.0000001}}) {
    auto c = core::VideoClip::create(core::Id(media), 0, start, 1.0);
    // Replaces the id that create() gave, so that the answers below can be written out.
    c.id = core::Id(id);
    seq.video_clips.push_back(c);
  }
  // c1 and c2 both match and the later one wins. c4 comes later still, but its start differs by
  // 0.0000001, so starts are compared exactly and without a tolerance.
  EXPECT_EQ(new_clip_id_for_media(project, "m", 2.0), "c2");
  EXPECT_EQ(new_clip_id_for_media(project, "n", 2.0), "c3");
  // No match gives an empty id rather than an error, which is how the caller can tell that there
  // is no clip to name.
  EXPECT_EQ(new_clip_id_for_media(project, "m", 3.0), "");
  // An active index past the end of the sequences must give the empty answer too, not a read
  // outside the vector.
  project.active_sequence_index = 5;
  EXPECT_EQ(new_clip_id_for_media(project, "m", 2.0), "");
}

// ---- captions from the cached transcript --------------------------------------

using project::transcript_cache::TranscriptWord;

TranscriptWord word(std::string text, double start, double end) {
  TranscriptWord w;
  w.text = std::move(text);
  w.start = start;
  w.end = end;
  return w;
}

TEST(CutCaptions, BreaksAtSentencesPausesLengthAndEightWords) {
  struct Case {
    const char* what;
    std::vector<TranscriptWord> words;
    // The range takes a word by its start and is half open: for 10 to 20, the word starting at
    // 10.0 is kept and the one starting at 20.0 is left out.
    double source_in, source_out;
    std::vector<TranscriptCaption> expect;
  };
  std::vector<TranscriptWord> ten;
  // Words start every 0.3 s and last 0.25 s, so the pauses are only 0.05 s and eight words span
  // 2.35 s. Neither the pause rule nor the 3.5 s rule can apply, which leaves the word count as
  // the only reason to break.
  for (int i = 0; i < 10; ++i) ten.push_back(word(fmt::format("w{}", i), 0.3 * i, 0.3 * i + 0.25));
  // A break for length comes after the word that passes the limit: "long" lasts 3.6 s and stays
  // whole, and "b" opens a new caption. The two pause cases lie on either side of 0.7 s, at 0.8
  // and 0.5.
  const std::vector<Case> cases = {
      {"a full stop ends a caption",
       {word("Hi", 0.0, 0.4), word("there.", 0.5, 0.9), word("Next", 1.0, 1.3)},
       0,
       100,
       {{0.0, 0.9, "Hi there."}, {1.0, 1.3, "Next"}}},
      {"eight words at most", ten, 0, 100, {{0.0, 2.35, "w0 w1 w2 w3 w4 w5 w6 w7"}, {2.4, 2.95, "w8 w9"}}},
      {"a pause above 0.7 s", {word("a", 0.0, 0.5), word("b", 1.3, 1.6)}, 0, 100, {{0.0, 0.5, "a"}, {1.3, 1.6, "b"}}},
      {"a pause of 0.5 s", {word("a", 0.0, 0.5), word("b", 1.0, 1.2)}, 0, 100, {{0.0, 1.2, "a b"}}},
      {"longer than 3.5 s",
       {word("long", 0.0, 3.6), word("b", 3.7, 4.0)},
       0,
       100,
       {{0.0, 3.6, "long"}, {3.7, 4.0, "b"}}},
      {"only the clip's source range",
       {word("early", 9.0, 9.5), word("in", 10.0, 10.4), word("late", 20.0, 20.5)},
       10,
       20,
       {{10.0, 10.4, "in"}}},
      {"trimmed words, ? and !",
       {word("  so ", 0.0, 0.2), word("what? ", 0.3, 0.5), word("ok!", 0.6, 0.7), word("yes", 0.8, 0.9)},
       0,
       100,
       {{0.0, 0.5, "so what?"}, {0.6, 0.7, "ok!"}, {0.8, 0.9, "yes"}}},
      {"a blank last caption is dropped",
       {word("done.", 0.0, 0.5), word("  ", 0.6, 0.7)},
       0,
       100,
       {{0.0, 0.5, "done."}}},
      {"no words", {}, 0, 100, {}},
  };
  for (const auto& c : cases) {
    const auto got = cut_captions(c.words, c.source_in, c.source_out);
    // ASSERT on the size, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(got.size(), c.expect.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expect[i].text) << c.what;
      // A tolerance is needed because times such as 0.3 * 7 + 0.25 are not exact in binary.
      EXPECT_NEAR(got[i].start, c.expect[i].start, 1e-9) << c.what;
      EXPECT_NEAR(got[i].end, c.expect[i].end, 1e-9) << c.what;
    }
  }
}

// Adds real media files and cached transcripts to the fixture. With a transcript in the cache,
// captions can be made at once and no transcription job is needed.
struct CaptionActions : AnsweredActions {
  // A real file for each media item: the cache is keyed by the file's bytes.
  std::filesystem::path media_file(const std::string& name) {
    const auto path = editor.root() / "media" / name;
    std::filesystem::create_directories(path.parent_path());
    // The name is part of the content, so two files differ in their bytes and do not share a
    // transcript. The temporary stream closes at the end of this statement, so the file is
    // complete before it is fingerprinted.
    std::ofstream(path, std::ios::binary) << "not really a film: " << name;
    return path;
  }
  // Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper only; the
  // calling test goes on with its failure recorded.
  void cache_transcript(const std::filesystem::path& path, std::vector<TranscriptWord> words) {
    project::transcript_cache::DetailedTranscript t;
    t.words = std::move(words);
    const auto key = project::transcript_cache::fingerprint(path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(project::transcript_cache::save(*key, t));
  }
  core::VideoClip& clip(std::size_t i) { return seq().video_clips[i]; }
  // Text clips without their fresh ids and with times to the microsecond
  // (12.8 - 12.0 is not 0.8), to compare with the dispatcher's.
  static std::vector<core::TextClip> without_ids(std::vector<core::TextClip> clips) {
    for (auto& c : clips) {
      c.id = core::Id("");
      // Subtraction leaves tiny errors, such as 0.8000000000000007 for 12.8 - 12.0, which an exact
      // comparison of clips would reject. The clips came in by value, so those in the project are
      // not altered.
      c.timeline_start = std::round(c.timeline_start * 1e6) / 1e6;
      c.timeline_duration = std::round(c.timeline_duration * 1e6) / 1e6;
    }
    return clips;
  }
};

TEST_F(CaptionActions, TextClipsArePlacedFromTheClipsSourceRangeWithTheFixedStyle) {
  const auto film = media_file("beach.mp4");
  // The fixture's path names no file and so has no bytes to fingerprint. Without this line the
  // transcript saved below would not be found.
  app->session.mutable_project().media_pool[film_id].path = film;
  cache_transcript(film, {word("early", 9.0, 9.5), word("Hello", 12.0, 12.3), word("world.", 12.4, 12.8),
                          word("Again", 14.0, 14.2), word("late", 20.0, 20.4)});
  // The clip shows source seconds 10 to 20 at timeline 100 to 110, so source second t lands at 100
  // + (t - 10): 12.0 goes to 102.0 and 14.0 to 104.0. "early" at 9.0 and "late" at 20.0 fall
  // outside the range.
  clip(0).source_in = 10.0;
  clip(0).source_out = 20.0;
  clip(0).timeline_start = 100.0;
  clip(0).timeline_duration = 10.0;

  // What the captions must be: these editor tool calls on the same project.
  core::Project expected = app->session.project();
  {
    tools::PlaybackState pb{app->preview.playhead, app->preview.is_playing};
    tools::ToolState ts;
    tools::ToolContext ctx{expected, pb, ts};
    // "Hello world." runs from 12.0 to 12.8 and keeps its 0.8 s. "Again" is spoken for only 0.2 s
    // but is expected to stay for 0.4 s, so very short captions are lengthened.
    for (const auto& [start, duration, text] :
         std::vector<std::tuple<double, double, std::string>>{{102.0, 0.8, "Hello world."}, {104.0, 0.4, "Again"}}) {
      // Track, colours, font and bold come from the request below; the 48.0, 0.8, "center" and
      // "bottom" stay at the captions' own values although the request asks for others.
      tools::AddTextParams p{1,         start, duration, text,     "Mono",   48.0, "#FF0000",
                             "#000000", 0.0,   0.8,      "center", "bottom", false};
      ASSERT_TRUE(tools::executor::execute_tool(ctx, tools::ToolCall{"", p}).success);
    }
  }
  const std::uint64_t rebuilds = app->preview.preview_rebuilds;
  // The position and alignment asked for are not the captions' to change; a
  // size written as text falls back to 48.
  const auto r = app->assistant.execute_brain_action_with_result(
      app->assistant_editor(), "generate_subtitles",
      args(R"({"arguments":{"color":"#FF0000","font_size":"60","bold":false,"track_index":1,"font":"Mono",)"
           R"("background_color":"#000000","position_y":0.1,"align":"left","vertical_align":"top"}})"));
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.result, tools::ToolResult{tools::results::Count{2}});
  EXPECT_EQ(without_ids(seq().text_clips), without_ids(expected.sequences[0].text_clips));
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds);  // answered in the first stage
}

TEST_F(CaptionActions, EachClipOfTheSameMediaGetsItsOwnRangeAtItsOwnSpeed) {
  const auto film = media_file("beach.mp4");
  app->session.mutable_project().media_pool[film_id].path = film;
  // One transcript serves both clips. The first two words lie only in v1's source range and
  // "Three" only in v2's, so a count of two proves that neither clip took the other's words.
  cache_transcript(film, {word("One", 1.0, 1.5), word("two.", 1.6, 2.0), word("Three", 13.0, 14.0)});
  // Placed at timeline 20 for 2 seconds. At speed 2 that covers four source seconds, which matches
  // the source range 12 to 16 set below.
  auto fast = core::VideoClip::create(core::Id(film_id), 0, 20.0, 2.0);
  fast.id = core::Id("v2");
  fast.source_in = 12.0;
  fast.source_out = 16.0;
  fast.speed = 2.0;
  seq().video_clips.push_back(fast);

  const auto r =
      app->assistant.execute_brain_action_with_result(app->assistant_editor(), "generate_subtitles", std::nullopt);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.result, tools::ToolResult{tools::results::Count{2}});
  ASSERT_EQ(seq().text_clips.size(), 2u);
  const auto& first = seq().text_clips[0];
  EXPECT_EQ(first.text, "One two.");
  // v1 starts at 0 at normal speed, so source times and timeline times are the same: the caption
  // runs from 1.0 to 2.0.
  EXPECT_DOUBLE_EQ(first.timeline_start, 1.0);
  EXPECT_DOUBLE_EQ(first.timeline_duration, 1.0);
  // No arguments: white, 48, bold, track 0, centred at the bottom.
  EXPECT_EQ(first.color, "#FFFFFF");
  EXPECT_FLOAT_EQ(first.font_size, 48.0f);
  EXPECT_TRUE(first.bold);
  EXPECT_EQ(first.track_index, 0u);
  EXPECT_FLOAT_EQ(first.position_y, 0.8f);
  // Source seconds 13–14 of a clip at twice the speed from source 12.
  const auto& second = seq().text_clips[1];
  EXPECT_EQ(second.text, "Three");
  // The start is 20 + (13 - 12) / 2 = 20.5, and the one second of speech lasts 1 / 2 = 0.5 on the
  // timeline. Leaving the speed out would give 21 and 1.
  EXPECT_DOUBLE_EQ(second.timeline_start, 20.5);
  EXPECT_DOUBLE_EQ(second.timeline_duration, 0.5);
}

TEST_F(CaptionActions, WhatTheModelIsToldWhenNoCaptionIsAdded) {
  const auto film = media_file("beach.mp4");
  struct Case {
    const char* what;
    // Called after the app has been set up again. The lambdas capture by reference, so they reach
    // the app and film id of their own case and not those present when the table was built.
    std::function<void()> arrange;
    // Chosen to show the order of the checks: signed in with no clip still starts no job, and a
    // cached transcript without matching words reports no speech even when signed out, so reading
    // the cache needs no sign-in.
    bool signed_in;
    std::string error;
    bool job_started;
  };
  const std::vector<Case> cases = {
      {"no video clip", [&] { seq().video_clips.clear(); }, true, "No video clips on the timeline to caption.", false},
      {"a clip whose media left the pool", [&] { app->session.mutable_project().media_pool.clear(); }, true,
       "No video clips on the timeline to caption.", false},
      {"every word outside the clip",
       [&] {
         app->session.mutable_project().media_pool[film_id].path = film;
         // The word starts at 9.0, after the 8 seconds that the clip shows. The last two cases
         // leave the film on its missing path, so this transcript does not answer for them.
         cache_transcript(film, {word("later", 9.0, 9.5)});
       },
       false, "No speech found in the clip(s) to caption.", false},
      {"no transcript, signed out", [] {}, false,
       "Captions need the user signed in — the audio is transcribed through the proxy. Tell the user to sign in, "
       "then ask again. Do NOT claim captions were added.",
       false},
      {"no transcript, signed in", [] {}, true,
       "Transcribing the audio now (off-thread, ~30s on first run). This is NOT a failure — tell the user captions "
       "are being prepared and to ask again in a few seconds. Do NOT retry immediately.",
       true},
  };
  for (const auto& c : cases) {
    // Run by hand for each case, so that a sign-in, a cleared pool or a running job does not carry
    // over. It must come before sign_in and arrange, which both write through the app pointer.
    AnsweredActions::SetUp();
    if (c.signed_in) sign_in();
    c.arrange();
    const auto r =
        app->assistant.execute_brain_action_with_result(app->assistant_editor(), "generate_subtitles", args("{}"));
    EXPECT_FALSE(r.success) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    // The fixture starts without text clips, so an empty list means that nothing was added, even
    // when the answer says that captions are being prepared.
    EXPECT_TRUE(seq().text_clips.empty()) << c.what;
    EXPECT_EQ(app->assistant.cleanup_event_rx.has_value(), c.job_started) << c.what;
    if (c.job_started) {
      // The job started here is for a transcript only. If the flag were left true, as clean_up
      // leaves it, the request for captions would look like a request to clean up the clip.
      EXPECT_FALSE(app->assistant.cleanup_auto_apply) << c.what;
    }
  }
}

TEST_F(CaptionActions, ClipsWithATranscriptAreCaptionedWhenOthersHaveNone) {
  const auto film = media_file("beach.mp4");
  app->session.mutable_project().media_pool[film_id].path = film;
  cache_transcript(film, {word("Hello", 1.0, 1.4)});
  // Its bytes differ from the beach film's, so the cache has no transcript for it and its clip is
  // the one left without captions.
  auto other = core::MediaItem::create(media_file("other.mp4"));
  other.id = core::Id("m-other");
  other.video_streams.push_back({0, 320, 240, 25.0, "h264"});
  app->session.mutable_project().media_pool["m-other"] = other;
  auto v2 = core::VideoClip::create(core::Id("m-other"), 0, 10.0, 5.0);
  v2.source_out = 5.0;
  seq().video_clips.push_back(v2);
  // Signed in on purpose: a transcription job for the second clip would be possible, so the
  // missing receiver at the end shows a decision and not a lack of credentials.
  sign_in();
  const auto r =
      app->assistant.execute_brain_action_with_result(app->assistant_editor(), "generate_subtitles", std::nullopt);
  // Success with one caption: the clip without a transcript neither fails the action nor is
  // mentioned as an error.
  EXPECT_EQ(r.result, tools::ToolResult{tools::results::Count{1}});
  EXPECT_FALSE(app->assistant.cleanup_event_rx);  // something was added: no job is asked for
}

}  // namespace
}  // namespace ve::app
