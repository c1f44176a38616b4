// The Collab tab: the session's status, its code and peers, and the four
// requests a user makes of a session. Drawing only: the side panel carries out
// what the tab hands back.
#include "ui/collab_tab.hpp"

#include <imgui.h>

#include "ui/widgets.hpp"
#include "ui/hit_area.hpp"
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "collab/collab_area.hpp"
#include "fonts.hpp"
#include "visuals.hpp"

namespace ve::app {

namespace {

// Asks palette() again on each call instead of keeping a colour, so every draw uses whatever
// palette() returns at that moment.
const CollabColours& colours() { return palette().collab; }

// Code points in the icon font, all in Unicode's private use area. glyph_w turns one into UTF-8 to
// measure it, while draw_glyph takes the number itself.
constexpr std::uint32_t kUsersGlyph = 0xE582;
constexpr std::uint32_t kPlayGlyph = 0xE418;
constexpr std::uint32_t kPeersGlyph = 0xE4AC;
constexpr std::uint32_t kSpinnerGlyph = 0xE19A;
constexpr std::uint32_t kCheckGlyph = 0xE182;
constexpr std::uint32_t kCopyGlyph = 0xE1CA;

// Offline has no case of its own and gets the muted colour through the default, as would any
// status added later.
Color32 status_colour(CollabStatus s) {
  switch (s) {
    case CollabStatus::Starting:
    case CollabStatus::Connecting: return colours().busy;
    case CollabStatus::Hosting:
    case CollabStatus::Connected: return colours().good;
    default: return colours().muted_text;
  }
}

// The end pointer is passed because a string_view need not end in a null. FLT_MAX as the width
// limit means the text is measured as one unwrapped line.
float text_w(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Gives 0 when there is no icon font. wide_button and peer_list take that as the sign to drop the
// space after the glyph too, so the label closes up.
float glyph_w(float size, std::uint32_t glyph) {
  ImFont* icons = icon_font();
  if (!icons) return 0.0f;
  const std::string g = utf8_of(glyph);
  return text_w(icons, size, g);
}

// A clickable area at the cursor, `w` by `h`; advances the layout.
bool hit_area(const char* id, float w, float h, bool* hovered) {
  // Both sides are held to at least one point, because Dear ImGui's invisible button asserts on a
  // zero size.
  const bool clicked = invisible_button(id, ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
  *hovered = ImGui::IsItemHovered();
  // Dear ImGui resets the mouse cursor every frame, so the hand has to be asked for as long as the
  // pointer stays on the area.
  if (*hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// A full-width button with an optional glyph before its label, centred.
bool wide_button(const char* id, float w, float h, float rounding, Color32 fill, std::uint32_t glyph,
                 std::string_view text, float text_size, Color32 colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  bool hovered = false;
  // The area is submitted before anything is painted, because the fill depends on whether it is
  // hovered. `a` was read first, since this call moves the layout cursor.
  const bool clicked = hit_area(id, w, h, &hovered);
  const ImVec2 b(a.x + w, a.y + h);
  dl->AddRectFilled(a, b, (hovered ? colours().hover : fill).to_u32(), rounding);
  dl->AddRect(a, b, colours().border.to_u32(), rounding, 0, 1.0f);
  const float gw = glyph != 0 ? glyph_w(14.0f, glyph) : 0.0f;
  const float gap = gw > 0.0f ? 6.0f : 0.0f;
  const float tw = text_w(proportional_font(), text_size, text);
  // Centres glyph, gap and label as one block. With w = 200, a glyph 14 wide, the gap of 6 and a
  // label of 80, the block is 100 wide and starts 50 in; the glyph's centre is then at 57 and the
  // label starts at 70.
  const float x = a.x + (w - (gw + gap + tw)) * 0.5f;
  const float cy = a.y + h * 0.5f;
  if (gw > 0.0f) draw_glyph(dl, glyph, 14.0f, ImVec2(x + gw * 0.5f, cy), colour);
  draw_text(dl, proportional_font(), text_size, ImVec2(x + gw + gap, cy), ImVec2(0.0f, 0.5f), colour, text);
  return clicked;
}

// Text at the cursor, centred across `w`; advances the layout by its height.
void centred_text(float w, std::string_view text, float size, Color32 colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 sz = proportional_font()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // Text wider than `w` gets a negative offset and sticks out equally on both sides. Text of
  // unknown length should go through centred_wrapped_text instead.
  draw_text(dl, proportional_font(), size, ImVec2(a.x + (w - sz.x) * 0.5f, a.y), ImVec2(0.0f, 0.0f), colour, text);
  ImGui::Dummy(ImVec2(w, sz.y));
}

// Text broken at blanks into lines no wider than `w`, each centred.
void centred_wrapped_text(float w, std::string_view text, float size, Color32 colour) {
  ImFont* font = proportional_font();
  // CalcWordWrapPositionA wants a scale relative to the font's own size, not a size in points:
  // 10.5 in a font of 21 is 0.5. The max keeps a font size of zero from being a divisor.
  const float scale = size / std::max(font->FontSize, 1.0f);
  const char* s = text.data();
  const char* end = s + text.size();
  while (s < end) {
    const char* cut = font->CalcWordWrapPositionA(scale, s, end, w);
    // If the wrap position does not move forward, the rest is taken as one line. Without this `s`
    // would stay where it is and the loop would never end.
    if (cut <= s) cut = end;
    // Blanks at the break are trimmed here, so that centring measures only the visible text, and
    // skipped again below, so that the next line starts with a word.
    std::string_view line(s, static_cast<std::size_t>(cut - s));
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    centred_text(w, line, size, colour);
    s = cut;
    while (s < end && *s == ' ') ++s;
  }
}

// The glyph is drawn around its centre, half of `size` below the cursor, and the Dummy then
// reserves exactly the height it covers.
void centred_glyph(float w, std::uint32_t glyph, float size, Color32 colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  draw_glyph(dl, glyph, size, ImVec2(a.x + w * 0.5f, a.y + size * 0.5f), colour);
  ImGui::Dummy(ImVec2(w, size));
}

// Leaves exactly `h` only because collab_tab_ui sets the item spacing to zero; otherwise the
// style's spacing would be added to each gap.
void gap(float h) { ImGui::Dummy(ImVec2(1.0f, h)); }

// An empty string finds nothing and counts as blank too. This is the only check a typed join code
// gets before it becomes a request.
bool has_non_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") != std::string::npos; }

// The strip over the tab: the session's status and a dot while it is live.
void status_strip(ImDrawList* dl, const CollabArea& collab, ImVec2 top, float panel_w) {
  // The strip goes straight to the draw list and leaves the layout cursor alone; collab_tab_ui
  // moves past it by the same 38 points, so the two numbers must change together.
  dl->AddRectFilled(top, ImVec2(top.x + panel_w, top.y + 38.0f), colours().back.to_u32());
  dl->AddRectFilled(ImVec2(top.x, top.y + 37.0f), ImVec2(top.x + panel_w, top.y + 38.0f), colours().border.to_u32());
  // draw_glyph is given a centre, so half the glyph's width is added to put its left edge 12
  // points in.
  draw_glyph(dl, kUsersGlyph, 14.0f, ImVec2(top.x + 12.0f + glyph_w(14.0f, kUsersGlyph) * 0.5f, top.y + 19.0f),
             colours().secondary_text);
  draw_text(dl, proportional_font(), 11.5f, ImVec2(top.x + 34.0f, top.y + 19.0f), ImVec2(0.0f, 0.5f),
            status_colour(collab.collab_status), collab_status_text(collab.collab_status));
  if (collab.collab_status == CollabStatus::Hosting || collab.collab_status == CollabStatus::Connected)
    dl->AddCircleFilled(ImVec2(top.x + panel_w - 16.0f, top.y + 19.0f), 4.0f, colours().good.to_u32());
}

// No session: the two ways into one, and the join-code box once Join is asked for.
void offline_region(ImDrawList* dl, CollabArea& collab, float w, std::optional<CollabRequest>& request) {
  gap(8.0f);
  centred_glyph(w, kUsersGlyph, 32.0f, colours().muted_text);
  gap(8.0f);
  centred_text(w, "No active session", 12.0f, colours().secondary_text);
  gap(4.0f);
  centred_text(w, "Start a session to collaborate", 10.5f, colours().muted_text);
  centred_text(w, "with others in real-time.", 10.5f, colours().muted_text);
  // collab_tab_ui draws this region only while the status is Offline, so that is the only time an
  // error can be seen in the tab.
  if (collab.collab_error) {
    gap(10.0f);
    centred_wrapped_text(w, *collab.collab_error, 10.5f, colours().error);
  }
  gap(16.0f);
  // The click only fills in `request`. The status is not touched here, so this region keeps being
  // drawn until collab_status changes.
  if (wide_button("start", w, 32.0f, 4.0f, colours().start_button, kPlayGlyph, "Start Session", 11.5f, colours().text))
    request = CollabRequest{CollabRequest::StartSession{}};
  gap(8.0f);
  if (!collab.collab_show_join_input) {
    // The function returns right after this button, so the box opened by a click first appears in
    // the next frame.
    if (wide_button("join_open", w, 32.0f, 4.0f, colours().button, kPeersGlyph, "Join Session", 11.5f,
                    colours().secondary_text))
      collab.collab_show_join_input = true;
    return;
  }
  // The join-code box: a frameless field and the "Join" button inside it.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // The box is painted before the field is submitted, so the text lands on top of it. The field's
  // own frame is made transparent below for the same reason.
  dl->AddRectFilled(a, ImVec2(a.x + w, a.y + 32.0f), colours().box.to_u32(), 4.0f);
  dl->AddRect(a, ImVec2(a.x + w, a.y + 32.0f), colours().border.to_u32(), 4.0f, 0, 1.0f);
  ImFont* mono = monospace_font();
  ImGui::PushFont(mono);
  // Scales the window's text so that the field comes out 11 points high. It must come before
  // GetFontSize is read on the next line: with no other font scale in play, the field starts (32 -
  // 11) / 2 = 10.5 below the box's top.
  ImGui::SetWindowFontScale(11.0f / std::max(mono->FontSize, 1.0f));
  ImGui::SetCursorScreenPos(ImVec2(a.x + 8.0f, a.y + (32.0f - ImGui::GetFontSize()) * 0.5f));
  // The 68 points are 8 of margin on the left, 8 before the button, the button's 48 and its 4 of
  // margin. With w = 276 the field runs from 8 to 216 and the button starts at 224.
  ImGui::SetNextItemWidth(std::max(w - 68.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_Text, colours().text.to_u32());
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colours().muted_text.to_u32());
  // Without vertical padding the field is as high as its font, which the centring above relies on.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  // The field edits the string's own storage. The size passed counts the closing null, hence
  // capacity() + 1, and the string goes along as user data so that grow_string_buffer can enlarge
  // it when the text needs more room.
  if (collab.collab_join_code.capacity() < 16) collab.collab_join_code.reserve(16);
  ImGui::InputTextWithHint("##join_code", "XXXX-XXXX-XXXX-XXXX", collab.collab_join_code.data(),
                           collab.collab_join_code.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                           grow_string_buffer, &collab.collab_join_code);
  // Refers to the last submitted item, so it has to stay directly after the field. Asking for the
  // Enter key as well tells a confirmed code from a field that was left by Escape or by a click
  // elsewhere.
  const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  // The counts must match the two style variables and three colours pushed above. The font scale
  // is put back to 1 before the font is popped.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  // The button is 48 by 24 and sits 4 points inside the box at the top, right and bottom.
  const ImVec2 jb(a.x + w - 4.0f - 48.0f, a.y + 4.0f);
  ImGui::SetCursorScreenPos(jb);
  bool join_hovered = false;
  const bool join_clicked = hit_area("join", 48.0f, 24.0f, &join_hovered);
  dl->AddRectFilled(jb, ImVec2(jb.x + 48.0f, jb.y + 24.0f),
                    (join_hovered ? colours().hover : colours().button).to_u32(), 2.0f);
  draw_text(dl, proportional_font(), 10.0f, ImVec2(jb.x + 24.0f, jb.y + 12.0f), ImVec2(0.5f, 0.5f),
            colours().secondary_text, "Join");
  // A code of nothing but blanks is ignored: the box stays open and the text stays in it.
  if ((join_clicked || entered) && has_non_blank(collab.collab_join_code)) {
    // The request is built before the code is cleared; in the other order it would carry an empty
    // code.
    request = CollabRequest{CollabRequest::Join{collab.collab_join_code}};
    collab.collab_join_code.clear();
    collab.collab_show_join_input = false;
  }
  // Field and button were placed by hand, so the cursor is set again: back to the left edge and 4
  // points below the box.
  ImGui::SetCursorScreenPos(ImVec2(a.x, a.y + 32.0f + 4.0f));
  const ImVec2 c = ImGui::GetCursorScreenPos();
  bool cancel_hovered = false;
  if (hit_area("cancel", w, 20.0f, &cancel_hovered)) {
    collab.collab_show_join_input = false;
    // Cancel throws the typed code away as well, so the box is empty when it is opened again.
    collab.collab_join_code.clear();
  }
  draw_text(dl, proportional_font(), 10.0f, ImVec2(c.x + w * 0.5f, c.y + 10.0f), ImVec2(0.5f, 0.5f),
            cancel_hovered ? colours().text : colours().muted_text, "Cancel");
}

// Waiting for a session to start or for the host to answer.
void waiting_region(const CollabArea& collab, float w) {
  // Offers no action and makes no request; the region gives way to another once collab_status
  // changes.
  gap(24.0f);
  centred_glyph(w, kSpinnerGlyph, 24.0f, colours().busy);
  gap(8.0f);
  centred_text(w, collab.collab_status == CollabStatus::Starting ? "Starting session..." : "Connecting to host...",
               11.0f, colours().secondary_text);
}

// The session's code in a box that scrolls it sideways, and its copy button.
void session_code_box(ImDrawList* dl, CollabArea& collab, float w, std::optional<CollabRequest>& request) {
  // Without a code nothing is drawn and no space is taken, so the sync progress moves up to the
  // top of the region.
  if (!collab.collab_session_code) return;
  const ImVec2 l = ImGui::GetCursorScreenPos();
  draw_text(dl, proportional_font(), 10.0f, l, ImVec2(0.0f, 0.0f), colours().muted_text, "Session Code");
  // draw_text does not move the cursor, so the label's 10 points are added here together with 4 of
  // space.
  gap(10.0f + 4.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + 32.0f);
  dl->AddRectFilled(a, b, colours().box.to_u32(), 4.0f);
  dl->AddRect(a, b, colours().border.to_u32(), 4.0f, 0, 1.0f);
  // Splits off a square of 32 points at the right end, which the copy button fills completely.
  const float divider = b.x - 32.0f;
  dl->AddLine(ImVec2(divider, a.y + 5.0f), ImVec2(divider, b.y - 5.0f), colours().border.to_u32(), 1.0f);
  // The code scrolls sideways inside its own area.
  ImGui::SetCursorScreenPos(ImVec2(a.x + 4.0f, a.y + 4.0f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Color32::transparent().to_u32());
  // The child leaves 4 points free on both sides: with w = 276 the divider is at 244 and the child
  // runs from 4 to 240. HorizontalScrollbar allows sideways scrolling, and NoScrollbar hides the
  // bar that would cover the code.
  ImGui::BeginChild(
      "code", ImVec2(std::max(divider - a.x - 8.0f, 1.0f), 24.0f), false,
      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  ImFont* mono = monospace_font();
  const ImVec2 cs = mono->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, collab.collab_session_code->c_str());
  const ImVec2 cp = ImGui::GetCursorScreenPos();
  // Drawn through the child's own draw list, which clips the code to the child; `dl` would paint
  // it across the divider. The position comes from the child's cursor, which shifts with the
  // scrolling.
  ImGui::GetWindowDrawList()->AddText(mono, 12.0f, ImVec2(cp.x, cp.y + (24.0f - cs.y) * 0.5f), colours().text.to_u32(),
                                      collab.collab_session_code->c_str());
  // Text put into a draw list does not count as content. This item gives the child the code's full
  // width, without which there would be nothing to scroll.
  ImGui::Dummy(ImVec2(cs.x, 24.0f));
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::SetCursorScreenPos(ImVec2(divider, a.y));
  bool copy_hovered = false;
  if (hit_area("copy", 32.0f, 32.0f, &copy_hovered)) {
    request = CollabRequest{CollabRequest::CopyCode{}};
    // Starts the time during which the tick replaces the copy glyph. `copied` is read after this,
    // so the tick shows in the very frame of the click.
    collab.collab_copied_timer = 2.0f;
  }
  const bool copied = collab.collab_copied_timer > 0.0f;
  draw_glyph(dl, copied ? kCheckGlyph : kCopyGlyph, 14.0f, ImVec2(divider + 16.0f, a.y + 16.0f),
             copied ? colours().good : (copy_hovered ? colours().text : colours().secondary_text));
  ImGui::SetCursorScreenPos(ImVec2(a.x, b.y));
  gap(12.0f);
}

// How far the first sync has come, while it runs.
void sync_progress(ImDrawList* dl, const CollabArea& collab, float w) {
  // A finished sync takes no space. Below 1.0 the value is clamped for both text and bar, so a
  // negative one shows as 0%; 0.374 with w = 276 gives "37%" and a bar about 103 points long.
  if (collab.collab_sync_progress >= 1.0) return;
  const ImVec2 r = ImGui::GetCursorScreenPos();
  const float gw = glyph_w(12.0f, kCheckGlyph);
  draw_glyph(dl, kCheckGlyph, 12.0f, ImVec2(r.x + gw * 0.5f, r.y + 6.0f), colours().busy);
  draw_text(dl, proportional_font(), 10.0f, ImVec2(r.x + gw + 4.0f, r.y + 6.0f), ImVec2(0.0f, 0.5f), colours().busy,
            fmt::format("Syncing... {:.0f}%", std::clamp(collab.collab_sync_progress, 0.0, 1.0) * 100.0));
  gap(14.0f);
  const ImVec2 bar = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(bar, ImVec2(bar.x + w, bar.y + 4.0f), colours().box.to_u32(), 2.0f);
  dl->AddRectFilled(
      bar, ImVec2(bar.x + w * static_cast<float>(std::clamp(collab.collab_sync_progress, 0.0, 1.0)), bar.y + 4.0f),
      colours().busy.to_u32(), 2.0f);
  gap(4.0f + 12.0f);
}

// "Peers (n)" and a row for each: connected or not, name, status.
void peer_list(ImDrawList* dl, const CollabArea& collab, float w) {
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float gw = glyph_w(12.0f, kPeersGlyph);
    draw_glyph(dl, kPeersGlyph, 12.0f, ImVec2(p.x + gw * 0.5f, p.y + 7.0f), colours().secondary_text);
    // The space of 6 is dropped along with the glyph when glyph_w gives 0, so the heading then
    // starts at the left edge.
    draw_text(dl, proportional_font(), 11.0f, ImVec2(p.x + gw + (gw > 0.0f ? 6.0f : 0.0f), p.y + 7.0f),
              ImVec2(0.0f, 0.5f), colours().secondary_text, fmt::format("Peers ({})", collab.collab_peers.size()));
    gap(14.0f + 6.0f);
  }
  if (collab.collab_peers.empty()) {
    gap(8.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    draw_text(dl, proportional_font(), 10.0f, p, ImVec2(0.0f, 0.0f), colours().muted_text,
              "Waiting for peers to join...");
    gap(12.0f);
  }
  for (const CollabPeerEntry& peer : collab.collab_peers) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float cy = p.y + 14.0f;
    dl->AddCircleFilled(ImVec2(p.x + 6.0f, cy), 4.0f,
                        (peer.connected ? colours().good : colours().muted_text).to_u32());
    // A peer without a display name is listed by its id.
    std::string name = peer.display_name.value_or(peer.id);
    if (peer.is_host) name += " (Host)";
    // The status is measured first because it is right-aligned and the name has to stop before it.
    // With w = 276 and a status 60 wide, the name is cut at 206 and the status starts at 212.
    const float sw = text_w(proportional_font(), 9.0f, peer.status_text);
    dl->PushClipRect(ImVec2(p.x + 18.0f, p.y), ImVec2(p.x + w - 4.0f - sw - 6.0f, p.y + 28.0f), true);
    draw_text(dl, proportional_font(), 11.0f, ImVec2(p.x + 18.0f, cy), ImVec2(0.0f, 0.5f), colours().text, name);
    dl->PopClipRect();
    draw_text(dl, proportional_font(), 9.0f, ImVec2(p.x + w - 4.0f, cy), ImVec2(1.0f, 0.5f), colours().muted_text,
              peer.status_text);
    gap(28.0f);
  }
}

// A live session: its code, the sync's progress, the peers, the host's
// notice of pending changes and End Session. `left` and `panel_w` span the
// tab for the divider.
void session_region(ImDrawList* dl, CollabArea& collab, float w, float left, float panel_w,
                    std::optional<CollabRequest>& request) {
  session_code_box(dl, collab, w, request);
  sync_progress(dl, collab, w);
  const ImVec2 sep = ImGui::GetCursorScreenPos();
  // Uses the tab's own left edge and width, not the padded cursor and `w`, so the divider runs
  // through the margins on both sides.
  dl->AddRectFilled(ImVec2(left, sep.y), ImVec2(left + panel_w, sep.y + 1.0f), colours().border.to_u32());
  gap(1.0f + 10.0f);
  peer_list(dl, collab, w);
  gap(16.0f);
  // Only a host with at least one pending change sees the notice; otherwise it takes no space and
  // End Session moves up.
  if (collab.collab_is_host && collab.collab_pending_prs > 0) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    draw_text(dl, proportional_font(), 10.5f, ImVec2(p.x, p.y + 7.0f), ImVec2(0.0f, 0.5f), colours().notice,
              pending_pr_notice(collab.collab_pending_prs));
    gap(14.0f);
    const ImVec2 h = ImGui::GetCursorScreenPos();
    draw_text(dl, proportional_font(), 9.5f, h, ImVec2(0.0f, 0.0f), colours().muted_text,
              "Review in the Versions panel \xE2\x86\x92");
    gap(13.0f + 12.0f);
  }
  // Glyph 0 stands for none: wide_button then centres the label alone.
  if (wide_button("end", w, 28.0f, 3.0f, colours().button, 0, "End Session", 10.5f, colours().secondary_text))
    request = CollabRequest{CollabRequest::EndSession{}};
}

}  // namespace

void collab_tab_ui(CollabArea& collab, std::optional<CollabRequest>& request) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float panel_w = ImGui::GetContentRegionAvail().x;
  status_strip(dl, collab, top, panel_w);
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 38.0f));

  // Body frame.
  const ImVec2 body = ImGui::GetCursorScreenPos();
  // Measured after the cursor has moved below the strip, so the strip's height is already taken
  // off. The max keeps the rectangle from turning upside down when no room is left.
  const float body_h = std::max(ImGui::GetContentRegionAvail().y, 0.0f);
  dl->AddRectFilled(body, ImVec2(body.x + panel_w, body.y + body_h), colours().back.to_u32());
  ImGui::SetCursorScreenPos(ImVec2(body.x + 12.0f, body.y + 10.0f));
  // Inside the group, new lines start at the padded position. Without it they would fall back to
  // the window's left edge after the first item.
  ImGui::BeginGroup();
  // Takes off 12 points of margin on each side, so a panel 300 wide leaves 276. The regions get
  // this width and not the panel's.
  const float w = std::max(panel_w - 24.0f, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // Keeps short ids such as "start" and "copy" apart from equal ones elsewhere in the same window.
  ImGui::PushID("collab_tab");
  switch (collab.collab_status) {
    case CollabStatus::Offline: offline_region(dl, collab, w, request); break;
    case CollabStatus::Starting:
    case CollabStatus::Connecting: waiting_region(collab, w); break;
    case CollabStatus::Hosting:
    case CollabStatus::Connected: session_region(dl, collab, w, top.x, panel_w, request); break;
  }
  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

}  // namespace ve::app
