#include "ui/switch_track.hpp"
#include "ui/hit_area.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace ve::app {

namespace {
int moving_frame = -1;

// The storage key of a switch's progress, apart from the button's own id.
ImGuiID progress_key(ImGuiID id) { return ImHashStr("switch_progress", 0, id); }
}  // namespace

float switch_ease(float x) {
  const float d = x - 1.0f;
  return d * d * d + 1.0f;
}

float switch_progress(ImGuiID id) { return ImGui::GetStateStorage()->GetFloat(progress_key(id), 0.0f); }

bool switch_moving_this_frame() { return ImGui::GetCurrentContext() && moving_frame == ImGui::GetFrameCount(); }

bool switch_widget(const char* id, ImVec2 size, bool& value, ImU32 on, ImU32 off) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = invisible_button(id, size);
  const ImGuiID wid = ImGui::GetItemID();
  if (clicked) value = !value;
  const bool hovered = ImGui::IsItemHovered();

  // First sight of a switch shows it at rest; afterwards it moves towards its
  // value, so a second click reverses it from wherever it is.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = progress_key(wid);
  const float target = value ? 1.0f : 0.0f;
  float x = storage->GetFloat(key, -1.0f);
  if (x < 0.0f) {
    x = target;
  } else if (x != target) {
    // The first frame after an idle spell reports the whole spell as its time.
    const float step = std::min(ImGui::GetIO().DeltaTime, 1.0f / 30.0f) / kSwitchAnimationSeconds;
    x = target > x ? std::min(x + step, target) : std::max(x - step, target);
  }
  storage->SetFloat(key, x);
  if (x != target) moving_frame = ImGui::GetFrameCount();
  const float t = switch_ease(x);

  const ImVec2 b(a.x + size.x, a.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rounding = std::min(std::round(size.y / 2.0f), 255.0f);
  dl->AddRectFilled(a, b, value ? on : off, rounding);
  const float r = size.y / 2.0f - 3.0f;
  const float cx = (b.x - 3.0f - r) * t + (a.x + 3.0f + r) * (1.0f - t);
  const float cy = (a.y + b.y) * 0.5f;
  dl->AddCircleFilled(ImVec2(cx, cy + 1.0f), r, IM_COL32(0, 0, 0, 30));
  dl->AddCircleFilled(ImVec2(cx, cy), r, IM_COL32(255, 255, 255, 255));
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

}  // namespace ve::app
