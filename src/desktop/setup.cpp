// The setup window: the Google OAuth client identifier and the scheduled backups (kept in
// config.json) and, for this run only, the two library addresses.
#include <utility>

#include "core/log.hpp"
#include "desktop/logic.hpp"
#include "desktop/look.hpp"
#include "desktop/shell.hpp"
#include "schema/snapshots.hpp"

namespace tessarine::desktop {

namespace {

struct setupUI {
  std::unique_ptr<Window> window;
  std::string clientId, libraryURL, designerLibraryURL;  // the editors' texts
  std::string backupSchedule = "off", backupFolder;
  bool focusClientId = false;
  // Why the last "Set" was refused ("" when it was not), and whether Escape was pressed once
  // with changes not set (a second Escape discards them).
  std::string refusal;
  bool confirmDiscard = false;
  // What the last "Set" stored ("" once the editors change again).
  std::string stored;
  Column column{.place = Column::Place::kTop};
};

SetupValues currentSettings() {
  core::Settings& s = shell().settings;
  std::string schedule(
      schema::BackupScheduleName(schema::ParseBackupSchedule(s.BackupSchedule.Get())));
  return {s.GoogleClientId.Get(), s.LibraryURL.Get(), s.DesignerLibraryURL.Get(), schedule,
          s.BackupFolder.Get()};
}

// The labels' column width, dp.
constexpr float kLabelWidth = 190;

// One labelled, bordered single-line editor across the window, with the row inset.
void editorRow(Window& w, const char* label, const char* id, std::string& text, const char* hint) {
  float dp = w.dp();
  InsetGap(w, Inset::kRow);
  float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPos(ImVec2(kInsetH * dp, top + kBorderInset * dp));
  ImGui::PushStyleColor(ImGuiCol_Text, Colours().text);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  ImGui::SetCursorPos(ImVec2((kInsetH + kLabelWidth) * dp, top));
  BeginBorder(w);
  float width = ImGui::GetWindowWidth() - (2 * kInsetH + kLabelWidth) * dp - 2 * kBorderInset * dp;
  LineEditor(id, text, hint, width);
  EndBorder(w);
  InsetGap(w, Inset::kRow);
}

// The schedule's choices on one row: a label and three radio buttons.
void scheduleRow(Window& w, std::string& schedule) {
  float dp = w.dp();
  InsetGap(w, Inset::kRow);
  float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPos(ImVec2(kInsetH * dp, top + kBorderInset * dp));
  ImGui::PushStyleColor(ImGuiCol_Text, Colours().text);
  ImGui::TextUnformatted("Back up automatically");
  ImGui::SetCursorPos(ImVec2((kInsetH + kLabelWidth) * dp, top + (kBorderInset - 3) * dp));
  // The theme's frame colour is the window's own: the choices' circles get a visible one.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Colours().control);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Colours().controlHovered);
  bool first = true;
  for (auto [label, value] : {std::pair{"Off", "off"}, std::pair{"Daily", "daily"},
                              std::pair{"Weekly", "weekly"}}) {
    if (!first) ImGui::SameLine(0, 2 * kInsetH * dp);
    first = false;
    TabStop(label, false);
    bool chosen = ImGui::RadioButton(label, schedule == value);
    if (TabStopDone(label, false)) chosen = true;  // Enter on the focused choice
    if (chosen) {
      schedule = value;
      w.RequestFrame();
    }
  }
  ImGui::PopStyleColor(3);
  InsetGap(w, Inset::kRow);
}

// Applies the editors, or says why not. Returns true when applied.
bool applySetup(setupUI& ui, const SetupValues& editors) {
  for (auto [name, url] : {std::pair{"Library", &editors.libraryURL},
                           std::pair{"Designer library", &editors.designerLibraryURL}}) {
    if (auto checked = CheckLibraryURL(*url); !checked) {
      ui.refusal = std::string(name) + " address: " + checked.error();
      return false;
    }
  }
  if (auto checked = CheckBackupFolder(editors.backupFolder); !checked) {
    ui.refusal = "Backup folder: " + checked.error();
    return false;
  }
  ui.refusal.clear();
  core::Settings& s = shell().settings;
  // Each setting is replaced as one whole value; readers see the old or the new one.
  if (s.GoogleClientId.Get() != editors.clientId) s.GoogleClientId.Set(editors.clientId);
  if (s.LibraryURL.Get() != editors.libraryURL) s.LibraryURL.Set(editors.libraryURL);
  if (s.DesignerLibraryURL.Get() != editors.designerLibraryURL) {
    s.DesignerLibraryURL.Set(editors.designerLibraryURL);
  }
  bool scheduleChanged = s.BackupSchedule.Get() != editors.backupSchedule ||
                         s.BackupFolder.Get() != editors.backupFolder;
  s.BackupSchedule.Set(editors.backupSchedule);
  s.BackupFolder.Set(editors.backupFolder);
  if (auto saved = core::SaveSetupValues(s); !saved) {
    log::Printf("the setup values could not be stored: {}", saved.error());
  }
  if (scheduleChanged) WakeBackupSchedule();
  ui.stored = StoredNote(editors);
  return true;
}

void drawSetup(setupUI& ui) {
  Window& w = *ui.window;
  BeginColumn(ui.column);
  if (ui.focusClientId) {
    ImGui::SetKeyboardFocusHere();
    ui.focusClientId = false;
  }
  SetupValues before{ui.clientId, ui.libraryURL, ui.designerLibraryURL, ui.backupSchedule,
                     ui.backupFolder};
  editorRow(w, "Google OAuth Client ID", "##clientId", ui.clientId, "Google OAuth Client ID");
  editorRow(w, "Library address", "##libraryURL", ui.libraryURL, "Ostrelle Library");
  editorRow(w, "Designer library address", "##designerLibraryURL", ui.designerLibraryURL,
            "Ostrelle Designer Library");
  scheduleRow(w, ui.backupSchedule);
  std::string defaultFolder = schema::DefaultBackupFolder(shell().settings.env).string();
  editorRow(w, "Backup folder", "##backupFolder", ui.backupFolder, defaultFolder.c_str());

  SetupValues editors{ui.clientId, ui.libraryURL, ui.designerLibraryURL, ui.backupSchedule,
                      ui.backupFolder};
  if (!(editors == before)) {
    ui.confirmDiscard = false;
    ui.stored.clear();
  }
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * w.dp());
  // The click is taken against the state drawn; the rule is decided again after it.
  bool disabled = SetupSetDisabled(currentSettings(), editors);
  bool pressed = Button(w, "Set", {.enabled = !disabled});
  if (!disabled && EnterPressed()) pressed = true;
  if (pressed) {
    applySetup(ui, editors);
    w.RequestFrame();
  }
  // Beside the button: why the values were refused, or what a second Escape does.
  const std::string& note =
      !ui.refusal.empty()
          ? ui.refusal
          : (ui.confirmDiscard ? "Changes not set. Press Escape or close again to discard them."
                               : ui.stored);
  if (!note.empty()) {
    ImGui::SameLine(0, kInsetH * w.dp());
    ImGui::PushStyleColor(ImGuiCol_Text, Colours().text);
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - kInsetH * w.dp());
    ImGui::TextUnformatted(note.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  InsetGap(w, Inset::kRow);
  EndColumn(w, ui.column);

  if (w.EscapePressed()) {
    // Typed values are not dropped unasked: the first Escape says so, the second closes.
    bool unsaved = !(editors == currentSettings());
    if (!unsaved || ui.confirmDiscard) {
      w.Close();
    } else {
      ui.confirmDiscard = true;
      w.RequestFrame();
    }
  }
}

}  // namespace

void LaunchSetup() {
  setupUI ui;
  auto window = newWindow({.title = std::string(kSetupTitle),
                         .width = 800,
                         .height = 340,
                         .minWidth = 800,
                         .minHeight = 340,
                         .decorated = true});
  if (!window) {
    log::Println(window.error());
    return;
  }
  ui.window = std::move(*window);
  ui.window->CloseAsEscape(true);  // the window manager's close asks first, as Escape does
  SetupValues now = currentSettings();
  ui.clientId = now.clientId;
  ui.libraryURL = now.libraryURL;
  ui.designerLibraryURL = now.designerLibraryURL;
  ui.backupSchedule = now.backupSchedule;
  ui.backupFolder = now.backupFolder;
  // Keyboard focus to the client identifier, as a step on the window's own loop.
  ui.window->RunOnEventThread([&ui] { ui.focusClientId = true; });
  if (auto ran = RunLoop(*ui.window, [&] { drawSetup(ui); }); !ran) log::Println(ran.error());
}

}  // namespace tessarine::desktop
