// Theme and layout pieces shared by the windows.
#include "desktop/look.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <cmath>
#include <cstring>

namespace tessarine::desktop {

namespace {

// The look of the current context, recorded by ApplyTheme (every window's context has one).
Look* currentLook() { return static_cast<Look*>(ImGui::GetIO().UserData); }

bool enterDown() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace

const Palette& Colours() {
  // A context without a look (none in the product) draws dark.
  const Look* look = currentLook();
  return look ? look->palette : kDarkPalette;
}

void BeginTabFrame(int move) {
  Look* look = currentLook();
  if (!look) return;
  look->tabs.stops.clear();
  look->tabs.move = move;
  look->tabs.enterTaken = false;
}

void EndTabFrame(Window& window) {
  Look* look = currentLook();
  if (!look) return;
  TabStops& t = look->tabs;
  if (t.target != 0) window.RequestFrame();  // an editor takes its focus a frame later
  if (t.move == 0 || t.stops.empty()) return;
  ImGuiContext& g = *GImGui;
  // The focused stop: the editor being typed in, else the keyboard-navigation focus.
  ImGuiID current = g.ActiveId != 0 ? g.ActiveId : g.NavId;
  auto it = std::find(t.stops.begin(), t.stops.end(), current);
  int n = static_cast<int>(t.stops.size());
  int next = it == t.stops.end() ? (t.move > 0 ? 0 : n - 1)
                                 : ((static_cast<int>(it - t.stops.begin()) + t.move) % n + n) % n;
  t.target = t.stops[size_t(next)];
  t.move = 0;
  window.RequestFrame();
}

void TabStop(const char* label, bool text, bool enabled) {
  Look* look = currentLook();
  if (!look || !enabled) return;
  ImGuiID id = ImGui::GetID(label);
  look->tabs.stops.push_back(id);
  if (text && look->tabs.target == id) {
    look->tabs.target = 0;
    ImGui::SetKeyboardFocusHere();
  }
}

bool TabStopDone(const char* label, bool text) {
  Look* look = currentLook();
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

void BeginColumn(Column& column) {
  if (column.place == Column::Place::kCentre) {
    float free = ImGui::GetContentRegionAvail().y - column.height;
    if (free > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + free / 2);
  }
  column.startY = ImGui::GetCursorPosY();
  ImGui::BeginGroup();
}

void EndColumn(Window& window, Column& column) {
  ImGui::EndGroup();
  float height = ImGui::GetItemRectSize().y;
  if (std::fabs(height - column.height) > 0.5f) {
    column.height = height;
    window.RequestFrame();
  }
}

namespace {

// Moves the cursor so that an item `width` wide is centred across the window.
void centreX(float width) {
  float avail = ImGui::GetWindowWidth();
  ImGui::SetCursorPosX(std::max(0.0f, (avail - width) / 2));
}

}  // namespace

void InsetGap(Window& window, Inset inset) {
  if (inset == Inset::kRow) ImGui::Dummy(ImVec2(0, kInsetV * window.dp()));
}

void CenteredLabel(Window& window, const std::string& text, ImFont* font, Inset inset,
                   bool selectable) {
  InsetGap(window, inset);
  ImGui::PushFont(font);
  ImVec2 size = ImGui::CalcTextSize(text.c_str());
  centreX(size.x);
  if (selectable) {
    // A frameless read-only field: looks like a label, its text can be selected and copied.
    std::string copy = text;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::SetNextItemWidth(size.x + 2);
    ImGui::InputText(("##label:" + text).c_str(), &copy, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleVar();
  } else {
    ImGui::TextUnformatted(text.c_str());
  }
  ImGui::PopFont();
  InsetGap(window, inset);
}

void CenteredImage(Window& window, const Image& image, float sizeDp) {
  float size = sizeDp * window.dp();
  centreX(size);
  uintptr_t tex = window.Texture(image);
  if (tex == 0) {
    ImGui::Dummy(ImVec2(size, size));
    return;
  }
  ImGui::Image(reinterpret_cast<ImTextureID>(tex), ImVec2(size, size));
}

float ButtonWidth(Window& window, const std::string& label) {
  ImGui::PushFont(window.fonts().button);
  float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return width;
}

bool Button(Window& window, const std::string& label, ButtonStyle style) {
  ImVec4 bg = style.background ? *style.background : kAccent;
  ImVec4 fg = style.background ? Colours().text : kContrast;
  ImVec4 hover = style.background ? ImVec4(bg.x * 1.3f, bg.y * 1.3f, bg.z * 1.3f, 1)
                                  : ImVec4(bg.x * 1.15f, bg.y * 1.1f, bg.z, 1);
  ImVec4 active = ImVec4(bg.x * 0.85f, bg.y * 0.85f, bg.z * 0.85f, 1);
  ImGui::PushStyleColor(ImGuiCol_Button, bg);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
  ImGui::PushStyleColor(ImGuiCol_Text, fg);
  ImGui::PushFont(window.fonts().button);
  TabStop(label.c_str(), false, style.enabled);
  if (!style.enabled) ImGui::BeginDisabled();
  bool clicked = ImGui::Button(label.c_str());
  if (!style.enabled) ImGui::EndDisabled();
  if (style.enabled && TabStopDone(label.c_str(), false)) clicked = true;
  ImGui::PopFont();
  ImGui::PopStyleColor(4);
  return clicked && style.enabled;
}

void BeginBorder(Window& window) {
  float in = kBorderInset * window.dp();
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0, in));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + in);
  ImGui::BeginGroup();
}

void EndBorder(Window& window) {
  float dp = window.dp();
  float in = kBorderInset * dp;
  ImGui::EndGroup();
  float contentWidth = ImGui::GetItemRectSize().x;
  ImGui::Dummy(ImVec2(contentWidth + 2 * in, in));
  ImGui::EndGroup();
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::ColorConvertFloat4ToU32(Colours().border),
                                      kBorderRadius * dp, 0, kBorderWidth * dp);
}

namespace {

// Breaks each paragraph of `text` into lines no wider than `width` with the current font.
std::string wrap(const std::string& text, float width) {
  ImFont* font = ImGui::GetFont();
  float size = ImGui::GetFontSize();
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
    if (!lineEnd) lineEnd = end;
    const char* s = p;
    while (s < lineEnd) {
      const char* cut = font->CalcWordWrapPositionA(size / font->FontSize, s, lineEnd, width);
      if (cut == s) cut = s + 1;  // a word wider than the line: split it
      out.append(s, cut);
      s = cut;
      while (s < lineEnd && *s == ' ') ++s;
      if (s < lineEnd) out.push_back('\n');
    }
    if (lineEnd < end) out.push_back('\n');
    p = lineEnd + 1;
  }
  return out;
}

}  // namespace

void ReadOnlyText(const char* id, Document& doc, const std::string& hint, ImVec2 size) {
  float width = size.x - ImGui::GetStyle().ScrollbarSize - 4;
  if (doc.wrappedAt != width) {
    doc.shown = wrap(doc.text, width);
    doc.wrappedAt = width;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  TabStop(id, true);
  ImGui::InputTextMultiline(id, &doc.shown, size, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleVar();
  if (doc.text.empty()) {
    ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(),
                                        ImGui::ColorConvertFloat4ToU32(Colours().hint), hint.c_str());
  }
}

bool LineEditor(const char* id, std::string& text, const std::string& hint, float width,
                EditorStyle style) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::SetNextItemWidth(width);
  // Enter is taken as a submit key and has no further effect.
  TabStop(id, true, style.enabled);
  if (!style.enabled) ImGui::BeginDisabled();
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (style.password) flags |= ImGuiInputTextFlags_Password;
  ImGui::InputTextWithHint(id, hint.c_str(), &text, flags);
  bool edited = style.enabled && ImGui::IsItemEdited();
  if (!style.enabled) ImGui::EndDisabled();
  ImGui::PopStyleVar();
  return edited;
}

bool EnterPressed() {
  // Enter that acted on a focused control does nothing more.
  const Look* look = currentLook();
  return enterDown() && !(look && look->tabs.enterTaken);
}

}  // namespace tessarine::desktop
