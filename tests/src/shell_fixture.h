// The shell built on the in-memory backend with the test build's settings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "context/settings.h"
#include "src/lib/reveal.h"
#include "src/lib/run.h"
#include "tests/velmo/core/env_guard.h"
#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/environment.h"

namespace kalvoren::testing {

// Each test's shell is a first instance of its own: the runtime folder is a
// new one (a shell of an earlier test may live on in a task that holds it).
// The folders go when the test program ends.
inline void use_private_runtime_dir() {
  struct Folders {
    std::vector<std::string> made;
    ~Folders() {
      // A worker of the last test may still be removing its socket in there:
      // a file already gone is no failure (and an exception here would end
      // the process at exit).
      std::error_code ignored;
      for (const auto& d : made) std::filesystem::remove_all(d, ignored);
    }
  };
  static Folders folders;
  std::string dir = velmo::temp_dir() + "/kalvoren-test-runtime-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return;
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  folders.made.push_back(dir);
}

inline RunEnvironment test_environment(const std::shared_ptr<velmo::testing::TestingWorld>& world,
                                       std::ostream& diagnostics,
                                       context::BuildSettings settings = context::build_settings(),
                                       std::vector<std::string> arguments = {"Kalvoren"}) {
  use_private_runtime_dir();
  return RunEnvironment{[world] { return world->make_backend(); }, world->services(), settings, &diagnostics,
                        std::move(arguments)};
}

// A built shell whose loop thread is the test's thread; setup_app not yet run.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MAIN_PAGE_LOADED = false;
    world_ = velmo::testing::TestingWorld::create();
    auto built = build_shell(test_environment(world_, diagnostics_));
    ASSERT_TRUE(std::holds_alternative<velmo::ShellApp>(built)) << diagnostics_.str();
    app_.emplace(std::get<velmo::ShellApp>(built));
    world_->become_loop_thread();
  }
  void TearDown() override {
    if (app_) app_->dispose();
    world_->discard_pending();
  }

  // No window-state file of the user's reaches the shell under test.
  velmo::testing::Env config_home_{{"XDG_CONFIG_HOME", "/nonexistent/kalvoren-tests"}};
  std::shared_ptr<velmo::testing::TestingWorld> world_;
  std::ostringstream diagnostics_;
  std::optional<velmo::ShellApp> app_;
};

}  // namespace kalvoren::testing
