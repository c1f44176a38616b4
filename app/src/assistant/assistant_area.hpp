#pragma once
// What the assistant and its chat keep while the window lives: the model's
// conversation and its running turn, the answered editor actions, the jobs the
// assistant starts (generated video, masks, the clean-up) and the chat panel's
// own state. Worker threads never see it; they report on the channels held
// here, which the frame drains.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/media_job.hpp"
#include "assistant/transcribe_job.hpp"
#include "assistant/video_job.hpp"
#include "mask_overlay.hpp"
#include "project/project_session.hpp"
#include "texture.hpp"
#include "ve/assistant/chat_history.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/veo.hpp"
#include "ve/assistant/turn.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

struct AssistantArea {
  using Clock = std::chrono::steady_clock;

  // ---- the model and its turn (ai_turn.cpp, ai_results.cpp, sign_in_events.cpp)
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
};

}  // namespace ve::app
