// The windows' colour sets and the theme of a window's ImGui context.
#include "desktop/theme.hpp"

namespace tessarine::desktop {

Look* CurrentLook() { return static_cast<Look*>(ImGui::GetIO().UserData); }

const Palette& Colours() {
  // A context without a look (none in the product) draws dark.
  const Look* look = CurrentLook();
  return look ? look->palette : kDarkPalette;
}

Palette DarkPaletteFrom(ImVec4 background, ImVec4 text) {
  auto mix = [&](float t, float alpha = 1.0f) {
    return ImVec4(background.x + (text.x - background.x) * t,
                  background.y + (text.y - background.y) * t,
                  background.z + (text.z - background.z) * t, alpha);
  };
  return {ImVec4(background.x, background.y, background.z, 1.0f),
          ImVec4(text.x, text.y, text.z, 1.0f),
          ImVec4(text.x, text.y, text.z, 0x22 / 255.0f),
          mix(0.15f),
          mix(0.24f),
          mix(0.55f)};
}

void ApplyTheme(ImGuiStyle& style, float dp, bool dark, Look& look) {
  ImGui::GetIO().UserData = &look;
  // Tab is the look's own (TabStop); the arrows, Space and Enter move and act as ImGui does.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  const Palette& colours = look.palette;
  if (dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  style.WindowPadding = ImVec2(0, 0);
  style.ItemSpacing = ImVec2(0, 0);  // rows are spaced by their inset alone
  style.ItemInnerSpacing = ImVec2(4 * dp, 4 * dp);
  style.FramePadding = ImVec2(12 * dp, 6 * dp);
  style.FrameRounding = 4 * dp;
  style.ScrollbarSize = 12 * dp;
  style.Colors[ImGuiCol_WindowBg] = colours.background;
  style.Colors[ImGuiCol_Text] = colours.text;
  style.Colors[ImGuiCol_TextDisabled] = colours.hint;  // editor hints: lighter than values
  style.Colors[ImGuiCol_FrameBg] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_FrameBgActive] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_Border] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_NavHighlight] = kAccent;  // the focus ring
}

}  // namespace tessarine::desktop
