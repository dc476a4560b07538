// The background update check, once per start.
#pragma once

#include "velmo/core/app.h"
#include "velmo/updater/updater.h"

namespace kalvoren {

// Spawns check_for_updates on the framework's task runtime.
velmo::JoinHandle spawn_update_task(velmo::ShellApp app);
// The update task; failures end it silently.
void check_for_updates(velmo::ShellApp app);
// The same with the hand-over to the installer given (tests).
void check_for_updates(velmo::ShellApp app, const velmo::updater::HandOver& hand_over);

}  // namespace kalvoren
