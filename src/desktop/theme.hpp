// The windows' colours and theme: a light and a dark set (the dark one from the desktop's GTK
// colours where they can be read), the theme applied to a window's ImGui context, and what
// the desktop prefers. Below the window machinery (toolkit) and the layout pieces (look).
#pragma once

#include <imgui.h>

#include <vector>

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

// The look of the current ImGui context (ApplyTheme recorded it), or null.
Look* CurrentLook();

// The colours of the window whose frame is being drawn.
const Palette& Colours();

// What the desktop prefers, read as a window opens (main thread: GTK's settings live there):
// dark (see PrefersDark: the desktop portal's colour scheme, then the GTK theme), and the
// dark set made from the GTK theme's own colours (kDarkPalette when they cannot be read or do
// not read as dark).
bool DesktopPrefersDark();
Palette GtkDarkPalette();

}  // namespace tessarine::desktop
