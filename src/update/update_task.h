// The background update check, once per start.
#pragma once

#include "velmo/core/app.h"

namespace kalvoren {

// Spawns check_for_updates on the framework's task runtime.
velmo::JoinHandle spawn_update_task(velmo::ShellApp app);
// The update task; failures end it silently.
void check_for_updates(velmo::ShellApp app);

}  // namespace kalvoren
