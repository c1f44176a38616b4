/*
 * Adds, edits, deletes and styles the text clips of the open sequence. Each operation first
 * fetches the sequence and, for edits and styling, the clip, returning the lookup's error if that
 * fails. Numbers bound for float fields are checked before the first write, so a rejected call
 * leaves the sequence as it was. Optional style fields overwrite a clip's value only when present.
 * The param-struct overloads of edit and delete forward to the plain ones.
 */
#include "ve/tools/text_ops.hpp"

#include <fmt/format.h>

#include "edit_support.hpp"

VE_TOOLS_MODULE_LOG("ve_tools::text_ops")

namespace ve::tools {

using namespace editing;

// The match is exact and case-sensitive, and whatever is not matched becomes Center: "center",
// "Left" and a misspelling all end there without an error.
core::TextAlign text_align_from_name(std::string_view name) noexcept {
  if (name == "left") return core::TextAlign::Left;
  if (name == "right") return core::TextAlign::Right;
  return core::TextAlign::Center;
}

// Follows the same rule as the horizontal names, with Middle as the fallback.
core::VerticalAlign vertical_align_from_name(std::string_view name) noexcept {
  if (name == "top") return core::VerticalAlign::Top;
  if (name == "bottom") return core::VerticalAlign::Bottom;
  return core::VerticalAlign::Middle;
}

namespace text_ops {

namespace {

// An absent value passes, since it will not be written. The check is needed because a finite
// double can be too large for a float: 1e39 is one such value.
bool fits_f32(const std::optional<double>& v) { return !v || finite_as_f32(*v); }

template <class T>
std::string or_none(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : std::string("none");
}

}  // namespace

ToolOutcome add_text(ToolContext& ctx, const AddTextParams& style) {
  const double timeline_start = style.timeline_start;
  const double duration = style.duration;
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  // Has to precede the creation of the clip, as the casts below rely on it. Start and duration are
  // tested as doubles, the optional sizes and positions as floats.
  if (!all_finite({timeline_start, duration}) || !fits_f32(style.font_size) || !fits_f32(style.position_x) ||
      !fits_f32(style.position_y))
    return fail(kNotFinite);
  core::TextClip clip = core::TextClip::create(style.track_index, style.text, timeline_start, duration);
  // Fields left out keep what TextClip::create gave them.
  if (style.font) clip.font = *style.font;
  if (style.font_size) clip.font_size = static_cast<float>(*style.font_size);
  if (style.color) clip.color = *style.color;
  if (style.background_color) clip.background_color = *style.background_color;
  if (style.position_x) clip.position_x = static_cast<float>(*style.position_x);
  if (style.position_y) clip.position_y = static_cast<float>(*style.position_y);
  if (style.align) clip.align = text_align_from_name(*style.align);
  if (style.vertical_align) clip.vertical_align = vertical_align_from_name(*style.vertical_align);
  if (style.bold) clip.bold = *style.bold;
  // Copied before the clip is moved into the list, because the result needs it afterwards.
  const core::Id id = clip.id;
  (*seq)->text_clips.push_back(std::move(clip));
  log().info("Added text '{}' at track {} position {:.2f}s for {:.2f}s", style.text, style.track_index, timeline_start,
             duration);
  return ToolResult{results::ClipId{id}};
}

Outcome<void> edit_text(ToolContext& ctx, const core::Id& clip_id, const std::string& text) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto found = require_clip<core::TextClip>(**seq, clip_id);
  if (!found) return std::unexpected(found.error());
  (*found)->text = text;
  log().info("Edited text clip {} to '{}'", clip_id, text);
  return {};
}

// What the removal returns is not looked at, so unlike an edit, deleting an id that names no clip
// is not reported as an error.
Outcome<void> delete_text(ToolContext& ctx, const core::Id& clip_id) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  core::Sequence& s = **seq;
  s.remove_text_clip(clip_id);
  // A group listing the clip would otherwise name a clip that is gone.
  for (core::ClipGroup& g : s.groups) std::erase(g.text_clip_ids, clip_id);
  log().info("Deleted text clip {}", clip_id);
  return {};
}

ToolOutcome style_text(ToolContext& ctx, const StyleTextParams& style) {
  const core::Id& clip_id = style.clip_id;
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto found = require_clip<core::TextClip>(**seq, clip_id);
  if (!found) return std::unexpected(found.error());
  // Both numbers are tested before any field is set, so a bad stroke width cannot leave a new font
  // behind on the clip.
  if (!fits_f32(style.font_size) || !fits_f32(style.stroke_width)) return fail(kNotFinite);
  core::TextClip& c = **found;
  if (style.font) c.font = *style.font;
  if (style.font_size) c.font_size = static_cast<float>(*style.font_size);
  if (style.color) c.color = *style.color;
  if (style.background_color) c.background_color = *style.background_color;
  if (style.stroke_color) c.stroke_color = *style.stroke_color;
  if (style.bold) c.bold = *style.bold;
  if (style.italic) c.italic = *style.italic;
  if (style.alignment) c.align = text_align_from_name(*style.alignment);
  if (style.stroke_width) c.stroke_width = static_cast<float>(*style.stroke_width);
  if (style.shadow) c.shadow = *style.shadow;
  // Opacity is clamped rather than rejected, and this happens while it is still a double: 1.7 is
  // stored as 1.
  if (style.opacity) c.opacity = static_cast<float>(clamp_num(*style.opacity, 0.0, 1.0));
  // Logs what the call asked for, not the clip's resulting style; a field the call left out shows
  // as "none".
  log().info("Styled text clip {} - font: {}, size: {}, color: {}", clip_id, or_none(style.font),
             or_none(style.font_size), or_none(style.color));
  return ToolResult{results::Ok{}};
}

ToolOutcome edit_text(ToolContext& ctx, const EditTextParams& p) {
  return ok_result(edit_text(ctx, p.clip_id, p.text));
}
ToolOutcome delete_text(ToolContext& ctx, const DeleteTextParams& p) { return ok_result(delete_text(ctx, p.clip_id)); }

}  // namespace text_ops
}  // namespace ve::tools
