// Keyboard focus in reading order (Tab and Shift+Tab through every control, the focus ring,
// Space or Enter on the focused control) and Enter as a window's main key. Runs inside a
// frame, on the window's task; the state lives in the window's Look.
#pragma once

#include "desktop/theme.hpp"

namespace tessarine::desktop {

// The frame's start and end for the keyboard focus (Window::BeginFrame and EndFrame call
// them): `move` is the frame's Tab press; the end moves the focus and returns true when one
// more frame must show it.
void BeginTabFrame(int move);
bool EndTabFrame();
// Around a control whose ImGui label is `label` (an editor when `text`): before drawing it,
// and after. A disabled control is not a stop. TabStopDone returns true when Enter acted on
// the focused (non-editor) control in this frame.
void TabStop(const char* label, bool text, bool enabled = true);
bool TabStopDone(const char* label, bool text);

// Enter (or the keypad's) pressed in this frame, not repeating: it presses a window's main
// button. (Escape, which closes a window, is Window::EscapePressed.)
bool EnterPressed();

}  // namespace tessarine::desktop
