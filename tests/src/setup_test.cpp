#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/lib/page_script.h"
#include "src/lib/pages.h"
#include "src/lib/windows.h"
#include "tests/src/shell_fixture.h"
#include "velmo/support/base64.h"

namespace kalvoren {
namespace {

using ::testing::ElementsAre;
using testing::ShellTest;

class SetupTest : public ShellTest {};

TEST_F(SetupTest, CreatesSplashThenHiddenMainAndStartsOneWorker) {
  ASSERT_TRUE(setup_app(*app_).ok());
  EXPECT_THAT(world_->created_labels(), ElementsAre("splash", "main"));
  // The offline worker is the only thread setup starts; it waits its 10 s.
  EXPECT_EQ(world_->pending_threads(), 1u);
  EXPECT_FALSE(MAIN_PAGE_LOADED);
}

TEST_F(SetupTest, SplashWindowOptions) {
  ASSERT_TRUE(setup_app(*app_).ok());
  const auto& o = world_->window("splash")->options;
  EXPECT_EQ(o.url, html_data_url(splash_page_html()));
  EXPECT_EQ(o.title, "Kalvoren");
  ASSERT_TRUE(o.inner_size);
  EXPECT_EQ(o.inner_size->width, 1440);
  EXPECT_EQ(o.inner_size->height, 900);
  EXPECT_FALSE(o.resizable);
  EXPECT_TRUE(o.visible);
  EXPECT_TRUE(o.centered);
  EXPECT_FALSE(o.maximized);
  EXPECT_EQ(o.theme, velmo::Theme::Dark);
  for (const auto& colour : {o.background_color, o.webview_background_color}) {
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->red + colour->green + colour->blue, 0);
    EXPECT_EQ(colour->alpha, 255);
  }
  EXPECT_FALSE(o.min_inner_width);
  // No page script of its own: the desktop script is main's alone.
  for (const auto& s : o.page_scripts) EXPECT_NE(s.source, desktop_page_script());
}

TEST_F(SetupTest, MainWindowOptions) {
  ASSERT_TRUE(setup_app(*app_).ok());
  const auto& o = world_->window("main")->options;
  EXPECT_EQ(o.url, "http://kalvoren.test/login");
  EXPECT_EQ(o.title, "Kalvoren");
  ASSERT_TRUE(o.inner_size);
  EXPECT_EQ(o.inner_size->width, 1440);
  EXPECT_EQ(o.inner_size->height, 900);
  EXPECT_EQ(o.min_inner_width, 900);
  EXPECT_EQ(o.min_inner_height, 600);
  EXPECT_TRUE(o.maximized);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(world_->window("main")->visible);
  EXPECT_TRUE(o.resizable);
  EXPECT_TRUE(o.centered);
  EXPECT_FALSE(o.drag_drop_handler);
  EXPECT_EQ(o.theme, velmo::Theme::Dark);
  ASSERT_TRUE(o.background_color && o.webview_background_color);
  EXPECT_EQ(o.background_color->alpha, 255);
  // The desktop page script comes last, for the main frame only.
  ASSERT_FALSE(o.page_scripts.empty());
  EXPECT_EQ(o.page_scripts.back().source, desktop_page_script());
  EXPECT_EQ(o.page_scripts.back().frames, velmo::ScriptFrames::MainFrameOnly);
}

TEST_F(SetupTest, MainWindowNavigationGoesThroughThePolicy) {
  ASSERT_TRUE(setup_app(*app_).ok());
  EXPECT_TRUE(world_->fire_navigation("main", "http://kalvoren.test/home"));
  EXPECT_TRUE(world_->fire_navigation("main", "data:text/html,x"));
  EXPECT_FALSE(world_->fire_navigation("main", "about:blank"));
  // The splash has no policy.
  EXPECT_TRUE(world_->fire_navigation("splash", "about:blank"));
}

TEST_F(SetupTest, DeepLinkListenerIsSubscribed) {
  ASSERT_TRUE(setup_app(*app_).ok());
  world_->clear_log();
  ASSERT_TRUE(app_->emit(DEEP_LINK_EVENT, R"(["kalvoren://orders/42?tab=items"])").ok());
  auto* main = world_->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  ASSERT_EQ(main->scripts.size(), 1u);
  EXPECT_EQ(main->scripts[0], "location.href='http://kalvoren.test/orders/42?tab=items'");
}

TEST_F(SetupTest, AFailingWindowBuildIsTheHooksError) {
  world_->fail_window("main", "the web view could not be created");
  auto r = setup_app(*app_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the web view could not be created");
  // The splash stays; no worker was started.
  EXPECT_THAT(world_->created_labels(), ElementsAre("splash"));
  EXPECT_EQ(world_->pending_threads(), 0u);
}

}  // namespace
}  // namespace kalvoren
