// The toolkit's windows: one GLFW window and one ImGui context per window, driven from the
// task that launched it, with the input the event pump (event_pump.cpp) queued for it.
//
// No OpenGL: a window's task draws its frame with the software renderer into a pixel buffer
// of its own and puts it on the window over a second display connection (FrameOutput). No
// graphics driver is ever loaded, so a closed window leaves nothing of it behind.
//
// The packaged ImGui library keeps the current context in one process-wide pointer, so frames
// of different windows are built one at a time under gImGuiMutex.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/focus.hpp"
#include "desktop/frame_output.hpp"
#include "desktop/placement.hpp"
#include "desktop/software_renderer.hpp"
#include "desktop/theme.hpp"
#include "desktop/toolkit.hpp"
#include "desktop/toolkit_internal.hpp"

namespace tessarine::desktop {

namespace {

WindowSystem& sys() { return windowSystem(); }

std::mutex gImGuiMutex;  // one ImGui frame at a time (see the file comment)

struct Input {
  enum class Kind {
    kMousePos,
    kMouseButton,
    kScroll,
    kKey,
    kChar,
    kFocus,
    kSize,
    kRefresh,
    kClose
  };
  Kind kind;
  double x = 0, y = 0;  // position, scroll offsets, or window/framebuffer size
  int code = 0;         // button, key or character
  int action = 0;       // GLFW_PRESS / GLFW_RELEASE / GLFW_REPEAT
  int mods = 0;
};

}  // namespace

struct Window::State {
  std::string title;
  unsigned long parent = 0;  // the window it was opened from (WindowOptions::parent)
  float scale = 1.0f;
  bool dark = false;  // the desktop's preference when the window opened
  Look look;  // the colours chosen then, and the keyboard focus
  GLFWwindow* glfw = nullptr;  // made and destroyed on the main thread
  unsigned long xid = 0;
  std::shared_ptr<FrameOutput> output;  // where its frames go

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Input> inputs;                  // guarded by mutex
  std::vector<std::function<void()>> steps;  // guarded by mutex
  bool closeRequested = false;               // guarded by mutex
  std::atomic<bool> closeAsksFirst{false};   // the system's close control counts as Escape
  bool destroyed = false;                    // guarded by mutex
  // Set on the main thread when the X window was destroyed by someone else.
  std::atomic<bool> gone{false};

  // The loop's task only:
  ImGuiContext* ctx = nullptr;
  Fonts fonts;
  int pendingFrames = 3;  // ImGui settles its layout over a few frames
  int winW = 0, winH = 0, fbW = 0, fbH = 0;
  std::chrono::steady_clock::time_point lastFrame{};
  std::map<const void*, std::unique_ptr<RasterTexture>> textures;
  RasterTexture fontTexture;
  Canvas canvas;  // the frame, drawn between EndFrame's ImGui::Render and its putting out
  std::unique_lock<std::mutex> frameLock;
  std::string clipboard;
  // Escape is the window's own key (it closes the window), kept from ImGui, whose text
  // fields would take it as "revert what was typed".
  bool escapePending = false, escapeThisFrame = false;
  int tabPending = 0;  // the Tab press for the next frame: +1, -1 (Shift+Tab) or 0

  void push(Input in) {
    {
      std::lock_guard lock(mutex);
      if (in.kind == Input::Kind::kClose) {
        closeRequested = true;
      } else {
        inputs.push_back(in);
      }
    }
    wake.notify_all();
  }
};

namespace {

Window::State* stateOf(GLFWwindow* w) {
  return static_cast<Window::State*>(glfwGetWindowUserPointer(w));
}

// Marks an unmapped X window as one the taskbar and pager leave out.
void setSkipTaskbar(GLFWwindow* win) {
  Display* display = glfwGetX11Display();
  ::Window xid = glfwGetX11Window(win);
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom values[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                   XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
  XChangeProperty(display, xid, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 2);
}

void installCallbacks(GLFWwindow* w) {
  using K = Input::Kind;
  glfwSetCursorPosCallback(w, [](GLFWwindow* w, double x, double y) {
    stateOf(w)->push({.kind = K::kMousePos, .x = x, .y = y});
  });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int entered) {
    double x = -FLT_MAX, y = -FLT_MAX;
    // A window raised under a resting pointer gets no motion, only this.
    if (entered) glfwGetCursorPos(w, &x, &y);
    stateOf(w)->push({.kind = K::kMousePos, .x = x, .y = y});
  });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int button, int action, int mods) {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    stateOf(w)->push({.kind = K::kMousePos, .x = x, .y = y});
    stateOf(w)->push({.kind = K::kMouseButton, .code = button, .action = action, .mods = mods});
  });
  glfwSetScrollCallback(w, [](GLFWwindow* w, double x, double y) {
    stateOf(w)->push({.kind = K::kScroll, .x = x, .y = y});
  });
  glfwSetKeyCallback(w, [](GLFWwindow* w, int key, int, int action, int mods) {
    stateOf(w)->push({.kind = K::kKey, .code = key, .action = action, .mods = mods});
  });
  glfwSetCharCallback(w, [](GLFWwindow* w, unsigned int c) {
    stateOf(w)->push({.kind = K::kChar, .code = static_cast<int>(c)});
  });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int focused) {
    stateOf(w)->push({.kind = K::kFocus, .code = focused});
  });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* w, int, int) {
    int ww, wh, fw, fh;
    glfwGetWindowSize(w, &ww, &wh);
    glfwGetFramebufferSize(w, &fw, &fh);
    stateOf(w)->push(
        {.kind = K::kSize, .x = double(ww), .y = double(wh), .code = fw, .action = fh});
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) { stateOf(w)->push({.kind = K::kRefresh}); });
  glfwSetWindowCloseCallback(w, [](GLFWwindow* w) {
    // The window is destroyed by its own loop, once its last frame is out.
    glfwSetWindowShouldClose(w, GLFW_FALSE);
    Window::State* s = stateOf(w);
    if (s->closeAsksFirst.load()) {
      // As Escape: the window's own code decides (it may ask first).
      s->push({.kind = K::kKey, .code = GLFW_KEY_ESCAPE, .action = GLFW_PRESS});
      s->push({.kind = K::kKey, .code = GLFW_KEY_ESCAPE, .action = GLFW_RELEASE});
      return;
    }
    s->push({.kind = K::kClose});
  });
}

// The cascade of new windows: the offset of one step (dp), and the steps before it starts over.
constexpr int kCascadeStep = 28;
constexpr int kCascadeCount = 8;

int px(int dp, float scale) { return std::max(1, static_cast<int>(dp * scale + 0.5f)); }

// Puts the new (not yet shown) `win` beside `parent` in `area`, moving the parent sideways
// when that makes room (PlaceBeside). Window positions are their insides'; the frames the
// window manager adds are asked of it (for a window not yet shown, GLFW asks and waits
// briefly) so that the frames do not overlap either. Main thread.
void placeBeside(GLFWwindow* win, Window::State& parent, Rect area, float scale) {
  int pl = 0, pt = 0, pr = 0, pb = 0, cl = 0, ct = 0, cr = 0, cb = 0;
  glfwGetWindowFrameSize(parent.glfw, &pl, &pt, &pr, &pb);
  glfwGetWindowFrameSize(win, &cl, &ct, &cr, &cb);
  int x = 0, y = 0, pw = 0, ph = 0, cw = 0, ch = 0;
  glfwGetWindowPos(parent.glfw, &x, &y);
  glfwGetWindowSize(parent.glfw, &pw, &ph);
  glfwGetWindowSize(win, &cw, &ch);
  int siblings = static_cast<int>(
      std::count_if(sys().live.begin(), sys().live.end(), [&](const Window::State* s) {
        return s->parent == parent.xid && !s->gone;
      }));
  Placement p = PlaceBeside(area, {x - pl, y - pt, pw + pl + pr, ph + pt + pb}, cw + cl + cr,
                            ch + ct + cb, px(8, scale), siblings % kCascadeCount,
                            px(kCascadeStep, scale), pt + px(40, scale));
  if (p.parentDx != 0) glfwSetWindowPos(parent.glfw, x + p.parentDx, y);
  glfwSetWindowPos(win, p.child.x + cl, p.child.y + ct);
}

const char* kFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Latin-1 and the general punctuation (the ellipsis of "Checking…", dashes, quotes).
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};

ImFont* loadFont(ImGuiIO& io, const char* file, float sizePx) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    if (ImFont* f = io.Fonts->AddFontFromFileTTF(file, sizePx, nullptr, kGlyphRanges)) return f;
  }
  // The built-in bitmap font, when the system font is missing.
  ImFontConfig config;
  config.SizePixels = sizePx;
  return io.Fonts->AddFontDefault(&config);
}

void setupContext(Window::State& s) {
  s.ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(s.ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames while idle
  io.BackendPlatformName = "tessarine_glfw_queue";
  io.BackendRendererName = "tessarine_software";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
  // The clipboard belongs to GLFW, hence to the main thread.
  io.ClipboardUserData = &s;
  io.GetClipboardTextFn = [](void* user) -> const char* {
    auto* st = static_cast<Window::State*>(user);
    Invoke([st] {
      const char* text = glfwGetClipboardString(st->glfw);
      st->clipboard = text ? text : "";
    });
    return st->clipboard.c_str();
  };
  io.SetClipboardTextFn = [](void* user, const char* text) {
    auto* st = static_cast<Window::State*>(user);
    Post([w = st->glfw, copy = std::string(text)] { glfwSetClipboardString(w, copy.c_str()); });
  };

  float sp = s.scale;
  s.fonts.body = loadFont(io, kFontRegular, 16 * sp);
  s.fonts.button = loadFont(io, kFontRegular, 14 * sp);
  s.fonts.title = loadFont(io, kFontBold, 20 * sp);
  s.fonts.small = loadFont(io, kFontRegular, 12 * sp);
  io.FontDefault = s.fonts.body;
  ApplyTheme(ImGui::GetStyle(), s.scale, s.dark, s.look);
  // The font atlas as an alpha texture (white glyphs); ImGui's own copy is let go.
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
  s.fontTexture.format = RasterTexture::Format::kAlpha;
  s.fontTexture.width = w;
  s.fontTexture.height = h;
  s.fontTexture.texels.assign(alpha, alpha + static_cast<size_t>(w) * h);
  io.Fonts->SetTexID(static_cast<ImTextureID>(&s.fontTexture));
  io.Fonts->ClearTexData();
}

// Applies queued input up to and including the first button or key change, so that a press
// and its release never fall into the same frame (ImGui would miss the click).
void applyInput(Window::State& s, std::deque<Input>& queue) {
  ImGuiIO& io = ImGui::GetIO();
  while (!queue.empty()) {
    Input in = queue.front();
    queue.pop_front();
    switch (in.kind) {
      case Input::Kind::kMousePos:
        io.MousePos = ImVec2(static_cast<float>(in.x), static_cast<float>(in.y));
        break;
      case Input::Kind::kMouseButton:
        if (in.code >= 0 && in.code < 5) io.MouseDown[in.code] = in.action == GLFW_PRESS;
        return;
      case Input::Kind::kScroll:
        io.MouseWheelH += static_cast<float>(in.x);
        io.MouseWheel += static_cast<float>(in.y);
        break;
      case Input::Kind::kKey:
        if (in.code == GLFW_KEY_ESCAPE) {
          if (in.action == GLFW_PRESS) s.escapePending = true;
          return;
        }
        // Tab moves the focus through every control (TabStop), not ImGui's editors only.
        if (in.code == GLFW_KEY_TAB) {
          if (in.action != GLFW_RELEASE) s.tabPending = (in.mods & GLFW_MOD_SHIFT) ? -1 : 1;
          return;
        }
        if (in.code >= 0 && in.code < IM_ARRAYSIZE(io.KeysDown)) {
          io.KeysDown[in.code] = in.action != GLFW_RELEASE;
        }
        io.KeyCtrl = (in.mods & GLFW_MOD_CONTROL) != 0;
        io.KeyShift = (in.mods & GLFW_MOD_SHIFT) != 0;
        io.KeyAlt = (in.mods & GLFW_MOD_ALT) != 0;
        io.KeySuper = (in.mods & GLFW_MOD_SUPER) != 0;
        if (in.action == GLFW_RELEASE) {
          // Modifier keys report their own release without their own bit.
          if (in.code == GLFW_KEY_LEFT_CONTROL || in.code == GLFW_KEY_RIGHT_CONTROL)
            io.KeyCtrl = false;
          if (in.code == GLFW_KEY_LEFT_SHIFT || in.code == GLFW_KEY_RIGHT_SHIFT)
            io.KeyShift = false;
        }
        return;
      case Input::Kind::kChar:
        io.AddInputCharacter(static_cast<unsigned int>(in.code));
        break;
      case Input::Kind::kFocus:
        io.AddFocusEvent(in.code != 0);
        break;
      case Input::Kind::kSize:
        s.winW = static_cast<int>(in.x);
        s.winH = static_cast<int>(in.y);
        s.fbW = in.code;
        s.fbH = in.action;
        break;
      case Input::Kind::kRefresh:
      case Input::Kind::kClose:
        break;
    }
  }
}

}  // namespace

void closeAllWindows() {
  for (Window::State* s : sys().live) s->push({.kind = Input::Kind::kClose});
}

void takeDestroyedWindows() {
  if (sys().watcher == nullptr) return;
  XEvent event;
  while (XPending(sys().watcher) > 0) {
    XNextEvent(sys().watcher, &event);
    if (event.type != DestroyNotify) continue;
    for (Window::State* s : sys().live) {
      if (s->xid == event.xdestroywindow.window) {
        s->gone = true;
        s->push({.kind = Input::Kind::kClose});
      }
    }
  }
}

// ---- creation ----

std::expected<std::unique_ptr<Window>, std::string> newWindow(const WindowOptions& options) {
  auto state = std::make_shared<Window::State>();
  state->title = options.title;
  state->parent = options.parent;
  std::string failure;
  Invoke([&] {
    if (auto ready = ensureGlfw(); !ready) {
      failure = ready.error();
      return;
    }
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    float sx = 1, sy = 1;
    if (monitor) glfwGetMonitorContentScale(monitor, &sx, &sy);
    state->scale = std::max(1.0f, sx);
    state->dark = DesktopPrefersDark();
    state->look.palette = state->dark ? GtkDarkPalette() : kLightPalette;
    float scale = state->scale;
    bool fixed = options.minWidth == options.width && options.maxWidth == options.width &&
                 options.minHeight == options.height && options.maxHeight == options.height;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);  // drawn in software (see the file comment)
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, fixed ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    // One window class for the whole product: window managers group and match by it.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Tessarine-desktop");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "tessarine-desktop");
    int w = px(options.width, scale), h = px(options.height, scale);
    GLFWwindow* win = glfwCreateWindow(w, h, options.title.c_str(), nullptr, nullptr);
    if (win == nullptr) {
      failure = "cannot create the window \"" + options.title + "\": " + sys().glfwError;
      return;
    }
    if (!fixed) {
      glfwSetWindowSizeLimits(win, options.minWidth ? px(options.minWidth, scale) : GLFW_DONT_CARE,
                              options.minHeight ? px(options.minHeight, scale) : GLFW_DONT_CARE,
                              options.maxWidth ? px(options.maxWidth, scale) : GLFW_DONT_CARE,
                              options.maxHeight ? px(options.maxHeight, scale) : GLFW_DONT_CARE);
    }
    // Beside the window it was opened from; else centred on the primary screen's work area,
    // each further open window a step down and to the right of it (so that windows opened
    // together do not hide one another). Then shown and raised.
    if (monitor) {
      int ax = 0, ay = 0, aw = 0, ah = 0;
      glfwGetMonitorWorkarea(monitor, &ax, &ay, &aw, &ah);
      Window::State* parent = nullptr;
      for (Window::State* s : sys().live) {
        if (options.parent != 0 && s->xid == options.parent && !s->gone) parent = s;
      }
      if (parent != nullptr) {
        placeBeside(win, *parent, {ax, ay, aw, ah}, scale);
      } else {
        int step = px(kCascadeStep, scale) * (static_cast<int>(sys().live.size()) % kCascadeCount);
        glfwSetWindowPos(win, ax + std::max(0, (aw - w) / 2 + step),
                         ay + std::max(0, (ah - h) / 2 + step));
      }
    }
    if (options.skipTaskbar) setSkipTaskbar(win);
    if (sys().watcher != nullptr) {
      XSelectInput(sys().watcher, glfwGetX11Window(win), StructureNotifyMask);
      XFlush(sys().watcher);
    }
    glfwSetWindowUserPointer(win, state.get());
    installCallbacks(win);
    glfwShowWindow(win);
    glfwFocusWindow(win);
    state->glfw = win;
    state->xid = glfwGetX11Window(win);
    state->output = sys().output;
    glfwGetWindowSize(win, &state->winW, &state->winH);
    glfwGetFramebufferSize(win, &state->fbW, &state->fbH);
    ++sys().openWindows;
    sys().live.push_back(state.get());
    startPolling();
  });
  if (!state->glfw) return std::unexpected(std::move(failure));
  return std::unique_ptr<Window>(new Window(std::move(state)));
}

int OpenWindowCount() { return sys().openWindows.load(); }

bool RaiseWindow(const std::string& title, unsigned long timestamp) {
  if (!sys().glfwReady || sys().glfwLost) return false;
  for (Window::State* s : sys().live) {
    if (s->title != title || s->gone) continue;
    if (glfwGetWindowAttrib(s->glfw, GLFW_ICONIFIED)) glfwRestoreWindow(s->glfw);
    glfwShowWindow(s->glfw);
    // Asked of the window manager as an application's request with the time of the click
    // that caused it: a manager that prevents focus stealing grants it then (GLFW's own
    // request carries no time and may only mark the window as wanting attention).
    Display* display = glfwGetX11Display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = s->xid;
    event.xclient.format = 32;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = static_cast<long>(timestamp);
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &event);
    // Without a window manager nobody answers that: raise and focus directly.
    XRaiseWindow(display, s->xid);
    XFlush(display);
    return true;
  }
  return false;
}

Window::~Window() { destroy(); }

void Window::destroy() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.destroyed) return;
    s.destroyed = true;
    s.steps.clear();
  }
  if (s.ctx) {
    std::lock_guard lock(gImGuiMutex);
    ImGui::DestroyContext(s.ctx);
    s.ctx = nullptr;
  }
  s.textures.clear();
  s.fontTexture = RasterTexture{};
  s.canvas = Canvas{};
  s.output.reset();
  Invoke([&s] {
    std::erase(sys().live, &s);
    glfwDestroyWindow(s.glfw);
    // The last window gone: GLFW and its connections go too, until the next window.
    if (--sys().openWindows == 0) endGlfw();
  });
  // A window's fonts, textures and frame were allocated in its task's malloc arena; hand
  // the freed pages back instead of keeping them for a window that may never come again.
  malloc_trim(0);
}

Event Window::Next() {
  State& s = *state_;
  std::deque<Input> batch;
  {
    std::unique_lock lock(s.mutex);
    if (s.destroyed) return {Event::Kind::kDestroy, {}};
    s.wake.wait(lock, [&] {
      return s.closeRequested || !s.inputs.empty() || !s.steps.empty() || s.pendingFrames > 0;
    });
    if (s.closeRequested) {
      lock.unlock();
      destroy();
      return {Event::Kind::kDestroy, {}};
    }
    batch.swap(s.inputs);
  }
  if (!batch.empty()) {
    std::lock_guard lock(gImGuiMutex);
    if (s.ctx) ImGui::SetCurrentContext(s.ctx);
    if (s.ctx) {
      applyInput(s, batch);
    } else {
      // No ImGui yet: keep only what sizes the window.
      for (const Input& in : batch) {
        if (in.kind == Input::Kind::kSize) {
          s.winW = static_cast<int>(in.x), s.winH = static_cast<int>(in.y);
          s.fbW = in.code, s.fbH = in.action;
        }
      }
      batch.clear();
    }
    // Input that waits for a later frame goes back to the front of the queue.
    if (!batch.empty()) {
      std::lock_guard qlock(s.mutex);
      s.inputs.insert(s.inputs.begin(), batch.begin(), batch.end());
    }
    // Hover and active states settle over the next two frames.
    s.pendingFrames = std::max(s.pendingFrames, 2);
  }
  if (s.pendingFrames > 0) --s.pendingFrames;
  return {Event::Kind::kFrame, {}};
}

void Window::Close() { state_->push({.kind = Input::Kind::kClose}); }

void Window::CloseAsEscape(bool on) { state_->closeAsksFirst = on; }

void Window::Minimize() {
  std::shared_ptr<State> s = state_;
  Invoke([s] {
    std::lock_guard lock(s->mutex);
    if (!s->destroyed && !s->gone && !sys().glfwLost) glfwIconifyWindow(s->glfw);
  });
}

void Window::MoveBy(int dx, int dy) {
  std::shared_ptr<State> s = state_;
  Post([s, dx, dy] {
    std::lock_guard lock(s->mutex);
    if (s->destroyed || s->gone || sys().glfwLost) return;
    int x = 0, y = 0;
    glfwGetWindowPos(s->glfw, &x, &y);
    glfwSetWindowPos(s->glfw, x + dx, y + dy);
  });
}

void Window::RunOnEventThread(std::function<void()> step) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->destroyed) return;
    state_->steps.push_back(std::move(step));
  }
  state_->wake.notify_all();
}

void Window::BeginFrame() {
  State& s = *state_;
  s.frameLock = std::unique_lock(gImGuiMutex);
  if (!s.ctx) setupContext(s);
  ImGui::SetCurrentContext(s.ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(s.winW), static_cast<float>(s.winH));
  if (s.winW > 0 && s.winH > 0) {
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(s.fbW) / s.winW, static_cast<float>(s.fbH) / s.winH);
  }
  auto now = std::chrono::steady_clock::now();
  float dt = s.lastFrame == std::chrono::steady_clock::time_point{}
                 ? 1.0f / 60
                 : std::chrono::duration<float>(now - s.lastFrame).count();
  io.DeltaTime = std::max(dt, 1e-4f);
  s.lastFrame = now;
  ImGui::NewFrame();
  s.escapeThisFrame = std::exchange(s.escapePending, false);
  BeginTabFrame(std::exchange(s.tabPending, 0));

  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(s.mutex);
    steps.swap(s.steps);
  }
  for (auto& step : steps) step();

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("##window", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(3);
}

void Window::EndFrame() {
  State& s = *state_;
  if (EndTabFrame()) RequestFrame();
  ImGui::End();
  ImGui::Render();
  const ImDrawData* frame = ImGui::GetDrawData();
  uint32_t background = PackRgb(Colours().background);
  // A widget held with the mouse (a scroll bar dragged, a selection drawn) follows it while
  // the button is down. A focused text field asks for nothing: its caret does not blink, and
  // every key or pointer event brings its own frames (see Next).
  if (ImGui::IsAnyItemActive() && ImGui::IsAnyMouseDown()) {
    s.pendingFrames = std::max(s.pendingFrames, 1);
  }
  s.frameLock.unlock();
  // The draw lists belong to this window's context, which only this task touches: other
  // windows build their frames meanwhile.
  if (s.canvas.width != s.fbW || s.canvas.height != s.fbH) s.canvas.Resize(s.fbW, s.fbH);
  s.canvas.Fill(background);
  if (frame != nullptr) RenderDrawData(*frame, s.canvas);
  if (!s.gone && !sys().glfwLost && s.output) {
    s.output->Put(s.xid, s.canvas.pixels.data(), s.canvas.width, s.canvas.height);
  }
}

bool Window::EscapePressed() const { return state_->escapeThisFrame; }

void Window::RequestFrame() { state_->pendingFrames = std::max(state_->pendingFrames, 1); }

const Fonts& Window::fonts() const { return state_->fonts; }
float Window::dp() const { return state_->scale; }
unsigned long Window::NativeId() const { return state_->xid; }
const std::string& Window::Title() const { return state_->title; }

uintptr_t Window::Texture(const Image& image) {
  if (image.empty()) return 0;
  State& s = *state_;
  auto it = s.textures.find(&image);
  if (it != s.textures.end()) return reinterpret_cast<uintptr_t>(it->second.get());
  auto tex = std::make_unique<RasterTexture>();
  tex->format = RasterTexture::Format::kRgba;
  tex->width = image.width;
  tex->height = image.height;
  tex->texels = image.rgba;
  uintptr_t id = reinterpret_cast<uintptr_t>(tex.get());
  s.textures[&image] = std::move(tex);
  return id;
}

}  // namespace tessarine::desktop
