#include "velmo/backend/gtk/launcher/early_window.h"

#include <gtk/gtk.h>

#include "velmo/backend/gtk/launcher/toplevel.h"
#include "velmo/backend/gtk/shared/toplevel_ptr.h"
#include "velmo/support/startup_trace.h"

namespace velmo::gtk {
namespace {

// How long the first drawing of the window is waited for: the window manager
// may hold back the map of a new window.
constexpr guint FIRST_DRAW_WAIT_MS = 200;

gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer drawn) {
  *static_cast<bool*>(drawn) = true;
  return FALSE;
}

gboolean on_draw_wait_over(gpointer over) {
  *static_cast<bool*>(over) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

bool start_toolkit() {
  static const bool STARTED = [] {
    support::startup_mark("toolkit init");
    const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    support::startup_mark("toolkit ready");
    return ok;
  }();
  return STARTED;
}

std::unique_ptr<ToplevelPtr> show_early_window(const std::string& label, const WindowOptions& options,
                                               const BackendOptions& backend, const std::function<void()>& meanwhile) {
  if (!start_toolkit()) return nullptr;
  auto owner = std::make_unique<ToplevelPtr>();
  GtkWindow* window = owner->window();
  // The theme's preference comes after the first drawing: changing it reloads
  // the theme, and the window's own background (all that shows until its web
  // view is in it) does not depend on it.
  WindowOptions first = options;
  first.theme.reset();
  configure_toplevel(window, label, first);
  // Its icon from the first map on, as every window of the backend has.
  if (auto icon = default_icon(backend)) gtk_window_set_icon(window, icon.get());
  if (options.inner_size) {
    const int w = static_cast<int>(options.inner_size->width), h = static_cast<int>(options.inner_size->height);
    // The size the window will have once its web view is in it.
    if (options.resizable) {
      gtk_window_set_default_size(window, w, h);
    } else {
      gtk_widget_set_size_request(owner->get(), w, h);
    }
  }
  if (options.maximized) gtk_window_maximize(window);
  if (!options.focused) gtk_window_set_focus_on_map(window, FALSE);
  support::startup_mark("early window create", label);
  if (!options.visible) {
    configure_toplevel(window, label, options);
    if (meanwhile) meanwhile();
    return owner;
  }

  // Nothing runs the loop until the backend does: the window is drawn (its
  // background) here, so that it is not an empty hole on the screen meanwhile.
  // The loop turned here may also handle a close of the window.
  bool drawn = false, over = false;
  const gulong handler = g_signal_connect(owner->get(), "draw", G_CALLBACK(&on_first_draw), &drawn);
  const guint timer = g_timeout_add(FIRST_DRAW_WAIT_MS, &on_draw_wait_over, &over);
  gtk_widget_show(owner->get());
  if (meanwhile) meanwhile();
  while (!drawn && !over && !owner->destroyed()) g_main_context_iteration(nullptr, TRUE);
  if (!over) g_source_remove(timer);
  // (A destroyed window has let go of its handlers already.)
  if (owner->destroyed()) return nullptr;
  g_signal_handler_disconnect(owner->get(), handler);
  gdk_display_flush(gdk_display_get_default());
  support::startup_mark("early window drawn", label);
  configure_toplevel(window, label, options);
  return owner;
}

}  // namespace velmo::gtk
