// The side panel's tab bar in a headless editor under scripted pointer input.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app_test_support.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/storage.hpp"

namespace ve::app {
namespace {

using testing::HeadlessEditor;

// The headless screen is 1400 x 900; the top bar is 20 px, so the tab bar
// spans y 20..50 and its tabs are (390 − 12) / 5 = 75.6 px wide from x 6.
constexpr float kTabY = 35.0f;
// The middle of tab `i`: tab 1 starts at 81.6, and half a tab further is 119.4.
float tab_x(int i) { return 6.0f + 75.6f * static_cast<float>(i) + 37.8f; }

// Whether the side panel's window drew anything in `colour` in the last frame.
bool drew_colour(ImU32 colour) {
  // The window is unknown to ImGui until a frame has drawn it.
  const ImGuiWindow* w = ImGui::FindWindowByName("##side_panel");
  if (!w) return false;
  // Every vertex carries its shape's colour, so an exact match finds a fill wherever it lies in
  // the window.
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    if (v.col == colour) return true;
  return false;
}

// An open editor after its first frame, so the panel's window exists before the pointer moves over
// it.
struct Panel {
  HeadlessEditor ed{"ve_side_panel"};
  App* app = nullptr;
  Panel() {
    app = &ed.create_without_preview_engine();
    app->editor_open = true;
    ed.frame();
  }
  // Runs one frame per pointer state: ImGui finds presses and releases by comparing the button
  // with the frame before.
  void pointer(float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    ed.frame();
  }
  // The first frame hovers with the button up, so the second is a fresh press on whatever lies
  // there.
  void click(float x, float y) {
    pointer(x, y, false);
    pointer(x, y, true);
    pointer(x, y, false);
  }
};

TEST(SidePanelTabBar, AClickShowsTheNewBodyInTheSameFrame) {
  Panel p;
  auto folder = p.ed.root() / "P";
  p.app->session.project_handle = *project::ProjectHandle::create(folder, "P");
  EXPECT_EQ(p.app->side_panel_tab, 0u);
  // The cache becomes valid when the Versions body runs, which makes it the sign that the body was
  // drawn.
  EXPECT_FALSE(p.app->collab.versions_cache.valid) << "an inactive tab does no work";
  p.pointer(tab_x(1), kTabY, false);
  p.pointer(tab_x(1), kTabY, true);
  EXPECT_EQ(p.app->side_panel_tab, 0u);
  p.pointer(tab_x(1), kTabY, false);  // the release is the click
  EXPECT_EQ(p.app->side_panel_tab, 1u);
  EXPECT_TRUE(p.app->collab.versions_cache.valid) << "the Versions body ran in the click's frame";

  // Each step leaves the tab before it, and the last one is 1, so the click after the loop lands
  // on a tab that is already active.
  for (int i : {4, 3, 2, 0, 1}) {
    p.click(tab_x(i), kTabY);
    EXPECT_EQ(p.app->side_panel_tab, static_cast<std::uint64_t>(i));
  }
  p.click(tab_x(1), kTabY);
  EXPECT_EQ(p.app->side_panel_tab, 1u) << "clicking the active tab changes nothing";
}

TEST(SidePanelTabBar, HoveringShowsTheHandAndFillsOnlyInactiveTabs) {
  Panel p;
  // The search covers the whole window, so this test needs a colour that nothing else in the panel
  // draws.
  const ImU32 hover_fill = IM_COL32(28, 28, 28, 255);
  p.pointer(tab_x(0), kTabY, false);
  p.pointer(tab_x(0), kTabY, false);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  EXPECT_FALSE(drew_colour(hover_fill)) << "the active tab gets no hover fill";
  p.pointer(tab_x(2), kTabY, false);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  EXPECT_TRUE(drew_colour(hover_fill));
}

// The commit box of a folder with one commit and one pending move. The box
// sits where the window test finds it: field at y 152..180, button from x 302.
struct CommitBox : Panel {
  std::string first_head;
  CommitBox() {
    const auto folder = ed.root() / "P";
    app->session.project_handle = *project::ProjectHandle::create(folder, "P");
    core::Project p = core::Project::create("P");
    p.path = folder;
    auto clip = core::VideoClip::create(core::Id("media"), 0, 0.0, 4.0);
    p.sequences.front().video_clips.push_back(clip);
    app->session.mutable_project() = p;
    // The commit stores the clip at 0. Moving it to 1.0 afterwards is the pending change; done
    // before the commit, it would leave nothing to commit.
    app->apply_versions_action({VersionsAction::CommitChanges{"first"}});
    app->session.mutable_project().sequences.front().video_clips.front().timeline_start = 1.0;
    app->side_panel_tab = 1;
    // ImGui looks the key up through KeyMap, so this must be set before enter() can have an
    // effect.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
    ed.frame();
    first_head = head();
  }
  static constexpr int kEnter = 13;
  // The head of "main" as hex, or "" while the branch has no commit.
  std::string head() {
    auto id = app->session.project_handle->vcs.head_commit_id_for_branch("main");
    return id ? project::storage::hash_to_hex(*id) : "";
  }
  void type(std::string_view text) {
    for (char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
      ed.frame();
    }
  }
  // Ctrl is held during the frame that presses Enter. The second frame releases both, so the next
  // call is a new press.
  void enter(bool ctrl) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[kEnter] = true;
    ed.frame();
    io.KeysDown[kEnter] = false;
    io.KeyCtrl = false;
    ed.frame();
  }
};

TEST(VersionsCommitBox, ABlankMessageCommitsNothingAndCtrlEnterCommitsTheTypedOne) {
  CommitBox b;
  b.click(150, 166);
  b.type("   ");
  // The button and Ctrl+Enter are both tried with blanks in the field.
  b.click(340, 166);
  b.enter(true);
  EXPECT_EQ(b.head(), b.first_head) << "a blank message writes no request";
  EXPECT_EQ(b.app->collab.versions_panel.commit_message, "   ");

  // The three blanks are still there and the click lands right of them, so "Fix" is appended.
  b.click(150, 166);
  b.type("Fix");
  b.enter(false);
  EXPECT_EQ(b.head(), b.first_head) << "Enter alone does nothing";
  b.click(150, 166);
  b.enter(true);
  EXPECT_NE(b.head(), b.first_head);
  EXPECT_EQ(b.app->collab.versions_panel.commit_message, "") << "the field empties in the same frame";
  // The message keeps its leading blanks: the test for a blank message does not trim what is
  // stored.
  EXPECT_EQ(b.app->session.project_handle->vcs.log()->front().message, "   Fix");
}

}  // namespace
}  // namespace ve::app
