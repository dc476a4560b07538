// The toplevel side of a window (everything but its web view), in a library of
// its own that needs GTK only: a program can put a window on screen before it
// loads the web engine, and the backend later adopts that window (see
// early_window.h) with the options it would have created it with.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "velmo/core/window_spec.h"

namespace velmo::gtk {

// Title, role (the label), theme, resizability, decorations, placement,
// minimum size and background of a toplevel, as the window's options say.
// Applying them again to a window that has them changes nothing.
void configure_toplevel(GtkWindow* window, const std::string& label, const WindowOptions& options);

}  // namespace velmo::gtk
