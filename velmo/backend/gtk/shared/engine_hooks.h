// What the engine module takes from the program that loads it. The module
// links none of the program's own code: the pieces it needs that the program
// has (the start-up trace and its file, the loop-thread rule's ending, the
// launcher's toplevel helpers, the program's folder) come through its one
// entry as these hooks, so that each exists once in the process and keeps its
// state in one place.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "velmo/core/backend.h"
#include "velmo/core/window_spec.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {

struct EngineHooks {
  // support::startup_mark; an empty subject marks the stage alone.
  void (*startup_mark)(std::string_view stage, std::string_view subject) noexcept = nullptr;
  // loop_thread_violation: writes the line that names the function and ends
  // the process.
  void (*loop_thread_violation)(std::string_view function) noexcept = nullptr;
  // The launcher's toplevel helpers (launcher/toplevel.h), which set up the
  // early window the same way.
  void (*configure_toplevel)(GtkWindow* window, const std::string& label, const WindowOptions& options) = nullptr;
  glib::GObjectPtr<GdkPixbuf> (*default_icon)(const BackendOptions& options) = nullptr;
  // The folder of the running program.
  std::string (*program_folder)() = nullptr;
};

// The engine's entry (ENGINE_ENTRY in program_files.h): its backend, which
// copies the hooks, with the window the launcher showed before the module was
// loaded, if any, and the launcher's reference to it, which the backend takes
// over. The launcher takes the backend over at once.
using EngineEntry = Backend* (*)(const EngineHooks* hooks, const char* early_label, void* early_toplevel);

}  // namespace velmo::gtk
