// The side panel host: the tab bar, the active tab's body and the requests
// the bodies hand back.
#include "ui/side_panel.hpp"
#include "ui/hit_area.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "collab/collab_area.hpp"
#include "fonts.hpp"
#include "media/media_area.hpp"
#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "ui/collab_tab.hpp"
#include "ui/canvas_tab.hpp"
#include "ui/clip_properties.hpp"
#include "ui/media_tab.hpp"
#include "ui/widgets.hpp"
#include "collab/version_compare.hpp"
#include "ve/project/storage.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

const PanelColours& colours() { return palette().panel; }

// A file that is missing or cannot be opened reads as an empty string, just like an empty file, so
// a ref that vanishes between the listing and the read needs no error path.
std::string read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds one line of the form time:size. Both calls share ec and a call that succeeds clears it, so
// the test below speaks of the size alone: an entry whose size cannot be read is written with 0,
// and its time is still written.
void append_stat(std::string& out, const fs::directory_entry& e) {
  std::error_code ec;
  const auto t = e.last_write_time(ec);
  const auto size = e.file_size(ec);
  out += std::to_string(t.time_since_epoch().count());
  out += ':';
  out += std::to_string(ec ? 0 : size);
  out += '\n';
}

// Floor rounds towards the past on both sides of the epoch: 1.9 s gives 1 and -0.1 s gives -1,
// where a plain duration cast would give 0.
std::int64_t unix_seconds(base::UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace

// The strip keeps 6 pixels free at either end, hence the 12, and the 5 has to follow the length of
// kSidePanelTabs. A strip of 312 gives tabs of 60; one of 200 would give 37.6 and gets 48, so its
// last tab ends at 6 + 5 * 48 = 246.
float side_panel_tab_width(float strip_width) { return std::max((strip_width - 12.0f) / 5.0f, 48.0f); }

// The inverse of the placement in side_panel_tab_bar, so both must use the same 6 pixel margin and
// width. In a strip of 312, x = 70 gives 64 / 60, which is tab 1, and x = 306 gives 5, which is
// past the last tab.
std::optional<std::size_t> side_panel_tab_at(float strip_width, float x) {
  const float w = side_panel_tab_width(strip_width);
  // This has to come before the conversion, because turning a negative float into an unsigned
  // index is undefined.
  if (x < 6.0f) return std::nullopt;
  const auto i = static_cast<std::size_t>((x - 6.0f) / w);
  if (i >= kSidePanelTabs.size()) return std::nullopt;
  return i;
}

std::string history_fingerprint(const fs::path& root) {
  std::string out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  out += read_small_file(root / "HEAD");
  out += '\n';
  // Recursive, because a branch name with a slash lies in a subfolder. A missing folder or a
  // failed step sets ec and ends the walk without an exception. Each ref adds its relative path,
  // its content, its time and its size.
  for (fs::recursive_directory_iterator it(root / "refs" / "heads", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    out += it->path().lexically_relative(root).string();
    out += '=';
    out += read_small_file(it->path());
    out += '@';
    append_stat(out, *it);
  }
  // The constructor sets ec anew, so a failed walk over the heads does not keep the pull requests
  // out. Their content is not read here: a rewrite shows through the time or the size.
  for (fs::directory_iterator it(root / "pull_requests", ec), end; !ec && it != end; it.increment(ec)) {
    out += it->path().filename().string();
    out += '@';
    append_stat(out, *it);
  }
  return out;
}

void side_panel_tab_bar(std::uint64_t& side_panel_tab) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float strip_w = ImGui::GetContentRegionAvail().x;
  dl->AddRectFilled(top, ImVec2(top.x + strip_w, top.y + kSideTabBarHeight), colours().strip_fill.to_u32());
  dl->AddRectFilled(ImVec2(top.x, top.y + kSideTabBarHeight - 1.0f), ImVec2(top.x + strip_w, top.y + kSideTabBarHeight),
                    colours().strip_line.to_u32());
  const float tab_w = side_panel_tab_width(strip_w);
  // The buttons share the name "tab", so the index pushed in the loop is what keeps their ids
  // apart.
  ImGui::PushID("ltab");
  for (std::size_t i = 0; i < kSidePanelTabs.size(); ++i) {
    const ImVec2 a(top.x + 6.0f + static_cast<float>(i) * tab_w, top.y);
    const ImVec2 b(a.x + tab_w, a.y + kSideTabBarHeight);
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = invisible_button("tab", ImVec2(tab_w, kSideTabBarHeight));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // The click is stored before the active state is read, so the new tab already looks active in
    // the frame of the click. Tabs to its left were drawn before that and change in the next
    // frame.
    if (clicked) side_panel_tab = i;
    const bool active = side_panel_tab == i;
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (!active) dl->AddRectFilled(a, b, colours().tab_hovered.to_u32());
    }
    const Color32 colour = active ? colours().tab_active : colours().tab_inactive;
    const std::string glyph = utf8_of(kSidePanelTabs[i].glyph);
    ImFont* icons = icon_font();
    const float gw = icons ? icons->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, glyph.c_str()).x : 0.0f;
    const float lw = proportional_font()->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, kSidePanelTabs[i].label).x;
    // Icon, gap and label are centred as one block. With a tab of 60, an icon of 14 and a label of
    // 27 the total is 46, so the block starts 7 pixels in. Without an icon font the icon and gap
    // count as 0 and the label is centred alone.
    const float total = gw + (icons ? 5.0f : 0.0f) + lw;
    const float x = a.x + (tab_w - total) * 0.5f;
    const float cy = top.y + kSideTabBarHeight * 0.5f;
    if (icons) draw_text(dl, icons, 14.0f, ImVec2(x, cy), ImVec2(0.0f, 0.5f), colour, glyph);
    draw_text(dl, proportional_font(), 12.0f, ImVec2(x + total - lw, cy), ImVec2(0.0f, 0.5f), colour,
              kSidePanelTabs[i].label);
    if (active) {
      dl->AddRectFilled(ImVec2(a.x, b.y - 2.0f), ImVec2(b.x, b.y), colour.to_u32());
    }
  }
  ImGui::PopID();
  // The buttons moved the cursor about, so it is put back below the bar for the body. The empty
  // item makes the toolkit count that position as part of the window's content.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + kSideTabBarHeight));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

SidePanelRequests side_panel_body(std::uint64_t side_panel_tab, const SidePanelAreas& areas) {
  SidePanelRequests requests;
  // The tab bar stores an index into kSidePanelTabs and this reads it as the enum, so the two
  // orders must stay the same. Larger values draw Canvas, though the bar then marks no tab as
  // active. The limit comes before the cast, since 256 would otherwise wrap to 0 in the 8-bit
  // enum.
  switch (static_cast<SidePanelTab>(std::min<std::uint64_t>(side_panel_tab, 4))) {
    case SidePanelTab::Versions: {
      const VersionsTabView& view = versions_tab_view(areas.collab, areas.session);
      ImGui::BeginChild("versions_tab", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
      versions_tab_ui(areas.collab.versions_panel, view, requests.versions);
      ImGui::EndChild();
      break;
    }
    case SidePanelTab::Media:
      ImGui::BeginChild("media_tab", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
      media_tab_ui(areas.media, areas.session, areas.textures);
      ImGui::EndChild();
      break;
    case SidePanelTab::Properties: properties_tab_ui(areas.session, areas.preview, areas.selected_clip_id); break;
    case SidePanelTab::Canvas: canvas_tab_ui(areas.session, areas.preview); break;
    case SidePanelTab::Collab: {
      CollabArea& collab = areas.collab;
      // The countdown stands in this case of the switch, so it advances here only in frames that
      // draw the Collab tab, and it stops at 0.
      if (collab.collab_copied_timer > 0.0f)
        collab.collab_copied_timer = std::max(collab.collab_copied_timer - ImGui::GetIO().DeltaTime, 0.0f);
      ImGui::BeginChild("collab_tab", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
      collab_tab_ui(collab, requests.collab);
      ImGui::EndChild();
      break;
    }
  }
  return requests;
}

const VersionsTabView& versions_tab_view(CollabArea& collab, const ProjectSession& session) {
  // The parts of the view age at different rates: the history follows its fingerprint, the ages
  // the clock's second, the pull request rows are rebuilt for each frame of an open project, and
  // the changes follow the session's revision. The returned reference points into this cache, so a
  // later call can change what it shows.
  VersionsViewCache& c = collab.versions_cache;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (!session.project_handle) {
    // Once, so that the pending changes worked out since are kept.
    if (c.valid) c = VersionsViewCache{};
  } else {
    const auto& vcs = session.project_handle->vcs;
    std::string fp = history_fingerprint(vcs.root());
    fp += '\n';
    // The branch belongs to the key as well, so a handle that reports another branch forces a
    // rebuild even when the files read the same.
    fp += vcs.current_branch();
    if (!c.valid || fp != c.fingerprint) {
      // The reset covers the whole cache, also the ages and the pending changes, so nothing from
      // another project or branch is left. The calls below then fill in what succeeds; a failed
      // list of branches or pull requests stays as the reset left it.
      c = VersionsViewCache{};
      c.fingerprint = std::move(fp);
      c.valid = true;
      c.view.current_branch = vcs.current_branch();
      if (auto b = vcs.list_branches(); b && !b->empty()) c.view.branches = std::move(*b);
      if (auto log = vcs.log()) {
        for (const auto& info : *log) {
          CommitRow row;
          row.id = project::storage::hash_to_hex(info.id);
          row.short_id = row.id.substr(0, 7);
          row.message = info.message;
          row.author = info.author;
          c.view.commits.push_back(std::move(row));
          // commit_times runs parallel to view.commits: the ages below are looked up with the same
          // index, so a row must not be added without its time.
          c.commit_times.push_back(unix_seconds(info.timestamp));
        }
      } else {
        c.view.history_error = log.error().to_string();
      }
      // The commits reachable from main matter only on another branch, so this walk is spared on
      // main itself.
      if (c.view.current_branch != "main") {
        std::set<std::string> reachable;
        for (const auto& id : vcs.reachable_commits("main")) reachable.insert(project::storage::hash_to_hex(id));
        c.main_reachable = std::move(reachable);
      }
      if (auto prs = vcs.list_open_pull_requests()) c.pull_requests = std::move(*prs);
    }
    if (now != c.ages_at) {
      c.ages_at = now;
      for (std::size_t i = 0; i < c.view.commits.size(); ++i)
        c.view.commits[i].age = format_commit_age(now, c.commit_times[i]);
      c.view.unpushed = unpushed_commits(c.view.commits, c.view.current_branch, c.main_reachable);
    }
    // Rebuilt even when the history is unchanged, because the age follows the clock and a local
    // row may be appended below. Without the clear that row would pile up frame by frame.
    c.view.pull_requests.clear();
    for (const auto& pr : c.pull_requests) {
      PullRequestRow row;
      row.id = pr.id;
      row.title = pr.title;
      row.source_branch = pr.source_branch;
      row.target_branch = pr.target_branch;
      row.author = pr.author;
      row.status = pr.status == project::PullRequestStatus::Approved ? "approved" : "open";
      row.age = format_pull_request_age(now - unix_seconds(pr.created_at));
      row.commits_ahead = pr.commits_ahead;
      row.is_remote = pr.is_remote;
      c.view.pull_requests.push_back(std::move(row));
    }
    if (collab.collab_cmd_tx && !collab.collab_is_host) {
      // Pruning comes before the lookup below, so a pending entry dropped here no longer produces
      // a local row in this frame. The callback answers with the branch's head as hex, or with
      // nothing when the branch has no head.
      prune_pending_pushed_heads(collab.pending_pushed_heads,
                                 [&](const std::string& branch) -> std::optional<std::string> {
                                   auto head = vcs.head_commit_id_for_branch(branch);
                                   if (!head) return std::nullopt;
                                   return project::storage::hash_to_hex(*head);
                                 });
      if (collab.pending_pushed_heads.contains(c.view.current_branch))
        c.view.pull_requests.push_back(local_pushed_row(c.view.current_branch, c.view.commits, collab.collab_local_id));
    }
  }
  c.view.joiner = collab.collab_cmd_tx.has_value() && !collab.collab_is_host;
  // The diff walks the whole project: it is worked out again only once the
  // project or its baseline moved on, not for every frame that shows it.
  if (!c.changes_revision || *c.changes_revision != session.revision()) {
    c.view.changes.clear();
    if (const auto& baseline = session.committed_baseline()) {
      c.view.changes = sort_pending_changes(
          collapse_linked_clip_changes(core::diff::diff(*baseline, session.project()), session.project().sequences));
    }
    // The revision is stored even without a baseline, so the empty list is not worked out again. A
    // baseline that changed without a new revision would go unnoticed here.
    c.changes_revision = session.revision();
    ++collab.pending_diffs_run;
  }
  return c.view;
}

}  // namespace ve::app
