#include "velmo/backend/gtk/launcher/toplevel.h"

#include <cstdio>

#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {
namespace {

// The key of the window's object data that holds the style sheet of its own
// background, as it was last set.
constexpr const char* BACKGROUND_CSS_KEY = "velmo-background-css";

void set_background(GtkWindow* window, const Rgba& c) {
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.red, c.green, c.blue,
                c.alpha / 255.0);
  // Set once per window: a second call with the same colour (an adopted
  // window) adds no second provider.
  auto* previous = static_cast<char*>(g_object_get_data(G_OBJECT(window), BACKGROUND_CSS_KEY));
  if (previous != nullptr && std::string_view(previous) == css) return;
  glib::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(window), BACKGROUND_CSS_KEY, g_strdup(css), g_free);
}

// The application's theme preference, in the order windows asked for it (the
// last one asked stays).
gboolean apply_theme_preference(gpointer dark_pointer) {
  const gboolean dark = GPOINTER_TO_INT(dark_pointer);
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return G_SOURCE_REMOVE;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  // A change reloads the theme: set only when it is one.
  if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void configure_toplevel(GtkWindow* window, const std::string& label, const WindowOptions& o) {
  gtk_window_set_title(window, o.title.c_str());
  // The label as the window role lets the desktop (and tests) tell windows apart.
  gtk_window_set_role(window, label.c_str());
  if (o.theme) {
    // GTK 3 has no per-window theme variant: the preference is the
    // application's. A change of it reloads the theme, tens of milliseconds
    // on this thread, which is taken once the loop has nothing more urgent:
    // windows built in this turn of the loop have started their first loads
    // by then, and the reload runs while the engine starts its processes, not
    // before. Nothing of a window shows meanwhile but its own background, and
    // its web view hears of the change before its page is there.
    const gboolean dark = *o.theme == Theme::Dark ? TRUE : FALSE;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &apply_theme_preference, GINT_TO_POINTER(dark), nullptr);
  }
  gtk_window_set_resizable(window, o.resizable);
  gtk_window_set_decorated(window, o.decorations);
  if (o.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (o.min_inner_width || o.min_inner_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(o.min_inner_width.value_or(0));
    geometry.min_height = static_cast<int>(o.min_inner_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (o.background_color) set_background(window, *o.background_color);
}

glib::GObjectPtr<GdkPixbuf> default_icon(const BackendOptions& options) {
  if (options.default_icon_rgba == nullptr || options.default_icon_width <= 0 || options.default_icon_height <= 0) {
    return {};
  }
  return glib::GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(options.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                              options.default_icon_width, options.default_icon_height,
                                                              options.default_icon_width * 4, nullptr, nullptr));
}

}  // namespace velmo::gtk
