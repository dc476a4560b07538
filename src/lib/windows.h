// The shell's two windows and the setup hook that creates them.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmo/core/app.h"
#include "velmo/plugins/window_state.h"

namespace kalvoren {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view SPLASH_WINDOW_LABEL = "splash";
inline constexpr std::string_view WINDOW_TITLE = "Kalvoren";
inline constexpr std::string_view LOGIN_PATH = "login";
inline constexpr velmo::LogicalSize WINDOW_INNER_SIZE{1440, 900};
inline constexpr velmo::LogicalSize MAIN_MIN_INNER_SIZE{900, 600};
inline constexpr velmo::Rgba WINDOW_BACKGROUND{0, 0, 0, 255};
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";
// Size, position, maximised, decorations and full screen: every saved part of
// a window's state but its visibility.
inline constexpr velmo::plugins::SavedStateFlags RESTORE_STATE_FLAGS =
    velmo::plugins::SavedStateFlags::Size | velmo::plugins::SavedStateFlags::Position |
    velmo::plugins::SavedStateFlags::Maximized | velmo::plugins::SavedStateFlags::Decorations |
    velmo::plugins::SavedStateFlags::Fullscreen;

void set_window_title(velmo::WindowSpec& spec);

// How the splash window looks: built by the setup hook, and put on screen
// before it by the program's first stage (main.cpp) with the same options.
inline velmo::WindowOptions splash_window_options() {
  velmo::WindowOptions o;
  o.title = WINDOW_TITLE;
  o.inner_size = WINDOW_INNER_SIZE;
  o.resizable = false;
  o.background_color = WINDOW_BACKGROUND;
  o.webview_background_color = WINDOW_BACKGROUND;
  o.theme = velmo::Theme::Dark;
  o.centered = true;
  return o;
}

// The setup hook: both windows, the restore of "main", the deep-link
// listener, the update task and the offline worker.
velmo::Result<void> setup_app(velmo::ShellApp& app);

}  // namespace kalvoren
