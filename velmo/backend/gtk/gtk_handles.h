// Owners of the GTK and WebKit handles that are not plain GObject references
// (those, and GLib's strings and errors, are in gobject_ptr.h): boxed records;
// toplevel windows are in toplevel_ptr.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "velmo/backend/gtk/gobject_ptr.h"
#include "velmo/backend/gtk/toplevel_ptr.h"

namespace velmo::gtk {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, FreeWith<webkit_application_info_unref>>;

}  // namespace velmo::gtk
