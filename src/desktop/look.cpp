// Layout pieces shared by the windows: columns, rows, labels, buttons, the bordered field and
// the editors.
#include "desktop/look.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <cmath>
#include <cstring>

namespace tessarine::desktop {

// A centred column is placed with the height that EndColumn measured in an earlier frame, as its
// content is not drawn yet. With 600 available and a height of 400 it starts 100 lower.
void BeginColumn(Column& column) {
  if (column.place == Column::Place::kCentre) {
    float free = ImGui::GetContentRegionAvail().y - column.height;
    // Content taller than the window is not moved, so its top stays reachable.
    if (free > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + free / 2);
  }
  column.startY = ImGui::GetCursorPosY();
  ImGui::BeginGroup();
}

void EndColumn(Window& window, Column& column) {
  ImGui::EndGroup();
  float height = ImGui::GetItemRectSize().y;
  // The half-pixel tolerance keeps rounding from asking for a new frame forever. A real change
  // needs one more frame, because this one was placed with the old height.
  if (std::fabs(height - column.height) > 0.5f) {
    column.height = height;
    window.RequestFrame();
  }
}

namespace {

// Moves the cursor so that an item `width` wide is centred across the window.
void centreX(float width) {
  float avail = ImGui::GetWindowWidth();
  // An item wider than the window starts at the left edge instead of at a negative position.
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
  // Measured after PushFont, so the width belongs to the font the text is drawn with.
  ImVec2 size = ImGui::CalcTextSize(text.c_str());
  centreX(size.x);
  if (selectable) {
    // A frameless read-only field: looks like a label, its text can be selected and copied.
    std::string copy = text;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::SetNextItemWidth(size.x + 2);
    // The part after ## is not displayed but forms the ImGui ID, so two selectable labels with the
    // same text in one ID scope would clash.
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
    // Without a texture an empty space of the same size is kept, so the layout does not jump.
    ImGui::Dummy(ImVec2(size, size));
    return;
  }
  ImGui::Image(reinterpret_cast<ImTextureID>(tex), ImVec2(size, size));
}

// Must use the same font and padding as Button, or rows laid out with this width would not fit the
// buttons drawn.
float ButtonWidth(Window& window, const std::string& label) {
  ImGui::PushFont(window.fonts().button);
  float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return width;
}

bool Button(Window& window, const std::string& label, ButtonStyle style) {
  ImVec4 bg = style.background ? *style.background : kAccent;
  ImVec4 fg = style.background ? Colours().text : kContrast;
  // Factors above 1 may push a channel past 1 (0.9 * 1.3 = 1.17); ImGui clamps it when it converts
  // the colour.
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
  // Activation through the tab stop counts as a click too, but only while the button is enabled.
  if (style.enabled && TabStopDone(label.c_str(), false)) clicked = true;
  ImGui::PopFont();
  ImGui::PopStyleColor(4);
  return clicked && style.enabled;
}

// Opens two groups, the outer for the frame and the inner for the content; EndBorder closes both,
// so the calls must be paired.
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
  // Widens the outer group to leave the inset on the right and below: content 200 wide with an
  // inset of 10 makes a frame 220 wide.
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
      // The first argument is a scale, not a size, hence the division by the font's own size.
      const char* cut = font->CalcWordWrapPositionA(size / font->FontSize, s, lineEnd, width);
      if (cut == s) cut = s + 1;  // a word wider than the line: split it
      out.append(s, cut);
      s = cut;
      while (s < lineEnd && *s == ' ') ++s;
      // Adds a break only when text remains, so a paragraph gets no extra empty line at its end.
      if (s < lineEnd) out.push_back('\n');
    }
    // Keeps the text's own line breaks. An empty line skips the inner loop and adds just this
    // break.
    if (lineEnd < end) out.push_back('\n');
    p = lineEnd + 1;
  }
  return out;
}

}  // namespace

void ReadOnlyText(const char* id, Document& doc, const std::string& hint, ImVec2 size) {
  float width = size.x - ImGui::GetStyle().ScrollbarSize - 4;
  // Wrapping is redone only when the width changes, so whoever replaces doc.text must also reset
  // wrappedAt or the old text stays on display.
  if (doc.wrappedAt != width) {
    doc.shown = wrap(doc.text, width);
    doc.wrappedAt = width;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  TabStop(id, true);
  ImGui::InputTextMultiline(id, &doc.shown, size, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleVar();
  if (doc.text.empty()) {
    // Drawn by hand over the field, because ImGui's multi-line input takes no hint.
    ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(),
                                        ImGui::ColorConvertFloat4ToU32(Colours().hint), hint.c_str());
  }
}

// Returns true in a frame in which the text was edited; pressing Enter alone does not count.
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
  // Refers to the last item drawn, so it must directly follow the input field.
  bool edited = style.enabled && ImGui::IsItemEdited();
  if (!style.enabled) ImGui::EndDisabled();
  ImGui::PopStyleVar();
  return edited;
}

}  // namespace tessarine::desktop
