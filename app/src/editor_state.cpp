/*
 * Turns the saved timeline view into JSON text and back, and keeps that text in one file of the
 * project folder. Reading goes from bytes through the parser to a checked value; writing goes from
 * the check through the text to the file writer. Both directions refuse non-finite numbers, but
 * only reading limits the zoom.
 */
#include "editor_state.hpp"

#include <algorithm>
#include <cmath>

#include "file_writer.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/json/json.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {
// Far more than the three numbers need; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
}  // namespace

std::optional<SavedEditorState> parse_saved_editor_state(std::string_view text) {
  auto parsed = json::from_str<SavedEditorState>(text);
  if (!parsed) return std::nullopt;
  SavedEditorState s = *parsed;
  if (!std::isfinite(s.zoom) || !std::isfinite(s.scroll_offset) || !std::isfinite(s.scroll_y_offset)) {
    return std::nullopt;
  }
  // A stored zoom of 1000 comes back as 500, and one of 2 as 5. The finite check has to come
  // first, since clamp would let a NaN through.
  s.zoom = std::clamp(s.zoom, kMinTimelineZoom, kMaxTimelineZoom);
  return s;
}

std::optional<SavedEditorState> read_saved_editor_state(const fs::path& folder) {
  auto bytes = base::read_file(folder / kEditorStateFile, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return parse_saved_editor_state(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::expected<std::string, std::string> saved_editor_state_text(const SavedEditorState& state) {
  if (!std::isfinite(state.zoom) || !std::isfinite(state.scroll_offset) || !std::isfinite(state.scroll_y_offset)) {
    return std::unexpected(std::string("the timeline view holds a value that is not a finite number"));
  }
  auto text = json::to_string_pretty(state, "  ");
  if (!text) return std::unexpected(text.error().to_string());
  return std::move(*text);
}

std::expected<void, std::string> write_saved_editor_state(const fs::path& folder, const SavedEditorState& state) {
  const fs::path path = folder / kEditorStateFile;
  // The text is made before a write ticket is requested, so a refused state leaves the existing
  // file as it was.
  auto text = saved_editor_state_text(state);
  if (!text) return std::unexpected(text.error());
  auto written = write_latest(path, *text, file_write_ticket(path));
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace ve::app
