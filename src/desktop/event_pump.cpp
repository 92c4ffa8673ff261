// The toolkit's event pump: GLFW on the GTK main loop, and the X connections' loss.
//
// GLFW creates windows and takes platform events on the main thread only. The GTK loop runs
// there too, so GLFW's X connection is watched from it (plus a slow poll while windows are
// open: an Xlib call may read events into Xlib's queue without the socket waking us). The
// callbacks only queue input; the window's task feeds it into its ImGui context
// (window_state.cpp).
//
// A window ended from outside must end that window only. A window destroyed by another client
// (a window manager's close, xdotool windowclose) shows as a DestroyNotify, which GLFW reads
// and drops: a second X connection of our own watches the windows' structure and closes a
// window whose X window has gone.
// A window whose client is killed (xkill, a force-quit) takes GLFW's whole X connection with
// it, and Xlib's default on a lost connection is to end the process. All windows share that
// connection, so they all go; the service does not: our I/O error handler and the
// connection's exit handler return instead, the windows are closed, and GLFW is started
// afresh on a new connection for the next window. The file dialogs run in processes of their
// own; the tray's connection lost (its icon killed) leaves the service serving without it.
// GLFW is also ended whenever the last window closes, which gives back its X connection and
// the libraries it loaded.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "desktop/frame_output.hpp"
#include "desktop/toolkit.hpp"
#include "desktop/toolkit_internal.hpp"

namespace tessarine::desktop {

namespace {

WindowSystem& sys() { return windowSystem(); }

std::atomic<bool> gLoopStarted{false};
std::thread::id gMainThread;
// Main thread only: the slow poll, the watch on GLFW's socket and on the watcher's.
guint gPollTimer = 0;
guint gSocketWatch = 0;
guint gWatcherSource = 0;

gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

bool onMainThread() { return !gLoopStarted || std::this_thread::get_id() == gMainThread; }

// Xlib calls this, with the display locked, when a connection breaks; returning (with the
// exit handler below) leaves the display marked dead instead of ending the process.
int onIOError(Display* display) {
  if (display != nullptr && display == sys().glfwDisplay.load()) {
    if (!sys().glfwLost.exchange(true)) {
      log::Println("the windows lost their connection to the display; closing them");
    }
    return 0;
  }
  // The tray's connection (GTK's, used on the main thread only, which is where this runs), or
  // the display itself gone: GTK cannot go on, but the service can. The main thread stays
  // here; the service serves until SIGTERM or SIGINT, whose task ends the process.
  GdkDisplay* gdk = gdk_display_get_default();
  bool tray = gdk != nullptr && GDK_IS_X11_DISPLAY(gdk) && gdk_x11_display_get_xdisplay(gdk) == display;
  log::Printf(
      "{} lost its connection to the display: running without the tray, serving until SIGTERM "
      "or SIGINT",
      tray ? "the tray" : "the desktop");
  for (;;) ::pause();
}

void onGlfwIOErrorExit(Display*, void*) {}

gboolean onWatcherSocket(gint, GIOCondition condition, gpointer) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
    gWatcherSource = 0;
    return G_SOURCE_REMOVE;
  }
  takeDestroyedWindows();
  return G_SOURCE_CONTINUE;
}

void pumpOnce() {
  if (!sys().glfwReady) return;
  if (sys().glfwLost) {
    closeAllWindows();
    return;
  }
  glfwPollEvents();
}

gboolean pumpGlfw(gpointer) {
  pumpOnce();
  if (sys().openWindows.load() == 0) {
    gPollTimer = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean onGlfwSocket(gint, GIOCondition condition, gpointer) {
  // A dead connection's socket stays readable for ever: stop watching it.
  if (sys().glfwLost || (condition & (G_IO_HUP | G_IO_ERR)) != 0) {
    gSocketWatch = 0;
    pumpOnce();
    return G_SOURCE_REMOVE;
  }
  pumpOnce();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void endGlfw() {
  if (!sys().glfwReady) return;
  if (gWatcherSource != 0) {
    g_source_remove(gWatcherSource);
    gWatcherSource = 0;
  }
  if (sys().watcher != nullptr) {
    XCloseDisplay(sys().watcher);
    sys().watcher = nullptr;
  }
  if (gSocketWatch != 0) {
    g_source_remove(gSocketWatch);
    gSocketWatch = 0;
  }
  glfwTerminate();
  sys().glfwDisplay = nullptr;
  sys().glfwLost = false;
  sys().glfwReady = false;
  sys().output.reset();
}

std::expected<void, std::string> ensureGlfw() {
  if (sys().glfwReady && sys().glfwLost && sys().openWindows.load() == 0) endGlfw();
  if (sys().glfwReady && sys().glfwLost) {
    return std::unexpected(
        std::string("the windows' display connection was lost; try again in a moment"));
  }
  if (sys().glfwReady) return {};
  glfwSetErrorCallback([](int, const char* text) { sys().glfwError = text ? text : "GLFW error"; });
  if (!glfwInit()) return std::unexpected("cannot start the window system: " + sys().glfwError);
  Display* display = glfwGetX11Display();
  if (display == nullptr) {
    glfwTerminate();
    return std::unexpected("cannot start the window system: " + sys().glfwError);
  }
  auto output = FrameOutput::Open(DisplayString(display));
  if (!output) {
    glfwTerminate();
    return std::unexpected("cannot start the window system: " + output.error());
  }
  sys().output = std::move(*output);
  sys().glfwReady = true;
  sys().glfwDisplay = display;
  XSetIOErrorExitHandler(display, onGlfwIOErrorExit, nullptr);
  gSocketWatch = g_unix_fd_add(ConnectionNumber(display),
                               static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               onGlfwSocket, nullptr);
  sys().watcher = XOpenDisplay(DisplayString(display));
  if (sys().watcher != nullptr) {
    gWatcherSource = g_unix_fd_add(ConnectionNumber(sys().watcher),
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   onWatcherSocket, nullptr);
  }
  return {};
}

void startPolling() {
  if (gPollTimer == 0) gPollTimer = g_timeout_add(30, pumpGlfw, nullptr);
}

WindowSystem& windowSystem() {
  static WindowSystem system;
  return system;
}

void StartMainLoop() {
  gMainThread = std::this_thread::get_id();
  gLoopStarted = true;
  // After GTK has installed its own: ours passes every other connection on to it.
  XSetIOErrorHandler(onIOError);
}

void Post(std::function<void()> fn) {
  if (!gLoopStarted) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)), nullptr);
}

void Invoke(std::function<void()> fn) {
  if (onMainThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  Post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tessarine::desktop
