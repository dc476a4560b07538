// The toplevel side of a window (everything but its web view), in the launcher,
// which needs GTK only: a program can put a window on screen before it loads
// the web engine, and the engine's backend later adopts that window (see
// early_window.h) with the options it would have created it with. The engine
// calls these through its hooks (shared/engine_hooks.h).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "velmo/core/backend.h"
#include "velmo/core/window_spec.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {

// Title, role (the label), theme (the application's preference, set when the
// loop is next idle), resizability, decorations, placement, minimum size and
// background of a toplevel, as the window's options say.
// Applying them again to a window that has them changes nothing.
void configure_toplevel(GtkWindow* window, const std::string& label, const WindowOptions& options);

// The icon of windows that have none of their own (BackendOptions), as the
// toolkit takes it; null when there is none. Its pixels are the options'
// static data, referenced, not copied.
glib::GObjectPtr<GdkPixbuf> default_icon(const BackendOptions& options);

}  // namespace velmo::gtk
