#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "src/lib/pages.h"
#include "src/lib/reveal.h"
#include "src/lib/windows.h"
#include "tests/src/shell_fixture.h"
#include "velmo/support/base64.h"

namespace kalvoren {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ShellTest;
using velmo::PageLoadPhase;

class RevealTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(setup_app(*app_).ok());
    // Set the offline worker aside; tests that want it run it.
    ASSERT_EQ(world_->pending_threads(), 1u);
    world_->clear_log();
  }
  // Runs every pending thread; the offline worker, if still pending, first.
  void run_threads() { world_->run_spawned_threads(); }
  long count(const std::string& line) {
    auto log = world_->log();
    return std::count(log.begin(), log.end(), line);
  }
};

TEST_F(RevealTest, FinishedLoadShowsMainAfter150msAndClosesSplash200msLater) {
  world_->fire_page_load("main", PageLoadPhase::Finished, "http://kalvoren.test/login");
  EXPECT_TRUE(MAIN_PAGE_LOADED);
  ASSERT_EQ(world_->pending_threads(), 2u);  // the worker, then the hand-off
  // Run the hand-off alone: skip the worker by running threads in order and
  // looking only at what happens before 10 s.
  run_threads();
  auto log = world_->log();
  auto show = std::find(log.begin(), log.end(), "150ms show main");
  auto close = std::find(log.begin(), log.end(), "350ms close splash");
  ASSERT_NE(show, log.end());
  ASSERT_NE(close, log.end());
  EXPECT_LT(show, close);
  EXPECT_TRUE(world_->window("main")->visible);
  EXPECT_TRUE(world_->window("splash")->destroyed);
  EXPECT_FALSE(app_->get_window("splash"));
  // The watchdog found the flag set: no offline page.
  EXPECT_TRUE(world_->window("main")->scripts.empty());
}

TEST_F(RevealTest, StartedNeverSetsTheFlagNorStartsAHandOff) {
  for (int i = 0; i < 3; ++i) world_->fire_page_load("main", PageLoadPhase::Started, "http://kalvoren.test/login");
  EXPECT_FALSE(MAIN_PAGE_LOADED);
  EXPECT_EQ(world_->pending_threads(), 1u);
}

TEST_F(RevealTest, ALoadWhoseUrlDoesNotParseGivesNoCall) {
  world_->fire_page_load("main", PageLoadPhase::Finished, "");
  world_->fire_page_load("main", PageLoadPhase::Finished, "not a url");
  EXPECT_FALSE(MAIN_PAGE_LOADED);
  EXPECT_EQ(world_->pending_threads(), 1u);
}

TEST_F(RevealTest, FiftyLoadsStartFiftyHandOffsAndNeverHideMain) {
  for (int i = 0; i < 50; ++i) world_->fire_page_load("main", PageLoadPhase::Finished, "http://kalvoren.test/x");
  EXPECT_EQ(world_->pending_threads(), 51u);
  run_threads();
  auto log = world_->log();
  EXPECT_THAT(log, Not(Contains(HasSubstr("hide"))));
  // 50 hand-offs and the watchdog's one show "main"; only the first closes the splash.
  long shows = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with("show main"); });
  long closes = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with("close splash"); });
  EXPECT_EQ(shows, 51);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(world_->window("main")->visible);
  EXPECT_FALSE(world_->window("main")->destroyed);
}

TEST_F(RevealTest, WatchdogWithFlagClearSendsMainToTheOfflinePageThenRevealsIt) {
  run_threads();
  auto* main = world_->window("main");
  ASSERT_EQ(main->scripts.size(), 1u);
  const std::string& script = main->scripts[0];
  const std::string prefix = "location.replace('data:text/html;base64,";
  ASSERT_TRUE(script.starts_with(prefix)) << script;
  ASSERT_TRUE(script.ends_with("')"));
  auto bytes = velmo::support::base64_decode(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  ASSERT_TRUE(bytes);
  std::string page(bytes->begin(), bytes->end());
  EXPECT_THAT(page, Not(HasSubstr("__APP_URL__")));
  EXPECT_THAT(page, HasSubstr("href=\"http://kalvoren.test/login\""));
  EXPECT_THAT(page, HasSubstr("Can't reach kalvoren.test"));
  EXPECT_THAT(world_->log(), ElementsAre("sleep 10000ms", "10000ms script main", "sleep 150ms", "10150ms show main",
                                         "sleep 200ms", "10350ms close splash"));
}

TEST_F(RevealTest, WatchdogWithFlagSetLoadsNothingAndStartsOneMoreHandOff) {
  MAIN_PAGE_LOADED = true;
  run_threads();
  EXPECT_THAT(world_->log(),
              ElementsAre("sleep 10000ms", "sleep 150ms", "10150ms show main", "sleep 200ms", "10350ms close splash"));
}

TEST_F(RevealTest, WatchdogWithMainGoneStillClosesTheSplash) {
  app_->get_window("main")->send_window_message(velmo::WindowMessage::Close);
  world_->drain();
  world_->clear_log();
  run_threads();
  EXPECT_THAT(world_->log(), ElementsAre("sleep 10000ms", "sleep 150ms", "sleep 200ms", "10350ms close splash"));
}

TEST_F(RevealTest, SplashClosedByTheUserChangesNothingElse) {
  world_->fire_close_requested("splash");
  world_->drain();
  world_->fire_page_load("main", PageLoadPhase::Finished, "http://kalvoren.test/login");
  world_->clear_log();
  run_threads();
  EXPECT_TRUE(world_->window("main")->visible);
  EXPECT_THAT(world_->log(), Not(Contains(HasSubstr("splash"))));
}

}  // namespace
}  // namespace kalvoren
