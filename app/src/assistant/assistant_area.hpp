#pragma once
// What the assistant and its chat keep while the window lives: the model's
// conversation and its running turn, the answered editor actions, the jobs the
// assistant starts (generated video, masks, the clean-up) and the chat panel's
// own state. Worker threads never see it; they report on the channels held
// here, which the frame drains. Its rules are handed what they change beside
// the area (the open project, the preview, the sign-in) as an AssistantEditor.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/generated_media.hpp"
#include "assistant/media_job.hpp"
#include "assistant/transcribe_job.hpp"
#include "assistant/video_job.hpp"
#include "auth/auth_command.hpp"
#include "mask_overlay.hpp"
#include "project/project_session.hpp"
#include "repaint.hpp"
#include "texture.hpp"
#include "ve/assistant/chat_history.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/veo.hpp"
#include "ve/assistant/turn.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/core/timeline.hpp"
#include "ve/json/value.hpp"
#include "ve/project/settings.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::assistant::editor {
struct ActionPlan;
namespace handler_args {
struct Subtitles;
struct MaskObject;
struct SetTextMask;
struct ClearTextMask;
struct AddTextBehindObject;
struct ApplyMasksToAllTextClips;
struct CaptionsFromTranscript;
struct TranscriptAnswer;
struct ImportGeneratedMedia;
struct ReplaceClipWithMedia;
struct ExtractClipFrame;
struct ClipVideoBase64;
struct OutpaintClip;
}  // namespace handler_args
}  // namespace ve::assistant::editor

namespace ve::app {

class PreviewArea;

// What the assistant's rules work on beside the area: the open project, the
// preview and the editor tools' state, the sign-in, and the shell's own steps
// for bringing media in and telling the user. The shell hands them in.
struct AssistantEditor {
  using Clock = std::chrono::steady_clock;

  ProjectSession& session;
  PreviewArea& preview;
  tools::ToolState& tool_state;
  const std::optional<std::string>& selected_clip_id;
  // The sign-in's token and the AI settings.
  const project::UserSettings& settings;
  // The sign-in task: an expired session asks it for a refresh, once.
  std::optional<base::Sender<AuthCommand>>& auth_command_tx;
  bool& refresh_in_flight;
  std::shared_ptr<RepaintScheduler> repaint;
  const std::function<Clock::time_point()>& clock;  // the services' clock; the steady clock when empty
  const VideoService& video_service;
  // A message for the user, shown until dismissed.
  std::function<void(std::string text)> show_notice;
  // A file placed in the media pool (its pictures and the preview's player follow).
  std::function<core::Id(const std::filesystem::path& path, core::MediaItem item,
                         std::optional<std::vector<float>> waveform)>
      register_imported_media;
  // A media item put on the timeline as the editor's drop puts it; false when nothing was placed.
  std::function<bool(const std::string& media_id, double t)> add_media_to_timeline_at;

  // An access token is held.
  bool signed_in() const;
};

struct AssistantArea {
  using Clock = std::chrono::steady_clock;

  // ---- the model and its turn (ai_turn.cpp, ai_results.cpp)
  std::optional<assistant::orchestrator::Brain> brain;  // absent while nobody is signed in
  std::optional<std::string> pending_chat_prompt;
  std::optional<base::Receiver<assistant::BrainTurnResult>> brain_result_rx;
  std::optional<base::Receiver<assistant::orchestrator::BrainEvent>> brain_event_rx;
  std::shared_ptr<std::atomic<bool>> brain_cancel_flag;
  std::optional<std::vector<assistant::orchestrator::PlanStep>> assistant_plan;
  std::optional<std::size_t> active_plan_step;
  std::optional<Clock::time_point> active_step_started;
  // The running turn was started for a project that is no longer open: its
  // answer only brings the assistant back.
  bool brain_turn_orphaned = false;
  // A token refreshed while the assistant was out on a turn, for its return.
  std::optional<std::string> returning_brain_token;
  std::string assistant_reply_text;  // the assistant panel's latest text; failed imports write here too
  // The running turn's edits: one undo entry for all of them.
  EditGroup turn_edits{"Assistant"};

  // ---- pending editor actions and the video job (ai_results.cpp, video_generation.cpp)
  std::optional<assistant::orchestrator::PendingEditorAction> pending_editor_action;
  std::optional<std::string> assistant_step_text;  // the step being carried out
  std::optional<VideoJob> video_job;
  // A download or an outpainting the turn waits for (media_job_start.cpp).
  std::optional<MediaJob> media_job;
  // The video and media jobs' threads: stopped and joined when the window closes.
  base::ThreadGroup job_threads;
  // Where outpainting finds Google (hosts, the cloud project, the token
  // requests' HTTP settings) and how it waits between polls.
  assistant::providers::veo::VeoRun veo_run;

  // ---- masks and the clean-up job (masks.cpp, transcribe_job.cpp)
  std::optional<base::Receiver<std::vector<core::MaskKeyframe>>> mask_result_rx;
  std::optional<MaskOverlay> mask_overlay;
  std::optional<base::Receiver<TranscribeJobMsg>> cleanup_event_rx;
  std::optional<CleanupJobTarget> cleanup_target;  // set with the receiver by the job's starter
  bool cleanup_finished = false;
  bool cleanup_auto_apply = false;
  std::optional<std::string> cleanup_status;
  std::shared_ptr<std::atomic<bool>> cleanup_cancel;  // the running job's cancel flag

  // ---- chat history (ai_chat.cpp): the project's conversations and the exchanges shown
  assistant::ChatHistory chat_history;
  std::vector<assistant::ChatDisplayMessage> chat_turns;
  // Set when this project's "chat_history.json" could not be read: the next
  // save first moves that file aside instead of overwriting it.
  bool chat_history_unreadable = false;

  // ---- chat panel (ui/chat_panel.cpp, chat_panel_state.cpp)
  std::string chat_input;                 // the prompt box's text
  bool chat_input_clear = false;          // the prompt field drops its text at its next frame
  float chat_input_frame_height = 44.0f;  // the input frame's height measured in the last frame
  bool show_chat_history = false;
  std::string chat_search_query;  // shared by the history popup and the model picker
  bool show_model_picker = false;
  std::map<std::string, std::string> model_logos;  // provider key → its logo's texture name
  bool logos_loaded = false;

  // ---- the generation models and options the user picked (saved with the settings)
  std::string selected_video_model;
  std::string selected_image_model;
  std::string selected_tts_model;
  std::string selected_music_model;
  std::uint32_t gen_duration = 5;
  bool gen_audio_on = true;
  std::uint64_t gen_aspect_ratio = 0;

  // ---- editor actions (ai_actions.cpp): runs one editor action of the assistant on the open project
  // and answers as a tool would: the command's own response, or a failure saying why
  // nothing ran. It does not rebuild the preview; its caller does.
  tools::ToolResponse execute_brain_action(const AssistantEditor& editor, std::string_view name,
                                           const std::optional<json::Value>& args);
  // Carries out a step the action table planned, by the step's kind; the
  // media imports may ask their caller to skip the preview rebuild.
  MediaActionOutcome run_action_plan(const AssistantEditor& editor, assistant::editor::ActionPlan& plan,
                                     std::string_view name);
  // subtitles.cpp: captions for every video clip from Deepgram's utterances;
  // blocks until every clip was tried.
  tools::ToolResponse generate_subtitles(const AssistantEditor& editor,
                                         const assistant::editor::handler_args::Subtitles& args);
  // masks.cpp: segmentation outlines for the preview, a video clip and text clips.
  tools::ToolResponse mask_object(const AssistantEditor& editor,
                                  const assistant::editor::handler_args::MaskObject& args);
  tools::ToolResponse set_text_mask(const AssistantEditor& editor,
                                    const assistant::editor::handler_args::SetTextMask& args);
  tools::ToolResponse clear_text_mask(const AssistantEditor& editor,
                                      const assistant::editor::handler_args::ClearTextMask& args);
  tools::ToolResponse add_text_behind_object(const AssistantEditor& editor,
                                             const assistant::editor::handler_args::AddTextBehindObject& args);
  tools::ToolResponse apply_masks_to_all_text_clips(
      const AssistantEditor& editor, const assistant::editor::handler_args::ApplyMasksToAllTextClips& args);
  // transcribe_job.cpp: starts the clean-up job for the selected video clip (else the first one) and
  // remembers which clip and media it was for; false when a job runs or
  // there is nothing to clean.
  bool start_cleanup_job(const AssistantEditor& editor, bool auto_apply);
  // The event pump's drains of the mask worker (masks.cpp) and of the
  // clean-up job (transcribe_job.cpp): its progress and outcome in
  // `cleanup_status`, and its plan applied when it was asked to be.
  void take_mask_result(const AssistantEditor& editor);
  void handle_cleanup_events(const AssistantEditor& editor, RepaintScheduler& repaint);
  // The plan's keep-list on the job's clip (without a target, the selected
  // video clip or else the first one), as one undoable edit.
  void apply_cleanup_plan(const AssistantEditor& editor, const transcribe_job_msg::Done& done);

  // ---- assistant turns (ai_turn.cpp)
  // The assistant for the user signed in with `access_token`, with a new
  // conversation; none when nobody is signed in.
  void use_sign_in(const std::optional<std::string>& access_token);
  // A refreshed token: the assistant keeps its conversation and takes the
  // token; one out on a turn is given it when it comes back.
  void take_refreshed_token(const std::string& access_token);
  // A new event channel for one turn, and the Brain's cancel flag (not cleared here).
  void set_brain_event_sink(assistant::orchestrator::Brain& b);
  // Starts a turn for the prompt the chat panel left, when there is an assistant.
  void dispatch_pending_prompt(const AssistantEditor& editor);
  std::string editor_context_text(const AssistantEditor& editor, const assistant::ToolFilter& may_call) const;
  void push_pending_chat_message(std::string prompt);
  void finish_assistant_message(std::string reply, std::optional<std::vector<assistant::orchestrator::PlanStep>> plan,
                                std::vector<assistant::orchestrator::ActionResult> actions, bool cancelled);

  // ---- chat history (ai_chat.cpp): the project's conversations and the exchanges shown
  // Reads the open folder's "chat_history.json" (when there is one) and shows
  // its active conversation; a failure leaves memory as it was.
  void load_chat_history(const AssistantEditor& editor);
  // Writes `chat_history` to the folder in the background; returns at once.
  void save_chat_history(const AssistantEditor& editor);
  // The same write on the calling thread, for the window's close.
  void save_chat_history_now(const AssistantEditor& editor);
  void write_chat_history(const AssistantEditor& editor, bool wait);
  void rebuild_chat_display(const std::vector<assistant::ChatMessage>& messages);

  // ---- results, pending editor actions and the video job (ai_results.cpp, video_generation.cpp)
  void poll_brain_events(const AssistantEditor& editor);
  void poll_brain_result(const AssistantEditor& editor);
  void run_pending_editor_action(const AssistantEditor& editor);
  void resume_brain(const AssistantEditor& editor, assistant::orchestrator::EditorActionOutcome outcome);
  void apply_plan_update(const AssistantEditor& editor, std::vector<assistant::orchestrator::PlanStep> steps);
  void start_video_generation(const AssistantEditor& editor, assistant::orchestrator::PendingEditorAction action);
  void poll_video_generation(const AssistantEditor& editor);
  // A pending download or outpainting started on a media job; false leaves
  // the action to run in the frame (media_job_start.cpp).
  bool start_media_job(const AssistantEditor& editor, assistant::orchestrator::PendingEditorAction& action);
  void poll_media_job(const AssistantEditor& editor);
  // Stops the video and media jobs and waits for their threads.
  void stop_assistant_jobs();
  // A project switch: the running turn and video job no longer write into the chat.
  void orphan_running_turn();
  // Saves "project.loro" into the project folder after a successful action.
  void save_project_after_brain_action(const AssistantEditor& editor, std::string_view action);
  // A failed turn in the chat: the friendly text in the pending entry (or a new
  // one) and in the active conversation, which is saved.
  void record_turn_error(const AssistantEditor& editor, const std::string& error,
                         std::optional<std::vector<assistant::orchestrator::PlanStep>> plan,
                         std::vector<assistant::orchestrator::ActionResult> actions);

  // ---- answered actions (editor_actions.cpp, captions.cpp)
  // The one entry of the pending-action path: answers the action by its name
  // and returns what the model is told. Every action that may change the
  // project (names of the table included) rebuilds the preview exactly once,
  // here; first-stage answers touch no clip and rebuild nothing.
  tools::ToolResponse execute_brain_action_with_result(const AssistantEditor& editor, std::string_view name,
                                                       const std::optional<json::Value>& args);
  // "clean_up": always a failure whose text tells the model what happened.
  tools::ToolResponse cleanup_request(const AssistantEditor& editor);
  // One editor tool on the open project, the playhead and the tool state;
  // undo, redo and the history are the editor's own undo stack.
  tools::ToolResponse run_editor_tool(const AssistantEditor& editor, tools::Tool tool);
  // An action of the running turn, its changes recorded in the turn's undo entry.
  MediaActionOutcome run_turn_action(const AssistantEditor& editor, assistant::editor::ActionPlan& plan,
                                     std::string_view name, ProjectSession::EditOptions follow);
  // "generate_subtitles": one text clip per caption cut from the cached
  // transcripts of the active sequence's video clips.
  tools::ToolResponse captions_from_transcript(const AssistantEditor& editor,
                                               const assistant::editor::handler_args::CaptionsFromTranscript& args);

  // ---- generated media, clip media and transcript answers
  // (generated_media.cpp, clip_media_actions.cpp, transcript_answers.cpp)
  // The four analysis actions, answered from the clip's cached transcript.
  tools::ToolResponse transcript_answer(const AssistantEditor& editor, std::string_view name,
                                        const assistant::editor::handler_args::TranscriptAnswer& args);
  // The media actions on unwrapped arguments (null: the action had none);
  // nullopt for any other name.
  std::optional<MediaActionOutcome> media_action(const AssistantEditor& editor, std::string_view name,
                                                 const json::Value* effective_args);
  MediaActionOutcome import_generated_media(const AssistantEditor& editor,
                                            const assistant::editor::handler_args::ImportGeneratedMedia& args);
  MediaActionOutcome replace_clip_with_media(const AssistantEditor& editor,
                                             const assistant::editor::handler_args::ReplaceClipWithMedia& args);
  tools::ToolResponse extract_clip_frame(const AssistantEditor& editor,
                                         const assistant::editor::handler_args::ExtractClipFrame& args);
  tools::ToolResponse get_clip_video_base64(const AssistantEditor& editor,
                                            const assistant::editor::handler_args::ClipVideoBase64& args);
  // What those two hand to a media job, worked out from the project; none,
  // with `failure` set, when the arguments name no clip or file.
  std::optional<ClipFrameWork> clip_frame_work(const AssistantEditor& editor,
                                               const assistant::editor::handler_args::ExtractClipFrame& args,
                                               std::string& failure) const;
  std::optional<ClipVideoWork> clip_video_work(const AssistantEditor& editor,
                                               const assistant::editor::handler_args::ClipVideoBase64& args,
                                               std::string& failure) const;
  tools::ToolResponse outpaint_clip(const AssistantEditor& editor,
                                    const assistant::editor::handler_args::OutpaintClip& args);
  // What an outpainting needs of the project, or why it cannot start.
  std::optional<OutpaintWork> outpaint_work(const AssistantEditor& editor,
                                            const assistant::editor::handler_args::OutpaintClip& args,
                                            std::string& failure) const;
  // A fetched or decoded file placed: registered in the pool, put on the timeline when asked.
  MediaActionOutcome finish_generated_import(const AssistantEditor& editor, MediaJobOutcome outcome,
                                             bool add_to_timeline, double position);

  // ---- the chat panel's rules (chat_panel_state.cpp; the view in ui/chat_panel.cpp)
  // Busy: a turn runs, a video job runs, or an editor action is pending or queued.
  bool assistant_busy() const;
  // Idle (for submitting and retrying): nothing waits or runs, and signed in.
  bool assistant_idle(const AssistantEditor& editor) const;
  // The parts of `assistant_busy` beyond a running turn, and of idle beyond the turn.
  bool assistant_work_pending() const;
  bool assistant_action_running() const;
  // Stop: drops a running video job's receiver and any pending editor action.
  void drop_assistant_pending_work();
  void cancel_assistant_work();
  // Sends the prompt box's text when it holds something and the assistant is idle.
  void submit_chat_prompt(const AssistantEditor& editor);
  void retry_chat_prompt(const AssistantEditor& editor, const std::string& prompt);
  void start_new_chat();
};

}  // namespace ve::app
