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

#include "ui/versions_panel.hpp"
#include "ve/project/version.hpp"

namespace ve::app {

class App;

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

// The shell's panel callback.
void side_panel_thunk(App& app);

// The fingerprint of the history's ref and pull-request files; empty when the folder is missing.
std::string history_fingerprint(const std::filesystem::path& history_root);

}  // namespace ve::app
