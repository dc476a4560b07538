// The engine module's one entry (shared/engine_hooks.h).
#include "velmo/backend/gtk/engine/gtk_backend.h"
#include "velmo/backend/gtk/shared/engine_hooks.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) velmo::Backend* velmo_gtk_engine_backend(
    const velmo::gtk::EngineHooks* hooks, const char* early_label, void* early_toplevel) {
  return new velmo::gtk::GtkBackend(
      *hooks, early_label != nullptr ? early_label : "",
      velmo::glib::GObjectPtr<GtkWidget>(early_toplevel != nullptr ? GTK_WIDGET(early_toplevel) : nullptr));
}

// The entry's type is the one the launcher calls it by.
static_assert(std::is_same_v<velmo::gtk::EngineEntry, decltype(&velmo_gtk_engine_backend)>);
