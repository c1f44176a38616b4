// The answered path of the assistant's pending actions on a real project:
// which names are answered at once, what the model is told, what is logged
// and how often the preview is rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "editor_actions.hpp"
#include "ve/json/json.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {
namespace {

std::optional<json::Value> args(std::string_view text) { return json::parse(text).value(); }

struct AnsweredActions : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_answered_actions"};
  App* app = nullptr;
  std::string film_id;

  void SetUp() override {
    app = &editor.create_without_preview_engine();
    // A path that does not exist: a clean-up job started on it ends at once
    // in its audio extraction, before anything would be sent anywhere.
    auto film = core::MediaItem::create(editor.root() / "missing" / "beach.mp4");
    film.name = "Beach";
    film.duration = 8.0;
    film.video_streams.push_back({0, 640, 360, 25.0, "h264"});
    film.audio_streams.push_back({1, 2, 48000, "aac"});
    film_id = app->project.add_media(film).value;
    auto v = core::VideoClip::create(core::Id(film_id), 0, 0.0, 8.0);
    v.id = core::Id("v1");
    v.source_out = 8.0;
    seq().video_clips.push_back(v);
    auto a = core::AudioClip::create(core::Id(film_id), 0, 0.0, 8.0);
    a.id = core::Id("a1");
    a.source_out = 8.0;
    seq().audio_clips.push_back(a);
  }
  core::Sequence& seq() { return app->project.sequences[0]; }
  void sign_in() {
    project::AuthState auth;
    auth.access_token = "token-for-tests";
    app->settings.auth = auth;
  }
  static bool logged(const testing::LogLines& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(AnsweredActions, ProxyOnlyNamesAreRefusedWithoutTouchingAnything) {
  const std::vector<std::string> names = {
      "mask_object",          "set_text_mask",        "add_text_behind_object",   "apply_masks_to_all_text_clips",
      "analyze_clip_shots",   "analyze_clip_objects", "add_markers_from_shots",   "add_markers_from_objects",
      "split_at_shots",       "generate_image",       "generate_video",           "generate_music"};
  const core::Project before = app->project;
  for (const auto& name : names) {
    for (const auto& a : {std::optional<json::Value>{}, args(R"({"clip_id":"v1","prompt":"a cat"})")}) {
      testing::LogLines log("ve_app");
      const std::uint64_t rebuilds = app->preview_rebuilds;
      const auto r = app->execute_brain_action_with_result(name, a);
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
      EXPECT_EQ(app->preview_rebuilds, rebuilds) << name;
      EXPECT_FALSE(logged(log, "info Brain action result: success=false, result=None, error=Some(\"" + *r.error + "\")"));
    }
  }
  EXPECT_EQ(app->project, before);
  // Only these exact names: a different case is another action.
  EXPECT_FALSE(is_proxy_only_action("Generate_image"));
  EXPECT_FALSE(is_proxy_only_action("generate_image "));
}

TEST_F(AnsweredActions, CleanUpTellsTheModelWhatHappened) {
  struct Case {
    const char* state;
    std::string_view error;
    bool job_running_after;
  };
  // Signed out first, then started, then asked again while that job runs.
  const std::vector<Case> cases = {
      {"signed out", kCleanupSignedOut, false},
      {"signed in", kCleanupStarted, true},
      {"already running", kCleanupNotStarted, true},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.state) == "signed in") sign_in();
    const std::uint64_t rebuilds = app->preview_rebuilds;
    const auto r = app->execute_brain_action_with_result("clean_up", args(R"({"arguments":{}})"));
    EXPECT_FALSE(r.success) << c.state;
    EXPECT_EQ(r.result, std::nullopt) << c.state;
    EXPECT_EQ(r.error, std::string(c.error)) << c.state;
    EXPECT_EQ(app->cleanup_event_rx.has_value(), c.job_running_after) << c.state;
    EXPECT_EQ(app->preview_rebuilds, rebuilds) << c.state;
  }
  EXPECT_TRUE(app->cleanup_auto_apply);
  ASSERT_TRUE(app->cleanup_target);
  EXPECT_EQ(app->cleanup_target->clip_id.value, "v1");
}

TEST_F(AnsweredActions, CleanUpWithNothingToCleanCannotStart) {
  sign_in();
  seq().video_clips.clear();
  const auto r = app->execute_brain_action_with_result("clean_up", std::nullopt);
  EXPECT_EQ(r.error, std::string(kCleanupNotStarted));
  EXPECT_FALSE(app->cleanup_event_rx);
}

TEST_F(AnsweredActions, OtherNamesGoToTheActionTableWhoseAnswerIsPassedOn) {
  struct Case {
    const char* name;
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
    const std::uint64_t rebuilds = app->preview_rebuilds;
    const auto a = c.json ? args(*c.json) : std::nullopt;
    const auto r = app->execute_brain_action_with_result(c.name, a);
    EXPECT_EQ(r.success, c.success) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(app->preview_rebuilds, rebuilds + 1) << c.name;
    const std::string args_text = a ? "Some(" + json::to_string(*a).value() + ")" : "None";
    EXPECT_TRUE(logged(log, fmt::format("info Brain action (with result): {} with args: {}", c.name, args_text)));
    EXPECT_TRUE(logged(log, fmt::format("info Brain action: {} with args: {}", c.name, args_text)));
    EXPECT_TRUE(logged(log, fmt::format("info Brain action result: success={}, result={}, error={}", r.success,
                                        json::debug_string(r.result), json::debug_string(r.error))));
  }
  EXPECT_FLOAT_EQ(seq().audio_clips[0].volume, 0.5f);
}

}  // namespace
}  // namespace ve::app
