/*
 * Tests the window and webview modules against the testing backend's window records. Queries read
 * NativeWindowState fields, or the record's own visible, minimized and focused flags. A "label"
 * argument picks the target window, and otherwise the calling window is used. Actions are checked
 * through the world's log, which the fixture's SetUp cleared. Plain tests check monitor_at and
 * monitor_of_window, which pick the monitor for a point or a window rectangle.
 */
#include <gmock/gmock.h>

#include <functional>

#include "core_plugins_fixture.h"

namespace velmo::core_plugins_test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(CorePluginsTest, WindowQueriesReadTheWindowsState) {
  struct Case {
    const char* command;
    std::function<void(NativeWindowState&)> set;
    json expected;
  };
  const Case cases[] = {
      {"title", [](auto& s) { s.title = "Kalvoren"; }, "Kalvoren"},
      {"scale_factor", [](auto& s) { s.scale_factor = 1.5; }, 1.5},
      {"inner_position",
       [](auto& s) {
         s.inner_position = {-10, 20};
       },
       {{"x", -10}, {"y", 20}}},
      {"outer_position",
       [](auto& s) {
         s.outer_position = {5, 6};
       },
       {{"x", 5}, {"y", 6}}},
      {"inner_size",
       [](auto& s) {
         s.inner_size = {1280, 720};
       },
       {{"width", 1280}, {"height", 720}}},
      {"outer_size",
       [](auto& s) {
         s.outer_size = {1290, 760};
       },
       {{"width", 1290}, {"height", 760}}},
      {"is_fullscreen", [](auto& s) { s.fullscreen = true; }, true},
      {"is_maximized", [](auto& s) { s.maximized = true; }, true},
      {"is_decorated", [](auto& s) { s.decorated = false; }, false},
      {"is_resizable", [](auto& s) { s.resizable = false; }, false},
      {"is_maximizable", [](auto& s) { s.maximizable = false; }, false},
      {"is_minimizable", [](auto& s) { s.minimizable = false; }, false},
      {"is_closable", [](auto& s) { s.closable = false; }, false},
      {"is_enabled", [](auto& s) { s.enabled = false; }, false},
      {"is_always_on_top", [](auto& s) { s.always_on_top = true; }, true},
      {"theme", [](auto& s) { s.theme = Theme::Dark; }, "dark"},
  };
  // Each case first checks that the default answer differs, so a match is no accident. It then
  // sets one field, expects the new answer, and restores the state so cases do not leak into each
  // other.
  for (const auto& c : cases) {
    NativeWindowState before = window("main").state;
    EXPECT_NE(value("window", c.command), c.expected) << c.command << " before the change";
    c.set(window("main").state);
    EXPECT_EQ(value("window", c.command), c.expected) << c.command;
    window("main").state = before;
  }
  // These three are the record's own fields.
  window("main").visible = false;
  window("main").minimized = true;
  window("main").focused = true;
  EXPECT_EQ(value("window", "is_visible"), false);
  EXPECT_EQ(value("window", "is_minimized"), true);
  EXPECT_EQ(value("window", "is_focused"), true);
}

TEST_F(CorePluginsTest, WindowCommandsActOnTheLabelledWindowOrTheCallingOne) {
  window("main").state.title = "Main";
  window("splash").state.title = "Splash";
  EXPECT_EQ(value("window", "title"), "Main");
  EXPECT_EQ(value("window", "title", json::object(), "splash"), "Splash");
  EXPECT_EQ(value("window", "title", {{"label", "splash"}}), "Splash");
  // A null label counts as no label, so the calling window is used.
  EXPECT_EQ(value("window", "title", {{"label", nullptr}}), "Main");
  EXPECT_EQ(call("window", "title", {{"label", "settings"}}).error(), "window `settings` not found");
  EXPECT_EQ(call("window", "is_visible", {{"label", 1}}).error(),
            "invalid args `label` for command `is_visible`: expected a string");
  EXPECT_EQ(call("window", "inner_size", json::array()).error(),
            "invalid args for command `inner_size`: expected an object");
  // A page whose window is gone has no window to ask about.
  ASSERT_TRUE(app_->get_window("splash")->send_window_message(WindowMessage::Close));
  // The close is carried out by the loop, so the window is only gone after draining it.
  world_->drain();
  EXPECT_EQ(call("window", "title", {{"label", "splash"}}).error(), "window `splash` not found");
  EXPECT_EQ(value("window", "get_all_windows"), json({"main"}));
}

TEST_F(CorePluginsTest, WindowActions) {
  window("main").visible = false;
  // Dragging is refused while the window is hidden; show makes the next attempt succeed.
  EXPECT_EQ(call("window", "start_dragging").error(), "the window is not shown");
  EXPECT_EQ(value("window", "show"), nullptr);
  EXPECT_EQ(value("window", "start_dragging"), nullptr);
  // Called twice, the toggle logs maximize and then unmaximize.
  EXPECT_EQ(value("window", "internal_toggle_maximize"), nullptr);
  EXPECT_EQ(value("window", "internal_toggle_maximize"), nullptr);
  EXPECT_EQ(value("window", "show", {{"label", "splash"}}), nullptr);
  EXPECT_THAT(world_->log(), ElementsAre("0ms show main", "0ms start_dragging main", "0ms maximize main",
                                         "0ms unmaximize main", "0ms show splash"));

  // A window the user may not resize or maximise keeps its size.
  world_->clear_log();
  // Each pass turns both flags on and then one off, so the toggle is blocked when either is false
  // and logs nothing.
  for (auto flag : {&NativeWindowState::resizable, &NativeWindowState::maximizable}) {
    window("main").state.resizable = window("main").state.maximizable = true;
    window("main").state.*flag = false;
    EXPECT_EQ(value("window", "internal_toggle_maximize"), nullptr);
  }
  EXPECT_THAT(world_->log(), IsEmpty());

  // Commands of other platforms answer with an error instead of a value.
  EXPECT_EQ(call("window", "activity_name").error(), "`activity_name` is only available on Android");
  EXPECT_EQ(call("window", "scene_identifier").error(), "`scene_identifier` is only available on iOS");
}

// The work area is the monitor less a 30-pixel strip at the top. For example, 1920 × 1080 at (0,
// 0) gives a work area at (0, 30) sized 1920 × 1050. A null name leaves the name unset, and it is
// answered as JSON null.
MonitorInfo monitor(const char* name, PhysicalPosition at, PhysicalSize size, double scale = 1) {
  MonitorInfo m;
  if (name) m.name = name;
  m.position = at;
  m.size = size;
  m.work_area_position = {at.x, at.y + 30};
  m.work_area_size = {size.width, size.height - 30};
  m.scale_factor = scale;
  return m;
}

TEST(Monitors, TheMonitorOfAPointAndOfAWindow) {
  const std::vector<MonitorInfo> monitors = {monitor("left", {0, 0}, {1920, 1080}),
                                             monitor("right", {1920, 0}, {2560, 1440}, 2)};
  struct PointCase {
    double x, y;
    const char* name;
  };
  // A monitor covers its left and top edges but not its right and bottom ones. So 1919.5 is still
  // on left, and 1920 is on right. (100, 1080) lies below left and outside right's span, so it has
  // no monitor.
  const PointCase points[] = {
      {0, 0, "left"},        {1919.5, 1079, "left"}, {1920, 0, "right"}, {4479, 1439, "right"},
      {1920, 1439, "right"}, {100, 1080, nullptr},   {-1, 5, nullptr},   {4480, 0, nullptr},
  };
  for (const auto& p : points) {
    auto m = monitor_at(monitors, p.x, p.y);
    if (p.name) {
      ASSERT_TRUE(m);
      EXPECT_EQ(*m->name, p.name);
    } else {
      EXPECT_FALSE(m) << p.x << "," << p.y;
    }
  }

  struct WindowCase {
    PhysicalPosition at;
    PhysicalSize size;
    const char* name;
  };
  // The window goes to the monitor with the larger overlap. A window that overlaps none goes to
  // the nearest monitor, and an empty monitor list gives none.
  const WindowCase windows[] = {
      {{100, 100}, {800, 600}, "left"},    {{1500, 0}, {800, 600}, "left"},  // 420 px on the left, 380 on the right
      {{1600, 0}, {800, 600}, "right"},                                      // 320 on the left, 480 on the right
      {{1800, 1200}, {300, 300}, "right"},                                   // only on the right, below the left
      {{-5000, 0}, {100, 100}, "left"},                                      // on none: the nearest
      {{9000, 100}, {100, 100}, "right"},
  };
  for (const auto& w : windows) {
    auto m = monitor_of_window(monitors, w.at, w.size);
    ASSERT_TRUE(m) << w.at.x;
    EXPECT_EQ(*m->name, w.name) << w.at.x << "," << w.at.y;
  }
  EXPECT_FALSE(monitor_of_window({}, {0, 0}, {10, 10}));
}

TEST_F(CorePluginsTest, MonitorAndPointerQueries) {
  // Index 1 makes the unnamed second monitor the primary one, as the primary_monitor answer shows.
  world_->set_monitors({monitor("DELL U2720Q", {0, 0}, {3840, 2160}, 2), monitor(nullptr, {3840, 0}, {1920, 1080})}, 1);
  const json first = {
      {"name", "DELL U2720Q"},
      {"position", {{"x", 0}, {"y", 0}}},
      {"size", {{"width", 3840}, {"height", 2160}}},
      {"workArea", {{"position", {{"x", 0}, {"y", 30}}}, {"size", {{"width", 3840}, {"height", 2130}}}}},
      {"scaleFactor", 2.0}};
  const json second = {
      {"name", nullptr},
      {"position", {{"x", 3840}, {"y", 0}}},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"workArea", {{"position", {{"x", 3840}, {"y", 30}}}, {"size", {{"width", 1920}, {"height", 1050}}}}},
      {"scaleFactor", 1.0}};
  EXPECT_EQ(value("window", "available_monitors", {{"label", "main"}}), json::array({first, second}));
  EXPECT_EQ(value("window", "primary_monitor", {{"label", "main"}}), second);
  EXPECT_EQ(value("window", "monitor_from_point", {{"label", "main"}, {"x", 4000}, {"y", 10.5}}), second);
  EXPECT_EQ(value("window", "monitor_from_point", {{"x", -1}, {"y", 0}}), nullptr);
  EXPECT_EQ(call("window", "monitor_from_point", {{"x", 1}}).error(),
            "invalid args `y` for command `monitor_from_point`: missing required key");

  window("splash").state.outer_position = {3900, 100};
  window("splash").state.outer_size = {400, 300};
  // The splash window at x 3900 lies on the second monitor. Main keeps its default state and
  // answers the first.
  EXPECT_EQ(value("window", "current_monitor", {{"label", "splash"}}), second);
  EXPECT_EQ(value("window", "current_monitor"), first);

  // The pointer's position is an error until the world sets one.
  EXPECT_EQ(call("window", "cursor_position", {{"label", "main"}}).error(), "the pointer's position is not known");
  world_->set_cursor_position(PhysicalPosition{17, -3});
  EXPECT_EQ(value("window", "cursor_position", {{"label", "main"}}), json({{"x", 17}, {"y", -3}}));

  // With no monitors, the queries answer an empty list or null rather than an error.
  world_->set_monitors({}, std::nullopt);
  EXPECT_EQ(value("window", "available_monitors"), json::array());
  EXPECT_EQ(value("window", "primary_monitor"), nullptr);
  EXPECT_EQ(value("window", "current_monitor"), nullptr);
}

TEST_F(CorePluginsTest, WebviewCommands) {
  // Each window has one webview carrying the same label.
  EXPECT_EQ(value("webview", "get_all_webviews"), json::parse(R"([{"label":"main","windowLabel":"main"},
                                                                   {"label":"splash","windowLabel":"splash"}])"));
  window("splash").state.webview_position = {0, 40};
  window("splash").state.webview_size = {800, 560};
  EXPECT_EQ(value("webview", "webview_position", {{"label", "splash"}}), json({{"x", 0}, {"y", 40}}));
  EXPECT_EQ(value("webview", "webview_size", json::object(), "splash"), json({{"width", 800}, {"height", 560}}));
  EXPECT_EQ(call("webview", "webview_size", {{"label", "x"}}).error(), "window `x` not found");

  // The devtools toggle opens and then closes for main; splash is toggled on its own.
  EXPECT_EQ(value("webview", "internal_toggle_devtools"), nullptr);
  EXPECT_EQ(value("webview", "internal_toggle_devtools"), nullptr);
  EXPECT_EQ(value("webview", "internal_toggle_devtools", {{"label", "splash"}}), nullptr);
  EXPECT_THAT(world_->log(),
              ElementsAre("0ms open_devtools main", "0ms close_devtools main", "0ms open_devtools splash"));
}

}  // namespace
}  // namespace velmo::core_plugins_test
