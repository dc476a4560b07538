// The options every toplevel of the backend is configured with; here the
// theme preference, which is the application's (GTK 3 has no per-window one).
#include "velmo/backend/gtk/launcher/toplevel.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "velmo/backend/gtk/launcher/early_window.h"
#include "velmo/backend/gtk/shared/toplevel_ptr.h"

namespace velmo::gtk {
namespace {

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

void set_prefers_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// Runs the loop until nothing is left to do.
void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(ToplevelTheme, ThePreferenceIsTheLastOneAWindowAskedForOnceTheLoopHasRun) {
  ASSERT_TRUE(start_toolkit()) << "no display";
  struct Case {
    const char* name;
    bool dark_before;
    std::vector<std::optional<Theme>> asked;  // one window each, configured in one turn of the loop
    bool dark_after;
  };
  const std::vector<Case> cases = {
      {"dark asked", false, {Theme::Dark}, true},
      {"light asked", true, {Theme::Light}, false},
      {"nothing asked keeps the preference", true, {std::nullopt}, true},
      {"dark then light", false, {Theme::Dark, Theme::Light}, false},
      {"light then dark", true, {Theme::Light, Theme::Dark}, true},
      {"dark then a window asking nothing", false, {Theme::Dark, std::nullopt}, true},
      {"dark asked again", true, {Theme::Dark, Theme::Dark}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_prefers_dark(c.dark_before);
    settle();
    std::vector<std::unique_ptr<ToplevelPtr>> windows;
    for (const auto& theme : c.asked) {
      WindowOptions options;
      options.title = "Themed";
      options.theme = theme;
      windows.push_back(std::make_unique<ToplevelPtr>());
      configure_toplevel(windows.back()->window(), "themed", options);
    }
    settle();
    EXPECT_EQ(prefers_dark(), c.dark_after);
  }
}

}  // namespace
}  // namespace velmo::gtk
