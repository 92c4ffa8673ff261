// GTK's save dialog, libnotify and the application indicator, each driven on the main thread.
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
#include <map>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "desktop/toolkit.hpp"

namespace tessarine::desktop {

// ---- save dialog ----

SaveDialog::SaveDialog(const Window& window) : parent_(window.NativeId()), title_(window.Title()) {}

namespace {

struct DialogRun {
  std::promise<std::string> chosen;  // the path, or "" when declined
};

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  run->chosen.set_value(path);
  g_object_unref(dialog);
}

// GtkFileChooserNative takes a GtkWindow as its parent; ours are GLFW windows, so the dialog
// it shows is made transient for the foreign X window once it is on screen.
void bindToParent(unsigned long parent) {
  if (parent == 0) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWindow* w = GTK_WINDOW(it->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdkWindow) continue;
    if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, parent)) {
      gdk_window_set_transient_for(gdkWindow, foreign);
      g_object_unref(foreign);
    }
  }
  g_list_free(windows);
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

namespace {

// Shows the dialog that `make` builds on the main thread, modal and bound to `parent`, and
// waits for the person's answer: the chosen path, or SaveDialog::kCancelled.
std::expected<std::filesystem::path, std::string> runChooser(
    unsigned long parent, const std::function<GtkFileChooserNative*()>& make) {
  DialogRun run;
  std::future<std::string> chosen = run.chosen.get_future();
  Invoke([&] {
    GtkFileChooserNative* dialog = make();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), &run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    bindToParent(parent);
  });
  std::string path = chosen.get();
  if (path.empty()) return std::unexpected(std::string(SaveDialog::kCancelled));
  return std::filesystem::path(path);
}

}  // namespace

std::expected<std::filesystem::path, std::string> SaveDialog::ChoosePath(const std::string& name) {
  return runChooser(parent_, [&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save File", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    return dialog;
  });
}

std::expected<std::filesystem::path, std::string> SaveDialog::ChooseExisting(
    const std::string& title, const std::string& folder) {
  return runChooser(parent_, [&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    std::error_code ec;
    bool there = !folder.empty() && std::filesystem::is_directory(folder, ec);
    gtk_file_chooser_set_current_folder(chooser, there ? folder.c_str() : g_get_home_dir());
    GtkFileFilter* snapshots = gtk_file_filter_new();
    gtk_file_filter_set_name(snapshots, "Snapshots (*.db)");
    gtk_file_filter_add_pattern(snapshots, "*.db");
    gtk_file_chooser_add_filter(chooser, snapshots);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    return dialog;
  });
}

void PresentSaveDialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWindow* w = GTK_WINDOW(it->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w))) {
      gtk_window_present(w);
    }
  }
  g_list_free(windows);
}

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
