#pragma once
// "editor_state.json" in a project folder: where the timeline was zoomed and
// scrolled when the user last left the project. Its one reader and writer.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ve/json/describe.hpp"

namespace ve::app {

inline constexpr const char* kEditorStateFile = "editor_state.json";

struct SavedEditorState {
  float zoom = 100.0f;           // pixels per second of timeline time
  double scroll_offset = 0.0;    // seconds at the left edge of the clip area
  float scroll_y_offset = 0.0f;  // pixels of vertical scroll of the track rows

  static constexpr auto json_describe() {
    using json::field;
    using S = SavedEditorState;
    return json::record<S>("SavedEditorState", field("zoom", &S::zoom), field("scroll_offset", &S::scroll_offset),
                           field("scroll_y_offset", &S::scroll_y_offset).defaulted());
  }
  friend bool operator==(const SavedEditorState&, const SavedEditorState&) = default;
};

// The zoom the timeline keeps to.
inline constexpr float kMinTimelineZoom = 5.0f;
inline constexpr float kMaxTimelineZoom = 500.0f;

// The file's text: an object (or an array of two or three numbers) of the
// three values. None for anything else, and for a value that is not finite,
// so that no stored file can leave the timeline without a scale; a zoom
// outside the timeline's range is brought into it.
std::optional<SavedEditorState> parse_saved_editor_state(std::string_view text);
// The folder's file; none when it is missing, unreadable or rejected.
std::optional<SavedEditorState> read_saved_editor_state(const std::filesystem::path& folder);

// Pretty-printed with a two-space indent, no final line feed. A value that is
// not finite has no JSON form and is refused.
std::expected<std::string, std::string> saved_editor_state_text(const SavedEditorState& state);
// Writes the folder's file through the project folder's file writer (a
// temporary and a rename, the last request winning). The error is the I/O error's text.
std::expected<void, std::string> write_saved_editor_state(const std::filesystem::path& folder,
                                                          const SavedEditorState& state);

}  // namespace ve::app
