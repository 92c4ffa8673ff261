// What the desktop prefers for the windows' colours: the desktop portal's colour scheme and
// the GTK theme the tray menu and the file dialogs are drawn with.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>

#include "desktop/logic.hpp"
#include "desktop/theme.hpp"

namespace tessarine::desktop {

namespace {

// The desktop portal's "color-scheme", when a portal already runs on the session bus.
std::optional<unsigned> portalColourScheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 200, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // Portals wrap the value once more than their interface says.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<unsigned> scheme;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    scheme = g_variant_get_uint32(value);
  }
  if (value != nullptr) g_variant_unref(value);
  return scheme;
}

}  // namespace

bool DesktopPrefersDark() {
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &theme, nullptr);
  }
  const char* variable = std::getenv("GTK_THEME");
  bool dark = PrefersDark(portalColourScheme(), variable ? variable : "", preferDark != FALSE,
                          theme ? theme : "");
  g_free(theme);
  return dark;
}

// The dark set from the GTK theme's own colours (its view background and text), so that the
// windows sit beside the tray menu and the file dialogs.
Palette GtkDarkPalette() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return kDarkPalette;
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  GtkStyleContext* context = gtk_style_context_new();
  gtk_style_context_set_path(context, path);
  gtk_style_context_set_screen(context, screen);
  GdkRGBA bg{}, fg{};
  bool found = gtk_style_context_lookup_color(context, "theme_base_color", &bg) &&
               gtk_style_context_lookup_color(context, "theme_fg_color", &fg);
  g_object_unref(context);
  gtk_widget_path_unref(path);
  // A theme whose colours do not read as dark (a light theme with the dark preference) keeps
  // the fixed set.
  double light = 0.2126 * bg.red + 0.7152 * bg.green + 0.0722 * bg.blue;
  if (!found || light > 0.4) return kDarkPalette;
  return DarkPaletteFrom(ImVec4(float(bg.red), float(bg.green), float(bg.blue), 1.0f),
                         ImVec4(float(fg.red), float(fg.green), float(fg.blue), 1.0f));
}

}  // namespace tessarine::desktop
