#pragma once
// The Properties tab's inspectors: each draws the selected clip's controls and
// writes edits straight into the referenced fields.
#include <optional>
#include <string>

#include "ve/core/timeline.hpp"

namespace ve::app {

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

}  // namespace ve::app
