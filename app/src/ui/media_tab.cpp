/*
 * Draws the media pool as a searchable grid, three cards to a row, and turns clicks into a single
 * optional request. The outer media_tab_ui passes the session's pool and the stored search text to
 * the inner one, which draws the header and then either the empty state or the grid. The plus, the
 * import button and the cards write to the same request, so a later write in a frame replaces an
 * earlier one. Layout relies on shared numbers: a card takes its thumbnail height plus 26 for two
 * caption lines, and cards stand 6 apart.
 */
#include "ui/media_tab.hpp"
#include "ui/hit_area.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "media/media_area.hpp"
#include "project/project_session.hpp"
#include "ui/widgets.hpp"
#include "ui/timeline_panel.hpp"
#include "ve/base/utf8.hpp"

namespace ve::app {

namespace {

const PanelColours& colours() { return palette().panel; }

// Asks about the last submitted item, so it must follow its button before another item is added.
void hand_if_hovered() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Paints only and moves no cursor; the caller reserves the 18 x 16 box with a dummy item.
void folder_glyph(ImDrawList* dl, ImVec2 a) {
  // A folder outline in its 18 x 16 box.
  const ImU32 c = colours().media_glyph.to_u32();
  dl->AddRect(ImVec2(a.x + 1, a.y + 4), ImVec2(a.x + 17, a.y + 14), c, 2.0f, 0, 1.5f);
  dl->AddLine(ImVec2(a.x + 2, a.y + 4), ImVec2(a.x + 5, a.y + 2), c, 1.5f);
  dl->AddLine(ImVec2(a.x + 5, a.y + 2), ImVec2(a.x + 8, a.y + 2), c, 1.5f);
  dl->AddLine(ImVec2(a.x + 8, a.y + 2), ImVec2(a.x + 9, a.y + 4), c, 1.5f);
}

// Places its pieces at absolute screen positions within one row, so their order on screen does not
// depend on the toolkit's item spacing.
void media_tab_header_ui(std::optional<MediaPoolRequest>& request, std::string& search) {
  begin_box({colours().media_fill, Color32::transparent(), 0.0f, 12.0f, 12.0f, 10.0f, 10.0f});
  const float row_width = content_width();
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The row is 28 high: the glyph and the plus are centred on it.
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 6));
  ImGui::Dummy(ImVec2(18, 16));
  folder_glyph(dl, ImVec2(row.x, row.y + 6));

  // The 52 is the glyph (18), a gap (8), another gap (8) and the plus (18). A row 300 wide gives a
  // field of 248, and the plus then starts at 282 and ends exactly at 300.
  const float box_w = std::max(row_width - 52.0f, 0.0f);
  const ImVec2 box(row.x + 18 + 8, row.y);
  dl->AddRectFilled(box, ImVec2(box.x + box_w, box.y + 28), colours().media_search_fill.to_u32(), 4.0f);
  const float mid = box.y + 14;
  dl->AddCircle(ImVec2(box.x + 13, mid - 1), 5.0f, colours().media_hint.to_u32(), 0, 1.5f);
  dl->AddLine(ImVec2(box.x + 16.5f, mid + 2.5f), ImVec2(box.x + 20, mid + 6), colours().media_hint.to_u32(), 1.5f);
  ImGui::SetCursorScreenPos(ImVec2(box.x + 28, box.y + (28 - ImGui::GetFontSize()) * 0.5f));
  // Kept at 1 or more because ImGui reads a negative item width as a distance from the right edge.
  ImGui::SetNextItemWidth(std::max(box_w - 28.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colours().media_hint.to_u32());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  // The zeroed buffer and the limit of 255 bytes keep the text terminated. `search` is written
  // back only in a frame where the field was edited, so a longer text is shown cut but stays whole
  // until then.
  char buf[256] = {};
  std::copy_n(search.data(), std::min(search.size(), sizeof buf - 1), buf);
  if (ImGui::InputTextWithHint("##media_search", "Search...", buf, sizeof buf)) search = buf;
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);

  const ImVec2 plus(box.x + box_w + 8, row.y + 6);
  ImGui::SetCursorScreenPos(plus);
  if (invisible_button("##media_import", ImVec2(18, 16))) request = MediaPoolRequest{MediaPoolRequest::OpenDialog{}};
  hand_if_hovered();
  const ImVec2 c(plus.x + 9, plus.y + 8);
  dl->AddLine(ImVec2(c.x - 5, c.y), ImVec2(c.x + 5, c.y), colours().text.to_u32(), 2.0f);
  dl->AddLine(ImVec2(c.x, c.y - 5), ImVec2(c.x, c.y + 5), colours().text.to_u32(), 2.5f);
  // Returns to the row's start and submits one item of the full row, so the box is measured by the
  // whole row and not by wherever the last piece left the cursor.
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy(ImVec2(row_width, 28));
  end_box();
}

// Dummy items move the cursor down while each piece is centred on `cx` by setting only its x; the
// picture is 70 wide and the button 100, hence the offsets of 35 and 50.
void media_empty_state_ui(std::optional<MediaPoolRequest>& request) {
  const float width = content_width();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float cx = top.x + width * 0.5f;
  ImGui::Dummy(ImVec2(0, 60));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 g(cx - 35, ImGui::GetCursorScreenPos().y);
  ImGui::Dummy(ImVec2(70, 60));
  dl->AddRect(ImVec2(g.x + 5, g.y + 8), ImVec2(g.x + 65, g.y + 52), colours().grey_text.to_u32(), 4.0f, 0, 2.0f);
  const ImVec2 hills[] = {
      {g.x + 10, g.y + 46}, {g.x + 26, g.y + 28}, {g.x + 38, g.y + 40}, {g.x + 46, g.y + 32}, {g.x + 60, g.y + 46}};
  dl->AddPolyline(hills, 5, colours().grey_text.to_u32(), 0, 2.0f);
  ImGui::Dummy(ImVec2(0, 20));
  const std::string_view text = "Drop files here or click + to import";
  const ImVec2 ts = text_size(text, 12.0f);
  ImGui::SetCursorScreenPos(ImVec2(cx - ts.x * 0.5f, ImGui::GetCursorScreenPos().y));
  label(text, 12.0f, colours().media_empty_text);
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::SetCursorScreenPos(ImVec2(cx - 50, ImGui::GetCursorScreenPos().y));
  ImGui::PushStyleColor(ImGuiCol_Button, colours().import_button.to_u32());
  if (ImGui::Button("+ Import", ImVec2(100, 32))) request = MediaPoolRequest{MediaPoolRequest::OpenDialog{}};
  ImGui::PopStyleColor();
  hand_if_hovered();
}

// Paints at a given position without adding layout items, so the same code serves a card in the
// grid and the one carried by the pointer. The name and duration are drawn below `h`, in the 26 px
// the caller allows for them.
void paint_card(ImDrawList* dl, ImVec2 a, float w, float h, const core::MediaItem& item,
                const std::map<std::string, std::string>& thumbnails, const TextureCache& textures, bool hovered) {
  const ImVec2 tb(a.x + w, a.y + h);
  // An item with no streams of either kind is not audio only and gets the video card.
  const bool audio_only = item.video_streams.empty() && !item.audio_streams.empty();
  if (!audio_only) {
    dl->AddRectFilled(a, tb, colours().video_card, 4.0f);
    // Without a thumbnail entry or a loaded texture, the plain fill stays as the picture.
    if (auto t = thumbnails.find(item.id.str()); t != thumbnails.end())
      if (const TextureHandle* picture = textures.get(t->second))
        dl->AddImage(picture->imgui_id(), a, tb, ImVec2(0, 0), ImVec2(1, 1));
  } else {
    dl->AddRectFilled(a, tb, colours().audio_card, 4.0f);
    const float s = 0.35f * h;
    const float cx = a.x + w * 0.5f, cy = a.y + h * 0.5f;
    const ImU32 green = colours().audio_note.to_u32();
    dl->AddCircleFilled(ImVec2(cx - 0.1f * s, cy + 0.15f * s), 0.22f * s, green);
    dl->AddLine(ImVec2(cx + 0.08f * s, cy + 0.15f * s), ImVec2(cx + 0.08f * s, cy - 0.4f * s), green, 2.5f);
    dl->AddLine(ImVec2(cx + 0.08f * s, cy - 0.4f * s), ImVec2(cx + 0.3f * s, cy - 0.15f * s), green, 2.5f);
  }
  draw_text(dl, proportional_font(), 9.0f, ImVec2(a.x + 2, tb.y + 3), ImVec2(0, 0), colours().text,
            media_card_name(item.name, w));
  draw_text(dl, monospace_font(), 8.0f, ImVec2(a.x + 2, tb.y + 14), ImVec2(0, 0), colours().grey_text,
            media_duration_text(item.duration));
  if (hovered) dl->AddRect(a, tb, colours().card_hovered, 4.0f, 0, 2.0f);
}

void media_card_ui(std::optional<MediaPoolRequest>& request, const core::MediaItem& item, float w, float h,
                   const std::map<std::string, std::string>& thumbnails, const TextureCache& textures) {
  const std::string id = item.id.str();
  // The id scope keeps the identically named buttons of different cards apart.
  ImGui::PushID(id.c_str());
  const bool clicked = invisible_button("##media_dnd", ImVec2(std::max(w, 1.0f), h + 26));
  const ImVec2 a = ImGui::GetItemRectMin();
  const bool hovered = ImGui::IsItemHovered();
  hand_if_hovered();
  bool dragging = false;
  // The drag source attaches to the last item, which is still the card's button. The payload is
  // the id's bytes without a terminating zero, so a receiver must go by its size.
  if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    ImGui::SetDragDropPayload(kMediaPayload, id.data(), id.size());
    dragging = true;
    ImGui::EndDragDropSource();
  }
  if (dragging) {
    // The foreground list is not clipped by the grid's child window, so the card can follow the
    // pointer anywhere. It is centred there: a 96 x 54 card with its captions starts 48 left of
    // and 40 above the pointer. Its place in the grid stays empty meanwhile.
    const ImVec2 m = ImGui::GetIO().MousePos;
    paint_card(ImGui::GetForegroundDrawList(), ImVec2(m.x - w * 0.5f, m.y - (h + 26) * 0.5f), w, h, item, thumbnails,
               textures, false);
  } else {
    paint_card(ImGui::GetWindowDrawList(), a, w, h, item, thumbnails, textures, hovered);
  }
  // A drag ends on release too: only a release without a drag is a click.
  if (clicked && !dragging && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left))
    request = MediaPoolRequest{MediaPoolRequest::Place{id}};
  ImGui::PopID();
}

}  // namespace

// The 12 is the two gaps of 6 between three cards. A width of 300 gives 96; rounding down keeps
// the third card from running past the edge.
float media_card_width(float available_width) { return std::max(std::floor((available_width - 12.0f) / 3.0f), 0.0f); }

// Keeps 16:9, so a card 96 wide gets a thumbnail 54 high.
float media_thumbnail_height(float card_width) { return std::floor(card_width * 9.0f / 16.0f); }

// Counts code points, not bytes, so a cut never splits a UTF-8 sequence. At width 96, n is 18: a
// name of 19 characters keeps 16 and gains "..". A card too narrow for n > 3 returns the name
// uncut, which also keeps n - 2 positive.
std::string media_card_name(std::string_view name, float card_width) {
  const long n = static_cast<long>(std::floor((card_width - 4.0f) / 4.95f));
  const std::u32string chars = base::utf8::to_u32(base::utf8::from_lossy(name));
  if (n > 3 && static_cast<long>(chars.size()) > n)
    return base::utf8::from_u32(std::u32string_view(chars).substr(0, static_cast<std::size_t>(n - 2))) + "..";
  return std::string(name);
}

// Negative durations count as 0 and fractions are dropped: 59.9 gives "00:59" and 3725.9 gives
// "01:02:05".
std::string media_duration_text(double seconds) {
  const auto whole = static_cast<long long>(std::max(seconds, 0.0));
  if (whole < 3600) return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
  return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

bool media_matches_search(std::string_view name, std::string_view search) {
  if (search.empty()) return true;
  return to_lower(name).find(to_lower(search)) != std::string::npos;
}

void media_tab_ui(std::optional<MediaPoolRequest>& request, std::string& search,
                  const std::map<std::string, core::MediaItem>& pool,
                  const std::map<std::string, std::string>& thumbnails, const TextureCache& textures) {
  ImGui::PushID("media_tab");
  // Drawn before the grid, so an edit to the search text filters the cards in the same frame.
  media_tab_header_ui(request, search);
  begin_box({colours().media_fill, Color32::transparent(), 0.0f, 10.0f, 10.0f, 10.0f, 10.0f});
  if (pool.empty()) {
    media_empty_state_ui(request);
  } else {
    const float avail = content_width();
    const float w = media_card_width(avail);
    const float h = media_thumbnail_height(w);
    // Both sides stay at 1 or more because ImGui gives zero and negative child sizes a meaning of
    // their own. EndChild is due whatever BeginChild returns, so the result is not tested.
    ImGui::BeginChild("##media_grid",
                      ImVec2(std::max(avail, 1.0f), std::max(ImGui::GetContentRegionAvail().y - 10.0f, 1.0f)), false,
                      ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    // Points into `pool`, which must not change until the grid is drawn. The cards follow the
    // map's key order, and a search without matches leaves an empty grid, not the empty state.
    std::vector<const core::MediaItem*> shown;
    for (const auto& [key, item] : pool)
      if (media_matches_search(item.name, search)) shown.push_back(&item);
    // Only the rows in view are laid out and painted: a pool of thousands of
    // files costs no more per frame than the dozen cards a person can see.
    constexpr std::size_t kPerRow = 3;
    // Rounds up, so 7 cards make 3 rows, the last holding one.
    const int rows = static_cast<int>((shown.size() + kPerRow - 1) / kPerRow);
    ImGuiListClipper clipper;
    // Must equal what a row really takes, captions and pushed item spacing included (54 + 26 + 6 =
    // 86), or the clipper picks the wrong rows while scrolling.
    clipper.Begin(rows, h + 26.0f + 6.0f);
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        for (std::size_t col = 0; col < kPerRow; ++col) {
          const std::size_t index = static_cast<std::size_t>(row) * kPerRow + col;
          if (index >= shown.size()) break;
          if (col > 0) ImGui::SameLine(0.0f, 6.0f);
          media_card_ui(request, *shown[index], w, h, thumbnails, textures);
        }
      }
    }
    clipper.End();
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }
  end_box();
  ImGui::PopID();
}

void media_tab_ui(MediaArea& media, const ProjectSession& session, const TextureCache& textures) {
  std::optional<MediaPoolRequest> request;
  media_tab_ui(request, media.media_search_query, session.project().media_pool, media.media_thumbnails, textures);
  // Moved only when something was asked for, so a frame without a click leaves an earlier request
  // in place.
  if (request) media.media_pool_request = std::move(request);
}

}  // namespace ve::app
