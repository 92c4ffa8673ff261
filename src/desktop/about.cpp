// The About window and the two document windows it opens (licence agreement, privacy policy).
#include <thread>

#include "core/embedded.hpp"
#include "core/log.hpp"
#include "desktop/look.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

namespace {

// Builds and draws fixed-size windows, each launch function following the same path: a create
// function fills a UI struct that owns its window, then RunLoop gets a lambda that draws from that
// struct. The struct holds what must last from one frame to the next, such as the layout column
// and the drag flag. An error from creating the window or from the loop ends as a line in the log.
// Both document windows share one implementation and differ only in title and embedded file name.
struct aboutUI {
  std::unique_ptr<Window> window;
  const Image* appIcon = nullptr;
  std::string appName, appVersion, copyRight, copyRight2;
  Column column;
  bool dragging = false;  // the background is held with the mouse: the window follows it
};

std::expected<aboutUI, std::string> createAbout() {
  aboutUI ui;
  auto window = newWindow({.title = std::string(kAboutTitle),
                         .width = 400,
                         .height = 250,
                         .minWidth = 400,
                         .minHeight = 250,
                         .maxWidth = 400,
                         .maxHeight = 250,
                         .decorated = false});
  if (!window) return std::unexpected(window.error());
  ui.window = std::move(*window);
  // Borrowed, not copied: the shell's image must outlive this window.
  ui.appIcon = &shell().AppImage;
  ui.appName = shell().settings.AppName;
  ui.appVersion = core::BuildVersion();
  ui.copyRight = "Copyright \u00a9 2026 Tessarine Labs. All rights reserved.";
  ui.copyRight2 = "Free for personal use; see the licence agreement.";
  return ui;
}

void drawAbout(aboutUI& ui) {
  Window& w = *ui.window;
  float dp = w.dp();
  BeginColumn(ui.column);
  // The icon at 0.05 dp per image pixel (about 51 dp for the 1024-pixel picture).
  InsetGap(w, Inset::kRow);
  if (!ui.appIcon->empty()) CenteredImage(w, *ui.appIcon, ui.appIcon->width * 0.05f);
  InsetGap(w, Inset::kRow);
  CenteredLabel(w, ui.appName, w.fonts().title, Inset::kRow);
  CenteredLabel(w, ui.appVersion, w.fonts().small, Inset::kRow);
  CenteredLabel(w, ui.copyRight, w.fonts().small, Inset::kRow);
  CenteredLabel(w, ui.copyRight2, w.fonts().small, Inset::kNone);

  // Three buttons on the window's own background, free space spread evenly around them.
  static const char* kLabels[] = {"EULA", "Privacy Policy", "Close"};
  float widths[3], total = 0;
  // All widths are measured before the first button is placed, because the gap depends on their
  // sum. Each width includes the inset on both sides.
  for (int i = 0; i < 3; ++i) {
    widths[i] = ButtonWidth(w, kLabels[i]) + 2 * kInsetH * dp;
    total += widths[i];
  }
  // Three buttons leave four gaps: a window 400 wide with buttons totalling 280 gets (400 - 280) /
  // 4 = 30 each. Buttons wider than the window get a gap of 0 rather than a negative one.
  float gap = std::max(0.0f, (ImGui::GetWindowWidth() - total) / 4);
  InsetGap(w, Inset::kRow);
  // Kept because ImGui moves the cursor to a new line after each item; all three buttons must
  // start at this height.
  float y = ImGui::GetCursorPosY();
  float x = gap;
  bool clicked[3];
  for (int i = 0; i < 3; ++i) {
    ImGui::SetCursorPos(ImVec2(x + kInsetH * dp, y));
    clicked[i] = Button(w, kLabels[i], {.background = &Colours().background});
    x += widths[i] + gap;
  }
  InsetGap(w, Inset::kRow);
  EndColumn(w, ui.column);

  // About has no title bar: it is moved by dragging its background.
  ImGuiIO& io = ImGui::GetIO();
  // Only a press that lands off the buttons starts a drag. Once started, it goes on until the
  // button is released, even if the pointer crosses an item on the way.
  if (ImGui::IsMouseClicked(0) && !ImGui::IsAnyItemHovered()) ui.dragging = true;
  if (!io.MouseDown[0]) ui.dragging = false;
  if (ui.dragging && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    w.MoveBy(static_cast<int>(io.MouseDelta.x), static_cast<int>(io.MouseDelta.y));
  }

  // New windows run on new tasks, so About stays responsive.
  // They open beside About (NativeId names it to the window system).
  if (clicked[0]) std::thread([parent = w.NativeId()] { LaunchEULA(parent); }).detach();
  // The window id is read here and captured by value, so the detached thread keeps no reference to
  // About's window, which may be closed while the document is still open.
  if (clicked[1]) std::thread([parent = w.NativeId()] { LaunchPrivacyPolicy(parent); }).detach();
  if (clicked[2] || EnterPressed() || w.EscapePressed()) w.Close();
}

struct resourceUI {
  std::string title;
  std::unique_ptr<Window> window;
  Document help;
  Column column;
};

// Returns the window's error text if it can't be created. A missing resource isn't an error here:
// the window then opens with an empty document.
std::expected<resourceUI, std::string> createResourceUI(const std::string& title,
                                                        const std::string& fileName,
                                                        unsigned long parent) {
  resourceUI ui;
  ui.title = title;
  auto window = newWindow({.title = title,
                         .width = 800,
                         .height = 600,
                         .minWidth = 800,
                         .minHeight = 600,
                         .maxWidth = 800,
                         .maxHeight = 600,
                         .decorated = true,
                         .parent = parent});
  if (!window) return std::unexpected(window.error());
  ui.window = std::move(*window);
  ui.help.text = ResourceText(fileName);
  return ui;
}

void drawResource(resourceUI& ui) {
  Window& w = *ui.window;
  float dp = w.dp();
  BeginColumn(ui.column);
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * dp);
  BeginBorder(w);
  // What is left of the window's width after the side insets and the border's own insets, each
  // counted on both sides.
  float width = ImGui::GetWindowWidth() - 2 * kInsetH * dp - 2 * kBorderInset * dp;
  // At most 500 dp high; longer text scrolls inside the editor.
  ReadOnlyText("##help", ui.help, ui.title, ImVec2(width, 500 * dp - 2 * kBorderInset * dp));
  EndBorder(w);
  InsetGap(w, Inset::kRow);
  InsetGap(w, Inset::kRow);
  // Centres the button: in a window 800 wide, a button of 100 starts at 350.
  ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ButtonWidth(w, "Close")) / 2);
  // Button comes first because || stops at the first true operand: placed after the key tests, it
  // would not be drawn in a frame where a key closes the window.
  bool close = Button(w, "Close") || EnterPressed() || w.EscapePressed();
  InsetGap(w, Inset::kRow);
  EndColumn(w, ui.column);
  // Closing waits until the border and column have been ended, so the frame's layout is complete.
  if (close) w.Close();
}

}  // namespace

// Returns a copy of the embedded text. An unknown name gives an empty string, which callers can't
// tell from an empty file.
std::string ResourceText(const std::string& fileName) {
  const embedded::EmbeddedFile* f = embedded::Find(embedded::Resources(), fileName);
  return f ? std::string(f->data) : std::string();
}

void LaunchAbout() {
  auto ui = createAbout();
  if (!ui) {
    log::Println(ui.error());
    return;
  }
  // The lambda refers to the local ui, so ui has to stay alive until RunLoop returns.
  if (auto ran = RunLoop(*ui->window, [&] { drawAbout(*ui); }); !ran) log::Println(ran.error());
}

void LaunchResource(const std::string& title, const std::string& fileName, unsigned long parent) {
  auto ui = createResourceUI(title, fileName, parent);
  if (!ui) {
    log::Println(ui.error());
    return;
  }
  if (auto ran = RunLoop(*ui->window, [&] { drawResource(*ui); }); !ran) log::Println(ran.error());
}

void LaunchEULA(unsigned long parent) { LaunchResource("EULA", "eula.txt", parent); }

void LaunchPrivacyPolicy(unsigned long parent) {
  LaunchResource("Privacy Policy", "privacy_policy.txt", parent);
}

}  // namespace tessarine::desktop
