// The engine module's hooks (shared/engine_hooks.h), filled with the
// program's own functions.
#pragma once

#include "velmo/backend/gtk/shared/engine_hooks.h"

namespace velmo::gtk {

EngineHooks program_hooks();

}  // namespace velmo::gtk
