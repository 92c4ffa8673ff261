// The file dialogs (in a process of their own), libnotify, and the application indicator
// driven on the main thread.
#include "desktop/native.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <vector>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "desktop/dialog_process.hpp"
#include "desktop/toolkit.hpp"

namespace tessarine::desktop {

// ---- save dialog ----

SaveDialog::SaveDialog(const Window& window) : parent_(window.NativeId()), title_(window.Title()) {}

namespace {

// The chosen path, or SaveDialog::kCancelled; the dialog runs in a process of its own.
std::expected<std::filesystem::path, std::string> choose(const std::vector<std::string>& args) {
  DialogAnswer answer = AskInDialogProcess(args);
  if (!answer.error.empty()) return std::unexpected(answer.error);
  if (!answer.answered || answer.text.empty()) {
    return std::unexpected(std::string(SaveDialog::kCancelled));
  }
  return std::filesystem::path(answer.text);
}

}  // namespace

std::expected<ChosenFile, std::string> SaveDialog::CreateFile(const std::string& name) {
  auto chosen = ChoosePath(name);
  if (!chosen) return std::unexpected(chosen.error());
  std::string path = chosen->string();
  // Backups hold every account's data: the file is the user's alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  ChosenFile out;
  out.path = path;
  out.file.reset(::fdopen(fd, "wb"));
  if (!out.file) {
    ::close(fd);
    return std::unexpected("open " + path + ": " + std::strerror(errno));
  }
  return out;
}

std::expected<std::filesystem::path, std::string> SaveDialog::ChoosePath(const std::string& name) {
  return choose({"save", std::to_string(parent_), "Save File", g_get_home_dir(), name});
}

std::expected<std::filesystem::path, std::string> SaveDialog::ChooseExisting(
    const std::string& title, const std::string& folder) {
  return choose({"open", std::to_string(parent_), title, folder, ""});
}

bool SaveDialog::Confirm(const std::string& title, const std::string& question,
                         const std::string& detail, const std::string& agree) {
  DialogAnswer answer =
      AskInDialogProcess({"confirm", std::to_string(parent_), title, agree, question, detail});
  return answer.answered && answer.text == "yes";
}

void PresentSaveDialogs() { PresentDialogProcesses(); }

// ---- notifications ----

void NotifyNow(const std::string& summary, const std::string& body) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init("Tessarine Desktop"); });
  GError* error = nullptr;
  bool shown = false;
  if (ready) {
    NotifyNotification* n =
        notify_notification_new(summary.c_str(), body.c_str(), "tessarine-desktop");
    shown = notify_notification_show(n, &error);
    g_object_unref(n);
  }
  if (!shown) {
    log::Printf("{}: {}", summary, body);
    if (error) g_error_free(error);
  }
}

void Notify(const std::string& summary, const std::string& body) {
  // The notification service is asked over D-Bus, which may take a moment: not on the caller.
  std::thread([summary, body] { NotifyNow(summary, body); }).detach();
}

// ---- tray ----

struct Tray::Impl {
  std::function<void()> onReady, onExit;
  AppIndicator* indicator = nullptr;  // main thread
  GtkWidget* menu = nullptr;          // main thread
  std::mutex mutex;
  std::string tooltip;                                // guarded by mutex
  std::map<ItemId, GtkWidget*> items;                 // main thread
  std::map<ItemId, std::function<void()>> callbacks;  // main thread
  ItemId nextId = 1;                                  // guarded by mutex
  std::string iconFile;
  GtkStatusIcon* fallback = nullptr;  // main thread: the XEmbed icon, once made
};

namespace {

Tray::Impl* gTray = nullptr;  // the one tray of the process, for the fallback hook below
GtkStatusIcon* (*gFallback)(AppIndicator*) = nullptr;
void (*gUnfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

// Without a StatusNotifier host the indicator falls back to a GtkStatusIcon in the XEmbed
// tray; that icon takes the tooltip here.
// GtkStatusIcon is deprecated in GTK 3 but is what the XEmbed tray shows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
GtkStatusIcon* fallbackWithTooltip(AppIndicator* indicator) {
  GtkStatusIcon* icon = gFallback(indicator);
  if (icon && gTray) {
    gTray->fallback = icon;
    std::lock_guard lock(gTray->mutex);
    if (!gTray->tooltip.empty()) {
      gtk_status_icon_set_tooltip_text(icon, gTray->tooltip.c_str());
      gtk_status_icon_set_title(icon, gTray->tooltip.c_str());
    }
  }
  return icon;
}

// A StatusNotifier host appeared: the XEmbed icon goes away.
void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (gTray && gTray->fallback == icon) gTray->fallback = nullptr;
  if (gUnfallback) gUnfallback(indicator, icon);
}

void setFallbackTooltip(GtkStatusIcon* icon, const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon, text.c_str());
  gtk_status_icon_set_title(icon, text.c_str());
}
#pragma GCC diagnostic pop

void onItemActivate(GtkMenuItem*, gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
}

}  // namespace

void Tray::Register(std::function<void()> onReady, std::function<void()> onExit) {
  impl_ = std::make_shared<Impl>();
  impl_->onReady = std::move(onReady);
  impl_->onExit = std::move(onExit);
  gTray = impl_.get();
}

void Tray::Start() {
  Impl& t = *impl_;
  t.menu = gtk_menu_new();
  // Our own reference: the indicator drops its old menu's reference whenever the menu is set
  // again, even to the same menu.
  g_object_ref_sink(t.menu);
  AppIndicatorClass* klass = APP_INDICATOR_CLASS(g_type_class_ref(APP_INDICATOR_TYPE));
  if (klass->fallback != fallbackWithTooltip) {
    gFallback = klass->fallback;
    klass->fallback = fallbackWithTooltip;
    gUnfallback = klass->unfallback;
    klass->unfallback = unfallback;
  }
  t.indicator = app_indicator_new("tessarine-desktop", "application-x-executable",
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(t.indicator, GTK_MENU(t.menu));
  // The indicator exists: the ready callback runs on a task of its own.
  std::thread(t.onReady).detach();
}

void Tray::End() {
  Impl& t = *impl_;
  if (t.indicator) {
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t.indicator);
    t.indicator = nullptr;
  }
  if (t.onExit) t.onExit();
}

std::expected<void, std::string> Tray::SetIcon(const std::string& pngBytes) {
  // The indicator takes icons by file: the picture goes to the user's runtime folder.
  std::string dir = std::string(g_get_user_runtime_dir()) + "/tessarine-desktop";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return std::unexpected("cannot create " + dir + ": " + std::strerror(errno));
  }
  std::string file = dir + "/tray-icon-" + std::to_string(::getpid()) + ".png";
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), pngBytes.data(), static_cast<gssize>(pngBytes.size()),
                           &error)) {
    std::string why = error ? error->message : "write failed";
    if (error) g_error_free(error);
    return std::unexpected(std::move(why));
  }
  impl_->iconFile = file;
  std::shared_ptr<Impl> t = impl_;
  Invoke([t, file] {
    std::string title;
    {
      std::lock_guard lock(t->mutex);
      title = t->tooltip;
    }
    app_indicator_set_icon_full(t->indicator, file.c_str(), title.c_str());
  });
  return {};
}

void Tray::SetTooltip(const std::string& text) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tooltip = text;
  }
  std::shared_ptr<Impl> t = impl_;
  Invoke([t, text] {
    app_indicator_set_title(t->indicator, text.c_str());
    if (t->fallback) setFallbackTooltip(t->fallback, text);
  });
}

Tray::ItemId Tray::AddItem(const std::string& title, const std::string& tooltip,
                           std::function<void()> onClick) {
  ItemId id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextId++;
  }
  std::shared_ptr<Impl> t = impl_;
  Invoke([t, id, title, tooltip, onClick = std::move(onClick)]() mutable {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    if (!tooltip.empty()) gtk_widget_set_tooltip_text(item, tooltip.c_str());
    auto& cb = t->callbacks[id];
    cb = std::move(onClick);
    g_signal_connect(item, "activate", G_CALLBACK(onItemActivate), &cb);
    gtk_menu_shell_append(GTK_MENU_SHELL(t->menu), item);
    gtk_widget_show(item);
    t->items[id] = item;
    // Pushes the changed menu to the indicator.
    app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
  });
  return id;
}

void Tray::AddSeparator() {
  std::shared_ptr<Impl> t = impl_;
  Invoke([t] {
    GtkWidget* sep = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(t->menu), sep);
    gtk_widget_show(sep);
    app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
  });
}

void Tray::SetDisabled(ItemId item, bool disabled) {
  std::shared_ptr<Impl> t = impl_;
  Post([t, item, disabled] {
    auto it = t->items.find(item);
    if (it != t->items.end()) gtk_widget_set_sensitive(it->second, !disabled);
  });
}

}  // namespace tessarine::desktop
