// Saves the window-state records again and again, through the plugin's own
// save, alternating between two sets of records, until it is killed. The test
// kills it at random moments and reads what is left.
//
//   window_state_saver   (the file goes to $XDG_CONFIG_HOME/<identifier>/)
//
// Prints "saving" once the first save is done.
#include <cstdio>
#include <memory>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/app.h"
#include "velmo/plugins/window_state.h"

int main() {
  using namespace velmo;
  auto world = testing::TestingWorld::create();
  Builder builder(world->make_backend(), world->services());
  auto options = plugins::with_window_state_denylist({}, {"splash"});
  if (!builder.plugin(std::make_unique<plugins::WindowStatePlugin>(std::move(options)))) return 1;
  ShellContext context;
  context.config.identifier = "io.morvik.desktop";
  context.assets = std::make_unique<AssetStore>();
  auto app = std::move(builder).build(std::move(context));
  if (!app) return 1;
  world->become_loop_thread();
  auto* plugin = app->plugin<plugins::WindowStatePlugin>("window-state");

  // Two sets of records of different lengths: a torn write of either shows.
  plugins::SavedWindowStates sets[2];
  for (int i = 0; i < 40; ++i) {
    plugins::SavedWindowState s;
    s.width = 1000 + i;
    s.height = 700;
    s.x = i;
    sets[0]["window-" + std::to_string(i)] = s;
    if (i % 2 == 0) {
      s.maximized = true;
      sets[1]["other-" + std::to_string(i)] = s;
    }
  }
  for (unsigned long n = 0;; ++n) {
    plugin->load_window_states_from(plugins::write_window_states(sets[n % 2]));
    if (!plugin->save_window_states(*app, plugins::ALL_STATE_FLAGS)) return 1;
    if (n == 0) {
      std::puts("saving");
      std::fflush(stdout);
    }
  }
}
