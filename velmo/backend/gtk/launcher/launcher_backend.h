// The GTK 3 + WebKitGTK 4.1 backend, as a program makes it.
#pragma once

#include <memory>

#include "velmo/core/backend.h"

namespace velmo::gtk {

// The program links the toolkit only. The backend made here loads the web
// engine's side of itself (the module beside the program, see
// shared/program_files.h) on a thread of its own while the toolkit starts and
// an early window (Backend::show_early_window) is shown, and hands every call
// to it once it is loaded.
std::unique_ptr<Backend> create_backend();

}  // namespace velmo::gtk
