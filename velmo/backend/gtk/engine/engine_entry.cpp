// The engine module's one entry (launcher/program_files.h): the backend, with
// the window the launcher showed before the module was loaded, if any, and
// the launcher's reference to it, which the backend takes over. The launcher
// takes the backend over at once.
#include "velmo/backend/gtk/engine/gtk_backend_impl.h"

extern "C" __attribute__((visibility("default"))) velmo::Backend* velmo_gtk_engine_backend(const char* early_label,
                                                                                           void* early_toplevel) {
  return new velmo::gtk::GtkBackend(
      early_label != nullptr ? early_label : "",
      velmo::glib::GObjectPtr<GtkWidget>(early_toplevel != nullptr ? GTK_WIDGET(early_toplevel) : nullptr));
}
