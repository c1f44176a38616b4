/*
 * Runs one tool call against the editing context and packs the outcome into a response. A tool is
 * a variant with one record type per operation; run_tool visits it with Dispatch, whose overloads
 * pass the record on to the matching operation module. A few playback switches are carried out in
 * Dispatch itself. Errors travel back as the unexpected side of ToolOutcome, and execute_tool
 * turns that into a success flag with either a result or an error text, together with the id of
 * the request. The arms share nothing but the context, so the effect of one call reaches the next
 * through that alone.
 */
#include "ve/tools/executor.hpp"

#include <type_traits>
#include <variant>

#include "edit_support.hpp"
#include "ve/tools/audio_ops.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/effect_ops.hpp"
#include "ve/tools/export_ops.hpp"
#include "ve/tools/history.hpp"
#include "ve/tools/keyframe_ops.hpp"
#include "ve/tools/marker_ops.hpp"
#include "ve/tools/playback_ops.hpp"
#include "ve/tools/text_ops.hpp"
#include "ve/tools/track_ops.hpp"
#include "ve/tools/transform_ops.hpp"
#include "ve/tools/transition_ops.hpp"

namespace ve::tools::executor {

namespace {

// Export functions report only success or an error text, so success is given the plain Ok result
// that a ToolOutcome needs. The error text is passed on unchanged.
ToolOutcome exported(const export_ops::ExportResult& r) {
  if (!r) return std::unexpected(r.error());
  return ToolResult{results::Ok{}};
}

// One arm per variant; each record type names exactly one operation.
struct Dispatch {
  // Held by reference: the call operators are const, yet they can still change the project and the
  // playback state behind it. A Dispatch must not outlive the context; run_tool creates one for a
  // single visit.
  ToolContext& ctx;

  // clip_ops
  ToolOutcome operator()(const AddClipParams& p) const { return clip_ops::add_clip(ctx, p); }
  // There is no catch-all arm, so a new alternative in the tool variant that fits none of these
  // overloads stops the build instead of being ignored at run time. A new tool therefore needs its
  // record type and an arm here.
  ToolOutcome operator()(const DeleteClipParams& p) const { return clip_ops::delete_clip(ctx, p); }
  ToolOutcome operator()(const SelectClipsParams& p) const { return clip_ops::select_clips(ctx, p); }
  ToolOutcome operator()(const DuplicateClipParams& p) const { return clip_ops::duplicate_clip(ctx, p); }
  ToolOutcome operator()(const TrimClipParams& p) const { return clip_ops::trim_clip(ctx, p); }
  ToolOutcome operator()(const RippleTrimParams& p) const { return clip_ops::ripple_trim(ctx, p); }
  ToolOutcome operator()(const SplitClipParams& p) const { return clip_ops::split_clip(ctx, p); }
  ToolOutcome operator()(const RazorAllParams& p) const { return clip_ops::razor_all(ctx, p); }
  ToolOutcome operator()(const RippleDeleteParams& p) const { return clip_ops::ripple_delete(ctx, p); }
  ToolOutcome operator()(const ApplyKeepSpansParams& p) const { return clip_ops::apply_keep_spans(ctx, p); }
  ToolOutcome operator()(const MoveClipParams& p) const { return clip_ops::move_clip(ctx, p); }
  ToolOutcome operator()(const NudgeClipParams& p) const { return clip_ops::nudge_clip(ctx, p); }
  ToolOutcome operator()(const CreateGapParams& p) const { return clip_ops::create_gap(ctx, p); }
  ToolOutcome operator()(const InsertClipParams& p) const { return clip_ops::insert_clip(ctx, p); }
  ToolOutcome operator()(const CopyClipsParams& p) const { return clip_ops::copy_clips(ctx, p); }
  ToolOutcome operator()(const CutClipsParams& p) const { return clip_ops::cut_clips(ctx, p); }
  ToolOutcome operator()(const PasteClipsParams& p) const { return clip_ops::paste_clips(ctx, p); }
  ToolOutcome operator()(const SlipEditParams& p) const { return clip_ops::slip_edit(ctx, p); }
  ToolOutcome operator()(const SlideEditParams& p) const { return clip_ops::slide_edit(ctx, p); }
  ToolOutcome operator()(const RollEditParams& p) const { return clip_ops::roll_edit(ctx, p); }
  ToolOutcome operator()(const ExtendEditParams& p) const { return clip_ops::extend_edit(ctx, p); }
  ToolOutcome operator()(const SetSpeedParams& p) const { return clip_ops::set_speed(ctx, p); }
  ToolOutcome operator()(const ReverseClipParams& p) const { return clip_ops::reverse_clip(ctx, p); }
  ToolOutcome operator()(const LinkClipsParams& p) const { return clip_ops::link_clips(ctx, p); }
  ToolOutcome operator()(const GroupClipsParams& p) const { return clip_ops::group_clips(ctx, p); }
  ToolOutcome operator()(const UngroupClipsParams& p) const { return clip_ops::ungroup_clips(ctx, p); }
  // The unit types carry no parameters, so the argument is unnamed and serves only to pick the
  // overload.
  ToolOutcome operator()(const unit::GetTimelineInfo&) const { return clip_ops::get_timeline_info(ctx); }
  ToolOutcome operator()(const GetClipInfoParams& p) const { return clip_ops::get_clip_info(ctx, p); }
  ToolOutcome operator()(const ListClipsParams& p) const { return clip_ops::list_clips(ctx, p); }

  // track_ops
  ToolOutcome operator()(const AddTrackParams& p) const { return track_ops::add_track(ctx, p); }
  ToolOutcome operator()(const RemoveTrackParams& p) const { return track_ops::remove_track(ctx, p); }
  ToolOutcome operator()(const RenameTrackParams& p) const { return track_ops::rename_track(ctx, p); }
  ToolOutcome operator()(const SetTrackStateParams& p) const { return track_ops::set_track_state(ctx, p); }
  ToolOutcome operator()(const ReorderTracksParams& p) const { return track_ops::reorder_tracks(ctx, p); }

  // The playback switches need no sequence and are done here.
  ToolOutcome operator()(const unit::Play&) const {
    // Sets the state rather than flipping it, so playing twice is the same as playing once. The
    // returned Bool is the state after the call.
    ctx.playback.is_playing = true;
    return ToolResult{results::Bool{true}};
  }
  ToolOutcome operator()(const unit::Pause&) const {
    ctx.playback.is_playing = false;
    return ToolResult{results::Bool{false}};
  }
  ToolOutcome operator()(const unit::TogglePlayback&) const {
    // Flipped first and read afterwards, so the caller gets the new state: while playing, the call
    // stops playback and returns false.
    ctx.playback.is_playing = !ctx.playback.is_playing;
    return ToolResult{results::Bool{ctx.playback.is_playing}};
  }
  ToolOutcome operator()(const unit::GoToStart&) const {
    // Moves the position only; is_playing is left alone, so a running playback goes on from the
    // start. The result repeats the new position.
    ctx.playback.current_time = 0.0;
    return ToolResult{results::Value{0.0}};
  }
  ToolOutcome operator()(const SeekParams& p) const { return playback_ops::seek(ctx, p); }
  ToolOutcome operator()(const SeekRelativeParams& p) const { return playback_ops::seek_relative(ctx, p); }
  ToolOutcome operator()(const StepFrameParams& p) const { return playback_ops::step_frame(ctx, p); }
  ToolOutcome operator()(const unit::GoToEnd&) const { return playback_ops::go_to_end(ctx); }

  // audio_ops
  ToolOutcome operator()(const SetVolumeParams& p) const { return audio_ops::set_volume(ctx, p); }
  ToolOutcome operator()(const SetPanParams& p) const { return audio_ops::set_pan(ctx, p); }
  ToolOutcome operator()(const SetClipMuteParams& p) const { return audio_ops::set_clip_mute(ctx, p); }
  ToolOutcome operator()(const AudioFadeInParams& p) const { return audio_ops::audio_fade_in(ctx, p); }
  ToolOutcome operator()(const AudioFadeOutParams& p) const { return audio_ops::audio_fade_out(ctx, p); }
  ToolOutcome operator()(const AudioCrossfadeParams& p) const { return audio_ops::audio_crossfade(ctx, p); }
  ToolOutcome operator()(const NormalizeAudioParams& p) const { return audio_ops::normalize_audio(ctx, p); }
  ToolOutcome operator()(const DetachAudioParams& p) const { return audio_ops::detach_audio(ctx, p); }

  // transform_ops
  ToolOutcome operator()(const SetScaleParams& p) const { return transform_ops::set_scale(ctx, p); }
  ToolOutcome operator()(const SetPositionParams& p) const { return transform_ops::set_position(ctx, p); }
  ToolOutcome operator()(const SetRotationParams& p) const { return transform_ops::set_rotation(ctx, p); }
  ToolOutcome operator()(const SetOpacityParams& p) const { return transform_ops::set_opacity(ctx, p); }
  ToolOutcome operator()(const CropClipParams& p) const { return transform_ops::crop_clip(ctx, p); }

  // transition_ops
  ToolOutcome operator()(const AddTransitionParams& p) const { return transition_ops::add_transition(ctx, p); }
  ToolOutcome operator()(const RemoveTransitionParams& p) const { return transition_ops::remove_transition(ctx, p); }
  ToolOutcome operator()(const SetTransitionDurationParams& p) const {
    return transition_ops::set_transition_duration(ctx, p);
  }

  // text_ops
  ToolOutcome operator()(const AddTextParams& p) const { return text_ops::add_text(ctx, p); }
  ToolOutcome operator()(const EditTextParams& p) const { return text_ops::edit_text(ctx, p); }
  ToolOutcome operator()(const DeleteTextParams& p) const { return text_ops::delete_text(ctx, p); }
  ToolOutcome operator()(const StyleTextParams& p) const { return text_ops::style_text(ctx, p); }

  // marker_ops
  ToolOutcome operator()(const AddMarkerParams& p) const { return marker_ops::add_marker(ctx, p); }
  ToolOutcome operator()(const DeleteMarkerParams& p) const { return marker_ops::delete_marker(ctx, p); }
  ToolOutcome operator()(const GoToMarkerParams& p) const { return marker_ops::go_to_marker(ctx, p); }
  ToolOutcome operator()(const unit::ListMarkers&) const { return marker_ops::list_markers(ctx); }
  ToolOutcome operator()(const RenameMarkerParams& p) const { return marker_ops::rename_marker(ctx, p); }

  // keyframe_ops and effect_ops
  ToolOutcome operator()(const AddKeyframeParams& p) const { return keyframe_ops::add_keyframe(ctx, p); }
  ToolOutcome operator()(const DeleteKeyframeParams& p) const { return keyframe_ops::delete_keyframe(ctx, p); }
  ToolOutcome operator()(const SetKeyframeValueParams& p) const { return keyframe_ops::set_keyframe_value(ctx, p); }
  ToolOutcome operator()(const ListKeyframesParams& p) const { return keyframe_ops::list_keyframes(ctx, p); }
  // Picks the effect_ops overload that takes the record. An unknown effect name does not fail
  // here, because it is stored as a Custom effect.
  ToolOutcome operator()(const AddEffectParams& p) const { return effect_ops::add_effect(ctx, p); }
  // Succeeds as well when the clip holds no effect of that type, so the result does not tell
  // whether anything was removed.
  ToolOutcome operator()(const RemoveEffectParams& p) const { return effect_ops::remove_effect(ctx, p); }
  // Unlike removal, this fails when the clip has no effect of the type, so the effect has to be
  // added first.
  ToolOutcome operator()(const SetEffectParamParams& p) const { return effect_ops::set_effect_param(ctx, p); }
  // Takes no context because the list of effect kinds is fixed and does not depend on the project.
  ToolOutcome operator()(const unit::ListEffects&) const { return effect_ops::list_effects(); }

  // export_ops
  ToolOutcome operator()(const ExportVideoParams& p) const {
    return exported(export_ops::export_video(ctx.project, p));
  }
  // Returns only after ffmpeg has exited, since export_audio looks at the wait status before it
  // reports. The response to the call is held back for that long.
  ToolOutcome operator()(const ExportAudioParams& p) const {
    return exported(export_ops::export_audio(ctx.project, p));
  }
  ToolOutcome operator()(const ExportFrameParams& p) const {
    return exported(export_ops::export_frame(ctx.project, p));
  }

  // history
  ToolOutcome operator()(const UndoParams& p) const { return history::undo(ctx, p); }
  ToolOutcome operator()(const RedoParams& p) const { return history::redo(ctx, p); }
  ToolOutcome operator()(const GetHistoryParams& p) const { return history::get_history(ctx, p); }
};

}  // namespace

// Plain dispatch: it writes no response and adds no undo step of its own. The tool is read through
// a const reference, so the caller's record is unchanged afterwards.
ToolOutcome run_tool(ToolContext& ctx, const Tool& tool) { return std::visit(Dispatch{ctx}, tool.as_variant()); }

// Takes the call by value so that its id can be moved into the response. The id is returned on
// failure too, which lets the caller match every response to its request.
ToolResponse execute_tool(ToolContext& ctx, ToolCall call) {
  // Runs before the id is moved out below; only the tool part of the call is needed here.
  ToolOutcome outcome = run_tool(ctx, call.tool);
  ToolResponse response;
  response.request_id = std::move(call.id);
  response.success = outcome.has_value();
  // Exactly one of result and error is assigned, in agreement with the success flag, so a reader
  // can choose the field by that flag.
  if (outcome)
    response.result = std::move(*outcome);
  else
    response.error = std::move(outcome.error());
  return response;
}

}  // namespace ve::tools::executor
