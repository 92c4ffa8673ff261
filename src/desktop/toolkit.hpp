// The window machinery: GLFW windows with one Dear ImGui context each, drawn in software (no
// OpenGL), whose platform events are taken on the main thread (pumped from the GTK main loop)
// and delivered to the task that launched the window. A window's loop asks Next() for its
// events and draws a frame between BeginFrame and EndFrame; it never touches GLFW's event
// machinery itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImFont;
struct ImGuiContext;

namespace tessarine::desktop {

// ---- the main thread ----

// Runs `fn` on the main thread (the GTK loop) and waits for it to finish. Runs it directly
// when called on the main thread. Before StartMainLoop has run, also runs it directly.
void Invoke(std::function<void()> fn);
// Queues `fn` to run on the main thread and returns at once. Calls from one thread run in the
// order they were posted.
void Post(std::function<void()> fn);
// Marks the calling thread as the main thread and installs the GLFW pump into the default
// GLib main context. Call once, after gtk_init and before gtk_main.
void StartMainLoop();

// ---- windows ----

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;  // dp
  // Minimum and maximum size in dp; 0 means none. "Fixed" windows set all three the same.
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  bool decorated = true;
  bool skipTaskbar = false;  // left out of taskbars and pagers (the backup window's anchor)
  // The window it is opened from (its NativeId), 0 for none: it opens beside that window
  // (see PlaceBeside) instead of over it.
  unsigned long parent = 0;
};

// An RGBA picture, 8 bits a channel, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool empty() const { return width == 0 || height == 0; }
};

struct Event {
  enum class Kind { kFrame, kDestroy } kind = Kind::kFrame;
  std::string error;  // kDestroy: the toolkit's error, or "" after an ordinary close
};

// The fonts of a window, at the text sizes the windows use (sp).
struct Fonts {
  ImFont* body = nullptr;    // 16 sp
  ImFont* button = nullptr;  // 14 sp
  ImFont* title = nullptr;   // 20 sp, one weight above normal
  ImFont* small = nullptr;   // 12 sp
};

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Waits for the next event of this window. A kFrame asks the caller to draw one frame now
  // (BeginFrame ... EndFrame). After the close has been asked for (Close, or the system's
  // close control) the window is destroyed and kDestroy is returned; it is the last event.
  // Call only on the task that runs the window's loop.
  Event Next();

  // Thread-safe requests. Close ends the loop with kDestroy; further calls do nothing.
  void Close();
  // When on, the system's close control (a window manager's close) counts as Escape, which
  // the window's own code handles (Setup asks first about typed values).
  void CloseAsEscape(bool on);
  void Minimize();
  // Moves the window by (dx, dy) pixels on the screen (an undecorated window has no title
  // bar to drag).
  void MoveBy(int dx, int dy);
  // Runs `step` on the window's own loop before its next frame (inside the frame, so it may
  // change what the frame draws). Dropped when the window is destroyed first.
  void RunOnEventThread(std::function<void()> step);

  // Frame drawing, on the loop's task: BeginFrame makes this window's ImGui context current
  // (and holds the process-wide ImGui lock) and opens a full-window ImGui window filled with
  // the background colour; EndFrame draws the frame in software and puts it on the window.
  void BeginFrame();
  void EndFrame();
  // Whether Escape was pressed for this frame (it never reaches the widgets).
  bool EscapePressed() const;
  // Asks for one more frame after this one (a layout that changed while being drawn).
  void RequestFrame();

  const Fonts& fonts() const;
  float dp() const;  // pixels per dp
  // A texture for `image` for this window's frames (made on first use, kept for the
  // window's life); 0 for an empty image.
  uintptr_t Texture(const Image& image);
  // The native window id (an X11 Window), for binding dialogs to this window.
  unsigned long NativeId() const;
  const std::string& Title() const;

  struct State;  // shared with the main thread's callbacks

 private:
  friend std::expected<std::unique_ptr<Window>, std::string> newWindow(
      const WindowOptions& options);
  explicit Window(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void destroy();
  std::shared_ptr<State> state_;
};

// Creates the window on the main thread, places it (beside its parent when it has one, else
// centred on the screen's work area, cascading), raises it and returns it.
// Says why not when no window can be made (no display, or a display whose pixel format is
// not true colour).
std::expected<std::unique_ptr<Window>, std::string> newWindow(const WindowOptions& options);

// Brings the open window titled `title` to the front (restoring it when minimised) on
// behalf of the user action at X server time `timestamp` (0 when unknown); false when there
// is no such window. Main thread.
bool RaiseWindow(const std::string& title, unsigned long timestamp);

// The number of windows alive now (tests and benchmarks).
int OpenWindowCount();

}  // namespace tessarine::desktop
