/*
 * Sends tool calls through executor::execute_tool and checks the response envelope: the echoed
 * request id, the success flag, and either a result or an error. One test builds a default value
 * of each Tool variant by index to show that dispatch reaches them all without an active sequence.
 * Others check the kind of result a tool gives and the playback state it leaves in the fixture.
 * The last test goes through to the export module and runs ffmpeg, so that program must be
 * installed.
 */
#include "ve/tools/executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "edit_fixture.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// The default value of variant `index`.
template <std::size_t... I>
Tool tool_at(std::size_t index, std::index_sequence<I...>) {
  Tool tool;
  ((index == I ? (tool = Tool(std::in_place_index<I>), 0) : 0), ...);
  return tool;
}
// std::in_place_index needs a compile-time constant, so the runtime index is compared with the
// whole sequence from 0 to variant_count - 1.
Tool tool_at(std::size_t index) { return tool_at(index, std::make_index_sequence<Tool::variant_count>{}); }

class EditExecutor : public EditTest {
 protected:
  // Goes through the executor and not the single operations, so dispatch and the wrapping of
  // outcomes are tested as well.
  ToolResponse call(Tool tool, std::string id = "call-1") {
    return executor::execute_tool(ctx, ToolCall{std::move(id), std::move(tool)});
  }
};

TEST_F(EditExecutor, AFailingCallCarriesOnlyTheErrorAndTheId) {
  const ToolResponse r =
      call(SplitClipParams{.clip_id = core::Id("missing"), .clip_type = ClipType::Video}, "toolu_42");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.result, std::nullopt);
  EXPECT_EQ(r.error, "Video clip not found");
  EXPECT_EQ(r.request_id, "toolu_42");
}

TEST_F(EditExecutor, ASuccessfulCallCarriesOnlyTheResult) {
  const core::Id v = video(0.0, 4.0);
  const ToolResponse r = call(SplitClipParams{.clip_id = v, .clip_type = ClipType::Video, .split_time = 1.0});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.request_id, "call-1");
  ASSERT_TRUE(r.result.has_value());
  // The left part of a split keeps the id of the clip that was split, so references to that id
  // stay valid.
  EXPECT_EQ(std::get<results::Split>(r.result->as_variant()).left_clip_id, v);
}

TEST_F(EditExecutor, PlaybackSwitchesNeedNoSequence) {
  drop_active_sequence();
  playback.current_time = 7.0;
  const ToolResponse start = call(unit::GoToStart{});
  ASSERT_TRUE(start.success);
  EXPECT_EQ(std::get<results::Value>(start.result->as_variant()).value, 0.0);
  EXPECT_EQ(playback.current_time, 0.0);
  // Seeking needs a sequence, unlike going to the start, which just resets the time from 7.0 to
  // 0.0.
  EXPECT_EQ(call(SeekParams{.time = 1.0}).error, "No active sequence");

  // Reads the result without checking for success, so use it just for calls that must succeed and
  // answer with a Bool. The bool is returned by value, before the temporary response goes away.
  const auto flag = [&](Tool t) { return std::get<results::Bool>(call(std::move(t)).result->as_variant()).value; };
  EXPECT_TRUE(flag(unit::TogglePlayback{}));
  EXPECT_TRUE(playback.is_playing);
  EXPECT_FALSE(flag(unit::TogglePlayback{}));
  EXPECT_TRUE(flag(unit::Play{}));
  // Play sets the state and does not flip it: a second Play still reports true, where
  // TogglePlayback would report false.
  EXPECT_TRUE(flag(unit::Play{}));
  EXPECT_FALSE(flag(unit::Pause{}));
  EXPECT_FALSE(playback.is_playing);
}

// Every variant reaches its own operation: without an active sequence each
// answers with its first check, and only the tools that need no sequence
// succeed.
TEST_F(EditExecutor, EveryVariantIsDispatched) {
  drop_active_sequence();
  // A new tool that appears in neither table is expected to fail with "No active sequence". One
  // that works without a sequence must be added here.
  const std::set<std::string_view> need_no_sequence = {"SelectClips", "Play", "Pause", "TogglePlayback", "GoToStart",
                                                       "ListEffects", "Undo", "Redo",  "GetHistory"};
  // These tools fail on their own input before they look for the sequence, so their messages
  // differ from the common one.
  const std::map<std::string_view, std::string> first_check = {
      {"AddClip", "Media not found: "},
      {"InsertClip", "Media not found: "},
      {"PasteClips", "Clipboard is empty"},
  };
  for (std::size_t i = 0; i < Tool::variant_count; ++i) {
    const Tool tool = tool_at(i);
    const std::string_view name = tool.name();
    // Using the tool's name as the request id gives each call a different id to echo.
    const ToolResponse r = call(tool, std::string(name));
    EXPECT_EQ(r.request_id, name);
    // Together with the next check this ties the three fields: a result is present exactly on
    // success, an error exactly on failure.
    EXPECT_EQ(r.success, r.result.has_value()) << name;
    EXPECT_EQ(r.success, !r.error.has_value()) << name;
    if (need_no_sequence.contains(name)) {
      EXPECT_TRUE(r.success) << name << ": " << r.error.value_or("");
    } else if (const auto it = first_check.find(name); it != first_check.end()) {
      EXPECT_EQ(r.error, it->second) << name;
    } else {
      EXPECT_EQ(r.error, "No active sequence") << name;
    }
  }
}

TEST_F(EditExecutor, ResultsHaveTheKindOfTheirTool) {
  const auto [v, a] = linked(0.0, 4.0);
  text(0.0, 1.0);
  // Returns a view after r is destroyed, so name() must give text that is not stored in the
  // response. On failure it returns "none" instead of reading an empty result.
  const auto kind = [&](Tool t) {
    const ToolResponse r = call(std::move(t));
    EXPECT_TRUE(r.success) << r.error.value_or("");
    return r.result ? r.result->name() : std::string_view("none");
  };
  EXPECT_EQ(kind(AddClipParams{.media_id = media_id, .clip_type = ClipType::Video}), "ClipId");
  // Must run before the paste, which fails while the clipboard is empty.
  EXPECT_EQ(kind(CopyClipsParams{.clip_ids = {v}, .clip_types = {ClipType::Video}}), "Count");
  EXPECT_EQ(kind(PasteClipsParams{.timeline_start = 8.0}), "ClipIds");
  EXPECT_EQ(kind(AddTrackParams{.kind = ToolTrackKind::Audio}), "TrackIndex");
  EXPECT_EQ(kind(SetVolumeParams{.clip_id = a, .volume = 0.5f}), "Value");
  EXPECT_EQ(kind(SetClipMuteParams{.clip_id = a, .muted = true}), "Bool");
  EXPECT_EQ(kind(unit::GetTimelineInfo{}), "TimelineInfo");
  EXPECT_EQ(kind(GetClipInfoParams{.clip_id = a, .clip_type = ClipType::Audio}), "ClipInfo");
  EXPECT_EQ(kind(ListClipsParams{}), "ClipList");
  EXPECT_EQ(kind(GetHistoryParams{}), "History");
  // Markers share the ClipId result kind; there is no separate kind for a new marker's id.
  EXPECT_EQ(kind(AddMarkerParams{.time = 1.0, .name = "m"}), "ClipId");
  EXPECT_EQ(kind(unit::ListMarkers{}), "Count");
  EXPECT_EQ(kind(SetOpacityParams{.clip_id = v, .opacity = 0.5}), "Ok");
  EXPECT_EQ(kind(DetachAudioParams{.clip_id = v}), "ClipId");
}

// The export tools reach the export module and pass its outcome on: a real
// ffmpeg mixes a generated tone into a file, and a refused path comes back
// with the export's own text.
TEST_F(EditExecutor, ExportToolsRunTheExport) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/ve-edit-export-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path tone = dir / "tone.wav";
  ASSERT_EQ(std::system(fmt::format("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=1 "
                                    "'{}'",
                                    tone.string())
                            .c_str()),
            0);
  core::MediaItem item = core::MediaItem::create(tone);
  item.duration = 1.0;
  item.audio_streams.push_back({0, 1, 44100, "pcm_s16le"});
  const core::Id tone_id = project.add_media(item);
  seq().audio_clips.push_back(core::AudioClip::create(tone_id, 0, 0.0, 1.0));

  const std::filesystem::path out = dir / "mix.wav";
  const ToolResponse r = call(ExportAudioParams{.output_path = out.string(), .codec = AudioCodec::Wav});
  EXPECT_TRUE(r.success) << r.error.value_or("");
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(r.result->name(), "Ok");
  // A plain WAV header takes 44 bytes, so a file above 1000 bytes shows that samples were written
  // too.
  EXPECT_GT(std::filesystem::file_size(out), 1000u);

  const ToolResponse refused = call(ExportFrameParams{.output_path = "relative.png"});
  EXPECT_FALSE(refused.success);
  // The expected text is taken from the path check itself, so rewording that message does not
  // break this test.
  EXPECT_EQ(refused.error, export_ops::check_tool_output_path(project, "relative.png").error());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ve::tools
