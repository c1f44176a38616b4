#include "app.hpp"

#include <imgui.h>

#include <cstdio>
#include <utility>

#include "visuals.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

namespace {
constexpr ImU32 kBackground = IM_COL32(0x12, 0x12, 0x12, 0xFF);
}

std::unique_ptr<App> App::create(std::shared_ptr<RepaintScheduler> repaint) {
  return std::unique_ptr<App>(new App(std::move(repaint)));
}

App::App(std::shared_ptr<RepaintScheduler> repaint) : repaint_(std::move(repaint)) {}

void App::update(FrameContext& frame) {
  if (!visuals_applied_) {
    install_visuals(app_dark_visuals());
    visuals_applied_ = true;
  }

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::GetBackgroundDrawList()->AddRectFilled(
      viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y), kBackground);

  draw_editor_screen();
}

void App::draw_editor_screen() {
  // The central panel: the whole window in the panel fill, no margin or stroke.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, current_visuals().panel_fill.to_vec4());
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      ImGuiWindowFlags_NoNav;
  ImGui::Begin("##editor_screen", nullptr, kFlags);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void App::on_exit() {
  constexpr const char* kLine = "=== ON_EXIT CALLED ===";
  std::printf("%s\n", kLine);
  std::fflush(stdout);
  ve::base::logger("ve_app")->info("{}", kLine);
}

}  // namespace ve::app
