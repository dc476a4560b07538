// Owners of the GTK and WebKit handles that are not plain GObject references
// (those, and GLib's strings and errors, are in velmo/os/linux/glib_handles.h):
// boxed records and main-context sources; toplevel windows are in
// shared/toplevel_ptr.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "velmo/backend/gtk/shared/toplevel_ptr.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, glib::FreeWith<webkit_user_script_unref>>;
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, glib::FreeWith<webkit_application_info_unref>>;

// A source of the default main context (a timeout, a signal watch), removed
// with its owner. Neither copied nor moved.
class SourceId {
 public:
  explicit SourceId(guint id) : id_(id) {}
  ~SourceId() {
    if (id_ != 0) g_source_remove(id_);
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;

 private:
  guint id_;
};

}  // namespace velmo::gtk
