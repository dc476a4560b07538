// The owner of a toplevel window, in a header that needs GTK only: the
// launcher holds the window it shows before the engine is loaded with it, and
// hands it on to the engine's backend, which holds it the same way.
#pragma once

#include <gtk/gtk.h>

#include <utility>

#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {

// A toplevel window. GTK's toplevel list owns it until it is destroyed; the
// reference held here keeps the object valid after a destroy (by the user or
// by a close), and the owner destroys the window when it goes, unless it is
// destroyed already. Neither copied nor moved: its destroy watch points at it.
class ToplevelPtr {
 public:
  // A new toplevel.
  ToplevelPtr() : ToplevelPtr(glib::GObjectPtr<GtkWidget>()) {}
  // Takes over the toplevel together with the reference given (a window shown
  // before the backend started, see release); a new toplevel when none is given.
  explicit ToplevelPtr(glib::GObjectPtr<GtkWidget> adopted) : widget_(std::move(adopted)) {
    if (!widget_) widget_ = glib::GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_signal_connect(widget_.get(), "destroy", G_CALLBACK(&ToplevelPtr::on_destroy), this);
  }
  ~ToplevelPtr() {
    if (!widget_) return;
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    if (!destroyed_) gtk_widget_destroy(widget_.get());
  }
  ToplevelPtr(const ToplevelPtr&) = delete;
  ToplevelPtr& operator=(const ToplevelPtr&) = delete;

  GtkWidget* get() const { return widget_.get(); }
  GtkWindow* window() const { return GTK_WINDOW(widget_.get()); }
  bool destroyed() const { return destroyed_; }

  // Hands the window and this owner's reference to the next owner, which
  // watches it from then on; nothing when the window has been destroyed
  // meanwhile. The owner holds nothing afterwards.
  glib::GObjectPtr<GtkWidget> release() {
    if (!widget_) return {};
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    glib::GObjectPtr<GtkWidget> out = std::exchange(widget_, glib::GObjectPtr<GtkWidget>());
    if (destroyed_) return {};
    return out;
  }

 private:
  static void on_destroy(GtkWidget*, gpointer self) { static_cast<ToplevelPtr*>(self)->destroyed_ = true; }

  glib::GObjectPtr<GtkWidget> widget_;
  bool destroyed_ = false;
};

}  // namespace velmo::gtk
