// Owners of the GTK and WebKit handles that are not plain GObject references
// (those, and GLib's strings and errors, are in gobject_ptr.h): boxed records,
// toplevel windows and main-context sources.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "velmo/backend/gtk/gobject_ptr.h"

namespace velmo::gtk {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, FreeWith<webkit_application_info_unref>>;

// A toplevel window. GTK's toplevel list owns it until it is destroyed; the
// reference held here keeps the object valid after a destroy (by the user or
// by a close), and the owner destroys the window when it goes, unless it is
// destroyed already. Neither copied nor moved: its destroy watch points at it.
class ToplevelPtr {
 public:
  // A new toplevel, or the one given (a window shown before the backend
  // started), which this owner takes over.
  explicit ToplevelPtr(GtkWidget* adopted = nullptr)
      : widget_(adopted != nullptr ? adopted : gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    g_object_ref(widget_);
    g_signal_connect(widget_, "destroy", G_CALLBACK(&ToplevelPtr::on_destroy), this);
  }
  ~ToplevelPtr() {
    g_signal_handlers_disconnect_by_data(widget_, this);
    if (!destroyed_) gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }
  ToplevelPtr(const ToplevelPtr&) = delete;
  ToplevelPtr& operator=(const ToplevelPtr&) = delete;

  GtkWidget* get() const { return widget_; }
  GtkWindow* window() const { return GTK_WINDOW(widget_); }
  bool destroyed() const { return destroyed_; }

 private:
  static void on_destroy(GtkWidget*, gpointer self) { static_cast<ToplevelPtr*>(self)->destroyed_ = true; }

  GtkWidget* widget_;
  bool destroyed_ = false;
};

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
