#include "src/update/update_task.h"

namespace kalvoren {

velmo::JoinHandle spawn_update_task(velmo::ShellApp app) {
  auto& runtime = app.async_runtime();
  return runtime.spawn([app = std::move(app)]() mutable { check_for_updates(std::move(app)); });
}

void check_for_updates(velmo::ShellApp) {
  // The manifest check, download and hand-over are not part of this build
  // yet: the task ends at once, as it does after any failure.
}

}  // namespace kalvoren
