#pragma once
// The left side panel: a tab bar of five tabs and the active tab's body.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collab/collab_view.hpp"
#include "collab/versions_view.hpp"
#include "ui/versions_panel.hpp"
#include "ui/texture_cache.hpp"
#include "ve/project/version.hpp"

namespace ve::app {

struct CollabArea;
struct MediaArea;
class PreviewArea;
class ProjectSession;

enum class SidePanelTab : std::uint8_t { Media, Versions, Collab, Properties, Canvas };

struct SidePanelTabInfo {
  SidePanelTab tab;
  const char* label;
  std::uint32_t glyph;
};
inline constexpr std::array<SidePanelTabInfo, 5> kSidePanelTabs{{
    {SidePanelTab::Media, "Media", 0xE792},
    {SidePanelTab::Versions, "Versions", 0xE278},
    {SidePanelTab::Collab, "Collab", 0xE4AC},
    {SidePanelTab::Properties, "Properties", 0xE434},
    {SidePanelTab::Canvas, "Canvas", 0xE2CA},
}};

inline constexpr float kSideTabBarHeight = 30.0f;
// Each tab's width in a strip `strip_width` wide; never below 48, so a narrow
// panel lets the tabs run past its right edge.
float side_panel_tab_width(float strip_width);
// The tab under x (relative to the strip's left), if any.
std::optional<std::size_t> side_panel_tab_at(float strip_width, float x);

// What the tabs draw: the areas behind them and the selected clip.
struct SidePanelAreas {
  MediaArea& media;
  ProjectSession& session;
  PreviewArea& preview;
  CollabArea& collab;
  std::optional<std::string>& selected_clip_id;
  const TextureCache& textures;
};
// What the tab bodies asked for in this frame; the shell carries it out after
// the panel was drawn.
struct SidePanelRequests {
  std::optional<VersionsAction> versions;
  std::optional<CollabRequest> collab;
};
// The tab bar at the cursor; a click makes its tab the active one.
void side_panel_tab_bar(std::uint64_t& tab);
// The active tab's body, below the bar.
SidePanelRequests side_panel_body(std::uint64_t tab, const SidePanelAreas& areas);

// The Versions tab's data for this frame, read through the area's `versions_cache`.
const VersionsTabView& versions_tab_view(CollabArea& collab, const ProjectSession& session);

// The fingerprint of the history's ref and pull-request files; empty when the folder is missing.
std::string history_fingerprint(const std::filesystem::path& history_root);

}  // namespace ve::app
