// The common look of the windows: the row inset, the bordered field and the few layout pieces
// every window is built from (with the colours of theme.hpp and the keyboard focus of
// focus.hpp). All of it runs inside a frame
// (Window::BeginFrame ... EndFrame) on the window's task.
#pragma once

#include <imgui.h>

#include <expected>
#include <string>

#include "desktop/focus.hpp"
#include "desktop/theme.hpp"
#include "desktop/toolkit.hpp"

namespace tessarine::desktop {

// Row inset in dp: above and below, left and right.
inline constexpr float kInsetV = 8, kInsetH = 16;
// The bordered field: line width, corner radius and inner inset, dp.
inline constexpr float kBorderWidth = 1, kBorderRadius = 8, kBorderInset = 8;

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
