#pragma once
// The Properties tab's inspectors: each draws the selected clip's controls and
// writes edits straight into the referenced fields.
#include <optional>
#include <string>

#include "ve/core/timeline.hpp"

namespace ve::app {

class PreviewArea;
class ProjectSession;

void show_video_inspector(double& speed, core::Transform& transform, core::ClipFilters& filters, float canvas_width,
                          float canvas_height);
void show_audio_inspector(float& volume, float& pan, bool& is_muted, double& fade_in, double& fade_out);
void show_inspector_empty_state();
// Sets `text_edited` when any control changed the clip; never clears it.
void show_text_inspector(core::TextClip& clip, bool& text_edited);

// The transform the "Reset transform" link restores: identity in every field it shows.
bool is_identity_transform(const core::Transform& t);
// The text style "Reset" restores.
bool has_default_text_style(const core::TextClip& clip);
void reset_text_style(core::TextClip& clip);

// The Properties tab: the selected clip's inspector. Its edits take no undo
// snapshot: they update the preview engine's clip and ask for a save.
void properties_tab_ui(ProjectSession& session, PreviewArea& preview,
                       const std::optional<std::string>& selected_clip_id);
// After the video inspector ran on the clip `clip_id`, which was `before`:
// tells the preview engine (transform first, then filters, a speed change by
// a rebuild) and asks for a save when anything changed.
void apply_video_inspector_edit(ProjectSession& session, PreviewArea& preview, const std::string& clip_id,
                                const core::VideoClip& before);

}  // namespace ve::app
