// The Versions tab: the branch selector, the status card, pushes and pull
// requests, pending changes, the commit box and the history.
//
// Sections, in file order:
//   colours and small helpers   hit areas, the frameless field
//   pure pieces                 truncation, ages, row texts and the branch section,
//                               worked out without a window
//   drawing (struct Ui)         header and branch popup, create-branch form, cards and
//                               buttons, status card, ready to push, pull requests,
//                               pending changes, commit box, history, body
//   versions_tab_ui             the tab's entry point
#include "ui/versions_panel.hpp"
#include "ui/hit_area.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "fonts.hpp"
#include "ui/widgets.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

namespace ve::app {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

const VersionsColours& colours() { return palette().versions; }

constexpr std::uint32_t kGlyphBranch = 0xE278;
constexpr std::uint32_t kGlyphCaret = 0xE136;
constexpr std::uint32_t kGlyphPlus = 0xE3D4;
constexpr std::uint32_t kGlyphCurrent = 0xE182;
constexpr std::uint32_t kGlyphHistory = 0xE19A;
constexpr std::uint32_t kGlyphPullRequest = 0xE282;
constexpr std::uint32_t kGlyphEye = 0xE220;

// Empty text counts as blank, because all_of holds for an empty range. The parameter is an
// unsigned char because isspace is undefined for negative values, which bytes above 127 can give
// as plain char.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Collects the byte offset at which each UTF-8 character begins, so that text can be cut between
// characters. One plain letter followed by a two-byte one gives 0 and 1; the end of the text is
// not listed.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (base::utf8::is_char_boundary(s, i)) starts.push_back(i);
  return starts;
}

// Measures one unwrapped line. The end pointer is passed because a string_view need not be
// terminated. A missing font or empty text has width zero.
float text_width(ImFont* font, float size, std::string_view text) {
  if (!font || text.empty()) return 0.0f;
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Asks about the item submitted last, so it must follow its button directly.
void hand_if_hovered() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void hline(ImDrawList* dl, float x0, float x1, float y, Color32 c) {
  dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 1.0f), c.to_u32());
}

// A clickable rectangle of `size` at the cursor; advances the cursor.
struct CursorHit {
  // Top-left and bottom-right corners on the screen, as ImGui laid the item out.
  ImVec2 a, b;
  bool hovered = false;
  bool clicked = false;
};
CursorHit hit_here(const char* id, ImVec2 size) {
  CursorHit h;
  // ImGui's invisible buttons do not accept a side of zero, so a panel with no width left still
  // gets 1 px.
  h.clicked = invisible_button(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  // This and the rectangle below belong to the last item, so they are read before anything else is
  // submitted.
  h.hovered = ImGui::IsItemHovered();
  h.a = ImGui::GetItemRectMin();
  h.b = ImGui::GetItemRectMax();
  return h;
}

// A single-line frameless text field over the rectangle [a, b], inset by `inset_x`.
bool frameless_field(const char* id, const char* hint, std::string& text, ImVec2 a, ImVec2 b, float inset_x,
                     float font_size, float pad_y) {
  // Draws no frame of its own; the callers paint the background first. The input is the last item
  // submitted here, so after the return a caller can still ask ImGui whether the field is active
  // or has just been left.
  ImGui::SetCursorScreenPos(ImVec2(a.x + inset_x, a.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, pad_y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colours().grey_text.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, colours().text.to_vec4());
  ImGui::PushFont(proportional_font());
  // ImGui scales a font by a factor rather than by a size: 12 px from a font loaded at 16 px is
  // 0.75. The window's scale is set back to 1 below so that later text keeps its size.
  ImGui::SetWindowFontScale(font_size / proportional_font()->FontSize);
  // The inset is taken off on both sides: a field 300 px wide with an inset of 8 leaves 284 for
  // the text.
  ImGui::SetNextItemWidth(std::max(b.x - a.x - 2.0f * inset_x, 1.0f));
  const bool changed = ImGui::InputTextWithHint(id, hint, &text);
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  return changed;
}

}  // namespace

// ---- pure pieces

std::string truncate_to_width(std::string_view text, const std::function<float(std::string_view)>& measure,
                              float max_width) {
  // Text that fits comes back whole, without an ellipsis.
  if (measure(text) <= max_width) return std::string(text);
  const std::vector<std::size_t> starts = char_starts(text);
  const float e = measure(kEllipsis);
  // There is no room for a character beside the ellipsis, so the ellipsis stands alone, even if it
  // is itself wider than max_width.
  if (max_width <= e) return std::string(kEllipsis);
  // Binary search over the number of leading characters kept. `lo` characters fit beside the
  // ellipsis, `hi` do not; the whole text has been ruled out above. It relies on a longer prefix
  // never measuring less. With 10 px for each character and for the ellipsis, "abcdef" in 45 px
  // has 35 to fill: 3 fit, 4 do not, and the result is "abc" with the ellipsis.
  std::size_t lo = 0, hi = starts.size();
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (max_width - e >= measure(text.substr(0, starts[mid]))) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // starts[lo] is the byte length of the first `lo` characters. The other branch is for a text
  // without a single character start.
  const std::size_t bytes = lo < starts.size() ? starts[lo] : text.size();
  return std::string(text.substr(0, bytes)) + std::string(kEllipsis);
}

// Measures with a real font. Without one each width is 0, so for a max_width of zero or more the
// text is returned uncut.
std::string truncate_to_width(std::string_view text, ImFont* font, float size, float max_width) {
  return truncate_to_width(
      text, [&](std::string_view t) { return text_width(font, size, t); }, max_width);
}

// Both times are in seconds. A span of 3599 reads "59m ago" and one of 90000 "1d ago", as the
// division drops the remainder. From seven days on, the date is shown instead.
std::string format_commit_age(std::int64_t now, std::int64_t timestamp) {
  const std::int64_t s = now - timestamp;
  // A timestamp ahead of `now` gives a negative span and ends up here as well.
  if (s < 60) return "just now";
  if (s < 3600) return fmt::format("{}m ago", s / 60);
  if (s < 86400) return fmt::format("{}h ago", s / 3600);
  if (s < 604800) return fmt::format("{}d ago", s / 86400);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  // The date is taken in UTC, so near midnight it can differ from the local day. The year is not
  // shown.
  gmtime_r(&t, &tm);
  return fmt::format("{} {:02}", kMonths[std::clamp(tm.tm_mon, 0, 11)], tm.tm_mday);
}

// Takes the elapsed seconds, not a point in time. Unlike commit ages it has no "just now" and
// never turns into a date: 30 seconds read "0m ago" and ten days "10d ago".
std::string format_pull_request_age(std::int64_t s) {
  if (s < 3600) return fmt::format("{}m ago", s / 60);
  if (s < 86400) return fmt::format("{}h ago", s / 3600);
  return fmt::format("{}d ago", s / 86400);
}

// Lists the commits that main does not have yet, in their given order. On main itself there is
// nothing to push.
std::vector<CommitRow> unpushed_commits(const std::vector<CommitRow>& commits, std::string_view current_branch,
                                        const std::set<std::string>& main_reachable) {
  if (current_branch == "main") return {};
  // A shortcut: with no commit known to be in main, the loop would keep each of them anyway.
  if (main_reachable.empty()) return commits;
  std::vector<CommitRow> out;
  for (const auto& c : commits)
    if (!main_reachable.contains(c.id)) out.push_back(c);
  return out;
}

// Sorts by the text of each change, worked out once per change instead of in each comparison.
// Texts that start with a sign group by byte value: '+' first, then '-', then '~'. Equal texts
// keep their order.
std::vector<core::diff::Change> sort_pending_changes(std::vector<core::diff::Change> changes) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) keyed.emplace_back(core::diff::to_string(changes[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<core::diff::Change> out;
  out.reserve(changes.size());
  // Each index occurs once in `keyed`, so no change is moved from twice.
  for (const auto& [text, i] : keyed) out.push_back(std::move(changes[i]));
  return out;
}

// Splits a change's text into its sign and the words after it. "+ Added clip " gives '+' and
// "Added clip"; text without a leading sign, the empty text included, counts as '~'.
PendingRowText pending_row_text(std::string_view d) {
  PendingRowText out;
  out.sign = d.starts_with('+') ? '+' : d.starts_with('-') ? '-' : '~';
  std::size_t i = 0;
  while (i < d.size() && (d[i] == '+' || d[i] == '-' || d[i] == '~')) ++i;
  // The whole run of leading signs is dropped, though only the first one was kept as the sign.
  std::string_view rest = d.substr(i);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  out.text = std::string(rest);
  return out;
}

// Keeps a branch only while its head is still the commit recorded for it. A new commit on the
// branch, or a branch without a head, removes the entry.
void prune_pending_pushed_heads(std::map<std::string, std::string>& heads,
                                const std::function<std::optional<std::string>(const std::string&)>& head_of) {
  for (auto it = heads.begin(); it != heads.end();) {
    const auto head = head_of(it->first);
    if (!head || *head != it->second) {
      // erase returns the next entry; the erased iterator must not be advanced.
      it = heads.erase(it);
    } else {
      ++it;
    }
  }
}

// Builds an open pull request into main for a branch, from local knowledge only. The title is the
// first commit's message, or a generated one when there are no commits.
PullRequestRow local_pushed_row(const std::string& branch, const std::vector<CommitRow>& commits,
                                const std::optional<std::string>& peer_name) {
  PullRequestRow row;
  // The branch name is part of the id, so rows for different branches have different ids.
  row.id = std::string(kLocalPushedPrefix) + branch;
  row.title = commits.empty() ? fmt::format("Update from {}", branch) : commits.front().message;
  row.source_branch = branch;
  row.target_branch = "main";
  row.author = peer_name.value_or("you");
  row.status = "open";
  row.age = "just now";
  return row;
}

// Decides which one section stands above the pending changes. Away from main, an open or approved
// pull request of the current branch into main wins over unpushed commits, so a branch with both
// shows the status card.
BranchSection branch_section(const VersionsTabView& view) {
  const bool has_main = std::find(view.branches.begin(), view.branches.end(), "main") != view.branches.end();
  if (has_main && view.current_branch != "main") {
    for (std::size_t i = 0; i < view.pull_requests.size(); ++i) {
      const auto& pr = view.pull_requests[i];
      // The index counts in view.pull_requests, where body() looks the row up again, so the list
      // must not be reordered in between.
      if (pr.source_branch == view.current_branch && pr.target_branch == "main" &&
          (pr.status == "open" || pr.status == "approved"))
        return {BranchSection::Kind::StatusCard, i};
    }
    if (!view.unpushed.empty()) return {BranchSection::Kind::ReadyToPush, 0};
    return {};
  }
  // Reached on main, and also when the project has no branch called main. The list drops finished
  // pull requests itself, so it may still draw nothing.
  if (view.joiner || view.pull_requests.empty()) return {};
  return {BranchSection::Kind::PullRequestList, 0};
}

// Takes the first of three that is not blank: the message of the first unpushed commit, that of
// the first commit in the history, or a title made from the branch name.
std::string push_title(const VersionsTabView& view) {
  if (!view.unpushed.empty() && !is_blank(view.unpushed.front().message)) return view.unpushed.front().message;
  if (!view.commits.empty() && !is_blank(view.commits.front().message)) return view.commits.front().message;
  return fmt::format("Update from {}", view.current_branch);
}

// An "approved" status reads as approved and each other one as awaiting review. With 3 commits
// ahead the card says "Pushed 3 commits"; a count of 0 leaves the number out.
std::string status_card_text(const PullRequestRow& row) {
  if (row.id.starts_with("__local_")) return "Pushed \xC2\xB7 sent to host";
  const std::string tail = row.status == "approved" ? "approved" : "awaiting review";
  if (row.commits_ahead == 0) return fmt::format("Pushed \xC2\xB7 {}", tail);
  if (row.commits_ahead == 1) return fmt::format("Pushed 1 commit \xC2\xB7 {}", tail);
  return fmt::format("Pushed {} commits \xC2\xB7 {}", row.commits_ahead, tail);
}

// One takes the singular and each other count the plural. branch_section picks this section only
// when there is at least one commit.
std::string ready_to_push_label(std::size_t n) {
  return n == 1 ? std::string("Ready to push (1 commit)") : fmt::format("Ready to push ({} commits)", n);
}

std::string push_button_label(std::size_t n) {
  return n == 1 ? std::string("Push 1 commit to main") : fmt::format("Push {} commits to main", n);
}

// ---- drawing

namespace {

// Made anew for each frame, so its own fields last one frame. What must outlive the frame is kept
// in `state` or in ImGui's window storage.
struct Ui {
  VersionsPanelState& state;
  const VersionsTabView& view;
  // Written when something is clicked and otherwise left alone. If two controls fire in one frame,
  // the later one in drawing order replaces the earlier.
  std::optional<VersionsAction>& action;
  // The list of the window that is current when the struct is made. body() points it at its child,
  // since each ImGui child window draws into a list of its own.
  ImDrawList* dl = ImGui::GetWindowDrawList();

  float avail() const { return ImGui::GetContentRegionAvail().x; }

  void header() {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float w = avail();
    const float h = 38.0f;
    dl->AddRectFilled(top, ImVec2(top.x + w, top.y + h), colours().body_fill.to_u32());
    const float cy = top.y + 19.0f;
    // The caret's place is worked out from the name's length at 6.5 px per byte, not measured. For
    // "main" it starts 32 + 26 + 6 = 64 px in, which makes the selector 78 px wide.
    const float caret_x = top.x + 32.0f + 6.5f * static_cast<float>(view.current_branch.size()) + 6.0f;
    // Selector: from the row's left edge to 14 px right of the caret.
    // The press that reaches the selector has already closed an open popup
    // (a click outside it), so the toggle goes by what was open before it.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    // Two flags in the window's storage: whether the popup was open at the end of the last frame,
    // and a copy of that taken at the moment of the press.
    const ImGuiID open_last_frame = ImGui::GetID("branch_popup_open_last_frame");
    const ImGuiID open_at_press = ImGui::GetID("branch_popup_open_at_press");
    const CursorHit sel = hit_here("branch_selector", ImVec2(caret_x + 14.0f - top.x, h));
    hand_if_hovered();
    // The click is reported on release, frames after the press closed the popup, when
    // open_last_frame has already turned false. With the popup open, the press stores true here
    // and the release then leaves it closed; without the copy, the release would open it again.
    if (ImGui::IsItemActivated()) memory->SetBool(open_at_press, memory->GetBool(open_last_frame));
    if (sel.clicked) {
      if (memory->GetBool(open_at_press)) {
        // CloseCurrentPopup works only between BeginPopup and EndPopup, so the wish is noted here
        // and carried out by popup() further down.
        close_popup_ = true;
      } else {
        ImGui::OpenPopup("branch_dropdown_popup");
      }
      state.show_create_branch = false;
    }
    draw_glyph(dl, kGlyphBranch, 14.0f, ImVec2(top.x + 12.0f + 7.0f, cy), colours().light_grey_text);
    draw_text(dl, proportional_font(), 11.5f, ImVec2(top.x + 32.0f, cy), ImVec2(0.0f, 0.5f), colours().text,
              view.current_branch);
    draw_glyph(dl, kGlyphCaret, 10.0f, ImVec2(caret_x + 5.0f, cy), colours().grey_text);
    const ImVec2 sel_bottom_left(top.x, top.y + h);
    const float sel_width = sel.b.x - sel.a.x;

    // Create-branch toggle.
    const ImVec2 ta(top.x + w - 12.0f - 22.0f, cy - 11.0f);
    ImGui::SetCursorScreenPos(ta);
    const CursorHit tog = hit_here("create_branch_toggle", ImVec2(22.0f, 22.0f));
    hand_if_hovered();
    if (tog.hovered) dl->AddRectFilled(tog.a, tog.b, colours().hover_fill.to_u32(), 4.0f);
    draw_glyph(dl, kGlyphPlus, 13.0f, ImVec2(ta.x + 11.0f, ta.y + 11.0f),
               tog.hovered || state.show_create_branch ? colours().text : colours().light_grey_text);
    if (tog.clicked) {
      state.show_create_branch = !state.show_create_branch;
      // The form and the popup are not left open together: opening one closes the other.
      if (ImGui::IsPopupOpen("branch_dropdown_popup")) close_popup_ = true;
    }
    hline(dl, top.x, top.x + w, top.y + h - 1.0f, colours().line);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + h));
    // An empty item makes the cursor move count towards the window's contents.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    // Called in the same id scope as OpenPopup above, since ImGui derives a popup's id from the id
    // stack.
    popup(sel_bottom_left, sel_width);
    // Written after popup() has run, so that a close or checkout in this frame is already included
    // when the next press reads it.
    memory->SetBool(open_last_frame, ImGui::IsPopupOpen("branch_dropdown_popup"));
  }

  void popup(ImVec2 anchor, float selector_width) {
    ImGui::SetNextWindowPos(anchor);
    const float pad = ImGui::GetStyle().WindowPadding.x * 2.0f;
    // The padding is taken off before comparing and added again, so the popup is as wide as its
    // selector or has 180 px of content. With 16 px of padding in all, a selector of 240 gives
    // 240, one of 78 gives 196.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(180.0f, selector_width - pad) + pad, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    // ImGui wants EndPopup only after a BeginPopup that returned true.
    if (!ImGui::BeginPopup("branch_dropdown_popup")) return;
    // Leaves before the style push below, so EndPopup is the one call left to balance.
    if (close_popup_ || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
      return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 1.0f));
    // The popup is a window of its own; drawing through `dl` would put its rows into the tab's
    // window.
    ImDrawList* pdl = ImGui::GetWindowDrawList();
    const float width = std::max(180.0f, ImGui::GetContentRegionAvail().x);
    for (std::size_t i = 0; i < view.branches.size(); ++i) {
      const std::string& name = view.branches[i];
      // The rows share one button name, so the index keeps their ids apart.
      ImGui::PushID(static_cast<int>(i));
      if (name == view.current_branch) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The current branch is a plain spacer and not a button, since there is nothing to switch
        // to.
        ImGui::Dummy(ImVec2(width, 20.0f));
        draw_glyph(pdl, kGlyphCurrent, 12.0f, ImVec2(p.x + 6.0f, p.y + 10.0f), colours().text);
        draw_text(pdl, proportional_font(), 12.0f, ImVec2(p.x + 18.0f, p.y + 10.0f), ImVec2(0.0f, 0.5f), colours().text,
                  name);
      } else {
        const CursorHit row = hit_here("branch_row", ImVec2(width, 24.0f));
        hand_if_hovered();
        if (row.hovered) pdl->AddRectFilled(row.a, row.b, colours().hover_fill.to_u32(), 2.0f);
        const float cy = row.a.y + 12.0f;
        draw_glyph(pdl, kGlyphBranch, 12.0f, ImVec2(row.a.x + 4.0f + 6.0f, cy), colours().light_grey_text);
        draw_text(pdl, proportional_font(), 12.0f, ImVec2(row.a.x + 22.0f, cy), ImVec2(0.0f, 0.5f),
                  colours().light_grey_text, name);
        if (row.clicked) {
          base::logger("ve_app")->info("[vcs/popup] branch row clicked for checkout: '{}'", name);
          // Only asks for the checkout; the branch list stays as it is while this loop runs over
          // it.
          action = VersionsAction{VersionsAction::Checkout{name}};
          ImGui::CloseCurrentPopup();
        }
      }
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::EndPopup();
  }

  void create_branch_form() {
    if (!state.show_create_branch) return;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float w = avail();
    const float left = top.x + 12.0f;
    const float inner = w - 24.0f;
    float y = top.y + 8.0f;
    // Name field.
    const ImVec2 fa(left, y), fb(left + inner, y + 32.0f);
    dl->AddRectFilled(fa, fb, colours().field_fill.to_u32(), 4.0f);
    stroke_inside(dl, fa, fb, colours().line, 1.0f, 4.0f);
    // The field goes over the box just painted, and its last-item state is read right after it.
    ImGui::SetCursorScreenPos(fa);
    frameless_field("##new_branch_name", "Branch name...", state.new_branch_name, fa, fb, 8.0f, 11.5f, 8.0f);
    // Enter ends the editing of a single-line field, so both conditions are needed: the field is
    // also left by a click elsewhere, which must not create a branch.
    const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    bool submit = entered && !state.new_branch_name.empty();
    y += 32.0f + 6.0f;
    // Button.
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    // Tested after the field has run, so a character typed in this frame already counts.
    const bool blank = is_blank(state.new_branch_name);
    const CursorHit b = hit_here("create_branch_button", ImVec2(inner, 28.0f));
    if (!blank) hand_if_hovered();
    const Color32 fill = blank ? colours().blank_button : (b.hovered ? colours().hover_fill : colours().line);
    const Color32 content = blank ? colours().grey_text : colours().text;
    dl->AddRectFilled(b.a, b.b, fill.to_u32(), 4.0f);
    dl->AddRect(b.a, b.b, colours().line.to_u32(), 4.0f, 0, 0.5f);
    const float cx = (b.a.x + b.b.x) * 0.5f, cy = (b.a.y + b.b.y) * 0.5f;
    draw_glyph(dl, kGlyphBranch, 12.0f, ImVec2(cx - 30.0f + 6.0f, cy), content);
    draw_text(dl, proportional_font(), 11.0f, ImVec2(cx - 12.0f, cy), ImVec2(0.0f, 0.5f), content, "Create branch");
    if (b.clicked && !blank) submit = true;
    y += 28.0f + 8.0f;
    if (submit) {
      // The name is copied into the action before the field is cleared; the other way round the
      // request would carry an empty name.
      action = VersionsAction{VersionsAction::CreateBranch{state.new_branch_name}};
      state.new_branch_name.clear();
      state.show_create_branch = false;
    }
    hline(dl, top.x, top.x + w, y, colours().line);
    ImGui::SetCursorScreenPos(ImVec2(top.x, y + 1.0f));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }

  // ImGui adds its item spacing after the spacer. The body uses 4 px of it, so space(8.0f - 4.0f)
  // moves the cursor 8 px down.
  void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

  void label(std::string_view text, float size, Color32 c, ImFont* font = nullptr) {
    // The position is kept before the Dummy reserves the room and moves the cursor on; the text is
    // then painted into that room.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    font = font ? font : proportional_font();
    const ImVec2 sz = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    ImGui::Dummy(ImVec2(sz.x, sz.y));
    draw_text(dl, font, size, p, ImVec2(0.0f, 0.0f), c, text);
  }

  // A framed card: returns its top-left; call end_card with it.
  void begin_card(const char* id, float rounding, ImVec2 pad) {
    // One set of fields holds the open card, so cards cannot be nested, and each begin_card needs
    // its end_card before the next one starts.
    card_rounding_ = rounding;
    card_pad_ = pad;
    card_top_ = ImGui::GetCursorScreenPos();
    // A card's height is known only after its contents are laid out. The contents therefore go to
    // channel 1, and end_card paints the background on channel 0, which ends up beneath them once
    // the channels are merged.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    ImGui::PushID(id);
    ImGui::SetCursorScreenPos(ImVec2(card_top_.x + pad.x, card_top_.y + pad.y));
    // The inner group begins inside the padding and its extent gives the height of the contents;
    // the outer one covers the card from its corner.
    ImGui::BeginGroup();
  }
  void end_card(float width) {
    ImGui::EndGroup();
    // EndGroup has just made the inner group the last item, so this is the lower edge of the
    // contents. It must be read before another item is submitted.
    const float bottom = ImGui::GetItemRectMax().y + card_pad_.y;
    ImGui::PopID();
    ImGui::EndGroup();
    dl->ChannelsSetCurrent(0);
    const ImVec2 b(card_top_.x + width, bottom);
    dl->AddRectFilled(card_top_, b, colours().card_fill.to_u32(), card_rounding_);
    stroke_inside(dl, card_top_, b, colours().line, 1.0f, card_rounding_);
    dl->ChannelsMerge();
    // Puts the cursor under the frame, whatever the contents did to it, and the spacer claims the
    // card's full width.
    ImGui::SetCursorScreenPos(ImVec2(card_top_.x, bottom));
    ImGui::Dummy(ImVec2(width, 0.0f));
  }

  // A small framed text button at the cursor; true when clicked.
  bool pill_button(const char* id, std::string_view text, ImFont* font, float size, Color32 colour,
                   std::optional<Color32> fill, std::optional<Color32> outline) {
    const float tw = text_width(font, size, text);
    // The text gets 6 px on each side and 4 above and below, so a 10 px label makes a button 18 px
    // high. Callers that place one from the right edge add the same 12 px to the text's width.
    const CursorHit h = hit_here(id, ImVec2(tw + 12.0f, size + 8.0f));
    hand_if_hovered();
    if (fill) dl->AddRectFilled(h.a, h.b, fill->to_u32(), 4.0f);
    if (outline) dl->AddRect(h.a, h.b, outline->to_u32(), 4.0f, 0, 0.5f);
    draw_text(dl, font, size, ImVec2((h.a.x + h.b.x) * 0.5f, (h.a.y + h.b.y) * 0.5f), ImVec2(0.5f, 0.5f), colour, text);
    return h.clicked;
  }

  // The eye glyph from the icon font, then " View" in the proportional font
  // (the icon font has no letters).
  bool view_button(const char* id, float size) {
    const std::string glyph = utf8_of(kGlyphEye);
    // Without an icon font the glyph takes no room and is not drawn, and the label moves up to the
    // left padding.
    const float gw = icon_font() ? text_width(icon_font(), size, glyph) : 0.0f;
    const float tw = text_width(proportional_font(), size, " View");
    const CursorHit h = hit_here(id, ImVec2(gw + tw + 12.0f, size + 8.0f));
    hand_if_hovered();
    dl->AddRectFilled(h.a, h.b, colours().line.to_u32(), 4.0f);
    dl->AddRect(h.a, h.b, colours().line.to_u32(), 4.0f, 0, 0.5f);
    const float cy = (h.a.y + h.b.y) * 0.5f;
    if (icon_font())
      draw_text(dl, icon_font(), size, ImVec2(h.a.x + 6.0f, cy), ImVec2(0.0f, 0.5f), colours().text, glyph);
    draw_text(dl, proportional_font(), size, ImVec2(h.a.x + 6.0f + gw, cy), ImVec2(0.0f, 0.5f), colours().text,
              " View");
    return h.clicked;
  }
  // Has to give the same width as the hit area in view_button, because status_card uses it to
  // place that button by its right end.
  float view_button_width(float size) const {
    const float gw = icon_font() ? text_width(icon_font(), size, utf8_of(kGlyphEye)) : 0.0f;
    return gw + text_width(proportional_font(), size, " View") + 12.0f;
  }

  void status_card(const PullRequestRow& row) {
    const float w = avail();
    begin_card("status_card", 4.0f, ImVec2(10.0f, 8.0f));
    // The card's width less its 10 px of padding on both sides.
    const float inner = w - 20.0f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = 22.0f, cy = p.y + h * 0.5f;
    ImGui::Dummy(ImVec2(inner, h));
    const Color32 gc = row.status == "approved" ? colours().good : colours().pending;
    draw_glyph(dl, kGlyphPullRequest, 13.0f, ImVec2(p.x + 7.0f, cy), gc);
    const std::string text = status_card_text(row);
    float x = p.x + 14.0f + 8.0f;
    draw_text(dl, proportional_font(), 11.0f, ImVec2(x, cy), ImVec2(0.0f, 0.5f), colours().text, text);
    x += text_width(proportional_font(), 11.0f, text) + 8.0f;
    if (!row.age.empty()) {
      draw_text(dl, proportional_font(), 10.0f, ImVec2(x, cy), ImVec2(0.0f, 0.5f), colours().grey_text,
                fmt::format("\xC2\xB7 {}", row.age));
    }
    // A "__local_" row gets neither Close nor View, the two actions that would send its id.
    if (!row.id.starts_with("__local_")) {
      const float close_w = text_width(proportional_font(), 10.0f, "Close") + 12.0f;
      const float view_w = view_button_width(10.0f);
      const float right = p.x + inner;
      // The buttons are placed by position over the line already reserved. Restoring the cursor
      // afterwards keeps them out of the flow, so the card's height comes from that line.
      const ImVec2 saved = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(right - close_w, cy - 9.0f));
      if (pill_button("close", "Close", proportional_font(), 10.0f, colours().grey_text, std::nullopt, std::nullopt))
        action = VersionsAction{VersionsAction::ClosePullRequest{row.id}};
      // Laid out from the right: if the line ends at 400, a Close of 36 px starts at 364 and a
      // View of 40 px at 316, with 8 px between them.
      ImGui::SetCursorScreenPos(ImVec2(right - close_w - 8.0f - view_w, cy - 9.0f));
      if (view_button("view", 10.0f)) action = VersionsAction{VersionsAction::OpenPullRequestDiff{row.id}};
      ImGui::SetCursorScreenPos(saved);
    }
    end_card(w);
    space(8.0f);
  }

  void ready_to_push() {
    const std::string title = push_title(view);
    const std::size_t n = view.unpushed.size();
    label(ready_to_push_label(n), 11.0f, colours().light_grey_text);
    space(4.0f);
    const float w = avail();
    begin_card("unpushed", 4.0f, ImVec2(10.0f, 8.0f));
    const float inner = w - 20.0f;
    // A row takes 22 px, 20 for the item and 2 of spacing. Four commits need 88 px; from six on
    // the list stays at 132 and scrolls.
    const float list_h = std::min(static_cast<float>(n) * 22.0f, 132.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 2.0f));
    ImGui::BeginChild("unpushed_list", ImVec2(inner, list_h), false, ImGuiWindowFlags_NoBackground);
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    // Read inside the child, so a scrollbar is already taken off the width.
    const float rw = ImGui::GetContentRegionAvail().x;
    for (const auto& c : view.unpushed) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(rw, 20.0f));
      const float cy = p.y + 10.0f;
      draw_text(cdl, proportional_font(), 10.5f, ImVec2(p.x + 2.0f, cy), ImVec2(0.0f, 0.5f), colours().grey_text,
                "\xE2\x80\xA2");
      const float age_w = text_width(proportional_font(), 9.5f, c.age);
      draw_text(cdl, proportional_font(), 9.5f, ImVec2(p.x + rw - 4.0f, cy), ImVec2(1.0f, 0.5f), colours().grey_text,
                c.age);
      // The age is measured first and the message gets the rest. The 30 px are the 14 before the
      // message, the 4 after the age and 12 between them; the floor of 20 keeps a narrow panel
      // from asking for a negative width.
      draw_text(cdl, proportional_font(), 10.5f, ImVec2(p.x + 14.0f, cy), ImVec2(0.0f, 0.5f), colours().text,
                truncate_to_width(c.message, proportional_font(), 10.5f, std::max(rw - age_w - 30.0f, 20.0f)));
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    end_card(w);
    space(6.0f);
    const CursorHit b = hit_here("push_button", ImVec2(w, 30.0f));
    hand_if_hovered();
    dl->AddRectFilled(b.a, b.b, (b.hovered ? colours().light_button_hovered : colours().light_button).to_u32(), 4.0f);
    dl->AddRect(b.a, b.b, colours().light_button_border.to_u32(), 4.0f, 0, 0.5f);
    draw_text(dl, proportional_font(), 11.5f, ImVec2((b.a.x + b.b.x) * 0.5f, (b.a.y + b.b.y) * 0.5f),
              ImVec2(0.5f, 0.5f), colours().light_button_text, push_button_label(n));
    // The target is fixed to main, in line with branch_section, which offers this section only on
    // other branches.
    if (b.clicked) action = VersionsAction{VersionsAction::SubmitPullRequest{"main", title}};
    space(8.0f);
  }

  // Grows leftwards from the middle of its right edge and returns its own left edge, so the next
  // badge or the title can end there. It only draws and reserves no space.
  void badge(ImVec2 right_centre, std::string_view text, float size, Color32 colour, Color32 fill, Color32 outline,
             float pad_x, float& left_out) {
    const float tw = text_width(proportional_font(), size, text);
    const ImVec2 a(right_centre.x - tw - 2.0f * pad_x, right_centre.y - size * 0.5f - 2.0f);
    const ImVec2 b(right_centre.x, right_centre.y + size * 0.5f + 2.0f);
    dl->AddRectFilled(a, b, fill.to_u32(), 8.0f);
    dl->AddRect(a, b, outline.to_u32(), 8.0f, 0, 0.5f);
    draw_text(dl, proportional_font(), size, ImVec2(a.x + pad_x, right_centre.y), ImVec2(0.0f, 0.5f), colour, text);
    left_out = a.x;
  }

  void pull_request_list() {
    // Pointers into the view's list, good for this frame because drawing does not change that
    // list.
    std::vector<const PullRequestRow*> rows;
    for (const auto& pr : view.pull_requests)
      if (pr.status == "open" || pr.status == "approved") rows.push_back(&pr);
    if (rows.empty()) return;
    {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(avail(), 16.0f));
      draw_glyph(dl, kGlyphPullRequest, 13.0f, ImVec2(p.x + 6.5f, p.y + 8.0f), colours().light_grey_text);
      draw_text(dl, proportional_font(), 12.0f, ImVec2(p.x + 13.0f + 6.0f, p.y + 8.0f), ImVec2(0.0f, 0.5f),
                colours().light_grey_text, fmt::format("Pull Requests ({})", rows.size()));
    }
    space(4.0f);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const PullRequestRow& row = *rows[i];
      const float w = avail();
      // The cards use the same names for their buttons, so the row index has to be in the ids.
      ImGui::PushID(static_cast<int>(i));
      begin_card("pr_card", 6.0f, ImVec2(12.0f, 10.0f));
      const float inner = w - 24.0f;
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 6.0f));
      // Line 1.
      {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float cy = p.y + 9.0f;
        ImGui::Dummy(ImVec2(inner, 18.0f));
        const bool approved = row.status == "approved";
        draw_glyph(dl, kGlyphPullRequest, 14.0f, ImVec2(p.x + 7.0f, cy), approved ? colours().good : colours().pending);
        // The right limit of the free space on this line. Each badge moves it left, and the title
        // gets what remains between it and the glyph.
        float left = p.x + inner;
        badge(ImVec2(left, cy), approved ? "Approved" : "Open", 9.5f, approved ? colours().good : colours().pending,
              approved ? colours().approved_fill : colours().open_fill,
              approved ? colours().approved_border : colours().open_border, 7.0f, left);
        if (row.is_remote) {
          badge(ImVec2(left - 4.0f, cy), "remote", 9.0f, colours().remote_text, colours().remote_fill,
                colours().remote_border, 6.0f, left);
        }
        const float title_x = p.x + 14.0f + 8.0f;
        const float title_w = std::max(left - 8.0f - title_x, 0.0f);
        const std::string shown = truncate_to_width(row.title, proportional_font(), 11.5f, title_w);
        draw_text(dl, proportional_font(), 11.5f, ImVec2(title_x, cy), ImVec2(0.0f, 0.5f), colours().text, shown);
        // Drawn twice with half a pixel between, for a bolder title.
        draw_text(dl, proportional_font(), 11.5f, ImVec2(title_x + 0.5f, cy), ImVec2(0.0f, 0.5f), colours().text,
                  shown);
        // The tooltip goes by the title's length in bytes, more than 32, and not by whether it was
        // cut short.
        if (row.title.size() > 32 &&
            ImGui::IsMouseHoveringRect(ImVec2(title_x, p.y), ImVec2(title_x + title_w, p.y + 18.0f)))
          ImGui::SetTooltip("%s", row.title.c_str());
      }
      // Line 2.
      {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(inner, 14.0f));
        float x = p.x;
        const float cy = p.y + 7.0f;
        // Draws one piece of the line and moves x past it and a gap of 6 px, so the pieces appear
        // in the order of the calls.
        auto put = [&](std::string_view t, ImFont* f, Color32 c) {
          draw_text(dl, f, 10.0f, ImVec2(x, cy), ImVec2(0.0f, 0.5f), c, t);
          x += text_width(f, 10.0f, t) + 6.0f;
        };
        put(row.source_branch, monospace_font(), colours().grey_text);
        put("\xE2\x86\x92", proportional_font(), colours().grey_text);
        put(row.target_branch, monospace_font(),
            row.target_branch == view.current_branch ? colours().text : colours().grey_text);
        auto extra = [&](const std::string& t) {
          put("\xC2\xB7", proportional_font(), colours().grey_text);
          put(t, proportional_font(), colours().grey_text);
        };
        if (!row.author.empty()) extra(row.author);
        if (!row.age.empty()) extra(row.age);
        if (row.commits_ahead != 0)
          extra(fmt::format("{} commit{}", row.commits_ahead, row.commits_ahead == 1 ? "" : "s"));
      }
      // Rule, then line 3.
      {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(inner, 1.0f));
        // Reaches 12 px beyond the contents on both sides, which is the card's padding, so the
        // rule runs from edge to edge.
        hline(dl, p.x - 12.0f, p.x + inner + 12.0f, p.y - 4.0f + 2.0f, colours().row_rule);
        // The top of the third line, kept because Close is placed on it from the right after the
        // other items have moved the cursor.
        const ImVec2 l3 = ImGui::GetCursorScreenPos();
        if (view_button("view", 10.5f)) action = VersionsAction{VersionsAction::OpenPullRequestDiff{row.id}};
        ImGui::SameLine(0.0f, 6.0f);
        // Merging is offered only while the target branch is the current one; otherwise the card
        // names the branch to switch to.
        if (row.target_branch == view.current_branch) {
          if (pill_button("merge", "Merge", proportional_font(), 10.5f, colours().good, colours().merge_fill,
                          colours().approved_border))
            action = VersionsAction{VersionsAction::MergePullRequest{row.id}};
        } else {
          const ImVec2 q = ImGui::GetCursorScreenPos();
          const std::string t = fmt::format("Switch to {} to merge", row.target_branch);
          // 18.5 px is the height of the 10.5 px buttons with their 8 px of padding, so the line
          // is equally high in both cases.
          ImGui::Dummy(ImVec2(text_width(proportional_font(), 10.0f, t), 18.5f));
          ImFont* italic = installed_fonts().italic ? installed_fonts().italic : proportional_font();
          draw_text(dl, italic, 10.0f, ImVec2(q.x, q.y + 9.0f), ImVec2(0.0f, 0.5f), colours().grey_text, t);
        }
        const float close_w = text_width(proportional_font(), 10.5f, "Close") + 12.0f;
        const ImVec2 after = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(p.x + inner - close_w, l3.y));
        if (pill_button("close", "Close", proportional_font(), 10.5f, colours().grey_text, std::nullopt, std::nullopt))
          action = VersionsAction{VersionsAction::ClosePullRequest{row.id}};
        ImGui::SetCursorScreenPos(after);
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
      }
      ImGui::PopStyleVar();
      end_card(w);
      ImGui::PopID();
      space(10.0f - 4.0f);
    }
    space(6.0f - 4.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(avail(), 1.0f));
    hline(dl, p.x, p.x + avail(), p.y, colours().line);
    space(10.0f - 4.0f);
  }

  void pending_changes() {
    const std::size_t n = view.changes.size();
    // With nothing pending the commit box is left out too, so no commit can be asked for from
    // here.
    if (n == 0) {
      space(4.0f);
      label("No pending changes", 11.0f, colours().grey_text);
      space(12.0f);
      return;
    }
    label(fmt::format("Pending changes ({})", n), 11.0f, colours().light_grey_text);
    space(2.0f - 4.0f);
    const float w = avail();
    const float list_h = std::min(static_cast<float>(n) * 22.0f, 132.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("pending_list", ImVec2(w, list_h), false, ImGuiWindowFlags_NoBackground);
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    const float rw = ImGui::GetContentRegionAvail().x;
    // The clipper reports just the rows in view, so a long list costs text and layout for a few
    // rows only. It counts on each row being exactly 22 px high, which is why the item spacing was
    // set to zero.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(n), 22.0f);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const PendingRowText row = pending_row_text(core::diff::to_string(view.changes[static_cast<std::size_t>(i)]));
        ImGui::PushID("pending");
        ImGui::PushID(i);
        const CursorHit h = hit_here("row", ImVec2(rw, 22.0f));
        ImGui::PopID();
        ImGui::PopID();
        if (h.hovered) {
          cdl->AddRectFilled(h.a, h.b, colours().hover_fill.to_u32(), 2.0f);
          ImGui::SetTooltip("%s", row.text.c_str());
        }
        const float cy = h.a.y + 11.0f;
        const Color32 sc = row.sign == '+' ? colours().good : row.sign == '-' ? colours().bad : colours().pending;
        const std::string sign(1, row.sign);
        const float sw = text_width(proportional_font(), 9.0f, sign);
        draw_text(cdl, proportional_font(), 9.0f, ImVec2(h.b.x - 6.0f, cy), ImVec2(1.0f, 0.5f), sc, sign);
        // The 18 px are the 4 before the text, the 6 after the sign and 8 between them.
        draw_text(cdl, proportional_font(), 10.5f, ImVec2(h.a.x + 4.0f, cy), ImVec2(0.0f, 0.5f), colours().text,
                  truncate_to_width(row.text, proportional_font(), 10.5f, std::max(rw - sw - 18.0f, 20.0f)));
      }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    space(8.0f - 4.0f);
    commit_box();
    space(14.0f - 4.0f);
  }

  void commit_box() {
    const float w = avail();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Leaves 76 px for the button and 6 between: at a width of 300 the field takes 218 and the
    // button starts at 224. The field does not shrink below 80.
    const float field_w = std::max(w - 82.0f, 80.0f);
    const ImVec2 fa = p, fb(p.x + field_w, p.y + 30.0f);
    dl->AddRectFilled(fa, fb, colours().field_fill.to_u32(), 4.0f);
    stroke_inside(dl, fa, fb, colours().line, 1.0f, 4.0f);
    frameless_field("##commit_message", "Describe your changes\xE2\x80\xA6", state.commit_message,
                    ImVec2(fa.x, fa.y + 2.0f), ImVec2(fb.x, fb.y - 2.0f), 8.0f, 11.0f, 7.0f);
    // Enter ends a single-line field's editing in the frame it is pressed.
    const bool focused = ImGui::IsItemActive() || ImGui::IsItemDeactivated();
    const ImGuiIO& io = ImGui::GetIO();
    // Plain Enter does not commit; it takes Ctrl or the Super key with one of the two Enter keys.
    const bool ctrl_enter = focused && (io.KeyCtrl || io.KeySuper) &&
                            (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                             ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
    const bool blank = is_blank(state.commit_message);
    ImGui::SetCursorScreenPos(ImVec2(p.x + w - 76.0f, p.y));
    const CursorHit b = hit_here("commit_button", ImVec2(76.0f, 30.0f));
    if (!blank) hand_if_hovered();
    dl->AddRectFilled(b.a, b.b,
                      (blank       ? colours().blank_button
                       : b.hovered ? colours().light_button_hovered
                                   : colours().light_button)
                          .to_u32(),
                      4.0f);
    dl->AddRect(b.a, b.b, (blank ? colours().line : colours().light_button_border).to_u32(), 4.0f, 0, 0.5f);
    draw_text(dl, proportional_font(), 11.0f, ImVec2((b.a.x + b.b.x) * 0.5f, (b.a.y + b.b.y) * 0.5f),
              ImVec2(0.5f, 0.5f), blank ? colours().grey_text : colours().light_button_text, "Commit");
    if (!blank && (b.clicked || ctrl_enter)) {
      // The message is stored before the field is cleared, and the block below picks it up in this
      // same frame.
      state.pending_commit_message = state.commit_message;
      state.commit_message.clear();
    }
    // Also sends a message that was already waiting in the state when the frame began.
    if (state.pending_commit_message) {
      action = VersionsAction{VersionsAction::CommitChanges{std::move(*state.pending_commit_message)}};
      // Moving the string out does not empty the optional, so without the reset an emptied message
      // would be sent again in the next frame.
      state.pending_commit_message.reset();
    }
  }

  void history() {
    {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(avail(), 16.0f));
      draw_glyph(dl, kGlyphHistory, 13.0f, ImVec2(p.x + 6.5f, p.y + 8.0f), colours().light_grey_text);
      draw_text(dl, proportional_font(), 12.0f, ImVec2(p.x + 13.0f + 6.0f, p.y + 8.0f), ImVec2(0.0f, 0.5f),
                colours().light_grey_text, "History");
    }
    space(8.0f - 4.0f);
    // Comes before the test for an empty list, so that a failed read is not shown as a history
    // without commits.
    if (view.history_error) {
      space(24.0f - 4.0f);
      const float w = avail();
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImFont* font = proportional_font();
      const std::string& why = *view.history_error;
      const float wrap = std::max(w - 24.0f, 40.0f);
      // The reason wraps, so its height is measured at the same wrap width it is drawn with, and
      // the spacer below can reserve enough room for it.
      const float why_h =
          font ? font->CalcTextSizeA(10.5f, FLT_MAX, wrap, why.data(), why.data() + why.size()).y : 14.0f;
      ImGui::Dummy(ImVec2(w, 24.0f + 8.0f + 14.0f + 6.0f + why_h));
      const float cx = p.x + w * 0.5f;
      draw_glyph(dl, kGlyphHistory, 24.0f, ImVec2(cx, p.y + 12.0f), colours().bad);
      draw_text(dl, font, 12.0f, ImVec2(cx, p.y + 32.0f), ImVec2(0.5f, 0.0f), colours().bad,
                "The history could not be read");
      if (font)
        dl->AddText(font, 10.5f, ImVec2(p.x + 12.0f, p.y + 52.0f), colours().light_grey_text.to_u32(), why.data(),
                    why.data() + why.size(), wrap);
      return;
    }
    if (view.commits.empty()) {
      space(24.0f - 4.0f);
      const float w = avail();
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(w, 24.0f + 8.0f + 14.0f + 4.0f + 30.0f));
      const float cx = p.x + w * 0.5f;
      draw_glyph(dl, kGlyphHistory, 24.0f, ImVec2(cx, p.y + 12.0f), colours().grey_text);
      draw_text(dl, proportional_font(), 12.0f, ImVec2(cx, p.y + 32.0f), ImVec2(0.5f, 0.0f), colours().grey_text,
                "No commits yet");
      draw_text(dl, proportional_font(), 10.5f, ImVec2(cx, p.y + 50.0f), ImVec2(0.5f, 0.0f), colours().grey_text,
                "Write a message above and commit");
      draw_text(dl, proportional_font(), 10.5f, ImVec2(cx, p.y + 64.0f), ImVec2(0.5f, 0.0f), colours().grey_text,
                "to start tracking history.");
      return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // A height of 0 takes the rest of the body, so nothing can follow the history below it.
    ImGui::BeginChild("history_list", ImVec2(avail(), 0.0f), false, ImGuiWindowFlags_NoBackground);
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    const float rw = ImGui::GetContentRegionAvail().x;
    const std::size_t n = view.commits.size();
    ImGuiListClipper clipper;
    // As in the pending list, the rows must be exactly as high as stated here, 42 px, or the
    // clipper would place them wrongly.
    clipper.Begin(static_cast<int>(n), 42.0f);
    while (clipper.Step()) {
      for (int ii = clipper.DisplayStart; ii < clipper.DisplayEnd; ++ii) {
        const std::size_t i = static_cast<std::size_t>(ii);
        const CommitRow& c = view.commits[i];
        // The last row has no commit after it to compare with, so it gets neither a Diff button
        // nor a connecting line.
        const bool last = i + 1 == n;
        ImGui::PushID(ii);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const ImVec2 bottom(top.x + rw, top.y + 42.0f);
        // The row first, then the Diff button over it, which takes the pointer there.
        const bool row_pressed = invisible_button("row", ImVec2(rw, 42.0f));
        const bool over_row = ImGui::IsItemHovered();
        // Lets the Diff button, submitted later over the same area, take the pointer from the row.
        ImGui::SetItemAllowOverlap();
        bool diff_hovered = false, diff_clicked = false;
        const ImVec2 da(bottom.x - 52.0f, top.y + 16.0f), db(bottom.x - 4.0f, top.y + 32.0f);
        if (!last) {
          // The cursor goes back to the row's end after the button, which keeps the step between
          // rows at 42 px.
          const ImVec2 after_row = ImGui::GetCursorScreenPos();
          ImGui::SetCursorScreenPos(da);
          ImGui::PushID("diff_btn");
          ImGui::PushID(ii);
          diff_clicked = invisible_button("b", ImVec2(48.0f, 16.0f));
          diff_hovered = ImGui::IsItemHovered();
          ImGui::PopID();
          ImGui::PopID();
          ImGui::SetCursorScreenPos(after_row);
        }
        // A click on Diff must not also change the selection.
        const bool row_clicked = row_pressed && !diff_clicked;
        // With the pointer on Diff the row itself may no longer count as hovered, so both are
        // joined to keep the highlight and the button from flickering.
        const bool row_hovered = over_row || diff_hovered;
        if (row_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The selection is a row index, not a commit id. An empty selection equals no index.
        const bool selected = state.selected_commit == i;
        if (row_hovered || selected) cdl->AddRectFilled(top, bottom, colours().hover_fill.to_u32(), 3.0f);
        cdl->AddCircleFilled(ImVec2(top.x + 8.0f, top.y + 10.0f), 3.0f, colours().light_grey_text.to_u32());
        if (!last)
          cdl->AddRectFilled(ImVec2(top.x + 7.5f, top.y + 14.0f), ImVec2(top.x + 8.5f, bottom.y),
                             colours().history_line.to_u32());
        const float id_w = text_width(monospace_font(), 9.0f, c.short_id);
        draw_text(cdl, proportional_font(), 11.0f, ImVec2(top.x + 22.0f, top.y + 4.0f), ImVec2(0.0f, 0.0f),
                  colours().text,
                  truncate_to_width(c.message, proportional_font(), 11.0f, std::max(rw - 22.0f - id_w - 12.0f, 20.0f)));
        draw_text(cdl, proportional_font(), 9.5f, ImVec2(top.x + 22.0f, top.y + 19.0f), ImVec2(0.0f, 0.0f),
                  colours().grey_text, fmt::format("{} \xC2\xB7 {}", c.author, c.age));
        draw_text(cdl, monospace_font(), 9.0f, ImVec2(bottom.x - 4.0f, top.y + 4.0f), ImVec2(1.0f, 0.0f),
                  colours().grey_text, c.short_id);
        // The button's hit area exists on each row but the last; only its picture waits for the
        // pointer.
        if (!last && (row_hovered || diff_hovered)) {
          cdl->AddRectFilled(da, db, (diff_hovered ? colours().hover_fill : colours().card_fill).to_u32(), 3.0f);
          cdl->AddRect(da, db, colours().line.to_u32(), 3.0f, 0, 0.5f);
          draw_text(cdl, proportional_font(), 9.0f, ImVec2((da.x + db.x) * 0.5f, (da.y + db.y) * 0.5f),
                    ImVec2(0.5f, 0.5f), diff_hovered ? colours().text : colours().light_grey_text, "Diff");
        }
        if (diff_clicked) {
          // The next row's commit comes first and this one second. Index i + 1 is within the list
          // because diff_clicked stays false on the last row.
          action = VersionsAction{VersionsAction::DiffCommits{view.commits[i + 1].id, c.id}};
        } else if (row_clicked) {
          // A second click on the selected row clears the selection.
          state.selected_commit = selected ? std::nullopt : std::optional<std::size_t>(i);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }

  void body() {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colours().body_fill.to_vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 10.0f));
    // ImGui ignores window padding for a child without a border unless this flag is given. The
    // padding is popped right after, so the lists inside do not inherit it.
    ImGui::BeginChild("versions_body", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // The helpers draw through `dl`, so from here on it has to be the child's list.
    dl = ImGui::GetWindowDrawList();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));
    // section.row has a meaning only for the status card; the other kinds ignore it.
    const BranchSection section = branch_section(view);
    switch (section.kind) {
      case BranchSection::Kind::StatusCard: status_card(view.pull_requests[section.row]); break;
      case BranchSection::Kind::ReadyToPush: ready_to_push(); break;
      case BranchSection::Kind::PullRequestList: pull_request_list(); break;
      case BranchSection::Kind::None: break;
    }
    pending_changes();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(avail(), 1.0f));
    hline(dl, p.x, p.x + avail(), p.y, colours().line);
    space(10.0f - 4.0f);
    // Comes last because its list fills the height that is left.
    history();
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }

  // Set by header() and read by popup() later in the same frame.
  bool close_popup_ = false;
  // These three carry the open card from begin_card to end_card.
  float card_rounding_ = 0.0f;
  ImVec2 card_pad_{0.0f, 0.0f};
  ImVec2 card_top_{0.0f, 0.0f};
};

}  // namespace

void versions_tab_ui(VersionsPanelState& state, const VersionsTabView& view, std::optional<VersionsAction>& action) {
  // No spacing, so that header, form and body meet without gaps; the body sets its own.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  Ui ui{state, view, action};
  ui.header();
  // Runs after the header, so a click on the plus button shows or hides the form in the same
  // frame.
  ui.create_branch_form();
  ImGui::PopStyleVar();
  ui.body();
}

}  // namespace ve::app
