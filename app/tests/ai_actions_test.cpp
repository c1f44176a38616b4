// The assistant's editor actions run on a real project through the editor
// tools: what changes, what the caller is told and what is logged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assistant/ai_actions.hpp"
#include "app.hpp"
#include "app_test_support.hpp"
#include "ve/json/json.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {
namespace {

// Runs the assistant's named actions against a headless editor and checks the returned result, the
// project, the undo stack and the log together. The fixture places one film's clips on the
// timeline, and the tests then address them by the ids v1 and a1. Most edits are read back through
// the project itself, so a result that merely claims success is not enough. The last two tests
// cover where an export may be written, first through the path check alone on real folders, then
// through the export_frame action.
std::optional<json::Value> args(std::string_view text) { return json::parse(text).value(); }

struct BrainActions : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_ai_actions"};
  // Borrowed from editor, which owns the application; null until SetUp has run.
  App* app = nullptr;
  std::string film_id;

  void SetUp() override {
    app = &editor.create_without_preview_engine();
    // The id is kept because add_clip can name media by id, and its log lines print that id.
    film_id = testing::add_beach_film(*app);
    testing::place_film_clips(*app, film_id, 10.0, 4.0);
  }
  // Looked up anew on each call, so a check made after an undo reads the restored project and not
  // a stale reference.
  core::Sequence& seq() { return app->session.mutable_project().sequences[0]; }
  // Matches a whole line, level word included: "info split_clip result: ..." is not found if the
  // same text was logged as a warning.
  bool logged(const testing::LogLines& log, const std::string& line) const {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(BrainActions, EditsRunThroughTheEditorToolsWithTheirResultLines) {
  // Collecting starts before the first action, since the checks below read lines logged while each
  // action runs.
  testing::LogLines log("ve_app");
  // No clip named: the video clip under 3 s is split.
  auto r = app->assistant.execute_brain_action(app->assistant_editor(), "split_clip", args(R"({"time":3})"));
  EXPECT_TRUE(r.success) << r.error.value_or("");
  // One clip became two, which shows the split reached the project and not just the result.
  EXPECT_EQ(seq().video_clips.size(), 2u);
  EXPECT_TRUE(logged(log, "info split_clip: auto-detected video clip v1 at time 3"));
  EXPECT_TRUE(logged(log, "info split_clip result: success=true, error=None"));

  // An untyped audio clip is trimmed as audio.
  r = app->assistant.execute_brain_action(app->assistant_editor(), "trim_clip", args(R"({"clip_id":"a1","out":2})"));
  EXPECT_TRUE(r.success) << r.error.value_or("");
  // The call sends only "out", as the integer 2, and it arrives as the source end 2.0.
  EXPECT_DOUBLE_EQ(seq().audio_clips[0].source_out, 2.0);
  EXPECT_TRUE(logged(log, "info trim_clip: detected clip_type=Audio"));

  // The same clip named as video: the command's own failure, passed on unchanged.
  core::Project before = app->session.project();
  // The same trim is run directly on copies of the project, playback and tool state, so the
  // comparison call cannot touch the application or its undo stack.
  tools::PlaybackState pb{app->preview.playhead, app->preview.is_playing};
  tools::ToolState ts = app->tool_state;
  tools::ToolContext ctx{before, pb, ts};
  const auto direct = tools::executor::execute_tool(
      ctx, tools::ToolCall{"", tools::TrimClipParams{core::Id("a1"), tools::ClipType::Video, 1.0, std::nullopt}});
  r = app->assistant.execute_brain_action(app->assistant_editor(), "trim_clip",
                                          args(R"({"clip_id":"a1","in":1,"clip_type":"video"})"));
  EXPECT_FALSE(r.success);
  // Compares the whole result, so the assistant's path may neither reword the error nor add to it.
  EXPECT_EQ(r, direct);
  EXPECT_TRUE(logged(log, fmt::format("info trim_clip result: success=false, error=Some(\"{}\")", *r.error)));

  // The edits are one entry on the application's undo stack (the failed trim
  // changed nothing), and undoing it puts back the state before the split.
  ASSERT_EQ(app->session.undo_system.undo_stack.size(), 1u);
  // The split and the audio trim count as two; the refused trim is not counted.
  EXPECT_EQ(app->session.undo_system.undo_stack.back().description, "Assistant: 2 edits");
  EXPECT_EQ(app->session.undo(), core::UndoOutcome::Restored);
  EXPECT_EQ(seq().video_clips.size(), 1u);
  // One undo reverts both edits: the two video clips are one again and the audio end goes from 2.0
  // back to 4.0.
  EXPECT_DOUBLE_EQ(seq().audio_clips[0].source_out, 4.0);
}

TEST_F(BrainActions, WhatTheCallerIsToldWhenNothingRuns) {
  testing::LogLines log("ve_app");
  // An empty json means the action is called with no arguments at all, which add_clip reports
  // differently from an object that lacks a key.
  struct Case {
    const char* name;
    std::optional<std::string_view> json;
    const char* error;
  };
  // Names are matched by case, as "play" works in the next test while "Play" is unknown. A time
  // given as the string "1.5" counts as missing, because it is not converted to a number.
  const std::vector<Case> cases = {
      {"Play", R"({})", "Unknown brain action: Play"},
      {"seek", R"({"time":"1.5"})", "seek: missing required argument"},
      {"set_volume", R"({"clip_id":"v1"})", "set_volume: missing required argument"},
      {"rename_track", R"({})", "[AI Tool] rename_track: missing name parameter"},
      {"add_clip", std::nullopt, "add_clip: no arguments provided"},
      {"add_clip", R"({"media_id":"nope"})", "add_clip: media_id 'nope' not found in media pool!"},
  };
  const core::Project before = app->session.project();
  for (const auto& c : cases) {
    const auto r =
        app->assistant.execute_brain_action(app->assistant_editor(), c.name, c.json ? args(*c.json) : std::nullopt);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_EQ(r.error, std::string(c.error)) << c.name;
    EXPECT_EQ(r.result, std::nullopt) << c.name;
  }
  // Checked once after all cases: a single one that changed the project would fail here.
  EXPECT_EQ(app->session.project(), before);
  EXPECT_TRUE(logged(log, "warning Unknown brain action: Play"));
  // The arguments are logged as they came in, so the log still shows the quoted time that made
  // seek refuse.
  EXPECT_TRUE(logged(log, "info Brain action: seek with args: Some({\"time\":\"1.5\"})"));
}

TEST_F(BrainActions, PlaybackAndThePlayhead) {
  // The time sits inside an "arguments" object here, while the first test passes its keys at the
  // top level; both forms must work.
  auto r = app->assistant.execute_brain_action(app->assistant_editor(), "seek", args(R"({"arguments":{"time":2}})"));
  EXPECT_TRUE(r.success);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 2.0);
  r = app->assistant.execute_brain_action(app->assistant_editor(), "play", std::nullopt);
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(app->preview.is_playing);
  // Takes an empty object where play above takes no arguments, so neither form may be refused for
  // an action that needs none.
  r = app->assistant.execute_brain_action(app->assistant_editor(), "pause", args("{}"));
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(app->preview.is_playing);
  r = app->assistant.execute_brain_action(app->assistant_editor(), "go_to_end", std::nullopt);
  EXPECT_TRUE(r.success);
  // The end is 14.0, the sum of the 10.0 and 4.0 given when the fixture placed the clips.
  EXPECT_DOUBLE_EQ(app->preview.playhead, 14.0);
}

TEST_F(BrainActions, AddClipPlacesMediaAndReportsADuplicateDrop) {
  testing::LogLines log("ve_app");
  // Names the media by file name; the second call below uses the media id instead.
  auto r = app->assistant.execute_brain_action(app->assistant_editor(), "add_clip",
                                               args(R"({"file_path":"beach.mp4","position":20})"));
  EXPECT_TRUE(r.success) << r.error.value_or("");
  ASSERT_EQ(seq().video_clips.size(), 2u);
  EXPECT_DOUBLE_EQ(seq().video_clips.back().timeline_start, 20.0);
  // The placement's own entry is the assistant's: one, named by the action.
  ASSERT_EQ(app->session.undo_system.undo_stack.size(), 1u);
  // A single edit is labelled with its action, where several are labelled with their count.
  EXPECT_EQ(app->session.undo_system.undo_stack.back().description, "Assistant: add_clip");
  EXPECT_TRUE(logged(log, fmt::format("info add_clip: successfully added {} to timeline at 20", film_id)));

  // The same media again within a tenth of a second is refused by the placement.
  r = app->assistant.execute_brain_action(app->assistant_editor(), "add_clip",
                                          args(fmt::format(R"({{"media_id":"{}","position":20.05}})", film_id)));
  // 20.05 is 0.05 s from the clip at 20, inside the 0.10 s window, so the placement refuses it and
  // the action must report that as a failure.
  EXPECT_FALSE(r.success);
  EXPECT_EQ(seq().video_clips.size(), 2u);
  // The success line must be missing too, or the log would contradict the result.
  EXPECT_FALSE(logged(log, fmt::format("info add_clip: successfully added {} to timeline at 20.05", film_id)));
  EXPECT_TRUE(logged(log, fmt::format("warning add_media_to_timeline_at: skipping duplicate insert of {} at 20.050s "
                                      "(already on timeline within 0.10s)",
                                      film_id)));
}

TEST_F(BrainActions, InformationReadsLogTheWholeResponse) {
  testing::LogLines log("ve_app");
  const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "list_clips", std::nullopt);
  ASSERT_TRUE(r.success);
  const auto lines = log.lines();
  // The start of the line and the clip id are checked apart, leaving the text between them free to
  // change.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("info List clips: ToolResponse { success: true") && l.find("\"v1\"") != std::string::npos;
  }));
}

TEST(ModelExportPaths, StayInTheUsersFoldersAndReplaceNothing) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("ve_export_paths_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, as a leftover out.mp4 would
  // turn an accepted case into a refused one.
  fs::remove_all(root);
  const fs::path project = root / "proj";
  const fs::path videos = root / "Videos";
  fs::create_directories(project / "renders");
  fs::create_directories(videos);
  { std::ofstream(project / "taken.mp4") << "x"; }
  // Gives a path that reads as inside the project but leads out of it once the link is followed.
  fs::create_symlink("/etc", project / "escape");
  struct Case {
    std::string path;
    std::optional<fs::path> accepted;  // none: refused
  };
  // Relative paths start at the project folder, and absolute ones are accepted inside the project
  // or the videos folder. A path with ".." is refused even where it would end inside the project,
  // as renders/../x.mp4 does.
  const std::vector<Case> cases = {
      {"out.mp4", project / "out.mp4"},
      {"renders/a.wav", project / "renders" / "a.wav"},
      {(videos / "frame.png").string(), videos / "frame.png"},
      {"../out.mp4", std::nullopt},
      {(project / "renders" / ".." / "x.mp4").string(), std::nullopt},
      {"/tmp/elsewhere.mp4", std::nullopt},
      {"taken.mp4", std::nullopt},          // would replace a file
      {"escape/passwd.png", std::nullopt},  // a link out of the folder
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = model_export_path(c.path, project, videos);
    // Compares accepted with refused first, and prints the path or the reason when they differ.
    EXPECT_EQ(got.has_value(), c.accepted.has_value()) << c.path << ": " << (got ? got->string() : got.error());
    if (got && c.accepted) EXPECT_EQ(*got, *c.accepted) << c.path;
  }
  // With neither folder known there is nowhere to export to, so even a plain file name is refused.
  EXPECT_FALSE(model_export_path("out.mp4", std::nullopt, std::nullopt));
  fs::remove_all(root);
}

TEST_F(BrainActions, ExportsOutsideTheUsersFoldersAreRefusedBeforeAnythingRuns) {
  const auto r = app->assistant.execute_brain_action(app->assistant_editor(), "export_frame",
                                                     args(R"({"output_path":"/etc/quillaro_frame.png"})"));
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.error->starts_with("Refusing to export to \"/etc/quillaro_frame.png\"")) << *r.error;
  // The refusal has to come before any file is created, not after a failed export.
  EXPECT_FALSE(std::filesystem::exists("/etc/quillaro_frame.png"));
}

}  // namespace
}  // namespace ve::app
