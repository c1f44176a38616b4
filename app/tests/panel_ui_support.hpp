#pragma once
// A headless toolkit context for drawing one panel body: the font atlas is
// built, there is no renderer, and the test moves the pointer and types.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

namespace ve::app::testing {

class PanelUi {
 public:
  explicit PanelUi(ImVec2 display = ImVec2(800.0f, 900.0f)) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Escape] = 1;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~PanelUi() { ImGui::DestroyContext(); }
  PanelUi(const PanelUi&) = delete;
  PanelUi& operator=(const PanelUi&) = delete;

  // One frame: `body` runs in a window without padding at the top left.
  void frame(const std::function<void()>& body, ImVec2 size = ImVec2(400.0f, 800.0f)) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }

  void pointer(float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
  }
  void type(const std::string& text) { ImGui::GetIO().AddInputCharactersUTF8(text.c_str()); }
  void escape(bool down) { ImGui::GetIO().KeysDown[1] = down; }
};

}  // namespace ve::app::testing
