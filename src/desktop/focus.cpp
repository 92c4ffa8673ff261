// Keyboard focus through a window's controls in reading order.
#include "desktop/focus.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace tessarine::desktop {

namespace {

bool enterDown() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace

void BeginTabFrame(int move) {
  Look* look = CurrentLook();
  if (!look) return;
  look->tabs.stops.clear();
  look->tabs.move = move;
  look->tabs.enterTaken = false;
}

bool EndTabFrame() {
  Look* look = CurrentLook();
  if (!look) return false;
  TabStops& t = look->tabs;
  bool again = t.target != 0;  // an editor takes its focus a frame later
  if (t.move == 0 || t.stops.empty()) return again;
  ImGuiContext& g = *GImGui;
  // The focused stop: the editor being typed in, else the keyboard-navigation focus.
  ImGuiID current = g.ActiveId != 0 ? g.ActiveId : g.NavId;
  auto it = std::find(t.stops.begin(), t.stops.end(), current);
  int n = static_cast<int>(t.stops.size());
  int next = it == t.stops.end() ? (t.move > 0 ? 0 : n - 1)
                                 : ((static_cast<int>(it - t.stops.begin()) + t.move) % n + n) % n;
  t.target = t.stops[size_t(next)];
  t.move = 0;
  return true;
}

void TabStop(const char* label, bool text, bool enabled) {
  Look* look = CurrentLook();
  if (!look || !enabled) return;
  ImGuiID id = ImGui::GetID(label);
  look->tabs.stops.push_back(id);
  if (text && look->tabs.target == id) {
    look->tabs.target = 0;
    ImGui::SetKeyboardFocusHere();
  }
}

bool TabStopDone(const char* label, bool text) {
  Look* look = CurrentLook();
  if (!look || text) return false;
  ImGuiContext& g = *GImGui;
  ImGuiID id = ImGui::GetID(label);
  if (look->tabs.target == id) {
    look->tabs.target = 0;
    if (g.ActiveId != 0) ImGui::ClearActiveID();  // the editor left loses the caret
    ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    g.NavDisableHighlight = false;  // the focus ring shows
    g.NavDisableMouseHover = true;
  }
  if (g.NavId == id && !g.NavDisableHighlight && !look->tabs.enterTaken && enterDown()) {
    look->tabs.enterTaken = true;
    return true;
  }
  return false;
}

bool EnterPressed() {
  // Enter that acted on a focused control does nothing more.
  const Look* look = CurrentLook();
  return enterDown() && !(look && look->tabs.enterTaken);
}

}  // namespace tessarine::desktop
