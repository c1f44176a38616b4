/*
 * Draws the comparison of two project versions: a header with a close button, the two version
 * labels, change counts, a before and an after bar for each clip change, and the list of changed
 * values. clip_change_rows first turns the clip changes into rows with an optional span per side,
 * and clip_view_range then finds one time range that covers them all. time_bar_extent maps a span
 * into that shared range, so bars in different rows can be compared by position, and draw_time_bar
 * paints the result. Everything is worked out again from the comparison in each frame, and closing
 * is only reported through a flag.
 */
#include "ui/diff_view.hpp"
#include "ui/hit_area.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "shell_utils.hpp"
#include "ui/widgets.hpp"

namespace ve::app {

namespace {

const DiffColours& colours() { return palette().diff; }

constexpr std::uint32_t kGlyphDiff = 0xE27C;
constexpr std::uint32_t kGlyphArrow = 0xE068;

// A version without a project gives no placement, just like a lookup that finds nothing, so
// callers need a single fallback for both.
std::optional<ClipPlacement> placement(const std::optional<core::Project>& p, const std::string& id) {
  if (!p) return std::nullopt;
  return find_clip_by_id(p->sequences, id);
}

// The pointer leads into `p` and is good only while that project is alive and unchanged. Text
// clips are not searched, so they give null and their bars get no picture.
const std::string* media_of(const core::Project& p, const std::string& clip_id) {
  for (const auto& seq : p.sequences) {
    for (const auto& v : seq.video_clips)
      if (v.id.str() == clip_id) return &v.media_id.str();
    for (const auto& a : seq.audio_clips)
      if (a.id.str() == clip_id) return &a.media_id.str();
  }
  return nullptr;
}

float text_width(ImFont* font, float size, std::string_view t) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
}

}  // namespace

// Rows keep the order of cmp.clip_changes. A change without a clip id, or of a type that no branch
// below handles, produces no row.
std::vector<ClipChangeRow> clip_change_rows(const VersionComparison& cmp) {
  using namespace core::diff;
  using core::Id;
  std::vector<ClipChangeRow> rows;
  for (const Change& c : cmp.clip_changes) {
    const Id* changed_id = core::diff::clip_id(c);
    if (!changed_id) continue;
    const std::string id = changed_id->str();
    // The lambda is compiled once for each change type. `if constexpr` drops the branches that
    // don't apply, which matters because the types don't share the same fields.
    std::visit(
        [&](const auto& ch) {
          using T = std::decay_t<decltype(ch)>;
          if constexpr (std::is_same_v<T, VideoClipAdded> || std::is_same_v<T, AudioClipAdded>) {
            // The change carries its own duration, so no project is searched: start 4 and duration
            // 2.5 give an after span from 4 to 6.5 and no before span.
            rows.push_back({"+ Added", std::nullopt,
                            VersionSpan{ch.track_index, ch.timeline_start, ch.timeline_start + ch.timeline_duration},
                            id});
          } else if constexpr (std::is_same_v<T, VideoClipRemoved> || std::is_same_v<T, AudioClipRemoved>) {
            // The length is looked up in the old project, where the removed clip still was. If it
            // isn't found, the bar stands for one second.
            const auto old = placement(cmp.old_project, id);
            const double d = old ? old->timeline_duration : 1.0;
            rows.push_back(
                {"- Removed", VersionSpan{ch.track_index, ch.timeline_start, ch.timeline_start + d}, std::nullopt, id});
          } else if constexpr (std::is_same_v<T, TextClipAdded>) {
            // Text clips get a bar of one second, whatever their real length, both when added and
            // when removed.
            rows.push_back({"+ Added text", std::nullopt,
                            VersionSpan{ch.track_index, ch.timeline_start, ch.timeline_start + 1.0}, id});
          } else if constexpr (std::is_same_v<T, TextClipRemoved>) {
            rows.push_back({"- Removed text", VersionSpan{ch.track_index, ch.timeline_start, ch.timeline_start + 1.0},
                            std::nullopt, id});
          } else if constexpr (std::is_same_v<T, ClipMoved>) {
            // Both spans use one length, taken from the new project or else from the old one, so
            // that only the shift shows. A clip of 3 seconds moved from 2 to 5 gives 2 to 5 and 5
            // to 8.
            auto found = placement(cmp.new_project, id);
            if (!found) found = placement(cmp.old_project, id);
            const double d = found ? found->timeline_duration : 1.0;
            rows.push_back({"~ Moved",
                            VersionSpan{ch.old_track_index, ch.old_timeline_start, ch.old_timeline_start + d},
                            VersionSpan{ch.new_track_index, ch.new_timeline_start, ch.new_timeline_start + d}, id});
          } else if constexpr (std::is_same_v<T, ClipTrimmed>) {
            // The change supplies only the two durations, so start and track come from the clip's
            // placement. Both spans begin at the same start and differ at the right end: at 10, a
            // trim from 4 to 2.5 seconds gives 10 to 14 and 10 to 12.5.
            auto found = placement(cmp.new_project, id);
            if (!found) found = placement(cmp.old_project, id);
            const double s = found ? found->timeline_start : 0.0;
            const std::uint64_t k = found ? found->track_index : 0;
            rows.push_back(
                {"~ Trimmed", VersionSpan{k, s, s + ch.old_duration}, VersionSpan{k, s, s + ch.new_duration}, id});
          }
        },
        c);
  }
  return rows;
}

TimeRange clip_view_range(const std::vector<ClipChangeRow>& rows) {
  // Starting from the infinities lets the first span replace both limits, and leaves them infinite
  // when there is no span at all.
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& r : rows) {
    for (const auto* s : {&r.before, &r.after}) {
      if (!*s) continue;
      lo = std::min(lo, (*s)->start);
      hi = std::max(hi, (*s)->end);
    }
  }
  // Widens an empty or nearly empty range to one second, because time_bar_extent divides by the
  // length. A finite start is kept, so a single span from 3 to 3 becomes 3 to 4; without spans the
  // range is 0 to 1.
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo < 0.001) {
    if (!std::isfinite(lo)) lo = 0.0;
    hi = lo + 1.0;
  }
  // Adds 5% on each side so that the outermost bars don't touch the track's ends. Spans from 2 to
  // 12 give a start of 1.5 and a length of 11; a start near zero can become negative.
  const double pad = (hi - lo) * 0.05;
  return {lo - pad, (hi - lo) + 2.0 * pad};
}

// Maps the span linearly onto the track, less 50 points on the left for the side label and 8 on
// the right. From 0 to 358 that leaves 300, so a span of 2 to 5 in a view of 0 to 10 runs from 110
// to 200. The result isn't clamped to the track: `view` has to cover the span and must not have a
// length of zero.
std::optional<BarExtent> time_bar_extent(float left, float right, const VersionSpan& span, const TimeRange& view) {
  const float w = (right - 8.0f) - (left + 50.0f);
  // With less than 30 points there is no bar, and draw_time_bar stops after the track and its side
  // label.
  if (w < 30.0f) return std::nullopt;
  const float x0 = left + 50.0f + static_cast<float>((span.start - view.start) / view.length) * w;
  // At least 4 points wide, so that a very short clip can still be seen.
  const float x1 = std::max(left + 50.0f + static_cast<float>((span.end - view.start) / view.length) * w, x0 + 4.0f);
  return BarExtent{x0, x1};
}

std::string change_count_text(std::size_t n) { return fmt::format("{} change{}", n, n == 1 ? "" : "s"); }

void draw_time_bar(ImDrawList* dl, ImVec2 a, ImVec2 b, const VersionSpan& span, const std::string& clip_id,
                   const std::optional<core::Project>& project, const MediaTextures& thumbnails,
                   const TextureCache& textures, Color32 side_colour, const char* side_label, const TimeRange& view,
                   Color32 text_colour) {
  dl->AddRectFilled(a, b, colours().bar_track.to_u32(), 4.0f);
  dl->AddRect(a, b, colours().bar_border.to_u32(), 4.0f, 0, 1.0f);
  draw_text(dl, proportional_font(), 9.5f, ImVec2(a.x + 6.0f, a.y + 4.0f), ImVec2(0, 0), colours().bar_side_label,
            side_label);
  const auto bar = time_bar_extent(a.x, b.x, span, view);
  if (!bar) return;
  const ImVec2 ba(bar->x0, a.y + 6.0f), bb(bar->x1, b.y - 6.0f);
  dl->AddRectFilled(ba, bb, colours().bar_fill.to_u32(), 3.0f);
  // The picture is found in steps: clip id to media id, media id to thumbnail, thumbnail to
  // texture. If one step fails, the plain fill painted above stays visible.
  if (project) {
    if (const std::string* media = media_of(*project, clip_id)) {
      if (auto it = thumbnails.find(*media); it != thumbnails.end())
        if (const TextureHandle* picture = textures.get(it->second))
          dl->AddImage(picture->imgui_id(), ba, bb, ImVec2(0, 0), ImVec2(1, 1));
    }
  }
  // The outline comes after the picture, which fills the same rectangle and would otherwise cover
  // its inner half.
  dl->AddRect(ba, bb, side_colour.to_u32(), 3.0f, 0, 2.0f);
  // Tracks count from zero in the data and from one on screen: index 0 and a span of 2 to 5 read
  // "V1  2.0s → 5.0s".
  const std::string label =
      fmt::format("V{}  {:.1f}s \xE2\x86\x92 {:.1f}s", span.track_index + 1, span.start, span.end);
  ImFont* f = proportional_font();
  const ImVec2 sz = f->CalcTextSizeA(9.0f, FLT_MAX, 0.0f, label.c_str());
  // A backing behind the caption keeps it readable on top of a picture. Its width follows the text
  // and not the bar, so on a short bar it reaches past the right end.
  dl->AddRectFilled(ImVec2(bar->x0 + 2.0f, b.y - 21.0f),
                    ImVec2(bar->x0 + 2.0f + sz.x + 4.0f, b.y - 21.0f + sz.y + 2.0f), colours().bar_label_fill, 2.0f);
  draw_text(dl, f, 9.0f, ImVec2(bar->x0 + 4.0f, b.y - 20.0f), ImVec2(0, 0), text_colour, label);
}

namespace {

void placeholder(ImDrawList* dl, ImVec2 a, ImVec2 b, const char* text) {
  dl->AddRectFilled(a, b, colours().placeholder_fill.to_u32(), 4.0f);
  dl->AddRect(a, b, colours().bar_border.to_u32(), 4.0f, 0, 1.0f);
  draw_text(dl, proportional_font(), 10.0f, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), ImVec2(0.5f, 0.5f),
            colours().placeholder_text, text);
}

// Text at the cursor as one item.
void text_item(ImDrawList* dl, ImFont* f, float size, Color32 c, std::string_view t) {
  // The position is read before the Dummy moves the cursor. Since the Dummy is a real item, a
  // SameLine after this call continues to the right of the text.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(std::max(text_width(f, size, t), 1.0f), size + 2.0f));
  draw_text(dl, f, size, p, ImVec2(0, 0), c, t);
}

void hrule(float space_before, float space_after) {
  ImGui::Dummy(ImVec2(0, space_before));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(w, 1.0f));
  ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + w, p.y + 1.0f), colours().rule.to_u32());
  ImGui::Dummy(ImVec2(0, space_after));
}

// The height is 11 of text plus 6, making 17; the arrow between the two pills in draw_diff_view
// reserves the same 17 to line up with them.
void pill(ImDrawList* dl, Color32 fill, Color32 colour, std::string_view t) {
  ImFont* f = monospace_font();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = text_width(f, 11.0f, t) + 12.0f;
  const float h = 11.0f + 4.0f + 2.0f;
  ImGui::Dummy(ImVec2(w, h));
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), fill.to_u32(), 4.0f);
  draw_text(dl, f, 11.0f, ImVec2(p.x + 6.0f, p.y + 2.0f), ImVec2(0, 0), colour, t);
}

}  // namespace

void draw_diff_view(const VersionComparison& cmp, const MediaTextures& thumbnails, const TextureCache& textures,
                    bool& close) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // With no vertical spacing, the heights of the Dummy items alone set the layout, which the
  // height sums further down depend on.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
  // The view is laid out at no less than 600 points, so in a narrower window it runs past the
  // right edge instead of shrinking.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 600.0f);

  // Header.
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 20.0f));
    draw_glyph(dl, kGlyphDiff, 16.0f, ImVec2(p.x + 8.0f, p.y + 10.0f), colours().soft_text);
    draw_text(dl, proportional_font(), 15.0f, ImVec2(p.x + 24.0f, p.y + 10.0f), ImVec2(0, 0.5f), colours().text,
              "Diff View");
    // The close button is placed by hand at the right end of a row that is already reserved. The
    // cursor is saved here and restored afterwards, so that the layout goes on below the header.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(p.x + ImGui::GetContentRegionAvail().x - 20.0f, p.y));
    // Only ever sets the flag, never clears it, and the rest of the view is still drawn in this
    // frame.
    if (invisible_button("diff_close", ImVec2(20.0f, 20.0f))) close = true;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    draw_text(dl, proportional_font(), 14.0f, ImVec2(p.x + ImGui::GetContentRegionAvail().x - 10.0f, p.y + 10.0f),
              ImVec2(0.5f, 0.5f), colours().muted_text, "\xE2\x9C\x95");
    ImGui::SetCursorScreenPos(saved);
  }
  ImGui::Dummy(ImVec2(0, 8.0f));
  // Versions.
  {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 0.0f));
    pill(dl, colours().old_pill_fill, colours().old_pill_text, cmp.old_label);
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(12.0f, 17.0f));
    draw_glyph(dl, kGlyphArrow, 11.0f, ImVec2(p.x + 6.0f, p.y + 8.5f), colours().muted_text);
    ImGui::SameLine();
    pill(dl, colours().new_pill_fill, colours().new_pill_text, cmp.new_label);
    ImGui::PopStyleVar();
  }
  hrule(8.0f, 10.0f);
  // Summary.
  {
    std::size_t added = 0, removed = 0, changed = 0;
    // Each change raises exactly one counter; a kind that is neither Added nor Removed counts as
    // changed.
    for (const auto& v : cmp.value_changes) {
      (v.kind == ValueChangeKind::Added ? added : v.kind == ValueChangeKind::Removed ? removed : changed)++;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(16.0f, 0.0f));
    text_item(dl, proportional_font(), 11.0f, colours().muted_text, change_count_text(cmp.value_changes.size()));
    // A count of zero is left out together with its SameLine, so no hole appears between the
    // others.
    auto count = [&](std::size_t n, const char* sign, Color32 c) {
      if (n == 0) return;
      ImGui::SameLine();
      const std::string t = fmt::format("{}{}", sign, n);
      const ImVec2 p = ImGui::GetCursorScreenPos();
      text_item(dl, proportional_font(), 11.0f, c, t);
      draw_text(dl, proportional_font(), 11.0f, ImVec2(p.x + 0.5f, p.y), ImVec2(0, 0), c, t);  // bold
    };
    count(added, "+", colours().added);
    count(removed, "-", colours().removed);
    count(changed, "~", colours().changed);
    ImGui::PopStyleVar();
  }
  ImGui::Dummy(ImVec2(0, 8.0f));
  // Clips.
  const std::vector<ClipChangeRow> rows = clip_change_rows(cmp);
  if (!rows.empty()) {
    // One range for all rows and both sides; a range per row would stretch each bar differently
    // and hide how they relate in time.
    const TimeRange range = clip_view_range(rows);
    // The span shown is that of the padded range: clips from 2 to 12 read 11.0s.
    text_item(dl, proportional_font(), 11.0f, colours().soft_text,
              fmt::format("Timeline preview ({:.1f}s span, {} clip change{})", range.length, rows.size(),
                          rows.size() == 1 ? "" : "s"));
    ImGui::Dummy(ImVec2(0, 6.0f));
    // The sum of what one row reserves below: label, gap, two bars of 36 with 3 between them, and
    // 10 at the end, which makes 100.5. Two rows need 201 points; three would need 301.5, so the
    // list stops at 220 and scrolls. A change to the row's layout must be made here too.
    const float per_row = 11.5f + 2.0f + 2.0f + 36.0f + 3.0f + 36.0f + 10.0f;
    const float h = std::min(per_row * static_cast<float>(rows.size()), 220.0f);
    ImGui::BeginChild("clip_rows", ImVec2(width, h), false, ImGuiWindowFlags_NoBackground);
    // The child's own draw list clips the rows to the child; with `dl` they would show outside it
    // when scrolled.
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    for (const auto& r : rows) {
      text_item(cdl, proportional_font(), 11.5f, colours().row_text, r.label);
      ImGui::Dummy(ImVec2(0, 2.0f));
      const float rw = ImGui::GetContentRegionAvail().x;
      auto bar = [&](const std::optional<VersionSpan>& span, const std::optional<core::Project>& project, Color32 side,
                     const char* label, Color32 text, const char* missing) {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(rw, 36.0f));
        const ImVec2 b(a.x + rw, a.y + 36.0f);
        // A side without a span gets a placeholder of the same height, so every row stays as high
        // as per_row assumes.
        if (span) {
          draw_time_bar(cdl, a, b, *span, r.clip_id, project, thumbnails, textures, side, label, range, text);
        } else {
          placeholder(cdl, a, b, missing);
        }
      };
      // Each side looks up its picture in its own version's project, since a removed clip exists
      // only in the old one and an added clip only in the new one.
      bar(r.before, cmp.old_project, colours().before_bar, "Before", colours().before_text, "(didn't exist before)");
      ImGui::Dummy(ImVec2(0, 3.0f));
      bar(r.after, cmp.new_project, colours().after_bar, "After", colours().after_text, "(removed)");
      ImGui::Dummy(ImVec2(0, 10.0f));
    }
    ImGui::EndChild();
    hrule(6.0f, 10.0f);
  }
  // Values.
  if (!cmp.value_changes.empty()) {
    // A height of 0 lets the child take all the room that is left in the window.
    ImGui::BeginChild("value_changes", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NoBackground);
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Has to agree with the steps of `y` further down: 8 above, 14 for the path, 13 for each value
    // that isn't empty, and 8 below. An entry with both values is 56 high.
    const auto entry_height = [](const ValueChange& v) {
      float h = 8.0f + 14.0f + 8.0f;
      if (!v.old_text.empty()) h += 13.0f;
      if (!v.new_text.empty()) h += 13.0f;
      return h;
    };
    for (const auto& v : cmp.value_changes) {
      const float eh = entry_height(v);
      const ImVec2 a = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(avail - 24.0f, eh));
      // Asks about the Dummy just submitted. An entry scrolled out of view has already reserved
      // its height and adds the same gap of 4, so skipping its drawing leaves the scroll range as
      // it is.
      if (!ImGui::IsItemVisible()) {
        ImGui::Dummy(ImVec2(0, 4.0f));
        continue;
      }
      const ImVec2 b(a.x + avail - 24.0f, a.y + eh);
      const Color32 fill = v.kind == ValueChangeKind::Added     ? colours().added_fill
                           : v.kind == ValueChangeKind::Removed ? colours().removed_fill
                                                                : colours().changed_fill;
      const Color32 mark = v.kind == ValueChangeKind::Added     ? colours().added
                           : v.kind == ValueChangeKind::Removed ? colours().removed
                                                                : colours().changed;
      const char* marker = v.kind == ValueChangeKind::Added ? "+" : v.kind == ValueChangeKind::Removed ? "-" : "~";
      cdl->AddRectFilled(a, b, fill.to_u32(), 6.0f);
      float y = a.y + 8.0f;
      ImFont* mono = monospace_font();
      draw_text(cdl, mono, 12.0f, ImVec2(a.x + 12.0f, y), ImVec2(0, 0), mark, marker);
      // A second copy half a point to the right makes the marker look bold, as with the counts in
      // the summary.
      draw_text(cdl, mono, 12.0f, ImVec2(a.x + 12.5f, y), ImVec2(0, 0), mark, marker);
      const float mw = text_width(mono, 12.0f, marker);
      // Ends 12 points before the entry's right edge, so long paths and values are cut off there
      // instead of wrapping, which would break the fixed height.
      cdl->PushClipRect(a, ImVec2(a.x + 12.0f + avail - 48.0f, b.y), true);
      draw_text(cdl, mono, 11.0f, ImVec2(a.x + 12.0f + mw + 8.0f, y + 1.0f), ImVec2(0, 0), colours().text, v.path);
      y += 14.0f;
      if (!v.old_text.empty()) {
        draw_text(cdl, mono, 10.0f, ImVec2(a.x + 12.0f + 22.0f, y), ImVec2(0, 0), colours().old_value, v.old_text);
        const float tw = text_width(mono, 10.0f, v.old_text);
        // Strikes the old value through, over its full measured width; the clip rectangle cuts the
        // line where it cuts the text.
        cdl->AddLine(ImVec2(a.x + 34.0f, y + 6.0f), ImVec2(a.x + 34.0f + tw, y + 6.0f), colours().old_value.to_u32(),
                     1.0f);
        y += 13.0f;
      }
      // Without an old value, `y` has not moved on and the new value takes the line directly under
      // the path.
      if (!v.new_text.empty()) {
        draw_text(cdl, mono, 10.0f, ImVec2(a.x + 12.0f + 22.0f, y), ImVec2(0, 0), colours().new_value, v.new_text);
      }
      cdl->PopClipRect();
      ImGui::Dummy(ImVec2(0, 4.0f));
    }
    ImGui::Dummy(ImVec2(0, 12.0f));
    // Called whatever BeginChild returned, as Dear ImGui requires for child windows.
    ImGui::EndChild();
  } else {
    ImGui::Dummy(ImVec2(0, 60.0f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 16.0f));
    draw_text(dl, proportional_font(), 13.0f, ImVec2(p.x + width * 0.5f, p.y), ImVec2(0.5f, 0), colours().muted_text,
              "No differences");
  }
  // Undoes the spacing pushed at the top. The function has no early return, and one added later
  // would have to pop it as well.
  ImGui::PopStyleVar();
}

}  // namespace ve::app
