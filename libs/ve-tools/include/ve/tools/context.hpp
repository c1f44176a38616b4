#pragma once
// What an editor tool call works on: the open project, the editor's playhead
// and the editor's tool state (history, clipboard, selection). The editor
// owns all three for the life of the window; a call borrows them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools {

// The playhead as the tools see it; the editor keeps the rest of its
// playback state elsewhere.
struct PlaybackState {
  double current_time{};  // seconds
  bool is_playing{};
  friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

// One undo step: a description and a complete snapshot of the active sequence.
struct HistoryRecord {
  std::string description;
  core::Sequence sequence;
  friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

struct ToolState {
  std::vector<HistoryRecord> history;  // oldest first
  // Records below this index are applied (undoable), the rest undone.
  std::uint64_t history_position{};
  // Full copies of the clips copied last; text clips never go here.
  std::vector<core::VideoClip> clipboard_video_clips;
  std::vector<core::AudioClip> clipboard_audio_clips;
  // The earliest start among the clips copied last; 0 when none was found.
  double clipboard_origin{};
  std::optional<std::string> selected_clip;
  friend bool operator==(const ToolState&, const ToolState&) = default;
};

// Exclusive use of the three for the duration of one call.
struct ToolContext {
  core::Project& project;
  PlaybackState& playback;
  ToolState& state;
};

// What an operation gives back: its value or an error text meant for the
// caller (the user or the assistant's model), never thrown.
template <class T>
using Outcome = std::expected<T, std::string>;

// What every tool returns: its result, or the error text of the response.
using ToolOutcome = Outcome<ToolResult>;

// The two halves of a split clip.
struct SplitPieces {
  core::Id left_clip_id;
  core::Id right_clip_id;
  friend bool operator==(const SplitPieces&, const SplitPieces&) = default;
};

// Picks the forms of an edit the timeline view makes by hand (a drag, a
// track header's button): they change the sequence they are given, never
// fail and never log, and their rules are the view's, each said beside it.
struct DragRules {};

// The active sequence: the entry at `active_sequence_index`, or null when the
// index is not below the number of sequences.
core::Sequence* active_sequence(core::Project& project) noexcept;
const core::Sequence* active_sequence(const core::Project& project) noexcept;

}  // namespace ve::tools
