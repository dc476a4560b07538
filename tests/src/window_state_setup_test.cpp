// The window-state plugin as the shell wires it: "main" restored at setup,
// never shown by it; "splash" left alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/shell_context.h"
#include "src/lib/windows.h"
#include "tests/src/shell_fixture.h"
#include "velmo/plugins/window_state.h"

namespace kalvoren {
namespace {

using velmo::plugins::SavedWindowState;

class WindowStateSetupTest : public testing::ShellTest {
 protected:
  // Only the config directory is prepared here. ShellTest::SetUp waits for start, so the state
  // file exists before the shell reads it.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell-window-state-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern's buffer in place.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // XDG_CONFIG_HOME points at the temporary directory, so the plugin reads the state file that
    // start writes.
    home_.emplace(
        std::initializer_list<std::pair<const char*, velmo::testing::Env::Value>>{{"XDG_CONFIG_HOME", dir_.c_str()}});
  }
  void TearDown() override {
    // The shell is torn down before its config directory is removed.
    ShellTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::string state_path() const { return dir_ + "/" + std::string(context::IDENTIFIER) + "/.window-state.json"; }
  void start(const velmo::plugins::SavedWindowStates& saved) {
    std::filesystem::create_directories(std::filesystem::path(state_path()).parent_path());
    std::ofstream(state_path()) << velmo::plugins::write_window_states(saved);
    ShellTest::SetUp();
    // One 1920x1080 monitor at the origin, so saved positions such as 120,80 fall on screen.
    world_->set_monitors({velmo::MonitorInfo{std::nullopt, {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1}}, 0);
    ASSERT_TRUE(setup_app(*app_).ok());
  }

  std::string dir_;
  std::optional<velmo::testing::Env> home_;
};

TEST(RestoreStateFlags, EveryPartButVisibility) {
  // Pins the exact bit set, so adding or dropping any flag makes this test fail.
  EXPECT_EQ(static_cast<std::uint32_t>(RESTORE_STATE_FLAGS), 0x37u);
}

TEST_F(WindowStateSetupTest, SavedGeometryAppliesButMainStaysHidden) {
  // Main must come up hidden whether its saved state was visible or not.
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "saved visible" : "saved hidden");
    SavedWindowState main;
    main.width = 1000;
    main.height = 700;
    main.x = 120;
    main.y = 80;
    main.visible = visible;
    // splash gets the same saved state, yet keeps its own size and position, as the checks below
    // show.
    SavedWindowState splash = main;
    start({{"main", main}, {"splash", splash}});
    auto* w = world_->window("main");
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->state.maximized) << "a saved normal window is not maximised";
    EXPECT_EQ(w->state.inner_size, (velmo::PhysicalSize{1000, 700}));
    EXPECT_EQ(w->state.outer_position, (velmo::PhysicalPosition{120, 80}));
    EXPECT_EQ(world_->window("splash")->state.inner_size, (velmo::PhysicalSize{1440, 900}));
    EXPECT_EQ(world_->window("splash")->state.outer_position, (velmo::PhysicalPosition{0, 0}));
    // Tearing down and setting up by hand gives the second pass a fresh directory and shell; gtest
    // still calls TearDown once more when the test ends.
    TearDown();
    SetUp();
  }
}

TEST_F(WindowStateSetupTest, SavedMaximisedComesBackMaximisedWithItsNormalSize) {
  SavedWindowState main;
  main.width = 1000;
  main.height = 700;
  // Only the previous position is set: a maximised window is restored at prev_x, prev_y, and these
  // give its outer position.
  main.prev_x = 30;
  main.prev_y = 40;
  main.maximized = true;
  main.visible = false;
  start({{"main", main}});
  auto* w = world_->window("main");
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->state.maximized);
  EXPECT_EQ(w->state.outer_position, (velmo::PhysicalPosition{30, 40}));
  EXPECT_EQ(w->state.inner_size, (velmo::PhysicalSize{1000, 700})) << "the normal size, under the maximised one";
}

}  // namespace
}  // namespace kalvoren
