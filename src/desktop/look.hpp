// The common look of the windows: colours, the theme, the row inset, the bordered field and
// the few layout pieces every window is built from. All of it runs inside a frame
// (Window::BeginFrame ... EndFrame) on the window's task.
#pragma once

#include <imgui.h>

#include <expected>
#include <string>
#include <vector>

#include "desktop/toolkit.hpp"

namespace tessarine::desktop {

// The window colours: a dark and a light set, chosen when a window opens from the desktop's
// preference (see PrefersDark). The bordered field's line is the text colour, faint; `hint`
// is the editors' hint text, visibly lighter than entered values. `control` fills the circles
// of a choice (the theme's frame colour is the window's own).
struct Palette {
  ImVec4 background, text, border, control, controlHovered, hint;
};
// The dark set when GTK's colours cannot be read: neutral greys, as GTK's own dark theme.
inline const Palette kDarkPalette{{0x2D / 255.0f, 0x2D / 255.0f, 0x2D / 255.0f, 1.0f},
                                  {0xDC / 255.0f, 0xDC / 255.0f, 0xDC / 255.0f, 1.0f},
                                  {0xDC / 255.0f, 0xDC / 255.0f, 0xDC / 255.0f, 0x22 / 255.0f},
                                  {0x4A / 255.0f, 0x4A / 255.0f, 0x4A / 255.0f, 1.0f},
                                  {0x5A / 255.0f, 0x5A / 255.0f, 0x5A / 255.0f, 1.0f},
                                  {0x90 / 255.0f, 0x90 / 255.0f, 0x90 / 255.0f, 1.0f}};
inline const Palette kLightPalette{{0xF7 / 255.0f, 0xF4 / 255.0f, 0xF4 / 255.0f, 1.0f},
                                   {0x24 / 255.0f, 0x1E / 255.0f, 0x1E / 255.0f, 1.0f},
                                   {0x24 / 255.0f, 0x1E / 255.0f, 0x1E / 255.0f, 0x2A / 255.0f},
                                   {0xE4 / 255.0f, 0xDC / 255.0f, 0xDC / 255.0f, 1.0f},
                                   {0xD6 / 255.0f, 0xCC / 255.0f, 0xCC / 255.0f, 1.0f},
                                   {0x85 / 255.0f, 0x7A / 255.0f, 0x7A / 255.0f, 1.0f}};
// The dark set made from the desktop's GTK colours (its window background and text): the
// rest mixed from those two, as the fixed set is.
Palette DarkPaletteFrom(ImVec4 background, ImVec4 text);

// The theme's accent and the text drawn on it, the same in both sets.
inline const ImVec4 kAccent{0x42 / 255.0f, 0x96 / 255.0f, 0xFA / 255.0f, 1.0f};
inline const ImVec4 kContrast{1.0f, 1.0f, 1.0f, 1.0f};

// The colours of the window whose frame is being drawn.
const Palette& Colours();

// Row inset in dp: above and below, left and right.
inline constexpr float kInsetV = 8, kInsetH = 16;
// The bordered field: line width, corner radius and inner inset, dp.
inline constexpr float kBorderWidth = 1, kBorderRadius = 8, kBorderInset = 8;

// Keyboard focus in reading order: every control (editor, choice, button) is a stop, in the
// order it is drawn; Tab moves to the next, Shift+Tab to the one before. The focused control
// shows the focus ring; Space or Enter act on it.
struct TabStops {
  std::vector<ImGuiID> stops;  // this frame's, in drawing order
  ImGuiID target = 0;          // the stop to focus when it is drawn next
  int move = 0;                // this frame's Tab press: +1, -1 or 0
  bool enterTaken = false;     // Enter acted on the focused control in this frame
};

// A window's look: its colours and its keyboard focus. Lives as long as the window's context.
struct Look {
  Palette palette = kLightPalette;
  TabStops tabs;
};

// The toolkit's dark or light theme with the colours of `look` (which must outlive the
// context), sizes scaled by `dp`. Remembers `look` for Colours() in the current context.
void ApplyTheme(ImGuiStyle& style, float dp, bool dark, Look& look);

// The frame's start and end for the keyboard focus (Window::BeginFrame and EndFrame call
// them): `move` is the frame's Tab press; the end moves the focus and asks for the frame that
// shows it.
void BeginTabFrame(int move);
void EndTabFrame(Window& window);
// Around a control whose ImGui label is `label` (an editor when `text`): before drawing it,
// and after. A disabled control is not a stop. TabStopDone returns true when Enter acted on
// the focused (non-editor) control in this frame.
void TabStop(const char* label, bool text, bool enabled = true);
bool TabStopDone(const char* label, bool text);

// A vertical column whose height is remembered from the last frame, so it can be placed in the
// window before it is drawn: centred (free space spread evenly above and below) or at the top.
struct Column {
  enum class Place { kCentre, kTop } place = Place::kCentre;
  float height = 0;  // measured in the last frame
  float startY = 0;
};
void BeginColumn(Column& column);
// Ends the column; asks for one more frame when its height changed.
void EndColumn(Window& window, Column& column);

// Row helpers. `inset` adds the row inset around the row.
enum class Inset { kNone, kRow };
// A label in the text colour, centred across the window; selectable when `selectable`.
void CenteredLabel(Window& window, const std::string& text, ImFont* font, Inset inset,
                   bool selectable = true);
// The vertical part of the row inset (8 dp), or nothing.
void InsetGap(Window& window, Inset inset);
// An image `size` dp wide and high, centred.
void CenteredImage(Window& window, const Image& image, float sizeDp);
// A button in the theme's accent colours (or on `background` when given). Returns the clicks
// of this frame; a disabled button is drawn dimmed and takes none.
struct ButtonStyle {
  bool enabled = true;
  const ImVec4* background = nullptr;
};
bool Button(Window& window, const std::string& label, ButtonStyle style = {});
// The width a button with `label` takes (without inset).
float ButtonWidth(Window& window, const std::string& label);

// The bordered field (withBorder): begin before the content, end after it.
void BeginBorder(Window& window);
void EndBorder(Window& window);

// A document for a read-only editor: the text, and the same text wrapped at word boundaries
// to the editor's width (the editor itself does not wrap).
struct Document {
  std::string text;
  std::string shown;
  float wrappedAt = -1;
};
// A read-only multi-line editor: selectable, scrolling, with `hint` shown while empty.
void ReadOnlyText(const char* id, Document& doc, const std::string& hint, ImVec2 size);
// A single-line editor; Enter submits and does nothing else. Returns true when edited. A
// password editor shows dots for what is typed; a disabled one is drawn dimmed, takes no
// input and is no tab stop.
struct EditorStyle {
  bool password = false;
  bool enabled = true;
};
bool LineEditor(const char* id, std::string& text, const std::string& hint, float width,
                EditorStyle style = {});

// Enter (or the keypad's) pressed in this frame, not repeating: it presses a window's main
// button. (Escape, which closes a window, is Window::EscapePressed.)
bool EnterPressed();

// The window event loop: draws a frame with `draw` for each frame event until the window is
// destroyed; then nothing after an ordinary close, else the error the destroy event carries.
template <class Draw>
std::expected<void, std::string> RunLoop(Window& window, Draw&& draw) {
  for (;;) {
    Event event = window.Next();
    if (event.kind == Event::Kind::kDestroy) {
      if (event.error.empty()) return {};
      return std::unexpected(std::move(event.error));
    }
    window.BeginFrame();
    draw();
    window.EndFrame();
  }
}

}  // namespace tessarine::desktop
