#include "src/lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "context/shell_context.h"
#include "src/lib/focus.h"
#include "src/lib/second_instance.h"
#include "src/lib/windows.h"
#include "velmo/plugins/plugins.h"
#include "velmo/support/startup_trace.h"

namespace kalvoren {

std::variant<velmo::ShellApp, int> build_shell(const RunEnvironment& env) {
  std::ostream& err = *env.diagnostics;
  velmo::Builder builder(env.make_backend(), env.services);
  builder.diagnostics(err);
  if (env.arguments) builder.arguments(*env.arguments);

  auto add = [&](std::unique_ptr<velmo::Plugin> plugin) {
    if (auto r = builder.plugin(std::move(plugin)); !r) {
      err << "valid plugin: " << r.error().message << std::endl;
      return false;
    }
    return true;
  };
  velmo::plugins::WindowStateOptions state_options;
  state_options.state_flags = velmo::plugins::state_flags_from_bits(WINDOW_STATE_PLUGIN_FLAGS);
  state_options = velmo::plugins::with_window_state_denylist(
      std::move(state_options), {std::begin(WINDOW_STATE_DENY_LIST), std::end(WINDOW_STATE_DENY_LIST)});
  if (!add(std::make_unique<velmo::plugins::SingleInstancePlugin>(&on_second_instance)) ||
      !add(std::make_unique<velmo::plugins::OpenerPlugin>()) ||
      !add(std::make_unique<velmo::plugins::NotificationsPlugin>()) ||
      !add(std::make_unique<velmo::plugins::DeepLinkPlugin>()) ||
      !add(std::make_unique<velmo::plugins::UpdaterPlugin>()) ||
      !add(std::make_unique<velmo::plugins::WindowStatePlugin>(std::move(state_options)))) {
    return 101;
  }
  builder.invoke_handler(&focus_main_window);
  builder.setup(&setup_app);
  // The splash is on screen as soon as the application is built; the setup
  // hook builds it into that window.
  builder.early_window(std::string(SPLASH_WINDOW_LABEL), splash_window_options());

  // The context is built on a thread with a large stack; the main thread
  // waits for it and does nothing else meanwhile.
  std::optional<velmo::Result<velmo::ShellContext>> slot;
  auto started = velmo::run_on_thread_and_join({CONTEXT_THREAD_NAME, CONTEXT_THREAD_STACK}, [&slot, &env] {
    slot.emplace(context::build_app_context(env.settings, std::make_unique<velmo::AssetStore>()));
  });
  if (!started) {
    err << "unable to create thread with 8MiB stack: " << started.error().message << std::endl;
    return 101;
  }
  if (!slot || !slot->ok()) {
    if (slot) err << "called `Result::unwrap()` on an `Err` value: " << slot->error().message << '\n';
    err << "the generated Velmo `Context` panicked during creation" << std::endl;
    return 101;
  }

  velmo::support::startup_mark("context built");
  auto app = std::move(builder).build(std::move(slot->value()));
  velmo::support::startup_mark("app built");
  if (!app) {
    err << "error while building kalvoren desktop app: " << app.error().message << std::endl;
    return 101;
  }
  // A second start handed over to the running instance: no window, nothing
  // written, the code the plugin chose.
  if (auto code = app->startup_exit_code()) {
    app->dispose();
    return *code;
  }
  return std::move(app.value());
}

int run_shell(const RunEnvironment& env) {
  auto built = build_shell(env);
  if (const int* code = std::get_if<int>(&built)) return *code;
  return velmo::run_event_loop(std::get<velmo::ShellApp>(built));
}

}  // namespace kalvoren
