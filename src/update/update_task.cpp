#include "src/update/update_task.h"

#include <mutex>

#include "velmo/core/environment.h"
#include "velmo/plugins/updater.h"

namespace kalvoren {
namespace {

// Runs the application's exit clean-up once; holds its own application handle.
velmo::updater::BeforeExitHook make_before_exit_hook(velmo::ShellApp app) {
  auto once = std::make_shared<std::once_flag>();
  return std::make_shared<std::function<void()>>(
      [app = std::move(app), once] { std::call_once(*once, [&] { app.cleanup_before_exit(); }); });
}

// Shows the windows that the clean-up hid, when the installer did not start.
velmo::updater::LaunchFailedHook make_launch_failed_hook(velmo::ShellApp app) {
  return std::make_shared<std::function<void()>>([app = std::move(app)] { app.restore_after_cleanup(); });
}

}  // namespace

velmo::JoinHandle spawn_update_task(velmo::ShellApp app) {
  auto& runtime = app.async_runtime();
  return runtime.spawn([app = std::move(app)]() mutable { check_for_updates(std::move(app)); });
}

void check_for_updates(velmo::ShellApp app) {
  check_for_updates(std::move(app), velmo::updater::system_hand_over());
}

void check_for_updates(velmo::ShellApp app, const velmo::updater::HandOver& hand_over) {
  namespace up = velmo::updater;
  // The configuration, copied out of the plugin's settings.
  auto* plugin = app.plugin<velmo::plugins::UpdaterPlugin>("updater");
  if (!plugin) return;
  up::UpdaterConfig config = plugin->config();

  // The checker, with what the plugin adds to the configuration.
  up::UpdateCheckerBuilder builder(app.package_info().name, app.package_info().version, std::move(config));
  builder.headers(plugin->headers());
  if (plugin->target()) builder.target(*plugin->target());
  if (const auto& args = app.process_arguments(); !args.empty()) builder.program_args(args);
  if (plugin->version_comparator()) builder.version_comparator(plugin->version_comparator());
  builder.on_before_exit(make_before_exit_hook(app));
  builder.on_launch_failed(make_launch_failed_hook(app));

  // Every failure from here on ends the task without a trace.
  auto checker = std::move(builder).build();
  if (!checker) return;
  auto update = checker->check();
  if (!update || !update->has_value()) return;
  const up::UpdateInfo& info = **update;

  // Download into memory and verify there: an unverified installer never
  // touches the disk.
  auto bytes = up::download(
      info, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!bytes) return;
  if (!up::verify(info, *bytes)) return;

  // Hand over; on success the process has ended. A launch that failed has
  // shown the windows again and the program goes on.
  (void)up::install(info, *bytes, hand_over);
}

}  // namespace kalvoren
