#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "src/lib/run.h"
#include "src/lib/windows.h"
#include "tests/src/shell_fixture.h"

namespace kalvoren {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct FailureCase {
  const char* name;
  context::BuildSettings settings;
  const char* window_error;           // a window of "main" that cannot be built
  std::vector<std::string> messages;  // in this order on the standard error stream
};

TEST(Run, FailuresEndWith101AndTheirMessages) {
  auto settings = context::build_settings();
  auto bad_dev = settings;
  bad_dev.dev_url = "not a url";
  auto bad_key = settings;
  bad_key.updater_public_key = "not-base64!";
  const FailureCase cases[] = {
      {"context build",
       bad_dev,
       nullptr,
       {"called `Result::unwrap()` on an `Err` value: invalid development URL `not a url/`: not a URL\n",
        "the generated Velmo `Context` panicked during creation\n"}},
      {"plugin initialisation",
       bad_key,
       nullptr,
       {"error while building kalvoren desktop app: failed to initialize plugin `updater`: "
        "invalid updater settings: \"pubkey\" is not Base64\n"}},
      {"setup hook",
       settings,
       "no web view",
       {"Failed to setup app: error encountered during setup hook: no web view\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MAIN_PAGE_LOADED = false;
    auto world = velmo::testing::TestingWorld::create();
    if (c.window_error) world->fail_window("main", c.window_error);
    std::ostringstream err;
    EXPECT_EQ(run_shell(testing::test_environment(world, err, c.settings)), 101);
    std::string expected;
    for (const auto& m : c.messages) expected += m;
    EXPECT_EQ(err.str(), expected);
    world->discard_pending();
    if (!c.window_error) {
      EXPECT_TRUE(world->created_labels().empty());
      // Nothing on screen either, not even the early splash.
      EXPECT_TRUE(world->early_windows().empty());
    }
  }
}

// The backend cannot start its loop (its engine does not load; the backend
// writes why): the start fails with the backend's code, and the plugins, which
// never heard the loop was ready, are not asked to end it (the window-state
// plugin would read windows from a loop that never ran).
TEST(Run, ALoopThatCannotStartEndsWithItsCodeAndNoExitEvent) {
  MAIN_PAGE_LOADED = false;
  auto world = velmo::testing::TestingWorld::create();
  world->fail_loop_start(101);
  std::ostringstream err;
  EXPECT_EQ(run_shell(testing::test_environment(world, err)), 101);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(world->created_labels().empty());
  world->discard_pending();
}

TEST(Run, AFailedContextBuildStopsBeforeTheApplicationIsMade) {
  auto settings = context::build_settings();
  settings.app_url = "::";
  auto world = velmo::testing::TestingWorld::create();
  std::ostringstream err;
  EXPECT_EQ(run_shell(testing::test_environment(world, err, settings)), 101);
  EXPECT_FALSE(world->init_called());
  world->discard_pending();
}

TEST(Run, NormalEndHasTheLoopsExitCode) {
  MAIN_PAGE_LOADED = false;
  auto world = velmo::testing::TestingWorld::create();
  std::ostringstream err;
  // The in-memory loop ends after its first turn with code 0, both windows made.
  EXPECT_EQ(run_shell(testing::test_environment(world, err)), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(world->created_labels().size(), 2u);
  world->discard_pending();
}

// The splash shown before the loop is the window the setup hook builds: same
// label, same look, so that adopting it changes nothing on screen.
TEST(Run, TheEarlySplashHasTheOptionsOfTheSplashTheSetupBuilds) {
  MAIN_PAGE_LOADED = false;
  auto world = velmo::testing::TestingWorld::create();
  std::ostringstream err;
  auto built = build_shell(testing::test_environment(world, err));
  auto& app = std::get<velmo::ShellApp>(built);
  const auto early = world->early_windows();
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].first, "splash");
  world->become_loop_thread();
  ASSERT_TRUE(setup_app(app).ok());
  auto* splash = world->window("splash");
  ASSERT_NE(splash, nullptr);
  const velmo::WindowOptions& built_options = splash->options;
  const velmo::WindowOptions& shown = early[0].second;
  EXPECT_EQ(shown.title, built_options.title);
  ASSERT_TRUE(shown.inner_size && built_options.inner_size);
  EXPECT_EQ(shown.inner_size->width, built_options.inner_size->width);
  EXPECT_EQ(shown.inner_size->height, built_options.inner_size->height);
  EXPECT_EQ(shown.resizable, built_options.resizable);
  EXPECT_EQ(shown.centered, built_options.centered);
  EXPECT_EQ(shown.decorations, built_options.decorations);
  EXPECT_EQ(shown.maximized, built_options.maximized);
  EXPECT_EQ(shown.visible, built_options.visible);
  EXPECT_EQ(shown.theme, built_options.theme);
  ASSERT_TRUE(shown.background_color && built_options.background_color);
  EXPECT_EQ(shown.background_color->red, built_options.background_color->red);
  EXPECT_EQ(shown.background_color->alpha, built_options.background_color->alpha);
  app.dispose();
  world->discard_pending();
}

TEST(Run, ClosingTheLastWindowEndsTheLoopWithZero) {
  MAIN_PAGE_LOADED = false;
  auto world = velmo::testing::TestingWorld::create();
  std::ostringstream err;
  auto built = build_shell(testing::test_environment(world, err));
  auto& app = std::get<velmo::ShellApp>(built);
  world->become_loop_thread();
  ASSERT_TRUE(setup_app(app).ok());
  world->fire_close_requested("splash");
  EXPECT_FALSE(world->quit_called());
  world->fire_close_requested("main");
  EXPECT_TRUE(world->quit_called());
  EXPECT_EQ(world->quit_code(), 0);
  app.dispose();
  world->discard_pending();
}

TEST(Run, WebViewSettingsComeFromTheEnvironment) {
  auto world = velmo::testing::TestingWorld::create();
  std::ostringstream err;
  setenv("XDG_DATA_HOME", "/tmp/kalvoren-data", 1);
  setenv("VELMO_WEBVIEW_AUTOMATION", "true", 1);
  auto built = build_shell(testing::test_environment(world, err));
  ASSERT_TRUE(std::holds_alternative<velmo::ShellApp>(built));
  EXPECT_EQ(world->init_options().webview_data_dir, "/tmp/kalvoren-data/io.morvik.desktop");
  EXPECT_TRUE(world->init_options().automation);
  EXPECT_EQ(world->init_options().default_icon_width, 32);
  unsetenv("VELMO_WEBVIEW_AUTOMATION");
  std::get<velmo::ShellApp>(built).dispose();
  world->discard_pending();
}

}  // namespace
}  // namespace kalvoren
