// The GTK 3 + WebKitGTK 4.1 backend.
#pragma once

#include <memory>

#include "velmo/core/backend.h"

namespace velmo::gtk {

// The backend loads the web engine's side of itself (a module beside the
// program) on a thread of its own while the toolkit starts and an early
// window (Backend::show_early_window) is shown: see launcher/.
std::unique_ptr<Backend> create_backend();

}  // namespace velmo::gtk
