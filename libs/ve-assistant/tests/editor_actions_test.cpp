/*
 * Checks how an action name and its JSON arguments become a plan: a step to carry out (a tool
 * command, an application operation, an editor handler or a skip) plus the log lines that go with
 * it. The readers that pull typed values out of JSON are checked first, then the planning through
 * tables of cases, then the lookups that depend on the project's clips and media, and last the two
 * routes side by side. Cases without a special route go through `plan`, which parses the text and
 * calls plan_action; the others call plan_action themselves. Steps are compared as whole values,
 * or as text made by `show` and `command_of`. No state is shared, since projects are built afresh
 * inside the tests that need one.
 */
#include "ve/assistant/editor/editor_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include "ve/json/debug.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::editor {
namespace {

using namespace ve::tools;
using json::Value;

// The result is unwrapped without an error branch, so the texts given here have to be valid JSON.
// Cases about bad input use valid JSON of the wrong kind, such as "1.5" in quotes where a number
// is wanted.
Value parse(std::string_view text) { return json::parse(text).value(); }

// The plan for `args` given as JSON text, or for no arguments value.
ActionPlan plan(std::string_view name, std::optional<std::string_view> args, const core::Project& project) {
  // Null stands for no arguments value at all, which is a different input from an empty object.
  // With `{}` add_text builds a command from its defaults, while with null it is skipped.
  if (!args) return plan_action(name, nullptr, project);
  // The parsed value dies when this function returns, but callers read the step and the log lines
  // afterwards. A plan therefore has to own what it keeps; a member pointing into the arguments
  // would dangle here.
  const Value v = parse(*args);
  return plan_action(name, &v, project);
}

// The result already holds a sequence, which timeline_project relies on when it takes
// sequences.front(), but no media that add_clip could find and no clips that a split could detect.
core::Project empty_project() { return core::Project::create("p"); }

// Gives a step as text for failure messages and for comparing commands. A tool prints through its
// own debug form and a skip with its error. Every other kind of step collapses to the same words,
// so two different application operations look equal here; command_of exists for the case where
// that matters.
std::string show(const ActionStep& step) {
  if (const auto* r = std::get_if<RunTool>(&step)) {
    std::string out;
    r->tool.debug(out);
    return out;
  }
  if (const auto* s = std::get_if<Skip>(&step)) return "Skip(" + s->error + ")";
  return "application operation";
}

// ---- readers ------------------------------------------------------------------

TEST(ActionArgumentReaders, KindsAndAlternateKeys) {
  // One object holds a value for each rule the readers keep: integer and fractional number forms,
  // a negative, a number and a boolean written as text, and an integer at the very top of the
  // unsigned 64-bit range.
  const Value a = parse(R"({"t":"x","n":2,"f":2.0,"neg":-1,"s":"1.5","b":true,"bt":"true","first":7,"second":"y",
                            "big":18446744073709551615})");
  // The readers do not convert between kinds. A key holding another kind gives nullopt, just as a
  // missing key does, so the caller's default takes over: "t" reads as text, "n" (the number 2)
  // does not.
  EXPECT_EQ(text_arg(&a, {"t"}), "x");
  EXPECT_EQ(text_arg(&a, {"n"}), std::nullopt);
  // number_arg takes integer and fractional forms alike, so 2, 2.0 and -1 are all read as doubles.
  // count_arg below is stricter and wants a non-negative integer form.
  EXPECT_EQ(number_arg(&a, {"n"}), 2.0);
  EXPECT_EQ(number_arg(&a, {"f"}), 2.0);
  EXPECT_EQ(number_arg(&a, {"neg"}), -1.0);
  EXPECT_EQ(number_arg(&a, {"s"}), std::nullopt);  // a number written as text
  EXPECT_EQ(count_arg(&a, {"n"}), 2u);
  EXPECT_EQ(count_arg(&a, {"f"}), std::nullopt);  // 2.0 is not in integer form
  EXPECT_EQ(count_arg(&a, {"neg"}), std::nullopt);
  // This is 2^64 - 1, which a double cannot hold exactly: it would round up to 2^64. The expected
  // value is met only if the count is read as an integer the whole way.
  EXPECT_EQ(count_arg(&a, {"big"}), 18446744073709551615u);
  EXPECT_EQ(flag_arg(&a, {"b"}), true);
  EXPECT_EQ(flag_arg(&a, {"bt"}), std::nullopt);
  // An absent key is passed over: "missing" is not in the object, so the search goes on to "t".
  // json_arg returns the value as it is, whatever its kind.
  EXPECT_EQ(json_arg(&a, {"missing", "t"}), Value::make_string("x"));
  // The first present key decides, even when its kind is wrong.
  EXPECT_EQ(text_arg(&a, {"first", "second"}), std::nullopt);
  // Absence lets the next key be tried, while a wrong kind does not. Here "absent" is not there
  // and "second" gives "y"; in the check before, "first" is present with the number 7, which ends
  // the search although "second" holds text.
  EXPECT_EQ(text_arg(&a, {"absent", "second"}), "y");
  // No value, or a value without keys.
  EXPECT_EQ(text_arg(nullptr, {"t"}), std::nullopt);
  // An array that contains the text "t" still has no key "t", so it reads like an empty set of
  // arguments.
  const Value arr = parse(R"(["t"])");
  EXPECT_EQ(text_arg(&arr, {"t"}), std::nullopt);
}

// The two list readers treat odd elements differently. Texts drop whatever is not text, so four
// elements become two. Clip types keep the length and turn anything but the exact name "audio"
// into Video, so "Audio" and 1 both become Video. A value that is not an array gives an empty list
// of texts.
TEST(ActionArgumentReaders, Lists) {
  EXPECT_EQ(string_array_from_json(parse(R"(["a",null,"b",3])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_array_from_json(parse(R"("a")")).empty());
  EXPECT_EQ(clip_types_from_json(parse(R"(["audio","Audio",1,"video"])")),
            (std::vector<ClipType>{ClipType::Audio, ClipType::Video, ClipType::Video, ClipType::Video}));
  EXPECT_EQ(video_clip_types(2), (std::vector<ClipType>{ClipType::Video, ClipType::Video}));
}

// Names match exactly, with case, and an unknown name falls back to a fixed choice instead of
// failing: CrossDissolve, Blue, Opacity, Linear, H264, Aac and Png. For example "JPEG" is not
// "jpeg" and ends up as Png. Changing a fallback changes what a misspelt argument does without any
// error being reported.
TEST(ActionArgumentReaders, NameReaders) {
  EXPECT_EQ(transition_type_from_name("iris"), ToolTransitionType::Iris);
  EXPECT_EQ(transition_type_from_name("Fade"), ToolTransitionType::CrossDissolve);
  EXPECT_EQ(marker_color_from_name("pink"), ToolMarkerColor::Pink);
  EXPECT_EQ(marker_color_from_name("mauve"), ToolMarkerColor::Blue);
  EXPECT_EQ(keyframe_property_from_name("scale_x"), ToolKeyframeProperty::ScaleX);
  EXPECT_EQ(keyframe_property_from_name("size"), ToolKeyframeProperty::Opacity);
  EXPECT_EQ(interpolation_from_name("ease_in_out"), ToolInterpolation::EaseInOut);
  EXPECT_EQ(interpolation_from_name("smooth"), ToolInterpolation::Linear);
  EXPECT_EQ(video_codec_from_name("prores"), VideoCodec::ProRes);
  EXPECT_EQ(video_codec_from_name("pro_res"), VideoCodec::H264);
  EXPECT_EQ(video_codec_from_name("av1"), VideoCodec::Av1);
  EXPECT_EQ(audio_codec_from_name("opus"), AudioCodec::Opus);
  EXPECT_EQ(audio_codec_from_name("ogg"), AudioCodec::Aac);
  EXPECT_EQ(image_format_from_name("jpg"), FrameImageFormat::Jpeg);
  EXPECT_EQ(image_format_from_name("jpeg"), FrameImageFormat::Jpeg);
  EXPECT_EQ(image_format_from_name("JPEG"), FrameImageFormat::Png);
  EXPECT_EQ(image_format_from_name("tiff"), FrameImageFormat::Tiff);
}

// ---- the action table: the command each row builds --------------------------------

struct RowCase {
  // Compared exactly, including case, when the plan is looked up: "Play" is an unknown action in
  // the skip cases further down.
  const char* name;
  // nullopt sends no arguments value, which differs from "{}". The views point at string literals,
  // so they stay valid for as long as the table is used.
  std::optional<std::string_view> args;
  // The complete command, compared field by field through its equality. Fields that a case does
  // not mention are thereby checked to hold their defaults too.
  Tool expected;
};

// Runs each listed action against an empty project and compares the whole command it builds.
// Commands with many fields are assembled by name first, because a positional initializer would be
// hard to read; the shorter ones are written inside the table. The table covers accepted keys,
// defaults for absent keys, and values of the wrong kind, which count as absent.
TEST(ActionTable, EveryRowBuildsItsCommand) {
  const core::Project project = empty_project();
  // The "params" object reaches the add_effect command as a JSON value, so the expected command
  // needs the same object parsed separately.
  const Value effect_params = parse(R"({"k":1})");
  AddTextParams text_defaults;
  // add_text with an empty object gets a duration of 5 and the text "Text". The styled variant
  // starts as a copy, so it also shows that the duration stays at 5 when other fields are given.
  text_defaults.duration = 5;
  text_defaults.text = "Text";
  AddTextParams styled = text_defaults;
  styled.track_index = 2;
  styled.timeline_start = 1.5;
  styled.text = "Hi";
  styled.font_size = 30;
  styled.position_x = 0.25;
  // An explicit false has to arrive as a set value, not be taken for an absent one.
  styled.bold = false;
  StyleTextParams style;
  style.clip_id = core::Id("t");
  // Only the fields that the row gives in the right kind are set. Its "bold" is the text "yes",
  // not a boolean, so bold stays as constructed.
  style.italic = true;
  style.stroke_width = 2;
  // Stays as constructed because its row passes a track index of 1.5, which is no integer. It is
  // treated as no track given and is neither rounded to 1 nor refused.
  ListClipsParams list_no_track;
  ListClipsParams list_track;
  list_track.track_index = 1;
  ExportVideoParams video;
  video.output_path = "out.mp4";
  // The row gives this output path under "path", while the next export row uses "output_path";
  // both keys lead to the same field.
  video.codec = VideoCodec::ProRes;
  // The height stays unset: the row writes it as 720.0, and a count has to be in integer form. The
  // width, written as 1280, is taken.
  video.width = 1280;
  video.video_bitrate = 800;
  // The row asks for "ogg", which is not a known audio codec name, so the fallback Aac is expected
  // as a set value. An unknown name is not the same as an absent key.
  video.audio_codec = AudioCodec::Aac;
  // Expected with the path alone. The row gives a width of 4294967297 (2^32 + 1), which would wrap
  // to 1, and an audio bitrate of 4294967296 (2^32), which would wrap to 0.
  ExportVideoParams video_huge;
  video_huge.output_path = "o.mp4";
  ExportAudioParams audio;
  audio.output_path = "a.wav";
  audio.codec = AudioCodec::Wav;
  audio.sample_rate = 48000;
  ExportFrameParams frame;
  frame.output_path = "f.jpg";
  frame.time = 2;
  // The format comes from the "format" key, where "jpg" is accepted next to "jpeg".
  frame.format = FrameImageFormat::Jpeg;
  InsertClipParams insert;
  insert.media_id = core::Id("m");
  // The row uses the short keys "track", "time" and "type", which have to fill the same fields as
  // the longer names do.
  insert.track_index = 1;
  insert.timeline_start = 4;
  insert.clip_type = ClipType::Audio;
  insert.source_in = 1;
  InsertClipParams insert_ripple_text = insert;
  // The row passes the text "no" for this flag. Text is not a boolean, so it counts as absent and
  // the default of true stands; a real false would be needed to turn it off.
  insert_ripple_text.ripple_all_tracks = true;
  RippleDeleteParams ripple_delete;
  // The row mixes the key styles, "start" with "end_time", so each bound is checked to accept its
  // own alternatives independently.
  ripple_delete.start_time = 1;
  ripple_delete.end_time = 2;
  CreateGapParams gap;
  gap.time = 3;
  // The row gives only the time, so the duration of 1 is the default.
  gap.duration = 1;

  // Rows repeat an action where one of its values has a choice to make. Undo shows the count rule:
  // 2.0 and -1 are not non-negative integers and give the default of 1, while 3 is taken. For
  // step_frame the text "false" leaves the direction at Forward, and the boolean false makes it
  // Backward. An edge of "in" means Start for ripple_trim but End for a transition, so the two
  // edge readings must not be merged. A "value" of null in set_effect_param counts as given.
  const std::vector<RowCase> cases = {
      {"toggle_playback", std::nullopt, unit::TogglePlayback{}},
      {"seek", R"({"time":2})", SeekParams{2}},
      {"seek", R"({"arguments":{"time":2}})", SeekParams{2}},
      {"seek_relative", R"({"delta":-1.5})", SeekRelativeParams{-1.5}},
      {"step_frame", std::nullopt, StepFrameParams{StepDirection::Forward, 1}},
      {"step_frame", R"({"forward":"false","frames":-2})", StepFrameParams{StepDirection::Forward, 1}},
      {"step_frame", R"({"forward":false,"frames":3})", StepFrameParams{StepDirection::Backward, 3}},
      {"go_to_start", R"({})", unit::GoToStart{}},
      {"go_to_end", std::nullopt, unit::GoToEnd{}},
      {"undo", R"({"steps":2.0})", UndoParams{1}},
      {"undo", R"({"steps":-1})", UndoParams{1}},
      {"undo", R"({"steps":3})", UndoParams{3}},
      {"redo", std::nullopt, RedoParams{1}},
      {"get_history", R"({"limit":3})", GetHistoryParams{3}},
      {"get_timeline_info", std::nullopt, unit::GetTimelineInfo{}},
      {"get_clip_info", R"({"clip_id":"c","clip_type":"audio"})", GetClipInfoParams{core::Id("c"), ClipType::Audio}},
      {"list_clips", R"({"track_index":1.5})", list_no_track},
      {"list_clips", R"({"track_index":1})", list_track},
      {"insert_clip", R"({"media_id":"m","track":1,"time":4,"type":"audio","source_in":1,"ripple_all_tracks":"no"})",
       insert_ripple_text},
      {"paste_clips", R"({"track":2,"time":1,"track_kind":"audio"})", PasteClipsParams{2, 1, ToolTrackKind::Audio}},
      {"duplicate_clip", R"({"clip_id":"c","time":3,"track":1})",
       DuplicateClipParams{core::Id("c"), ClipType::Video, 1, 3.0}},
      {"move_clip", R"({"id":"c","position":4,"track_index":2,"clip_type":"audio"})",
       MoveClipParams{core::Id("c"), ClipType::Audio, 4.0, 2, true}},
      {"delete_clip", R"({"clip_id":"c"})", DeleteClipParams{core::Id("c"), ClipType::Video, true}},
      {"delete_clip", R"({"clip_id":"c","delete_linked":false})",
       DeleteClipParams{core::Id("c"), ClipType::Video, false}},
      {"ripple_trim", R"({"clip_id":"c","edge":"in","delta":0.5})",
       RippleTrimParams{core::Id("c"), ClipType::Video, TransitionEdge::Start, 0.5}},
      {"ripple_trim", R"({"clip_id":"c","edge":"out"})",
       RippleTrimParams{core::Id("c"), ClipType::Video, TransitionEdge::End, 0}},
      {"ripple_delete", R"({"start":1,"end_time":2})", ripple_delete},
      {"razor_all", std::nullopt, RazorAllParams{0}},
      {"create_gap", R"({"time":3})", gap},
      {"roll_edit", R"({"left_clip_id":"l","right_clip_id":"r","delta":0.2})",
       RollEditParams{core::Id("l"), core::Id("r"), ClipType::Video, 0.2}},
      {"slip_edit", R"({"clip_id":"c","delta":1})", SlipEditParams{core::Id("c"), ClipType::Video, 1}},
      {"slide_edit", R"({"clip_id":"c","clip_type":"audio"})", SlideEditParams{core::Id("c"), ClipType::Audio, 0}},
      {"extend_edit", R"({"clip_id":"c","edge":"start","time":9})",
       ExtendEditParams{core::Id("c"), ClipType::Video, TransitionEdge::Start, 9}},
      {"nudge_clip", R"({"clip_id":"c","delta":2,"in_frames":true})",
       NudgeClipParams{core::Id("c"), ClipType::Video, 2, true}},
      {"cut_clips", R"({"clip_ids":["a",1,"b"]})",
       CutClipsParams{{core::Id("a"), core::Id("b")}, {ClipType::Video, ClipType::Video}}},
      // The two lists go on as they are, of different lengths.
      {"copy_clips", R"({"clip_ids":["a","b"],"clip_types":["audio"]})",
       CopyClipsParams{{core::Id("a"), core::Id("b")}, {ClipType::Audio}}},
      {"group_clips", R"({"clip_ids":["a"],"name":"G"})",
       GroupClipsParams{{core::Id("a")}, {ClipType::Video}, std::string("G")}},
      {"ungroup_clips", R"({"group_id":"g"})", UngroupClipsParams{core::Id("g")}},
      {"link_clips", R"({"clip_id_1":"v","clip_id_2":"a"})",
       LinkClipsParams{core::Id("v"), ClipType::Video, core::Id("a"), ClipType::Audio}},
      {"link_clips", R"({"clip_id_1":"v","clip_id_2":"a","clip_type_1":"audio","clip_type_2":"video"})",
       LinkClipsParams{core::Id("v"), ClipType::Audio, core::Id("a"), ClipType::Video}},
      {"detach_audio", R"({"clip_id":"c","target_track":1})", DetachAudioParams{core::Id("c"), 1}},
      {"add_track", R"({"kind":"audio","position":0,"name":"VO"})",
       AddTrackParams{ToolTrackKind::Audio, 0, std::string("VO")}},
      {"remove_track", R"({"index":1})", RemoveTrackParams{ToolTrackKind::Video, 1, true}},
      {"rename_track", R"({"kind":"audio","name":"Music"})", RenameTrackParams{ToolTrackKind::Audio, 0, "Music"}},
      {"reorder_tracks", R"({"from_index":2,"to_index":0})", ReorderTracksParams{ToolTrackKind::Video, 2, 0}},
      {"set_track_state", R"({"muted":true})", SetTrackStateParams{ToolTrackKind::Video, 0, true, std::nullopt}},
      {"set_scale", R"({"clip_id":"c","scale":2})", SetScaleParams{core::Id("c"), 2, std::nullopt, std::nullopt}},
      {"set_position", R"({"clip_id":"c","y":0.5})", SetPositionParams{core::Id("c"), 0, 0.5}},
      {"set_rotation", R"({"clip_id":"c","angle":90})", SetRotationParams{core::Id("c"), 90}},
      {"set_opacity", R"({"clip_id":"c","opacity":0.5})", SetOpacityParams{core::Id("c"), 0.5}},
      {"crop_clip", R"({"clip_id":"c","top":0.1})", CropClipParams{core::Id("c"), 0, 0, 0.1, 0}},
      {"set_volume", R"({"clip_id":"c","volume":0.1})", SetVolumeParams{core::Id("c"), 0.1f}},
      {"set_pan", R"({"clip_id":"c","pan":-1})", SetPanParams{core::Id("c"), -1.0f}},
      {"set_clip_mute", R"({"clip_id":"c","muted":false})", SetClipMuteParams{core::Id("c"), false}},
      {"audio_fade_in", R"({"clip_id":"c","curve":"log"})", AudioFadeInParams{core::Id("c"), 1, std::string("log")}},
      {"audio_fade_out", R"({"clip_id":"c","duration":2})", AudioFadeOutParams{core::Id("c"), 2, std::nullopt}},
      {"audio_crossfade", R"({"clip_id_1":"a","clip_id_2":"b"})",
       AudioCrossfadeParams{core::Id("a"), core::Id("b"), 1}},
      {"normalize_audio", R"({"clip_id":"c","target_db":-3})", NormalizeAudioParams{core::Id("c"), -3.0}},
      {"set_speed", R"({"clip_id":"c","speed":2})", SetSpeedParams{core::Id("c"), 2, false}},
      {"reverse_clip", R"({"clip_id":"c"})", ReverseClipParams{core::Id("c")}},
      // "in" names the end edge of a transition; only "start" names the start.
      {"add_transition", R"({"clip_id":"c","edge":"in","transition_type":"wipe"})",
       AddTransitionParams{core::Id("c"), ClipType::Video, TransitionEdge::End, ToolTransitionType::Wipe, 0.5}},
      {"add_transition", R"({"clip_id":"c","edge":"start","transition_type":"Wipe","duration":1})",
       AddTransitionParams{core::Id("c"), ClipType::Video, TransitionEdge::Start, ToolTransitionType::CrossDissolve,
                           1}},
      {"remove_transition", R"({"clip_id":"c","edge":"start"})",
       RemoveTransitionParams{core::Id("c"), ClipType::Video, TransitionEdge::Start}},
      {"set_transition_duration", R"({"clip_id":"c"})",
       SetTransitionDurationParams{core::Id("c"), ClipType::Video, TransitionEdge::End, 0.5}},
      {"add_text", R"({})", text_defaults},
      {"add_text", R"({"track":2,"start":1.5,"text":"Hi","font_size":30,"x":0.25,"bold":false})", styled},
      {"edit_text", R"({"clip_id":"t","text":"New"})", EditTextParams{core::Id("t"), "New"}},
      {"delete_text", R"({"clip_id":"t"})", DeleteTextParams{core::Id("t")}},
      {"style_text", R"({"clip_id":"t","italic":true,"stroke_width":2,"bold":"yes"})", style},
      {"add_marker", R"({})", AddMarkerParams{0, "Marker", std::nullopt, std::nullopt}},
      {"add_marker", R"({"time":3,"name":"Cut","color":"mauve","comment":"x"})",
       AddMarkerParams{3, "Cut", ToolMarkerColor::Blue, std::string("x")}},
      {"delete_marker", R"({"marker_id":"k"})", DeleteMarkerParams{core::Id("k")}},
      {"go_to_marker", R"({"marker_id":"k"})", GoToMarkerParams{core::Id("k")}},
      {"list_markers", std::nullopt, unit::ListMarkers{}},
      {"rename_marker", R"({"marker_id":"k","name":"N"})", RenameMarkerParams{core::Id("k"), "N"}},
      {"add_keyframe", R"({"clip_id":"c","property":"rotation","time":1,"interpolation":"smooth"})",
       AddKeyframeParams{core::Id("c"), ClipType::Video, ToolKeyframeProperty::Rotation, 1, 1,
                         ToolInterpolation::Linear}},
      {"set_keyframe_value", R"({"clip_id":"c","value":0.5})",
       SetKeyframeValueParams{core::Id("c"), ClipType::Video, ToolKeyframeProperty::Opacity, 0, 0.5, std::nullopt}},
      {"delete_keyframe", R"({"clip_id":"c","property":"pan","time":2})",
       DeleteKeyframeParams{core::Id("c"), ClipType::Video, ToolKeyframeProperty::Pan, 2}},
      {"list_keyframes", R"({"clip_id":"c"})", ListKeyframesParams{core::Id("c"), ClipType::Video, std::nullopt}},
      {"list_keyframes", R"({"clip_id":"c","property":"size"})",
       ListKeyframesParams{core::Id("c"), ClipType::Video, ToolKeyframeProperty::Opacity}},
      {"add_effect", R"({"clip_id":"c","effect":"blur","params":{"k":1}})",
       AddEffectParams{core::Id("c"), ClipType::Video, "blur", effect_params}},
      {"remove_effect", R"({"clip_id":"c","effect_name":"blur"})",
       RemoveEffectParams{core::Id("c"), ClipType::Video, "blur"}},
      {"set_effect_param", R"({"clip_id":"c","effect":"blur","param":"radius","value":null})",
       SetEffectParamParams{core::Id("c"), ClipType::Video, "blur", "radius", Value()}},
      {"list_effects", std::nullopt, unit::ListEffects{}},
      {"export_video",
       R"({"path":"out.mp4","codec":"prores","width":1280,"height":720.0,"bitrate":800,"audio_codec":"ogg"})", video},
      // Sizes beyond 32 bits count as absent rather than wrapping.
      {"export_video", R"({"output_path":"o.mp4","width":4294967297,"audio_bitrate":4294967296})", video_huge},
      {"export_audio", R"({"output_path":"a.wav","codec":"wav","sample_rate":48000})", audio},
      {"export_frame", R"({"output_path":"f.jpg","time":2,"format":"jpg"})", frame},
  };
  for (const auto& c : cases) {
    const ActionPlan p = plan(c.name, c.args, project);
    const auto* run = std::get_if<RunTool>(&p.step);
    // Ends the test before the null pointer is used on the next line. The message names the
    // action, its arguments and the step that came instead, because one loop serves the whole
    // table.
    ASSERT_NE(run, nullptr) << c.name << " " << c.args.value_or("<none>") << ": " << show(p.step);
    EXPECT_EQ(run->tool, c.expected) << c.name << " " << c.args.value_or("<none>") << ": " << show(p.step);
  }
}

TEST(ActionTable, InsertClipRippleDefaultsToTrue) {
  // (a non-boolean value and absence both give true; checked on its own
  // because the table above already pins the other fields)
  const core::Project project = empty_project();
  // The first text leaves the flag out and the second gives the number 1. A number is not read as
  // a boolean, so both cases fall to the default.
  for (const char* args : {R"({"media_id":"m"})", R"({"media_id":"m","ripple_all_tracks":1})"}) {
    const auto p = plan("insert_clip", args, project);
    // std::get throws if the step or the command is of another kind, which fails the test, so no
    // separate kind check is needed.
    EXPECT_TRUE(std::get<InsertClipParams>(std::get<RunTool>(p.step).tool).ripple_all_tracks) << args;
  }
}

TEST(ActionTable, ApplicationOperations) {
  core::Project project = empty_project();
  auto item = core::MediaItem::create("/m/a.mp4");
  // The id is replaced by a fixed one so that the JSON texts can name the media. This has to
  // happen before add_media is given the item.
  item.id = core::Id("m1");
  project.add_media(item);
  EXPECT_EQ(plan("play", std::nullopt, project).step, ActionStep(StartPlayback{}));
  EXPECT_EQ(plan("pause", R"({})", project).step, ActionStep(PausePlayback{}));
  // The media must exist in the project for this step to come out; an unknown id is skipped. The
  // expected step holds the media id and the start only, and the "track" argument shows up in a
  // log line instead.
  EXPECT_EQ(plan("add_clip", R"({"media_id":"m1","start":2.5,"track":2})", project).step,
            ActionStep(AddMedia{"m1", 2.5}));
  // The editor's own tools get their arguments read from inside the wrapper;
  // only "mask_object" needs an arguments value at all.
  namespace ha = handler_args;
  // The handlers that run without an arguments value, with what they then receive. `bare` records
  // that there was no value at all, which lets a handler tell that input from an empty object.
  const std::pair<const char*, EditorArgs> tools[] = {
      {"generate_subtitles", ha::Subtitles{}},
      {"set_text_mask", ha::SetTextMask{.bare = true}},
      {"clear_text_mask", ha::ClearTextMask{}},
      {"add_text_behind_object", ha::AddTextBehindObject{.bare = true}},
      {"apply_masks_to_all_text_clips", ha::ApplyMasksToAllTextClips{}}};
  for (const auto& [name, args] : tools)
    EXPECT_EQ(plan(name, std::nullopt, project).step, ActionStep(EditorTool{name, args})) << name;
  // The arguments sit one level down, under "arguments". They have to be unwrapped before the keys
  // are read, or "dog" would be missed.
  const Value wrapped = parse(R"({"arguments":{"object_class":"dog"}})");
  const auto masked = plan_action("mask_object", &wrapped, project);
  ASSERT_TRUE(std::holds_alternative<EditorTool>(masked.step));
  // The fields not named here must equal the handler's defaults, since the whole argument struct
  // is compared.
  EXPECT_EQ(std::get<EditorTool>(masked.step).args, EditorArgs(ha::MaskObject{.object_class = "dog"}));
  // Unlike the handlers in the list above, this one has no bare form on this route: without a
  // value the plan is a skip.
  EXPECT_TRUE(std::holds_alternative<Skip>(plan("mask_object", std::nullopt, project).step));
}

// The handlers' arguments, read by the table with each handler's defaults:
// every key, no key, and keys of the wrong kind (which count as absent).
TEST(ActionTable, TheEditorsHandlersGetTheirArgumentsWithTheirDefaults) {
  namespace ha = handler_args;
  const core::Project project = empty_project();
  struct Case {
    const char* name;
    // Part of the case because the same action can lead to different handlers: generate_subtitles
    // gives Subtitles on the direct route and CaptionsFromTranscript on the answered one.
    Route route;
    std::string_view args;
    // The leading false in many of these is `bare`: an arguments value was present, even if none
    // of its keys could be used.
    EditorArgs expected;
  };
  // Some values change on the way. The class "Red Car" is expected as "Red", cut at the space with
  // its case kept, and an absent class becomes "person" for mask_object. Wrong kinds count as
  // absent, as with a time of "1.5", a feather of "0.5" or a track index of -1. A feather of 0 is
  // a real value and must not be replaced by a default. outpaint_clip fills in its prompt text
  // when none is given.
  const Case cases[] = {
      {"mask_object", Route::Direct, R"({"object_class":"Red Car","selection":"all","time":1.5})",
       ha::MaskObject{"Red", "all", 1.5}},
      {"mask_object", Route::Direct, R"({"time":"1.5"})", ha::MaskObject{.object_class = "person"}},
      {"set_text_mask", Route::Direct, R"({"clip_id":"t1","object_class":"dog","feather":0.25})",
       ha::SetTextMask{false, "t1", "dog", 0.25f}},
      {"set_text_mask", Route::Direct, R"({"feather":"0.5"})", ha::SetTextMask{}},
      {"add_text_behind_object", Route::Direct,
       R"({"text":"HI","object_class":"cat","track_index":2,"timeline_start":4,"duration":1.5,"font_size":30,
           "color":"#00FF00","feather":0.2})",
       ha::AddTextBehindObject{false, "HI", "cat", 2, 4.0, 1.5, 30.0, "#00FF00", 0.2f}},
      {"add_text_behind_object", Route::Direct, R"({"track_index":-1})", ha::AddTextBehindObject{}},
      {"apply_masks_to_all_text_clips", Route::Direct, R"({"object_class":"dog","feather":0})",
       ha::ApplyMasksToAllTextClips{"dog", 0.0f}},
      {"generate_subtitles", Route::Direct,
       R"({"color":"#FF0000","font_size":40,"track_index":1,"font":"Serif","bold":true,"background_color":"#000"})",
       ha::Subtitles{"#FF0000", 40.0, 1u, "Serif", true, "#000"}},
      {"generate_subtitles", Route::Answered, R"({"bold":false,"font_size":"big"})",
       ha::CaptionsFromTranscript{.bold = false}},
      {"import_generated_media", Route::Answered,
       R"({"url":"https://x/y.mp4","filename":"clip","media_type":"audio","add_to_timeline":true,
           "timeline_position":3})",
       ha::ImportGeneratedMedia{false, std::nullopt, "https://x/y.mp4", "clip", "audio", true, 3.0}},
      {"replace_clip_with_media", Route::Answered,
       R"({"clip_id":"a1","content_base64":"AA==","clip_type":"audio","keep_duration":false})",
       ha::ReplaceClipWithMedia{false, "a1", "AA==", false, "video", false}},
      {"extract_clip_frame", Route::Answered, R"({"clip_id":"v1","time":2})", ha::ExtractClipFrame{false, "v1", 2.0}},
      {"outpaint_clip", Route::Answered, R"({"clip_id":"v1","target_aspect_ratio":"9:16"})",
       ha::OutpaintClip{false, "v1", "9:16", "extend the scene naturally"}},
      {"analyze_media", Route::Answered, R"({"arguments":{"clip_id":"v2"}})", ha::TranscriptAnswer{"v2"}},
  };
  for (const Case& c : cases) {
    const Value v = parse(c.args);
    // The route is the last parameter, so the one before it has to be spelled out to reach it.
    const ActionPlan p = plan_action(c.name, &v, project, false, c.route);
    // The check has to come first and end the test, since std::get on the next line would throw
    // for another kind of step and hide which step was produced.
    ASSERT_TRUE(std::holds_alternative<EditorTool>(p.step)) << c.name << " " << c.args << ": " << show(p.step);
    EXPECT_EQ(std::get<EditorTool>(p.step).args, c.expected) << c.name << " " << c.args;
  }
  // With no arguments value at all the media handlers answer apart.
  const ActionPlan bare = plan_action("extract_clip_frame", nullptr, project, false, Route::Answered);
  // The only expected field is `bare`, so a missing arguments value leaves clip id and time at
  // their defaults and is still no skip on this route.
  EXPECT_EQ(std::get<EditorTool>(bare.step).args, EditorArgs(ha::ExtractClipFrame{.bare = true}));
}

// The two questions the chat's pending action asks the table, and the video
// job's own arguments.
TEST(ActionTable, TheVideoJobAndTheSaveAfterAnActionAreTheTables) {
  // One exact name answers true. The names that must answer false include a near miss in case,
  // "Generate_video", and another generating action, so a prefix or a case-blind match would fail.
  EXPECT_TRUE(starts_video_job("generate_video"));
  for (const char* name : {"generate_image", "Generate_video", "add_clip", "no_such_action"})
    EXPECT_FALSE(starts_video_job(name)) << name;
  // mask_object is the exception here. The default is to save, which holds even for a name the
  // table does not know, so an action that must not save has to be marked as such.
  EXPECT_FALSE(saves_after_success("mask_object"));
  for (const char* name : {"set_text_mask", "add_clip", "no_such_action"})
    EXPECT_TRUE(saves_after_success(name)) << name;

  struct Case {
    std::string_view args;
    VideoJobArgs expected;
  };
  // Each field falls back separately. A duration of -3 is an integer and is clamped to 0, while
  // 2.5 is no integer and becomes the default of 5. The text "no" is not a boolean, so
  // add_to_timeline stays true, and a prompt of 7 is dropped. An array has no keys and gives a
  // default-constructed VideoJobArgs.
  const Case cases[] = {
      {R"({"prompt":"a cat","name":"Cat","duration_seconds":8,"add_to_timeline":false,"aspect_ratio":"9:16"})",
       {"a cat", "Cat", 8, false, "9:16"}},
      {R"({"prompt":"a cat"})", {"a cat", std::nullopt, 5, true, std::nullopt}},
      {R"({"prompt":7,"duration_seconds":-3,"add_to_timeline":"no"})",
       {std::nullopt, std::nullopt, 0, true, std::nullopt}},
      {R"({"duration_seconds":2.5})", {std::nullopt, std::nullopt, 5, true, std::nullopt}},
      {R"([1,2])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(video_job_args(parse(c.args)), c.expected) << c.args;
}

TEST(VideoJobDuration, IntegersClampedAnythingElseFive) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"6", 6},   {"0", 0},     {"-3", 0},   {"1099511627776", std::numeric_limits<std::int32_t>::max()},
      {"7.5", 5}, {"\"6\"", 5}, {"null", 5}, {"-9223372036854775808", 0},
  };
  for (const auto& [text, expected] : cases) {
    auto v = json::parse(text).value();
    EXPECT_EQ(requested_duration_seconds(&v), expected) << text;
  }
  // No value at all takes the same path as a value of the wrong kind.
  EXPECT_EQ(requested_duration_seconds(nullptr), 5);
}

// ---- skips: what is logged and what the caller is told --------------------------

struct SkipCase {
  const char* name;
  // Several actions answer differently to nullopt and to "{}", so both forms appear for them.
  std::optional<std::string_view> args;
  const char* warning;  // "" when nothing is logged
};

// A skip comes in two forms. Some actions log a warning, and the error handed to the caller is
// that same text. The others log no warning, and the error is built from the action's name
// followed by ": missing required argument". These texts are compared exactly, so changing the
// wording in the table means changing it here as well.
TEST(ActionTable, MissingRequiredArguments) {
  const core::Project project = empty_project();
  // The form can depend on whether a value was given: insert_clip warns for "{}" but stays silent
  // for no value, and export_frame does likewise. Lists count as missing once nothing usable is
  // left, so [1] holds no clip id. set_effect_param without "value" is refused, although an
  // explicit null is accepted as a value. split_clip also reports the time it searched, as None or
  // Some(3.0), and in this empty project the search cannot find a clip.
  const std::vector<SkipCase> cases = {
      {"seek", R"({"time":"1.5"})", ""},
      {"seek", std::nullopt, ""},
      {"seek_relative", R"({})", ""},
      {"get_clip_info", R"({})", ""},
      {"duplicate_clip", R"({})", ""},
      {"delete_clip", R"({"clip_id":3})", ""},
      {"set_scale", R"({"clip_id":"c"})", ""},
      {"set_position", R"({})", ""},
      {"set_rotation", R"({"clip_id":"c"})", ""},
      {"set_opacity", R"({"opacity":1})", ""},
      {"crop_clip", R"({})", ""},
      {"set_volume", R"({"clip_id":"c"})", ""},
      {"set_pan", R"({"clip_id":"c","pan":"left"})", ""},
      {"set_clip_mute", R"({"clip_id":"c"})", ""},
      {"add_text", std::nullopt, ""},
      {"add_marker", std::nullopt, ""},
      {"export_frame", std::nullopt, ""},
      {"insert_clip", R"({})", "[AI Tool] insert_clip: missing media_id parameter"},
      {"insert_clip", std::nullopt, ""},
      {"move_clip", R"({})", "move_clip: missing clip_id"},
      {"trim_clip", R"({"in":1})", "trim_clip: missing clip_id"},
      {"split_clip", R"({"clip_id":"c"})", "split_clip: missing clip_id or time. No clip found at time None"},
      {"split_clip", R"({"time":3})", "split_clip: missing clip_id or time. No clip found at time Some(3.0)"},
      {"ripple_trim", R"({})", "[AI Tool] ripple_trim: missing clip_id parameter"},
      {"roll_edit", R"({"left_clip_id":"l"})", "[AI Tool] roll_edit: missing clip_id parameters"},
      {"slip_edit", R"({})", "[AI Tool] slip_edit: missing clip_id parameter"},
      {"slide_edit", R"({})", "[AI Tool] slide_edit: missing clip_id parameter"},
      {"extend_edit", R"({})", "[AI Tool] extend_edit: missing clip_id parameter"},
      {"nudge_clip", R"({})", "[AI Tool] nudge_clip: missing clip_id parameter"},
      {"cut_clips", R"({"clip_ids":[]})", "[AI Tool] cut_clips: no clip_ids provided"},
      {"cut_clips", R"({"clip_ids":"a"})", "[AI Tool] cut_clips: no clip_ids provided"},
      {"copy_clips", R"({})", "[AI Tool] copy_clips: no clip_ids provided"},
      {"group_clips", R"({"clip_ids":[1]})", "[AI Tool] group_clips: no clip_ids provided"},
      {"ungroup_clips", std::nullopt, "[AI Tool] ungroup_clips: missing group_id parameter"},
      {"link_clips", R"({"clip_id_2":"a"})", "[AI Tool] link_clips: missing clip_id parameters"},
      {"detach_audio", R"({})", "[AI Tool] detach_audio: missing clip_id parameter"},
      {"rename_track", R"({"index":1})", "[AI Tool] rename_track: missing name parameter"},
      {"audio_fade_in", R"({})", "[AI Tool] audio_fade_in: missing clip_id parameter"},
      {"audio_fade_out", R"({})", "[AI Tool] audio_fade_out: missing clip_id parameter"},
      {"audio_crossfade", R"({"clip_id_1":"a"})", "[AI Tool] audio_crossfade: missing clip_id parameters"},
      {"normalize_audio", R"({})", "[AI Tool] normalize_audio: missing clip_id parameter"},
      {"set_speed", R"({"clip_id":"c"})", "[AI Tool] set_speed: missing clip_id or speed parameter"},
      {"reverse_clip", std::nullopt, "[AI Tool] reverse_clip: missing clip_id parameter"},
      {"add_transition", R"({})", "[AI Tool] add_transition: missing clip_id parameter"},
      {"remove_transition", R"({})", "[AI Tool] remove_transition: missing clip_id parameter"},
      {"set_transition_duration", R"({})", "[AI Tool] set_transition_duration: missing clip_id parameter"},
      {"edit_text", R"({"clip_id":"t"})", "[AI Tool] edit_text: missing clip_id or text parameter"},
      {"delete_text", std::nullopt, "[AI Tool] delete_text: missing clip_id parameter"},
      {"style_text", R"({})", "[AI Tool] style_text: missing clip_id parameter"},
      {"delete_marker", std::nullopt, "[AI Tool] delete_marker: missing marker_id parameter"},
      {"go_to_marker", std::nullopt, "[AI Tool] go_to_marker: missing marker_id parameter"},
      {"rename_marker", R"({"marker_id":"k"})", "[AI Tool] rename_marker: missing marker_id or name parameter"},
      {"add_keyframe", R"({})", "[AI Tool] add_keyframe: missing clip_id parameter"},
      {"set_keyframe_value", R"({})", "[AI Tool] set_keyframe_value: missing clip_id parameter"},
      {"delete_keyframe", R"({})", "[AI Tool] delete_keyframe: missing clip_id parameter"},
      {"list_keyframes", R"({})", "[AI Tool] list_keyframes: missing clip_id parameter"},
      {"add_effect", R"({"clip_id":"c"})", "[AI Tool] add_effect: missing clip_id or effect_name parameter"},
      {"remove_effect", R"({"effect":"blur"})", "[AI Tool] remove_effect: missing clip_id or effect_name parameter"},
      {"set_effect_param", R"({"clip_id":"c","effect":"b","param":"p"})",
       "[AI Tool] set_effect_param: missing required parameters"},
      {"export_video", R"({"output_path":3})", "[AI Tool] export_video: missing output_path parameter"},
      {"export_audio", R"({})", "[AI Tool] export_audio: missing output_path parameter"},
      {"export_frame", R"({"path":null})", "[AI Tool] export_frame: missing output_path parameter"},
      {"add_clip", std::nullopt, "add_clip: no arguments provided"},
      {"Play", R"({})", "Unknown brain action: Play"},
      {"generate_video_now", std::nullopt, "Unknown brain action: generate_video_now"},
  };
  for (const auto& c : cases) {
    const ActionPlan p = plan(c.name, c.args, project);
    const std::string where = std::string(c.name) + " " + std::string(c.args.value_or("<none>"));
    const auto* skip = std::get_if<Skip>(&p.step);
    // Checked with a null test first because the branches below read through the pointer.
    ASSERT_NE(skip, nullptr) << where << ": " << show(p.step);
    // Only warnings are gathered. Information lines, such as the entry line, are present for skips
    // too and would otherwise break the comparison.
    std::vector<std::string> warnings;
    for (const auto& line : p.lines)
      if (line.level == LogLevel::Warn) warnings.push_back(line.text);
    if (*c.warning == '\0') {
      // The message calls front() on a list that is empty when the check passes. That is sound
      // because the macro evaluates the streamed parts only on failure, and then there is at least
      // one warning.
      EXPECT_TRUE(warnings.empty()) << where << ": " << warnings.front();
      EXPECT_EQ(skip->error, std::string(c.name) + ": missing required argument") << where;
    } else {
      // Compares the whole list, so a second warning for the same skip fails as well as a wrong
      // text.
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << where;
      EXPECT_EQ(skip->error, c.warning) << where;
    }
  }
}

// ---- log lines ----------------------------------------------------------------

std::vector<std::string> info_lines(const ActionPlan& p) {
  // Keeps the lines in the order they were logged and drops the warnings, so callers can compare a
  // sequence of texts without handling levels.
  std::vector<std::string> out;
  for (const auto& line : p.lines)
    if (line.level == LogLevel::Info) out.push_back(line.text);
  return out;
}

// Pins the text of the information lines an action logs about the arguments it read. The lines
// show the values after defaults and key alternatives were applied, so they also reveal a default
// that went wrong.
TEST(ActionTable, EchoLinesAndTheirDebugForms) {
  const core::Project project = empty_project();
  struct Case {
    const char* name;
    std::optional<std::string_view> args;
    std::vector<std::string> lines;  // information lines after the entry line
  };
  // Two number forms appear. An optional value prints as Some(3.0) or None, keeping the fraction,
  // and a plain value prints as 3. Texts are quoted inside Some and in lists, and bare or in
  // single quotes elsewhere. move_clip, trim_clip and split_clip log what they read before they
  // check for a clip id, so their echo appears even when the step is a skip. An action without an
  // echo expects an empty list.
  const std::vector<Case> cases = {
      // Echo lines logged before the required-argument check.
      {"move_clip", R"({"position":3})", {"move_clip: clip_id=None, new_start=Some(3.0), new_track=None"}},
      {"move_clip",
       R"({"clip_id":"c","track":1})",
       {"move_clip: clip_id=Some(\"c\"), new_start=None, new_track=Some(1)"}},
      {"trim_clip", R"({"out":2.5})", {"trim_clip: clip_id=None, in=None, out=Some(2.5)"}},
      {"trim_clip",
       R"({"clip_id":"c","in":1,"clip_type":"audio"})",
       {"trim_clip: clip_id=Some(\"c\"), in=Some(1.0), out=None", "trim_clip: detected clip_type=Audio"}},
      {"split_clip", R"({"clip_id":"c","at":1})", {"split_clip: clip_id=Some(\"c\"), time=Some(1.0), type=None"}},
      {"add_clip",
       R"({"media_id":"zz","track_index":2})",
       {"add_clip: media_id=Some(\"zz\"), track_index=2, position=0", "Available media IDs: []"}},
      // Plain values: numbers in their shortest form, texts bare.
      {"razor_all", R"({"time":3.0})", {"[AI Tool] razor_all: time=3"}},
      {"get_history", R"({"limit":3})", {"[AI Tool] get_history: limit=Some(3)"}},
      {"get_history", std::nullopt, {"[AI Tool] get_history: limit=None"}},
      {"add_track", R"({"name":"VO"})", {"[AI Tool] add_track: kind=Video, position=None, name=Some(\"VO\")"}},
      {"set_track_state",
       R"({"locked":false})",
       {"[AI Tool] set_track_state: kind=Video, index=0, muted=None, locked=Some(false)"}},
      {"rename_track", R"({"name":"A"})", {"[AI Tool] rename_track: kind=Video, index=0, name='A'"}},
      {"cut_clips", R"({"clip_ids":["a","b"]})", {"[AI Tool] cut_clips: clip_ids=[\"a\", \"b\"]"}},
      {"group_clips", R"({"clip_ids":["a"]})", {"[AI Tool] group_clips: clip_ids=[\"a\"], name=None"}},
      {"add_transition",
       R"({"clip_id":"c","transition_type":"iris"})",
       {"[AI Tool] add_transition: clip_id=c, edge=End, type=Iris, duration=0.5"}},
      {"ripple_trim", R"({"clip_id":"c","edge":"start"})", {"[AI Tool] ripple_trim: clip_id=c, edge=Start, delta=0"}},
      {"add_marker", R"({"color":"green"})", {"[AI Tool] add_marker: time=0, name='Marker', color=Some(Green)"}},
      {"add_marker", R"({})", {"[AI Tool] add_marker: time=0, name='Marker', color=None"}},
      {"normalize_audio",
       R"({"clip_id":"c","target_db":-14})",
       {"[AI Tool] normalize_audio: clip_id=c, target_db=Some(-14.0)"}},
      {"detach_audio", R"({"clip_id":"c"})", {"[AI Tool] detach_audio: clip_id=c, target_track=None"}},
      {"list_keyframes",
       R"({"clip_id":"c","property":"scale_y"})",
       {"[AI Tool] list_keyframes: clip_id=c, property=Some(ScaleY)"}},
      {"add_keyframe", R"({"clip_id":"c"})", {"[AI Tool] add_keyframe: clip_id=c, property=Opacity, time=0, value=1"}},
      {"insert_clip",
       R"({"media_id":"m","time":1.25})",
       {"[AI Tool] insert_clip: media_id=m, track=0, start=1.25, ripple_all=true"}},
      {"paste_clips", R"({})", {"[AI Tool] paste_clips: track=0, time=0, kind=Video"}},
      {"add_text", R"({})", {"[AI Tool] add_text: track=0, start=0, duration=5, text='Text'"}},
      {"set_speed", R"({"clip_id":"c","speed":0.5})", {"[AI Tool] set_speed: clip_id=c, speed=0.5, ripple=false"}},
      {"export_frame", R"({"output_path":"f.png"})", {"[AI Tool] export_frame: output_path=f.png, time=0"}},
      {"list_markers", std::nullopt, {"[AI Tool] list_markers"}},
      // Rows without an echo line.
      {"set_volume", R"({"clip_id":"c","volume":1})", {}},
      {"seek", R"({"time":1})", {}},
  };
  for (const auto& c : cases) {
    const ActionPlan p = plan(c.name, c.args, project);
    auto lines = info_lines(p);
    // Erasing the first element of an empty vector is undefined, so an empty list has to end the
    // test here.
    ASSERT_FALSE(lines.empty()) << c.name;
    // Drops the entry line that starts a plan's log; its text has a test of its own, and leaving
    // it in would repeat the arguments in all the expected lists.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines) << c.name << " " << c.args.value_or("<none>");
  }
}

// The entry line comes first and shows the arguments as they were received, wrapper included, even
// though the keys are read from inside the wrapper. Once "arguments" is present it is the only
// place searched: with a value of 5 there, the outer "time" is not used as a substitute and seek
// is skipped.
TEST(ActionTable, EntryLineShowsTheArgumentsBeforeUnwrapping) {
  const core::Project project = empty_project();
  // front() refers into a temporary plan, which lives until the end of the whole expression. That
  // covers the comparison, but a reference kept past this statement would dangle.
  EXPECT_EQ(plan("seek", R"({"arguments":{"time":2}})", project).lines.front(),
            (LogLine{LogLevel::Info, R"(Brain action: seek with args: Some({"arguments":{"time":2}}))"}));
  EXPECT_EQ(plan("play", std::nullopt, project).lines.front(),
            (LogLine{LogLevel::Info, "Brain action: play with args: None"}));
  // An "arguments" value that is not an object leaves no keys to read.
  EXPECT_TRUE(std::holds_alternative<Skip>(plan("seek", R"({"arguments":5,"time":1})", project).step));
}

TEST(ActionTable, ResultLinesFollowTheFiveEditsAndTheInfoReads) {
  const core::Project project = empty_project();
  struct Case {
    const char* name;
    const char* args;
    // What should be logged once the command has run. It is part of the plan, so it can be checked
    // here without running anything.
    AfterRun after;
    const char* label;
  };
  // Five edits ask for a result line and three reads ask for the whole response, each with its own
  // label. slip_edit stands for a command with no follow-up: its label is empty and it expects
  // Nothing.
  const std::vector<Case> cases = {
      {"trim_clip", R"({"clip_id":"c"})", AfterRun::ResultLine, "trim_clip result"},
      {"move_clip", R"({"clip_id":"c"})", AfterRun::ResultLine, "move_clip result"},
      {"split_clip", R"({"clip_id":"c","time":1})", AfterRun::ResultLine, "split_clip result"},
      {"delete_clip", R"({"clip_id":"c"})", AfterRun::ResultLine, "delete_clip result"},
      {"duplicate_clip", R"({"clip_id":"c"})", AfterRun::ResultLine, "duplicate_clip result"},
      {"list_clips", R"({})", AfterRun::WholeResponse, "List clips"},
      {"get_clip_info", R"({"clip_id":"c"})", AfterRun::WholeResponse, "Clip info"},
      {"get_timeline_info", R"({})", AfterRun::WholeResponse, "Timeline info"},
      {"slip_edit", R"({"clip_id":"c"})", AfterRun::Nothing, ""},
  };
  for (const auto& c : cases) {
    const auto p = plan(c.name, c.args, project);
    // The reference points into `p`, which therefore has to be a named variable that lives through
    // the checks below.
    const auto& run = std::get<RunTool>(p.step);
    EXPECT_EQ(run.after, c.after) << c.name;
    EXPECT_EQ(run.label, c.label) << c.name;
  }
}

// ---- media lookup and clip detection -----------------------------------------------

core::Project timeline_project() {
  core::Project project = empty_project();
  // Taken by reference so that the clips land in the project itself; a copy would leave the
  // returned project empty.
  auto& seq = project.sequences.front();
  // The arguments after the media id are track, start and length. v1 covers 0 to 4 s, v2 on track
  // 1 covers 2 to 6 s, and the audio clip covers 0 to 10 s. Between 2 and 4 s the video clips
  // overlap, from 6 to 10 s there is only audio, and after that nothing.
  auto v1 = core::VideoClip::create(core::Id("m"), 0, 0.0, 4.0);
  v1.id = core::Id("v1");
  auto v2 = core::VideoClip::create(core::Id("m"), 1, 2.0, 4.0);
  v2.id = core::Id("v2");
  auto a1 = core::AudioClip::create(core::Id("m"), 0, 0.0, 10.0);
  a1.id = core::Id("a1");
  // The order matters to the split cases: where both video clips cover a time, the first in this
  // list is taken.
  seq.video_clips = {v1, v2};
  seq.audio_clips = {a1};
  return project;
}

// Without a clip id, split_clip looks for a clip under the time, among the video clips first and
// then the audio clips. A clip covers its start but not its end, so at 4 s the search passes v1
// and finds v2. The kind of a found clip replaces a given "clip_type", whereas a named clip is not
// looked up and is split as video unless a type is given.
TEST(ClipDetection, SplitTakesTheClipUnderTheTime) {
  const core::Project project = timeline_project();
  struct Case {
    const char* args;
    // nullopt means that no clip is found and the step is a skip.
    std::optional<SplitClipParams> expected;
    const char* detected;  // the detection line, "" for none
  };
  const std::vector<Case> cases = {
      // Both video clips cover 3 s: the earlier one in the list wins.
      {R"({"time":3})", SplitClipParams{core::Id("v1"), ClipType::Video, 3},
       "split_clip: auto-detected video clip v1 at time 3"},
      // v1 ends exactly at 4 and is not taken; v2 is.
      {R"({"time":4})", SplitClipParams{core::Id("v2"), ClipType::Video, 4},
       "split_clip: auto-detected video clip v2 at time 4"},
      // No video covers 7 s: the audio clip is found and split as audio, over the given type.
      {R"({"at":7,"clip_type":"video"})", SplitClipParams{core::Id("a1"), ClipType::Audio, 7},
       "split_clip: auto-detected audio clip a1 at time 7"},
      // A named audio clip without a type splits as video.
      {R"({"clip_id":"a1","time":7})", SplitClipParams{core::Id("a1"), ClipType::Video, 7}, ""},
      {R"({"time":12})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The time can come under "time" or "at"; the log lines and the step are then both checked
    // from this one plan.
    const auto p = plan("split_clip", c.args, project);
    const auto lines = info_lines(p);
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<RunTool>(p.step)) << c.args << ": " << show(p.step);
      EXPECT_EQ(std::get<RunTool>(p.step).tool, Tool(*c.expected)) << c.args;
    } else {
      EXPECT_TRUE(std::holds_alternative<Skip>(p.step)) << c.args;
    }
    const bool has_detection = std::find(lines.begin(), lines.end(), std::string(c.detected)) != lines.end();
    // Without a detection exactly two information lines remain, the entry line and the echo of
    // what was read. The count is what proves that no detection was logged. The warning of the 12
    // s case is not counted, since info_lines leaves warnings out.
    EXPECT_TRUE(*c.detected == '\0' ? lines.size() == 2 : has_detection) << c.args;
  }
}

// trim_clip, unlike split_clip, does look up the kind of a named clip when no usable type is
// given. A type given as text wins over the lookup, so a1 with "video" is trimmed as video. The
// number 3 is not a type name, so v2 is looked up. An id found nowhere gives Video.
TEST(ClipDetection, TrimFindsTheKindOfANamedClip) {
  const core::Project project = timeline_project();
  struct Case {
    const char* args;
    ClipType kind;
  };
  const std::vector<Case> cases = {
      {R"({"clip_id":"a1","in":1})", ClipType::Audio},
      {R"({"clip_id":"a1","clip_type":"video"})", ClipType::Video},
      {R"({"clip_id":"v2","clip_type":3})", ClipType::Video},
      {R"({"clip_id":"nowhere"})", ClipType::Video},
  };
  for (const auto& c : cases) {
    const auto p = plan("trim_clip", c.args, project);
    EXPECT_EQ(std::get<TrimClipParams>(std::get<RunTool>(p.step).tool).clip_type, c.kind) << c.args;
  }
  core::Project no_sequence = timeline_project();
  // Points past the sequences, so there is no active sequence to search. The same id that was
  // found as audio above now falls back to Video, and the plan must not read out of range.
  no_sequence.active_sequence_index = 5;
  const auto p = plan("trim_clip", R"({"clip_id":"a1"})", no_sequence);
  EXPECT_EQ(std::get<TrimClipParams>(std::get<RunTool>(p.step).tool).clip_type, ClipType::Video);
}

// A given media id is final: if it is unknown the clip is refused, even when a usable "file_path"
// is present. Without a text media id the file path is searched, first as an exact file name and
// then as part of a path; a media id given in its place is accepted as well. The key rule of the
// readers holds here too, so a "media_id" of 5 keeps "id" from being tried.
TEST(MediaLookup, AddClipResolvesItsMedia) {
  core::Project project = empty_project();
  const auto add = [&](const char* id, const char* path) {
    auto item = core::MediaItem::create(path);
    // Fixed ids let the cases name their expected media. The lambda adds to the project by
    // reference, so the items stay in the order of the calls below.
    item.id = core::Id(id);
    project.add_media(item);
  };
  // "b" holds "clip.mp4" inside its path; "c" is named exactly "clip.mp4".
  add("a", "/media/a.mov");
  // Added before "c" on purpose of the search order: a plain containment search for "clip.mp4"
  // would stop at this item, as its folder name contains the text.
  add("b", "/media/clip.mp4.old/take.mov");
  add("c", "/other/clip.mp4");
  // Has the same file name as "c" but comes later, so "clip.mp4" must still give "c". It can be
  // reached by its id, given as the file path.
  add("d", "/other/twin/clip.mp4");
  struct Case {
    const char* args;
    std::optional<std::string> media;  // none: skipped
    const char* warning;
  };
  // The blank cases need a rule of their own. An empty text is contained in every path, so a bare
  // containment search would place the first media item whenever the argument is empty. Text made
  // of spaces is treated the same way.
  const std::vector<Case> cases = {
      {R"({"file_path":"clip.mp4"})", "c", ""},      // a file name matches before containment
      {R"({"file_path":"/media/a.mov"})", "a", ""},  // a whole path, through containment
      {R"({"file_path":"take"})", "b", ""},
      {R"({"file_path":"d"})", "d", ""},  // a path that is a media id
      {R"({"id":"a","position":1})", "a", ""},
      {R"({"media_id":"zz","file_path":"clip.mp4"})", std::nullopt, "add_clip: media_id 'zz' not found in media pool!"},
      {R"({"media_id":5,"id":"a"})", std::nullopt, "add_clip: missing media_id argument"},
      {R"({"media_id":5,"id":"a","file_path":"take"})", "b", ""},  // the file path, not "id", stands in
      {R"({"file_path":"nothing"})", std::nullopt, "add_clip: missing media_id argument"},
      // A blank name is contained in every path; it names nothing.
      {R"({"file_path":""})", std::nullopt, "add_clip: missing media_id argument"},
      {R"({"file_path":"  "})", std::nullopt, "add_clip: missing media_id argument"},
  };
  for (const auto& c : cases) {
    const auto p = plan("add_clip", c.args, project);
    if (c.media) {
      ASSERT_TRUE(std::holds_alternative<AddMedia>(p.step)) << c.args << ": " << show(p.step);
      EXPECT_EQ(std::get<AddMedia>(p.step).media_id, *c.media) << c.args;
    } else {
      ASSERT_TRUE(std::holds_alternative<Skip>(p.step)) << c.args;
      // For these refusals the error is the warning text itself, so one expected string covers
      // what the caller is told.
      EXPECT_EQ(std::get<Skip>(p.step).error, c.warning) << c.args;
    }
  }
  // When no id could be read at all, the last line lists the media with id and file name, in the
  // order they were added. An id that is given but unknown leads to a different line that lists
  // only ids.
  const auto listed = info_lines(plan("add_clip", R"({})", project));
  EXPECT_EQ(
      listed.back(),
      R"(Available media: [("a", Some("a.mov")), ("b", Some("take.mov")), ("c", Some("clip.mp4")), ("d", Some("clip.mp4"))])");
  // The complete log of a successful lookup by path, in order: the entry line, the search, the
  // match, and then the echo with the id that was found. Since the echo comes after the lookup, it
  // shows Some("c") although the arguments held no id.
  const auto found = info_lines(plan("add_clip", R"({"file_path":"clip.mp4","time":2})", project));
  EXPECT_EQ(found,
            (std::vector<std::string>{R"(Brain action: add_clip with args: Some({"file_path":"clip.mp4","time":2}))",
                                      "add_clip: looking up media by file_path: clip.mp4",
                                      "add_clip: found media_id c for file_path clip.mp4",
                                      R"(add_clip: media_id=Some("c"), track_index=0, position=2)"}));
}

// ---- the two routes through one table -------------------------------------------

// The command a plan runs or the media it places, for comparing the routes.
std::string command_of(const ActionStep& step) {
  // `show` gives the same words for all application operations, so without this branch two
  // different placements would compare as equal. The answered flag is left out of the text, which
  // lets one expected value serve both routes.
  if (const auto* add = std::get_if<AddMedia>(&step))
    return fmt::format("AddMedia({}, {})", add->media_id, add->position);
  return show(step);
}

// Every key an argument has been accepted under reaches the command, through
// the chat's answered route and through the direct one alike.
TEST(ActionTable, EveryAcceptedKeyReachesTheCommandOnBothRoutes) {
  core::Project project = empty_project();
  // Its file name is what the "file_path" case searches for, and the id set below is what the
  // other add_clip cases name.
  auto item = core::MediaItem::create("/m/beach.mp4");
  item.id = core::Id("m1");
  project.add_media(item);
  // Builds the command from the two values that vary between the move_clip cases. The declared
  // return type turns the params into a Tool, so the result fits the case's variant directly.
  const auto move = [](std::optional<double> start, std::optional<std::uint64_t> track) -> Tool {
    return MoveClipParams{core::Id("v1"), ClipType::Video, start, track, true};
  };
  const auto insert = [](double start, ClipType type, std::optional<double> in, std::optional<double> out) -> Tool {
    // The final true is the ripple default, as none of the insert_clip cases gives that flag.
    return InsertClipParams{core::Id("m1"), 0, start, type, in, out, true};
  };
  struct Case {
    const char* name;
    const char* args;
    // add_clip yields a placement of media and not a tool command, so a case can expect either
    // one.
    std::variant<Tool, AddMedia> expected;
  };
  // move_clip takes its start under five keys and its track under three; a value that is not given
  // stays nullopt, so the command can tell "leave as it is" from 0. add_clip takes its media id
  // under five keys and also by file path, with a start of 0 when none is given. Removing a key
  // from the table breaks the row that uses it.
  const Case cases[] = {
      {"move_clip", R"({"clip_id":"v1","new_start_time":4})", move(4.0, std::nullopt)},
      {"move_clip", R"({"clip_id":"v1","new_timeline_start":4})", move(4.0, std::nullopt)},
      {"move_clip", R"({"clip_id":"v1","start_time":4})", move(4.0, std::nullopt)},
      {"move_clip", R"({"clip_id":"v1","position":4})", move(4.0, std::nullopt)},
      {"move_clip", R"({"clip_id":"v1","time":4})", move(4.0, std::nullopt)},
      {"move_clip", R"({"id":"v1","new_track_index":2})", move(std::nullopt, 2)},
      {"move_clip", R"({"clip_id":"v1","track":2})", move(std::nullopt, 2)},
      {"move_clip", R"({"clip_id":"v1","track_index":2})", move(std::nullopt, 2)},
      {"add_clip", R"({"media_id":"m1","timeline_start":3})", AddMedia{"m1", 3.0}},
      {"add_clip", R"({"id":"m1","position":3})", AddMedia{"m1", 3.0}},
      {"add_clip", R"({"mediaId":"m1","start":3})", AddMedia{"m1", 3.0}},
      {"add_clip", R"({"clip_id":"m1","start_time":3})", AddMedia{"m1", 3.0}},
      {"add_clip", R"({"video_id":"m1","time":3})", AddMedia{"m1", 3.0}},
      {"add_clip", R"({"file_path":"beach.mp4"})", AddMedia{"m1", 0.0}},
      {"insert_clip", R"({"media_id":"m1","timeline_start":2})", insert(2.0, ClipType::Video, {}, {})},
      {"insert_clip", R"({"media_id":"m1","time":2,"clip_type":"audio"})", insert(2.0, ClipType::Audio, {}, {})},
      {"insert_clip", R"({"media_id":"m1","start":2,"type":"audio"})", insert(2.0, ClipType::Audio, {}, {})},
      {"insert_clip", R"({"media_id":"m1","source_in":1,"source_out":3})", insert(0.0, ClipType::Video, 1.0, 3.0)},
      {"delete_clip", R"({"clip_id":"v1","delete_linked":false})",
       Tool(DeleteClipParams{core::Id("v1"), ClipType::Video, false})},
      {"delete_clip", R"({"clip_id":"v1","clip_type":"audio"})",
       Tool(DeleteClipParams{core::Id("v1"), ClipType::Audio, true})},
      {"split_clip", R"({"clip_id":"v1","time":5})", Tool(SplitClipParams{core::Id("v1"), ClipType::Video, 5.0})},
      {"split_clip", R"({"clip_id":"v1","position":5})", Tool(SplitClipParams{core::Id("v1"), ClipType::Video, 5.0})},
      {"split_clip", R"({"clip_id":"v1","split_time":5})", Tool(SplitClipParams{core::Id("v1"), ClipType::Video, 5.0})},
      {"split_clip", R"({"clip_id":"v1","at":5,"clip_type":"audio"})",
       Tool(SplitClipParams{core::Id("v1"), ClipType::Audio, 5.0})},
      {"list_clips", R"({"clip_type":"audio","track_index":1})",
       Tool(ListClipsParams{ClipType::Audio, 1, std::nullopt})},
      {"seek", R"({"time":7})", Tool(SeekParams{7.0})},
      {"create_gap", R"({"time":2,"duration":3})", Tool(CreateGapParams{2.0, 3.0, std::nullopt, std::nullopt})},
      {"add_transition", R"({"clip_id":"v1","edge":"start","transition_type":"wipe","duration":2})",
       Tool(
           AddTransitionParams{core::Id("v1"), ClipType::Video, TransitionEdge::Start, ToolTransitionType::Wipe, 2.0})},
  };
  for (const Case& c : cases) {
    // Parsed once and shared, so both routes are shown to read the very same value.
    const Value v = parse(c.args);
    // The expected value goes through command_of as well, so both sides of the comparison are made
    // by the same formatting. A difference in text then means a difference in the command.
    const std::string want = std::visit(
        [](const auto& e) {
          // The branch is chosen at compile time because the two alternatives need different code:
          // a placement is already a step, while a tool command has to be wrapped in RunTool
          // first. The wrapper's follow-up and label stay at their defaults, which does no harm
          // since they are not part of the text.
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, AddMedia>)
            return command_of(ActionStep(e));
          else
            return command_of(ActionStep(RunTool{e}));
        },
        c.expected);
    EXPECT_EQ(command_of(plan_action(c.name, &v, project).step), want) << "direct " << c.name << " " << c.args;
    EXPECT_EQ(command_of(plan_action(c.name, &v, project, false, Route::Answered).step), want)
        << "answered " << c.name << " " << c.args;
  }
}

// The answered route gives the chat its own answers: results, short refusals,
// refusals of the actions not routed through the proxy, and the handlers only
// it reaches. The direct entry keeps its own.
TEST(ActionTable, TheAnsweredRouteAnswersTheChat) {
  core::Project project = empty_project();
  auto item = core::MediaItem::create("/m/a.mp4");
  item.id = core::Id("m1");
  project.add_media(item);
  const auto answered = [&](std::string_view name, std::optional<std::string_view> args) {
    // Null is passed on as in `plan`, since the answers differ here too: move_clip says "Missing
    // arguments" for no value and "Missing clip_id" for an object without the id.
    if (!args) return plan_action(name, nullptr, project, false, Route::Answered);
    const Value v = parse(*args);
    return plan_action(name, &v, project, false, Route::Answered);
  };
  // The trailing true is what separates these steps from those of the direct entry, where the same
  // actions are expected with that flag at its default.
  EXPECT_EQ(answered("play", std::nullopt).step, ActionStep(StartPlayback{true}));
  EXPECT_EQ(answered("pause", std::nullopt).step, ActionStep(PausePlayback{true}));
  EXPECT_EQ(answered("add_clip", R"({"media_id":"m1"})").step, ActionStep(AddMedia{"m1", 0.0, true}));
  struct Refusal {
    const char* name;
    std::optional<std::string_view> args;
    std::string answer;
  };
  // The same failures have other texts on this route: an unknown media id gives "Media not found:
  // m9", where the direct entry names the media pool. mask_object is refused here even with valid
  // arguments, while the direct entry plans it as an editor handler. An unknown name reads the
  // same on both.
  const Refusal refusals[] = {
      {"seek", std::nullopt, "Missing time parameter"},
      {"move_clip", std::nullopt, "Missing arguments"},
      {"move_clip", R"({"track":1})", "Missing clip_id"},
      {"add_clip", R"({"media_id":"m9"})", "Media not found: m9"},
      {"add_clip", R"({"file_path":""})", "Missing media_id"},
      {"split_clip", R"({"clip_id":"v1"})", "Missing clip_id or time"},
      {"generate_image", R"({"prompt":"a"})", proxy_only_refusal_text("generate_image")},
      {"mask_object", R"({"object_class":"dog"})", proxy_only_refusal_text("mask_object")},
      {"no_such_action", std::nullopt, "Unknown brain action: no_such_action"},
  };
  // Both sides are compared in the form that `show` gives a skip, so a step that is not a skip
  // fails with its own text in the message.
  for (const Refusal& r : refusals)
    EXPECT_EQ(command_of(answered(r.name, r.args).step), "Skip(" + r.answer + ")") << r.name;
  // A refusal alone does not decide whether the preview is rebuilt. The proxy refusal of
  // mask_object leaves it alone, while move_clip, refused for missing arguments, still asks for a
  // rebuild.
  EXPECT_FALSE(answered("mask_object", R"({})").rebuilds_preview);
  EXPECT_TRUE(answered("move_clip", std::nullopt).rebuilds_preview);

  // The handlers only the answered route reaches, and whether their answers
  // leave the preview alone.
  struct Handler {
    const char* name;
    EditorToolKind kind;
    bool rebuilds;
  };
  // Four names share the TranscriptAnswer handler. That handler, clean_up and the captions one
  // leave the preview alone; the remaining handlers ask for a rebuild, and list_media is among
  // them.
  const Handler handlers[] = {
      {"clean_up", EditorToolKind::CleanUp, false},
      {"analyze_media", EditorToolKind::TranscriptAnswer, false},
      {"detect_scenes", EditorToolKind::TranscriptAnswer, false},
      {"understand_video", EditorToolKind::TranscriptAnswer, false},
      {"search_video_moments", EditorToolKind::TranscriptAnswer, false},
      {"generate_subtitles", EditorToolKind::CaptionsFromTranscript, false},
      {"list_media", EditorToolKind::ListMedia, true},
      {"import_generated_media", EditorToolKind::ImportGeneratedMedia, true},
      {"replace_clip_with_media", EditorToolKind::ReplaceClipWithMedia, true},
      {"extract_clip_frame", EditorToolKind::ExtractClipFrame, true},
      {"get_clip_video_base64", EditorToolKind::ClipVideoBase64, true},
      {"outpaint_clip", EditorToolKind::OutpaintClip, true},
  };
  // One wrapped value serves all the handlers. Those that take no clip id ignore it and must still
  // produce their step.
  const Value wrapped = parse(R"({"arguments":{"clip_id":"v1"}})");
  for (const Handler& h : handlers) {
    const ActionPlan p = plan_action(h.name, &wrapped, project, false, Route::Answered);
    ASSERT_TRUE(std::holds_alternative<EditorTool>(p.step)) << h.name << ": " << show(p.step);
    // The kind is derived from the step itself, so this confirms which handler was chosen and not
    // merely that some handler was.
    EXPECT_EQ(std::get<EditorTool>(p.step).kind(), h.kind) << h.name;
    // Read from inside the wrapper by every handler that takes a clip.
    std::visit(
        [&](const auto& args) {
          // The requires check is resolved for each argument type at compile time, so types
          // without a clip_id generate no check and still compile. A new handler with such a field
          // is covered without a change here.
          if constexpr (requires { args.clip_id; }) EXPECT_EQ(args.clip_id, "v1") << h.name;
        },
        std::get<EditorTool>(p.step).args);
    EXPECT_EQ(p.rebuilds_preview, h.rebuilds) << h.name;
    // The direct entry does not know them ("generate_subtitles" is Deepgram's there).
    if (h.kind != EditorToolKind::CaptionsFromTranscript)
      EXPECT_EQ(show(plan_action(h.name, &wrapped, project).step),
                fmt::format("Skip(Unknown brain action: {})", h.name));
  }
  // These are the actions this route refuses with the proxy text. The list is by exact name, as
  // the opposite cases below show.
  for (const char* name : {"mask_object", "set_text_mask", "add_text_behind_object", "apply_masks_to_all_text_clips",
                           "generate_video", "split_at_shots"})
    EXPECT_TRUE(is_proxy_only_action(name)) << name;
  // clear_text_mask is not on the list although set_text_mask is, so the answer cannot be drawn
  // from a common part of the names. "Generate_image" differs from a listed name only in case.
  for (const char* name : {"clear_text_mask", "generate_subtitles", "Generate_image", "play"})
    EXPECT_FALSE(is_proxy_only_action(name)) << name;
}

}  // namespace
}  // namespace ve::assistant::editor
