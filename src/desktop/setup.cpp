// The setup window: the Google OAuth client identifier (kept in config.json) and, for this
// run only, the two library addresses.
#include "core/log.hpp"
#include "desktop/logic.hpp"
#include "desktop/look.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

namespace {

struct setupUI {
  std::unique_ptr<Window> window;
  std::string clientId, libraryURL, designerLibraryURL;  // the editors' texts
  bool focusClientId = false;
  Column column{.place = Column::Place::kTop};
};

SetupValues currentSettings() {
  core::Settings& s = shell().settings;
  return {s.GoogleClientId.Get(), s.LibraryURL.Get(), s.DesignerLibraryURL.Get()};
}

// One bordered single-line editor across the window, with the row inset.
void editorRow(Window& w, const char* id, std::string& text, const char* hint) {
  float dp = w.dp();
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * dp);
  BeginBorder(w);
  float width = ImGui::GetWindowWidth() - 2 * kInsetH * dp - 2 * kBorderInset * dp;
  LineEditor(id, text, hint, width);
  EndBorder(w);
  InsetGap(w, Inset::kRow);
}

void drawSetup(setupUI& ui) {
  Window& w = *ui.window;
  BeginColumn(ui.column);
  if (ui.focusClientId) {
    ImGui::SetKeyboardFocusHere();
    ui.focusClientId = false;
  }
  editorRow(w, "##clientId", ui.clientId, "Google OAuth Client ID");
  editorRow(w, "##libraryURL", ui.libraryURL, "Ostrelle Library");
  editorRow(w, "##designerLibraryURL", ui.designerLibraryURL, "Ostrelle Designer Library");

  SetupValues editors{ui.clientId, ui.libraryURL, ui.designerLibraryURL};
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * w.dp());
  // The click is taken against the state drawn; the rule is decided again after it.
  bool disabled = SetupSetDisabled(currentSettings(), editors);
  if (Button(w, "Set", {.enabled = !disabled})) {
    core::Settings& s = shell().settings;
    // Each setting is replaced as one whole value; readers see the old or the new one.
    if (s.GoogleClientId.Get() != editors.clientId) s.GoogleClientId.Set(editors.clientId);
    if (s.LibraryURL.Get() != editors.libraryURL) s.LibraryURL.Set(editors.libraryURL);
    if (s.DesignerLibraryURL.Get() != editors.designerLibraryURL) {
      s.DesignerLibraryURL.Set(editors.designerLibraryURL);
    }
    core::SaveGoogleClientId(s, s.GoogleClientId.Get());  // logs its own failure
    w.RequestFrame();
  }
  InsetGap(w, Inset::kRow);
  EndColumn(w, ui.column);
}

}  // namespace

std::string LaunchSetup() {
  setupUI ui;
  std::string error;
  ui.window = newWindow({.title = "Tessarine Setup",
                         .width = 800,
                         .height = 240,
                         .minWidth = 800,
                         .minHeight = 240,
                         .decorated = true},
                        &error);
  if (!ui.window) {
    log::Println(error);
    return error;
  }
  SetupValues now = currentSettings();
  ui.clientId = now.clientId;
  ui.libraryURL = now.libraryURL;
  ui.designerLibraryURL = now.designerLibraryURL;
  // Keyboard focus to the client identifier, as a step on the window's own loop.
  ui.window->RunOnEventThread([&ui] { ui.focusClientId = true; });
  error = RunLoop(*ui.window, [&] { drawSetup(ui); });
  if (!error.empty()) log::Println(error);
  return error;
}

}  // namespace tessarine::desktop
