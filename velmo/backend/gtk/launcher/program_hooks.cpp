/*
 * Fills the engine module's hook table with the program's own functions, so that the loaded module
 * calls these instead of its own copies.
 */
#include "velmo/backend/gtk/launcher/program_hooks.h"

#include "velmo/backend/gtk/launcher/program_folder.h"
#include "velmo/backend/gtk/launcher/toplevel.h"
#include "velmo/core/loop_thread.h"
#include "velmo/support/startup_trace.h"

namespace velmo::gtk {

EngineHooks program_hooks() {
  EngineHooks hooks;
  // The cast names the exact type of the hook field (stage, subject, noexcept), so only a function
  // of that type is taken.
  hooks.startup_mark = static_cast<void (*)(std::string_view, std::string_view) noexcept>(&support::startup_mark);
  hooks.loop_thread_violation = &loop_thread_violation;
  hooks.configure_toplevel = &configure_toplevel;
  hooks.default_icon = &default_icon;
  hooks.program_folder = &program_folder;
  return hooks;
}

}  // namespace velmo::gtk
