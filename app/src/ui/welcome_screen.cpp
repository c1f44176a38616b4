// The welcome screen's browser: sidebar, header with search and sort, and the
// card grid with its menus. The dialogs drawn over it are in project_dialogs.cpp.
#include "ui/welcome_screen.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "file_dialogs.hpp"
#include "file_writer.hpp"
#include "ui/widgets.hpp"
#include "ve/base/utf8.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

const WelcomeColours& colours() { return palette().welcome; }

// Only the bytes A to Z change. Multi-byte UTF-8 characters pass through untouched, so the search
// and the name order ignore case for ASCII letters alone: "É" and "é" stay different.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares with six fixed characters, so the result does not depend on the locale, and a negative
// `char` from UTF-8 text is fine, which `std::isspace` would not accept.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr unsigned int kJoinGlyph = 0xE582;
constexpr unsigned int kRenameGlyph = 0xE3AE;
constexpr unsigned int kDeleteGlyph = 0xE4A6;

}  // namespace

std::string trimmed(std::string_view text) {
  // Two indices close in from both ends. For text of nothing but whitespace `b` reaches `e`, the
  // second loop never runs and the result is empty; the `e > b` test also keeps `e - 1` from
  // wrapping at zero.
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Judges a trimmed copy and leaves the caller's text as it was: "  Clip  " is checked as "Clip",
// so whoever makes the folder has to trim the name as well.
bool new_project_name_ok(std::string_view name) { return valid_project_name(trimmed(name)); }

std::vector<project::RecentProject> welcome_card_list(const std::vector<project::RecentProject>& recent,
                                                      std::string_view search, RecentSort sort) {
  std::vector<project::RecentProject> cards;
  // The search text is lowered once, ahead of the loop, but not trimmed: a space typed at its end
  // must be found in the name too. An empty search keeps every existing entry.
  const std::string needle = lower_ascii(search);
  for (const auto& entry : recent) {
    // Reads the flag stored with the entry; the disk is not consulted here.
    if (!entry.exists) continue;
    if (!needle.empty() && lower_ascii(entry.name).find(needle) == std::string::npos) continue;
    cards.push_back(entry);
  }
  if (cards.size() < 2) return cards;
  // Both comparisons are strict, as `std::stable_sort` requires. The descending orders swap the
  // arguments instead of negating the result, because a negated "less" would call equal entries
  // ordered both ways. Entries with equal keys therefore keep their stored order in all four
  // sorts.
  auto by_time = [](const auto& a, const auto& b) { return a.last_opened < b.last_opened; };
  auto by_name = [](const auto& a, const auto& b) { return lower_ascii(a.name) < lower_ascii(b.name); };
  switch (sort) {
    case RecentSort::Recent:
      std::stable_sort(cards.begin(), cards.end(), [&](const auto& a, const auto& b) { return by_time(b, a); });
      break;
    case RecentSort::Oldest: std::stable_sort(cards.begin(), cards.end(), by_time); break;
    case RecentSort::NameAscending: std::stable_sort(cards.begin(), cards.end(), by_name); break;
    case RecentSort::NameDescending:
      std::stable_sort(cards.begin(), cards.end(), [&](const auto& a, const auto& b) { return by_name(b, a); });
      break;
  }
  return cards;
}

CardGrid welcome_card_grid(const Rect& area, std::size_t cards) {
  CardGrid grid;
  const float x0 = area.x + kWelcomeSidebarWidth + 33.0f;
  const float y0 = area.y + 102.0f;
  const float right = area.x + area.w;
  const float bottom = area.y + area.h;
  // The last card in a row needs no gap after it, so the 20 between cards (step 240 less width
  // 220) is added back before dividing. With `area.x` 0 and a width of 1280, `x0` is 313 and (1248
  // - 313 + 20) / 240 = 3.98 gives 3 columns. A narrow area still gets one column, which also
  // keeps the division below from dividing by zero.
  grid.columns = std::max(1, static_cast<int>(std::floor((right - 32.0f - x0 + 20.0f) / kCardStepX)));
  for (std::size_t i = 0; i < cards; ++i) {
    const auto col = static_cast<float>(i % static_cast<std::size_t>(grid.columns));
    const auto row = static_cast<float>(i / static_cast<std::size_t>(grid.columns));
    const float y = y0 + row * kCardStepY;
    // Rows only move down, so the first card too low ends the list. With `area.y` 0 and a height
    // of 720 the limit is 560: rows start at 102, 282 and 462, and the one at 642 is dropped.
    // `corners` can thus be shorter than the card list, but corner i still belongs to card i.
    if (y > bottom - 160.0f) break;
    grid.corners.emplace_back(x0 + col * kCardStepX, y);
  }
  return grid;
}

std::string head_cut(std::string_view text, std::size_t whole, std::size_t keep, std::string_view suffix) {
  // Cutting happens on UTF-32 code points, so a multi-byte character is never split. Even a text
  // short enough to stay whole comes back with its invalid bytes replaced.
  const std::u32string chars = base::utf8::to_u32(base::utf8::from_lossy(text));
  if (chars.size() <= whole) return base::utf8::from_u32(chars);
  return base::utf8::from_u32(std::u32string_view(chars).substr(0, keep)) + std::string(suffix);
}

std::string tail_cut(std::string_view text, std::size_t whole, std::size_t keep) {
  const std::u32string chars = base::utf8::to_u32(base::utf8::from_lossy(text));
  if (chars.size() <= whole) return base::utf8::from_u32(chars);
  // `keep` must not exceed `whole`: the text is longer than `whole` here, and only that keeps the
  // subtraction from wrapping.
  return "..." + base::utf8::from_u32(std::u32string_view(chars).substr(chars.size() - keep));
}

// The cut form is never longer than the longest whole text: 28 characters become 26 plus one "…",
// which makes 27. The three cuts below balance the same way, with "..." counting as three: 33 + 3
// = 36, 32 + 3 = 35 and 27 + 3 = 30.
std::string card_name_text(std::string_view name) { return head_cut(name, 27, 26, "\xE2\x80\xA6"); }
std::string new_project_location_text(std::string_view location) { return tail_cut(location, 36, 33); }
std::string edit_location_text(std::string_view location) { return tail_cut(location, 35, 32); }
std::string delete_name_text(std::string_view name) { return head_cut(name, 30, 27, "..."); }

std::optional<fs::path> default_new_project_location(const std::optional<fs::path>& default_project_path) {
  // An empty configured path counts as not set. A configured one wins even when no home folder is
  // known.
  if (default_project_path && !default_project_path->empty()) return *default_project_path;
  if (!platform::home_dir()) return std::nullopt;
  // The path is only composed here; the folder is not created.
  if (auto videos = platform::videos_dir()) return *videos / "Projects";
  return std::nullopt;
}

WelcomeScreen::WelcomeScreen(std::optional<fs::path> location) {
  if (location) new_project_location = location->string();
  // The channel is made here so that both ends exist before the first `show` collects answers or
  // starts workers.
  auto [tx, rx] = base::Channel<WelcomeThumbnail>::unbounded();
  thumb_tx_ = std::move(tx);
  thumb_rx_.emplace(std::move(rx));
}

std::optional<WelcomeAction> WelcomeScreen::show(const Rect& area, WelcomeContext& ctx) {
  // Answers are taken before anything is drawn, so a picture that arrived since the last frame
  // appears in this one.
  receive_thumbnails(ctx);
  if (!thumbnails_requested) request_thumbnails(ctx);
  // The browser comes first because the dialogs are drawn over it. Its clicks set `dialog`,
  // `info_edit` or `pending_delete`, which are tested only afterwards, so a dialog appears in the
  // same frame as the click that opened it. An action from the New Project or Join Session dialog
  // replaces one from the browser.
  std::optional<WelcomeAction> action = show_browser(area, ctx);
  if (info_edit) show_info_edit(area, ctx);
  if (dialog == WelcomeDialog::NewProject) {
    if (auto a = show_new_project(area, ctx)) action = std::move(a);
  } else if (dialog == WelcomeDialog::JoinSession) {
    if (auto a = show_join_session(area)) action = std::move(a);
  }
  if (pending_delete) show_delete_confirmation(area, ctx);
  return action;
}

void WelcomeScreen::open_info_edit(const project::RecentProject& entry) {
  // Setting `info_edit` is what makes `show` draw the dialog. The name and location are copied
  // into separate text buffers, so typing leaves the recorded originals alone.
  info_edit = ProjectInfoEdit{entry.path, entry.name, entry.path};
  info_edit_name = entry.name;
  info_edit_location = entry.path.string();
}

// What the browser's regions share within one frame.
struct WelcomeScreen::BrowserFrame {
  ImDrawList* dl = nullptr;
  const Rect& area;
  WelcomeContext& ctx;
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
  ImVec2 mouse;
  float heading_x = 0.0f;  // where the header's title starts, right of the sidebar
  ImVec2 sort_min, sort_size;
  // Lets `show_sort_menu` tell a click on the sort button from a click elsewhere.
  bool sort_hovered = false;
  ImVec2 menu_min, menu_size;  // the sort menu's box
  // One slot for the whole frame: a later region that sets it overwrites an earlier one.
  std::optional<WelcomeAction> action;
};

std::optional<WelcomeAction> WelcomeScreen::show_browser(const Rect& area, WelcomeContext& ctx) {
  // The first three members are filled by position, so their order in `BrowserFrame` matters. The
  // frame holds references to `area` and `ctx` and must not outlive this call.
  BrowserFrame f{ImGui::GetWindowDrawList(), area, ctx};
  f.left = area.x;
  f.top = area.y;
  f.right = area.x + area.w;
  f.bottom = area.y + area.h;
  f.mouse = ImGui::GetIO().MousePos;
  f.dl->AddRectFilled(ImVec2(f.left, f.top), ImVec2(f.right, f.bottom), colours().screen_fill);
  // The order is fixed by the data as well as by the drawing: the sidebar sets `heading_x` for the
  // header, and the header sets the sort menu's box, which the cards need in order to ignore the
  // pointer beneath it.
  show_sidebar(f);
  show_header(f);
  show_cards(f);
  return std::move(f.action);
}

// The ways into a project, down the left edge.
void WelcomeScreen::show_sidebar(BrowserFrame& f) {
  ImDrawList* dl = f.dl;
  const float left = f.left, top = f.top, bottom = f.bottom;
  WelcomeContext& ctx = f.ctx;
  std::optional<WelcomeAction>& action = f.action;
  const float edge = left + kWelcomeSidebarWidth;
  dl->AddRectFilled(ImVec2(left, top), ImVec2(edge, bottom), colours().sidebar_fill);
  // Half a unit inside the edge, a line of width 1 covers exactly the sidebar's last unit and does
  // not spill into the card area.
  dl->AddLine(ImVec2(edge - 0.5f, top), ImVec2(edge - 0.5f, bottom), colours().divider, 1.0f);
  // Draws the button's fill and label and returns the hit with the centre of the icon's place. The
  // caller draws the icon afterwards, so it lies on top of the fill.
  auto sidebar_button = [&](const char* id, const char* label, float y, bool primary) {
    const ImVec2 min(left + 24.0f, y), size(232.0f, 40.0f);
    const Hit hit = hit_area(id, min, size);
    Color32 fill = primary ? (hit.hovered ? colours().primary_button_hovered : colours().primary_button)
                           : (hit.hovered ? colours().button_hovered : colours().button);
    dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), fill, 4.0f);
    const Color32 ink = primary ? colours().primary_button_text : colours().text;
    const ImVec2 ts = text_size(label, 14.0f);
    // 48 from the button's edge: from the strip's edge it would run into the icon.
    text_at(dl, ImVec2(min.x + 48.0f, y + (40.0f - ts.y) * 0.5f), 14.0f, ink, label);
    return std::pair{hit, ImVec2(min.x + 28.0f, y + 20.0f)};
  };
  const float new_y = top + 50.0f, open_y = new_y + 48.0f, join_y = open_y + 48.0f;
  {
    auto [hit, c] = sidebar_button("##new_project", "New Project", new_y, true);
    dl->AddLine(ImVec2(c.x - 6.0f, c.y), ImVec2(c.x + 6.0f, c.y), colours().primary_button_text, 2.0f);
    dl->AddLine(ImVec2(c.x, c.y - 6.0f), ImVec2(c.x, c.y + 6.0f), colours().primary_button_text, 2.0f);
    if (hit.clicked) {
      dialog = WelcomeDialog::NewProject;
      // The name starts afresh each time the dialog is opened from here, while the location keeps
      // its last value.
      new_project_name = "Untitled";
    }
  }
  {
    auto [hit, c] = sidebar_button("##open_project", "Open Project", open_y, false);
    const Color32 ink = colours().text;
    // A folder: a body 16 × 10 with a tab on its upper left.
    dl->AddRect(ImVec2(c.x - 8.0f, c.y - 4.0f), ImVec2(c.x + 8.0f, c.y + 6.0f), ink, 1.5f, 0, 1.5f);
    dl->AddLine(ImVec2(c.x - 8.0f, c.y - 4.0f), ImVec2(c.x - 8.0f, c.y - 6.0f), ink, 1.5f);
    dl->AddLine(ImVec2(c.x - 8.0f, c.y - 6.0f), ImVec2(c.x - 2.0f, c.y - 6.0f), ink, 1.5f);
    dl->AddLine(ImVec2(c.x - 2.0f, c.y - 6.0f), ImVec2(c.x, c.y - 4.0f), ink, 1.5f);
    // Without a dialog service the click does nothing, and a panel that returns no file leaves
    // `action` as it was.
    if (hit.clicked && ctx.dialogs) {
      const platform::FilePanel panel{
          platform::PanelKind::Open, {{"Project", {"quillaro"}}}, std::nullopt, std::nullopt};
      if (auto chosen = ctx.dialogs->run(panel)) action = WelcomeAction{WelcomeAction::OpenProjectFile{*chosen}};
    }
  }
  {
    auto [hit, c] = sidebar_button("##join_session", "Join Session", join_y, false);
    draw_glyph(dl, kJoinGlyph, 15.0f, c, colours().text);
    if (hit.clicked) {
      dialog = WelcomeDialog::JoinSession;
      join_code.clear();
    }
  }
  // The same 33 past the sidebar that `welcome_card_grid` uses for its first column. Change both
  // together, or the title and the cards no longer line up.
  f.heading_x = edge + 33.0f;
}

// "Recent", the search field and the sort button.
void WelcomeScreen::show_header(BrowserFrame& f) {
  ImDrawList* dl = f.dl;
  const float top = f.top, right = f.right;
  const float heading_x = f.heading_x;
  text_at(dl, ImVec2(heading_x, top + 50.0f), 18.0f, colours().text, "Recent");
  // The header is laid out from the right edge inwards: a margin of 32, the 32 wide sort button, a
  // gap of 12, then the 200 wide search field.
  const ImVec2 sort_min(right - 32.0f - 32.0f, top + 50.0f), sort_size(32.0f, 32.0f);
  const ImVec2 search_min(sort_min.x - 12.0f - 200.0f, top + 50.0f), search_size(200.0f, 32.0f);
  dl->AddRectFilled(search_min, ImVec2(search_min.x + 200.0f, search_min.y + 32.0f), colours().field_fill, 4.0f);
  dl->AddRect(search_min, ImVec2(search_min.x + 200.0f, search_min.y + 32.0f), colours().divider, 4.0f, 0, 1.0f);
  {
    const ImVec2 c(search_min.x + 16.0f, search_min.y + 16.0f);
    dl->AddCircle(c, 5.0f, colours().faint_text, 0, 1.5f);
    dl->AddLine(ImVec2(c.x + 3.5f, c.y + 3.5f), ImVec2(c.x + 7.5f, c.y + 7.5f), colours().faint_text, 1.5f);
  }
  // The text starts 32 in, past the magnifier, and stops 12 short of the right edge, which leaves
  // 200 - 44 = 156. The field is handled before `show_cards` runs, so an edit to `search` filters
  // the cards in the same frame.
  text_field("##search", search, ImVec2(search_min.x + 32.0f, search_min.y + 6.0f),
             ImVec2(search_size.x - 32.0f - 12.0f, search_size.y - 12.0f), 13.0f, colours().text, "Search projects...",
             colours().faint_text);
  const Hit sort_hit = hit_area("##sort", sort_min, sort_size);
  if (sort_hit.clicked) sort_menu_open = !sort_menu_open;
  dl->AddRectFilled(sort_min, ImVec2(sort_min.x + 32.0f, sort_min.y + 32.0f),
                    sort_hit.hovered || sort_menu_open ? colours().button_hovered : colours().button, 4.0f);
  {
    const ImVec2 c(sort_min.x + 16.0f, sort_min.y + 16.0f);
    const float lengths[] = {12.0f, 8.0f, 4.0f};
    for (int i = 0; i < 3; ++i) {
      // The three strokes lie at -4, 0 and +4 around the centre and shrink from 12 to 4, forming a
      // funnel.
      const float y = c.y - 4.0f + 4.0f * static_cast<float>(i);
      dl->AddLine(ImVec2(c.x - lengths[i] * 0.5f, y), ImVec2(c.x + lengths[i] * 0.5f, y), colours().text, 1.5f);
    }
  }
  // The menu's right edge meets the button's, 4 below it. The height of 120 is four rows of 28
  // with 4 above and below; `show_sort_menu` repeats those row sizes.
  const ImVec2 menu_min(sort_min.x + 32.0f - 100.0f, sort_min.y + 32.0f + 4.0f), menu_size(100.0f, 120.0f);
  f.sort_min = sort_min;
  f.sort_size = sort_size;
  f.sort_hovered = sort_hit.hovered;
  f.menu_min = menu_min;
  f.menu_size = menu_size;
}

// The card grid, then the menus over it: a card's context menu, the menu of
// a card's menu button and the sort menu.
void WelcomeScreen::show_cards(BrowserFrame& f) {
  ImDrawList* dl = f.dl;
  const Rect& area = f.area;
  WelcomeContext& ctx = f.ctx;
  const float top = f.top, right = f.right, heading_x = f.heading_x;
  const ImVec2 mouse = f.mouse, menu_min = f.menu_min, menu_size = f.menu_size;
  std::optional<WelcomeAction>& action = f.action;
  // A fresh copy for each frame, so a change to `ctx.recent` further down cannot invalidate the
  // references into it.
  const std::vector<project::RecentProject> cards = welcome_card_list(ctx.recent.projects, search, sort);
  const CardGrid grid = welcome_card_grid(area, cards.size());
  // Where the open menus lie: the cards under them take no pointer.
  // The open card menu's card among those drawn, and its popup's box.
  auto menu_owner = [&]() -> std::optional<std::size_t> {
    // The open menu is remembered by path, not by index, since a search or a new sort order can
    // move the card to another place. Only cards with a corner are searched.
    if (!card_menu_for) return std::nullopt;
    for (std::size_t i = 0; i < grid.corners.size(); ++i)
      if (cards[i].path.string() == *card_menu_for) return i;
    return std::nullopt;
  };
  auto menu_box = [&](std::size_t i) {
    // The box ends at the card's right edge and starts 6 below the menu button: 8 under the
    // picture, 2 to the button and 20 for its height. The 78 is two rows of 34 with 5 above and
    // below.
    const auto [cx, cy] = grid.corners[i];
    return std::pair{ImVec2(cx + kCardWidth - 170.0f, cy + kCardThumbHeight + 8.0f + 2.0f + 20.0f + 6.0f),
                     ImVec2(170.0f, 78.0f)};
  };
  std::optional<std::pair<ImVec2, ImVec2>> card_menu_box;
  if (auto owner = menu_owner()) card_menu_box = menu_box(*owner);
  auto under_menu = [&] {
    if (sort_menu_open && contains(menu_min, menu_size, mouse)) return true;
    return card_menu_box && contains(card_menu_box->first, card_menu_box->second, mouse);
  };
  // Worked out before the cards register their hit areas, because the menus are drawn after them;
  // otherwise a click on a menu row would also reach the card below it.
  const bool blocked = under_menu();

  if (cards.empty()) {
    const char* empty = "No recent projects";
    const ImVec2 ts = text_size(empty, 14.0f);
    const float mid_x = (heading_x + right - 32.0f) * 0.5f;
    text_at(dl, ImVec2(mid_x - ts.x * 0.5f, top + area.h * 0.5f - ts.y * 0.5f), 14.0f, colours().faint_text, empty);
  }
  bool menu_button_clicked_for_open = false;
  bool open_context = false;  // opened outside the cards' id scopes, where it is looked up
  for (std::size_t i = 0; i < grid.corners.size(); ++i) {
    const auto& card = cards[i];
    const std::string path_text = card.path.string();
    const auto [cx, cy] = grid.corners[i];
    // Each card uses the same "##thumb", "##name" and "##menu" ids; the pushed index keeps them
    // apart.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 thumb_min(cx, cy), thumb_size(kCardWidth, kCardThumbHeight);
    const ImVec2 thumb_max(cx + kCardWidth, cy + kCardThumbHeight);
    const Hit thumb = hit_area("##thumb", thumb_min, thumb_size, !blocked);
    dl->AddRectFilled(thumb_min, thumb_max, colours().card_placeholder, 6.0f);
    const TextureHandle* picture = nullptr;
    // The picture needs both a texture name for this path and a cache that still returns a handle.
    // When either is missing the play triangle is drawn instead.
    if (auto tex = card_textures.find(path_text); tex != card_textures.end() && ctx.textures)
      picture = ctx.textures->get(tex->second);
    if (picture) {
      dl->AddImageRounded(picture->imgui_id(), thumb_min, thumb_max, ImVec2(0, 0), ImVec2(1, 1),
                          colours().card_picture_tint, 6.0f);
    } else {
      const ImVec2 c(cx + kCardWidth * 0.5f, cy + kCardThumbHeight * 0.5f);
      dl->AddTriangleFilled(ImVec2(c.x - 8.0f, c.y - 10.0f), ImVec2(c.x - 8.0f, c.y + 10.0f), ImVec2(c.x + 10.0f, c.y),
                            colours().faint_text);
    }
    // With an error code `fs::exists` does not throw; a path that cannot be examined simply gets
    // no badge.
    std::error_code ec;
    if (fs::exists(card.path / "collab_session.json", ec)) {
      const ImVec2 ts = text_size("Collab", 11.0f);
      const ImVec2 bmin(cx + 8.0f, cy + 8.0f);
      dl->AddRectFilled(bmin, ImVec2(bmin.x + ts.x + 16.0f, bmin.y + ts.y + 10.0f), colours().collab_badge, 4.0f);
      text_at(dl, ImVec2(bmin.x + 8.0f, bmin.y + 5.0f), 11.0f, colours().collab_badge_text, "Collab");
    }
    const float name_y = cy + kCardThumbHeight + 8.0f;
    // The name's area is 194 wide and the menu button starts at 200, so the two never overlap.
    const Hit name = hit_area("##name", ImVec2(cx, name_y), ImVec2(194.0f, 24.0f), !blocked);
    const std::string shown = card_name_text(card.name);
    const ImVec2 ns = text_size(shown, 12.0f);
    text_at(dl, ImVec2(cx + 2.0f, name_y + (24.0f - ns.y) * 0.5f), 12.0f,
            name.hovered ? colours().text : colours().dim_text, shown);
    const ImVec2 mb_min(cx + 200.0f, name_y + 2.0f);
    const Hit menu_button = hit_area("##menu", mb_min, ImVec2(20.0f, 20.0f), !blocked);
    // Read before the click is handled, so a second click on the same button closes its menu,
    // while a click on another card's button moves the menu there.
    const bool this_menu_open = card_menu_for && *card_menu_for == path_text;
    const Color32 dots = menu_button.hovered || this_menu_open ? colours().text : colours().menu_dots;
    for (int d = -1; d <= 1; ++d)
      dl->AddCircleFilled(ImVec2(mb_min.x + 10.0f, mb_min.y + 10.0f + 4.5f * static_cast<float>(d)), 1.8f, dots);

    if (thumb.clicked) action = WelcomeAction{WelcomeAction::OpenRecent{card.path}};
    if (name.double_clicked) open_info_edit(card);
    if (thumb.right_clicked || name.right_clicked) {
      // Stored by value: the popup stays open over later frames, and `cards` is gone when this
      // function returns.
      context_for_ = card;
      open_context = true;
    }
    if (menu_button.clicked) {
      if (this_menu_open) {
        card_menu_for.reset();
      } else {
        card_menu_for = path_text;
        menu_button_clicked_for_open = true;
      }
    }
    // A click with the pointer on a menu button belongs to that button. Without this mark the
    // outside-click test below could close the menu the button has just opened.
    if (menu_button.hovered) menu_button_clicked_for_open |= any_mouse_clicked();
    ImGui::PopID();
  }

  show_card_context_menu(f, open_context);

  // The card menu.
  if (card_menu_for) {
    // Looked up again because a click in the loop may have opened, closed or moved the menu since
    // `card_menu_box` was computed.
    const auto owner_index = menu_owner();
    if (!owner_index) {
      card_menu_for.reset();  // its card is no longer drawn
    } else {
      const project::RecentProject* owner = &cards[*owner_index];
      const auto [pmin, psize] = menu_box(*owner_index);
      const ImVec2 pmax(pmin.x + psize.x, pmin.y + psize.y);
      const float spreads[] = {11.0f, 6.5f, 2.5f};
      const float radii[] = {12.0f, 11.0f, 9.0f};
      // The shadow is built from three rounded boxes, the widest first, so the narrower ones
      // darken the area nearest the menu.
      for (int s = 0; s < 3; ++s) {
        dl->AddRectFilled(ImVec2(pmin.x - spreads[s], pmin.y - spreads[s]),
                          ImVec2(pmax.x + spreads[s], pmax.y + spreads[s]), colours().menu_shadow[s], radii[s]);
      }
      dl->AddRectFilled(pmin, pmax, colours().menu_fill, 8.0f);
      dl->AddRect(pmin, pmax, colours().menu_border, 8.0f, 0, 1.0f);
      bool chosen = false;
      for (int row = 0; row < 2; ++row) {
        const ImVec2 rmin(pmin.x + 5.0f, pmin.y + 5.0f + 34.0f * static_cast<float>(row));
        const Hit hit = hit_area(row == 0 ? "##card_menu_rename" : "##card_menu_delete", rmin, ImVec2(160.0f, 34.0f));
        const bool rename = row == 0;
        if (hit.hovered) {
          dl->AddRectFilled(rmin, ImVec2(rmin.x + 160.0f, rmin.y + 34.0f),
                            rename ? colours().menu_row_hovered : colours().danger_row_hovered, 5.0f);
        }
        const Color32 ink = rename ? (hit.hovered ? colours().text : colours().menu_text) : colours().danger_text;
        draw_glyph(dl, rename ? kRenameGlyph : kDeleteGlyph, 15.0f, ImVec2(rmin.x + 12.0f + 7.5f, rmin.y + 17.0f), ink);
        const char* label = rename ? "Rename" : "Delete";
        const ImVec2 ts = text_size(label, 13.0f);
        text_at(dl, ImVec2(rmin.x + 38.0f, rmin.y + (34.0f - ts.y) * 0.5f), 13.0f, ink, label);
        if (hit.clicked) {
          // Neither row changes the project here: each one records its subject, and `show` then
          // draws the matching dialog.
          if (rename)
            open_info_edit(*owner);
          else
            pending_delete = std::pair{owner->path.string(), owner->name};
          chosen = true;
        }
      }
      if (chosen) {
        card_menu_for.reset();
      } else if (any_mouse_clicked() && !contains(pmin, psize, mouse) && !menu_button_clicked_for_open) {
        card_menu_for.reset();
      }
    }
  }

  show_sort_menu(f);
}

// The context menu of a card (a toolkit popup: it takes the pointer while open).
void WelcomeScreen::show_card_context_menu(BrowserFrame& f, bool open_context) {
  WelcomeContext& ctx = f.ctx;
  // `OpenPopup` and `BeginPopup` must run in the same id scope, which is why the card loop passes
  // a flag instead of opening the popup itself. The flag given here leaves a popup that is already
  // open in place.
  if (open_context) ImGui::OpenPopup("##card_context_menu", ImGuiPopupFlags_NoOpenOverExistingPopup);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, colours().menu_fill);
  if (ImGui::BeginPopup("##card_context_menu")) {
    if (context_for_) {
      if (ImGui::Button("Edit Project Info")) {
        open_info_edit(*context_for_);
        ImGui::CloseCurrentPopup();
      }
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::Button("Remove from Recent")) {
        // Takes the entry off the list and saves the list; this branch does not touch the project
        // folder. The cards of this frame are already drawn, so the card disappears with the next
        // one.
        ctx.recent.remove(context_for_->path);
        save_recent_list(ctx.recent, true);
        ImGui::CloseCurrentPopup();
      }
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImGui::EndPopup();
  }
  // The colour is popped whether or not the popup is open, to match the push above, whereas
  // `EndPopup` may only follow a `BeginPopup` that returned true.
  ImGui::PopStyleColor();
}

// The sort menu, over the cards.
void WelcomeScreen::show_sort_menu(BrowserFrame& f) {
  ImDrawList* dl = f.dl;
  const ImVec2 mouse = f.mouse, menu_min = f.menu_min, menu_size = f.menu_size;
  if (sort_menu_open) {
    const ImVec2 mmax(menu_min.x + menu_size.x, menu_min.y + menu_size.y);
    dl->AddRectFilled(menu_min, mmax, colours().menu_fill, 4.0f);
    dl->AddRect(menu_min, mmax, colours().divider, 4.0f, 0, 1.0f);
    struct Row {
      const char* label;
      RecentSort sort;
    };
    const Row rows[] = {{"Recent", RecentSort::Recent},
                        {"Oldest", RecentSort::Oldest},
                        {"A-Z", RecentSort::NameAscending},
                        {"Z-A", RecentSort::NameDescending}};
    bool picked = false;
    for (int r = 0; r < 4; ++r) {
      const ImVec2 rmin(menu_min.x + 4.0f, menu_min.y + 4.0f + 28.0f * static_cast<float>(r));
      // The rows share one id string, so the row number tells them apart.
      ImGui::PushID(r);
      const Hit hit = hit_area("##sort_row", rmin, ImVec2(92.0f, 28.0f));
      ImGui::PopID();
      const bool current = sort == rows[r].sort;
      if (hit.hovered)
        dl->AddRectFilled(rmin, ImVec2(rmin.x + 92.0f, rmin.y + 28.0f), colours().menu_row_hovered, 4.0f);
      else if (current)
        dl->AddRectFilled(rmin, ImVec2(rmin.x + 92.0f, rmin.y + 28.0f), colours().menu_row_current, 4.0f);
      const ImVec2 ts = text_size(rows[r].label, 12.0f);
      text_at(dl, ImVec2(rmin.x + 12.0f, rmin.y + (28.0f - ts.y) * 0.5f), 12.0f,
              current ? colours().text : colours().dim_text, rows[r].label);
      if (hit.clicked) {
        // The cards were sorted before this menu ran, so the new order shows from the next frame
        // on.
        sort = rows[r].sort;
        picked = true;
      }
    }
    // The sort button is left out because `show_header` has already toggled the menu for that
    // click: closing it here would undo an opening made in the same frame.
    if (picked || (any_mouse_clicked() && !contains(menu_min, menu_size, mouse) && !f.sort_hovered)) {
      sort_menu_open = false;
    }
  }
}

}  // namespace ve::app
