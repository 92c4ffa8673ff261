// The setup window: the Google OAuth client identifier, the scheduled backups and single
// sign-on through an OpenID Connect provider (kept in config.json) and, for this run only,
// the two library addresses.
#include <set>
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
  // Single sign-on: the editors, the values as stored (without the secret: it is never read
  // back into a field), whether a secret is stored, and the settings the environment sets
  // (shown greyed out: the environment wins over config.json).
  SsoValues sso, storedSso;
  bool secretStored = false;
  std::set<std::string> fromEnvironment;
};

// The stored single sign-on settings: the environment's value where it sets one, else
// config.json's member.
void readSso(setupUI& ui) {
  core::Settings& s = shell().settings;
  std::map<std::string, std::string> file;
  if (auto config = core::getConfig(s)) file = config->Members;
  ui.fromEnvironment.clear();
  auto value = [&](const char* name) {
    std::string v = s.env.Get(name);
    if (!v.empty()) {
      ui.fromEnvironment.insert(name);
      return v;
    }
    auto it = file.find(name);
    return it == file.end() ? std::string() : it->second;
  };
  SsoValues v;
  v.issuer = value(kSsoIssuer);
  v.clientId = value(kSsoClientId);
  ui.secretStored = !value(kSsoSecret).empty();
  v.name = value(kSsoName);
  v.scopes = value(kSsoScopes);
  v.adminGroups = value(kSsoAdminGroups);
  v.groupsClaim = value(kSsoGroupsClaim);
  ui.storedSso = v;
}

SetupValues currentSettings(const setupUI& ui) {
  core::Settings& s = shell().settings;
  std::string schedule(
      schema::BackupScheduleName(schema::ParseBackupSchedule(s.BackupSchedule.Get())));
  return {s.GoogleClientId.Get(), s.LibraryURL.Get(), s.DesignerLibraryURL.Get(), schedule,
          s.BackupFolder.Get(), ui.storedSso};
}

SetupValues editorValues(const setupUI& ui) {
  return {ui.clientId, ui.libraryURL, ui.designerLibraryURL, ui.backupSchedule, ui.backupFolder,
          ui.sso};
}

// The labels' column width, dp.
constexpr float kLabelWidth = 190;
// The window's height, dp: every row, with room for the notes under the library addresses.
constexpr int kSetupHeight = 600;

// A few words under a field, in small print, wrapped to the window.
void noteUnder(Window& w, const std::string& text) {
  float dp = w.dp();
  ImGui::PushFont(w.fonts().small);
  ImGui::PushStyleColor(ImGuiCol_Text, Colours().text);
  ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - kInsetH * dp);
  ImGui::Dummy(ImVec2(0, 3 * dp));  // a little air below the field's line
  ImGui::SetCursorPosX((kInsetH + kLabelWidth) * dp);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// One labelled, bordered single-line editor across the window, with the row inset, and the
// note under it when there is one.
void editorRow(Window& w, const char* label, const char* id, std::string& text, const char* hint,
               const std::string& note = {}) {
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
  if (!note.empty()) noteUnder(w, note);
  InsetGap(w, Inset::kRow);
}

// One field of a row of two: its label at `x`, its bordered editor after `labelWidth`, the
// whole `width` wide (dp), leaving `extraWidth` dp at its end for a control drawn after it.
struct Field {
  const char* label;
  const char* id;
  std::string* text;
  std::string hint;
  EditorStyle style;
};
void fieldAt(Window& w, float x, float top, float labelWidth, float width, const Field& f,
             float extraWidth = 0) {
  float dp = w.dp();
  ImGui::SetCursorPos(ImVec2(x * dp, top + kBorderInset * dp));
  ImGui::PushStyleColor(ImGuiCol_Text, f.style.enabled ? Colours().text : Colours().hint);
  ImGui::TextUnformatted(f.label);
  ImGui::PopStyleColor();
  ImGui::SetCursorPos(ImVec2((x + labelWidth) * dp, top));
  BeginBorder(w);
  LineEditor(f.id, *f.text, f.hint, (width - labelWidth - 2 * kBorderInset - extraWidth) * dp,
             f.style);
  EndBorder(w);
}

// The second field's label column in a row of two, dp.
constexpr float kPairLabelWidth = 120;

// Two labelled fields on one row, the window's width shared between them. `after` draws a
// control at the end of the second field (the secret's Remove) and takes `afterWidth` dp.
template <class After>
void pairRow(Window& w, const Field& left, const Field& right, float afterWidth, After&& after) {
  float dp = w.dp();
  InsetGap(w, Inset::kRow);
  float top = ImGui::GetCursorPosY();
  float inner = ImGui::GetWindowWidth() / dp - 2 * kInsetH;
  // The right-hand fields get the larger share: the secret's carries its Remove button.
  float leftWidth = kLabelWidth + (inner - kLabelWidth - kPairLabelWidth - kInsetH) * 0.42f;
  float rightX = kInsetH + leftWidth + kInsetH;
  fieldAt(w, kInsetH, top, kLabelWidth, leftWidth, left);
  fieldAt(w, rightX, top, kPairLabelWidth, kInsetH + inner - rightX, right, afterWidth);
  float bottom = ImGui::GetCursorPosY();
  if (afterWidth > 0) {
    ImGui::SetCursorPos(ImVec2((kInsetH + inner - afterWidth + kInsetH / 2) * dp,
                               top + (kBorderInset - 3) * dp));
    after();
  }
  ImGui::SetCursorPosY(bottom);
  InsetGap(w, Inset::kRow);
}

void noAfter() {}

// The single sign-on section: a heading, the issuer across the window, then the client,
// the button's name and scopes, and the administrators' groups two by two.
void ssoSection(setupUI& ui) {
  Window& w = *ui.window;
  float dp = w.dp();
  auto from = [&](const char* name) { return ui.fromEnvironment.contains(name); };
  auto style = [&](const char* name, bool password = false) {
    return EditorStyle{.password = password, .enabled = !from(name)};
  };
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * dp);
  ImGui::PushStyleColor(ImGuiCol_Text, Colours().text);
  ImGui::TextUnformatted("Single sign-on (OpenID Connect)");
  ImGui::PopStyleColor();
  ImGui::SameLine(0, kInsetH * dp);
  ImGui::PushFont(w.fonts().small);
  ImGui::PushStyleColor(ImGuiCol_Text, Colours().hint);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3 * dp);
  std::string subtitle = ui.fromEnvironment.empty()
                             ? "off while issuer and client ID are empty; applies from the next start"
                             : "greyed out: set by the environment, which wins; applies from the next start";
  if (ui.secretStored && !ui.fromEnvironment.contains(kSsoSecret)) {
    subtitle = "an empty secret field keeps the stored secret; applies from the next start";
  }
  ImGui::TextUnformatted(subtitle.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();

  if (from(kSsoIssuer)) {
    // Drawn like the others, greyed out.
    InsetGap(w, Inset::kRow);
    float top = ImGui::GetCursorPosY();
    float inner = ImGui::GetWindowWidth() / dp - 2 * kInsetH;
    fieldAt(w, kInsetH, top, kLabelWidth, inner,
            {"Issuer", "##ssoIssuer", &ui.sso.issuer, "", style(kSsoIssuer)});
    InsetGap(w, Inset::kRow);
  } else {
    editorRow(w, "Issuer", "##ssoIssuer", ui.sso.issuer, "https://id.example.com/realms/acme");
  }

  std::string secretHint =
      from(kSsoSecret)      ? "set by the environment"
      : ui.sso.clearSecret  ? "removed at Set"
      : ui.secretStored     ? "a secret is stored"
                            : "none (PKCE alone)";
  bool canRemove = ui.secretStored && !from(kSsoSecret);
  const char* removeLabel = ui.sso.clearSecret ? "Keep" : "Remove";
  float removeWidth = canRemove ? ButtonWidth(w, "Remove") / dp + kInsetH / 2 : 0;
  std::string secretBefore = ui.sso.secret;
  pairRow(w, {"Client ID", "##ssoClientId", &ui.sso.clientId, "from the provider", style(kSsoClientId)},
          {"Client secret", "##ssoSecret", &ui.sso.secret, secretHint, style(kSsoSecret, true)},
          removeWidth, [&] {
            if (Button(w, removeLabel)) {
              ui.sso.clearSecret = !ui.sso.clearSecret;
              if (ui.sso.clearSecret) ui.sso.secret.clear();
              w.RequestFrame();
            }
          });
  // Typing a new secret replaces the stored one; it no longer needs removing.
  if (ui.sso.secret != secretBefore && !ui.sso.secret.empty()) ui.sso.clearSecret = false;
  pairRow(w, {"Button name", "##ssoName", &ui.sso.name, "Single sign-on", style(kSsoName)},
          {"Scopes", "##ssoScopes", &ui.sso.scopes, "openid email profile", style(kSsoScopes)}, 0,
          noAfter);
  pairRow(w,
          {"Admin groups", "##ssoAdminGroups", &ui.sso.adminGroups, "comma-separated",
           style(kSsoAdminGroups)},
          {"Groups claim", "##ssoGroupsClaim", &ui.sso.groupsClaim, "groups",
           style(kSsoGroupsClaim)},
          0, noAfter);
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
  if (auto checked = CheckSsoValues(editors.sso); !checked) {
    ui.refusal = checked.error();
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
  bool ssoChanged = !(editors.sso == ui.storedSso);
  // The secret goes to the file only; it is never logged, and the field is emptied.
  auto saved = core::SaveSetupValues(s, SsoMembers(editors.sso, ui.fromEnvironment));
  if (scheduleChanged) WakeBackupSchedule();
  if (!saved) {
    // The editors keep what was typed; the file's error names its path, never a value.
    log::Printf("the setup values could not be stored: {}", saved.error());
    ui.refusal = "Could not store the values: " + saved.error();
    return false;
  }
  readSso(ui);
  ui.sso = ui.storedSso;
  ui.stored = StoredNote(editors, ssoChanged);
  return true;
}

void drawSetup(setupUI& ui) {
  Window& w = *ui.window;
  BeginColumn(ui.column);
  if (ui.focusClientId) {
    ImGui::SetKeyboardFocusHere();
    ui.focusClientId = false;
  }
  SetupValues before = editorValues(ui);
  editorRow(w, "Google OAuth Client ID", "##clientId", ui.clientId, "Google OAuth Client ID");
  editorRow(w, "Library address", "##libraryURL", ui.libraryURL, "Ostrelle Library",
            LibraryURLWarning(ui.libraryURL));
  editorRow(w, "Designer library address", "##designerLibraryURL", ui.designerLibraryURL,
            "Ostrelle Designer Library", LibraryURLWarning(ui.designerLibraryURL));
  scheduleRow(w, ui.backupSchedule);
  std::string defaultFolder = schema::DefaultBackupFolder(shell().settings.env).string();
  editorRow(w, "Backup folder", "##backupFolder", ui.backupFolder, defaultFolder.c_str());
  ssoSection(ui);

  SetupValues editors = editorValues(ui);
  if (!(editors == before)) {
    ui.confirmDiscard = false;
    ui.stored.clear();
  }
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * w.dp());
  // The click is taken against the state drawn; the rule is decided again after it.
  bool disabled = SetupSetDisabled(currentSettings(ui), editors);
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
    bool unsaved = !(editors == currentSettings(ui));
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
                         .height = kSetupHeight,
                         .minWidth = 800,
                         .minHeight = kSetupHeight,
                         .decorated = true});
  if (!window) {
    log::Println(window.error());
    return;
  }
  ui.window = std::move(*window);
  ui.window->CloseAsEscape(true);  // the window manager's close asks first, as Escape does
  readSso(ui);
  ui.sso = ui.storedSso;
  SetupValues now = currentSettings(ui);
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
