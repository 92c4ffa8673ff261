// What the desktop shell takes from the platform besides windows: the file dialogs, desktop
// notifications and the tray icon with its menu. The tray's GTK runs on the main thread; the
// dialogs run in a child process each (a dialog ended from outside ends only that process).
// Every function here may be called from any task.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tessarine::desktop {

class Window;

// ---- save dialog ----

// A file the user chose in the save dialog, open for writing; closed by its destructor.
struct ChosenFile {
  std::filesystem::path path;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
};

// The native file dialogs bound to one window (transient for it), each shown by a dialog
// process (dialog_process.hpp), sized and placed inside the work area. A dialog closed by the
// window manager, or whose process ends without an answer, counts as cancelled.
class SaveDialog {
 public:
  explicit SaveDialog(const Window& window);

  // Shows the dialog proposing `name` and waits for the user. Returns the chosen file, created
  // (or emptied) owner read-write only, or an error: "save dialog cancelled" when the user
  // declined, else the reason the file could not be created. Thread-safe; blocks the caller
  // only, never the main thread.
  std::expected<ChosenFile, std::string> CreateFile(const std::string& name);
  // Shows the dialog proposing `name` and returns the chosen path without touching the file,
  // or "save dialog cancelled". For writers that put the file in place themselves.
  std::expected<std::filesystem::path, std::string> ChoosePath(const std::string& name);

  // Shows an open dialog titled `title` in `folder` (when it exists) and returns the existing
  // file the user picked, or kCancelled. Thread-safe like ChoosePath.
  std::expected<std::filesystem::path, std::string> ChooseExisting(const std::string& title,
                                                                   const std::string& folder);

  // Asks a yes-or-no question (`question`, with `detail` below it) in a dialog titled `title`
  // whose agreeing button reads `agree` (a mnemonic with "_" allowed); Cancel is the default.
  // True only when the person agreed.
  bool Confirm(const std::string& title, const std::string& question, const std::string& detail,
               const std::string& agree);

  static constexpr const char* kCancelled = "save dialog cancelled";

 private:
  unsigned long parent_;  // the window's X11 id
  std::string title_;
};

// Brings every open file dialog to the front.
void PresentSaveDialogs();

// ---- notifications ----

// Shows a desktop notification from the application; when no notification service answers,
// writes "<summary>: <body>" on the plain logger instead. Returns at once.
void Notify(const std::string& summary, const std::string& body);
// The same, returning once the notification service has taken it (or the line is written).
void NotifyNow(const std::string& summary, const std::string& body);

// ---- tray icon ----

// The tray facility: an application indicator (a StatusNotifier item, or an icon in the
// XEmbed system tray where the desktop has no StatusNotifier host) with a GTK menu.
class Tray {
 public:
  using ItemId = int;

  // Registers the callbacks: `onReady` runs on a task of its own once the tray item exists;
  // `onExit` when the application is told to end.
  void Register(std::function<void()> onReady, std::function<void()> onExit);
  // The start step: creates the tray item (main thread). The end step: removes it.
  void Start();
  void End();

  // Sets the icon from image file bytes (PNG), or says why not.
  std::expected<void, std::string> SetIcon(const std::string& pngBytes);
  void SetTooltip(const std::string& text);
  // Adds a menu item; clicks call `onClick` on the main thread, which must not block.
  ItemId AddItem(const std::string& title, const std::string& tooltip,
                 std::function<void()> onClick);
  void AddSeparator();
  // Greys the item out or back in; applied on the main thread.
  void SetDisabled(ItemId item, bool disabled);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessarine::desktop
