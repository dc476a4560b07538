// The shell built on the in-memory backend with the test build's settings.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>

#include "context/settings.h"
#include "src/lib/reveal.h"
#include "src/lib/run.h"
#include "tests/velmo/core/env_guard.h"
#include "velmo/backend/testing/testing_backend.h"

namespace kalvoren::testing {

inline RunEnvironment test_environment(const std::shared_ptr<velmo::testing::TestingWorld>& world,
                                       std::ostream& diagnostics,
                                       context::BuildSettings settings = context::build_settings()) {
  return RunEnvironment{[world] { return world->make_backend(); }, world->services(), settings, &diagnostics};
}

// A built shell whose loop thread is the test's thread; setup_app not yet run.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MAIN_PAGE_LOADED = false;
    world = velmo::testing::TestingWorld::create();
    auto built = build_shell(test_environment(world, diagnostics));
    ASSERT_TRUE(std::holds_alternative<velmo::ShellApp>(built)) << diagnostics.str();
    app.emplace(std::get<velmo::ShellApp>(built));
    world->become_loop_thread();
  }
  void TearDown() override {
    if (app) app->dispose();
    world->discard_pending();
  }

  // No window-state file of the user's reaches the shell under test.
  velmo::testing::Env config_home{{"XDG_CONFIG_HOME", "/nonexistent/kalvoren-tests"}};
  std::shared_ptr<velmo::testing::TestingWorld> world;
  std::ostringstream diagnostics;
  std::optional<velmo::ShellApp> app;
};

}  // namespace kalvoren::testing
