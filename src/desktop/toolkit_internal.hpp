// What the toolkit's two halves share: the event pump (event_pump.cpp: GLFW on the GTK main
// loop, its X connections and their loss) and the windows (window_state.cpp: each window's
// state, input and frames). Included by those two files only.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "desktop/toolkit.hpp"

namespace tessarine::desktop {

class FrameOutput;

// The window system of the process: GLFW is one per process, and so is this.
struct WindowSystem {
  std::atomic<int> openWindows{0};
  // GLFW's X connection while GLFW runs; set when that connection was lost (any thread: Xlib
  // reports it on the thread whose call found it).
  std::atomic<Display*> glfwDisplay{nullptr};
  std::atomic<bool> glfwLost{false};
  // Main thread only:
  bool glfwReady = false;
  std::string glfwError;  // GLFW's last error text
  // The watcher connection, which sees windows destroyed by other clients (event_pump.cpp).
  Display* watcher = nullptr;
  // The connection the windows' frames go out on, while GLFW runs (each window holds it too).
  std::shared_ptr<FrameOutput> output;
  // The windows alive on the display.
  std::vector<Window::State*> live;
};
WindowSystem& windowSystem();

// Main thread. Starts GLFW on first use (most runs open no window), or says why it cannot.
std::expected<void, std::string> ensureGlfw();
// Ends GLFW (its windows are gone), so that the next window starts it on a fresh connection.
void endGlfw();
// Starts the slow poll of GLFW's events while windows are open (it stops with the last).
void startPolling();
// Main thread (window_state.cpp). Asks every window to close (the connection was lost), and
// closes the windows the display no longer has (DestroyNotify on the watcher connection).
void closeAllWindows();
void takeDestroyedWindows();

}  // namespace tessarine::desktop
