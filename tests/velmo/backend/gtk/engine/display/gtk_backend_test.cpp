// The engine's backend with the program's hooks, as the launcher hands them
// over: what belongs to the toolkit's thread ends the process, through the
// program's loop-thread rule, when it is called from another thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "velmo/backend/gtk/engine/gtk_backend.h"
#include "velmo/backend/gtk/launcher/program_hooks.h"

namespace velmo::gtk {
namespace {

TEST(GtkBackendWithProgramHooks, ToolkitCallsOffTheToolkitsThreadEndTheProcessNamingTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* function;
    std::function<void(GtkBackend&)> call;
  };
  const Case cases[] = {
      {"GtkBackend::monitors", [](GtkBackend& b) { (void)b.monitors(); }},
      {"GtkBackend::primary_monitor", [](GtkBackend& b) { (void)b.primary_monitor(); }},
      {"GtkBackend::cursor_position", [](GtkBackend& b) { (void)b.cursor_position(); }},
      {"GtkBackend::quit", [](GtkBackend& b) { b.quit(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_DEATH(
        {
          GtkBackend backend(program_hooks(), "", {});
          if (!backend.init(BackendOptions{})) return;  // no display: no death, the case fails
          std::thread([&] { c.call(backend); }).join();
        },
        std::string(c.function) + " was called off the event loop's thread");
  }
}

TEST(GtkBackendWithProgramHooks, OnTheToolkitsThreadTheDisplayIsRead) {
  GtkBackend backend(program_hooks(), "", {});
  ASSERT_TRUE(backend.init(BackendOptions{})) << "no display";
  const auto monitors = backend.monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_GT(monitors.front().size.width, 0u);
  EXPECT_GT(monitors.front().size.height, 0u);
  EXPECT_TRUE(backend.cursor_position().has_value());
}

}  // namespace
}  // namespace velmo::gtk
