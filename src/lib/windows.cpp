#include "src/lib/windows.h"

#include "src/lib/deep_link.h"
#include "src/lib/navigation.h"
#include "src/lib/page_script.h"
#include "src/lib/pages.h"
#include "src/lib/reveal.h"
#include "src/update/update_task.h"
#include "velmo/plugins/plugins.h"

namespace kalvoren {
void set_window_title(velmo::WindowSpec& spec) {
  spec.title = WINDOW_TITLE;
}

velmo::Result<void> setup_app(velmo::ShellApp& app) {
  // The splash window on its built-in page.
  auto splash_url = velmo::web::Url::parse(html_data_url(splash_page_html()));
  if (!splash_url) fatal("the splash page's URL does not parse");
  auto splash = velmo::new_window_spec(app, std::string(SPLASH_WINDOW_LABEL), velmo::WindowUrl::external(*splash_url));
  static_cast<velmo::WindowOptions&>(splash) = splash_window_options();
  if (auto built = app.build_window(std::move(splash)); !built) return built.error();

  // Handles for the offline worker and the navigation handler.
  velmo::ShellApp worker_app = app;
  velmo::ShellApp navigation_app = app;

  // The main window, hidden until the reveal.
  auto main =
      velmo::new_window_spec(app, std::string(MAIN_WINDOW_LABEL), velmo::WindowUrl::app_path(std::string(LOGIN_PATH)));
  set_window_title(main);
  main.inner_size = WINDOW_INNER_SIZE;
  main.min_inner_width = MAIN_MIN_INNER_SIZE.width;
  main.min_inner_height = MAIN_MIN_INNER_SIZE.height;
  main.maximized = true;
  main.visible = false;
  main.background_color = WINDOW_BACKGROUND;
  main.webview_background_color = WINDOW_BACKGROUND;
  main.theme = velmo::Theme::Dark;
  main.centered = true;
  main.drag_drop_handler = false;
  // Links aimed at a new window stay in the child frame of the service's pages
  // they were clicked in, as they stay in the window on the main frame.
  main.page_scripts.push_back({frame_link_script(), velmo::ScriptFrames::AllFrames});
  main.page_scripts.push_back({std::string(desktop_page_script()), velmo::ScriptFrames::MainFrameOnly});
  main.on_page_load = &on_main_page_load;
  main.on_navigation = [navigation_app](const velmo::web::Url& url) { return allow_navigation(navigation_app, url); };
  auto built_main = app.build_window(std::move(main));
  if (!built_main) return built_main.error();

  // The saved geometry of "main", but not its visibility.
  if (auto* state = app.plugin<velmo::plugins::WindowStatePlugin>("window-state")) {
    (void)state->restore_window_state(*built_main, RESTORE_STATE_FLAGS);
  }

  // Deep links into the running window.
  velmo::ShellApp listener_app = app;
  if (app.plugin<velmo::plugins::DeepLinkPlugin>("deep-link") == nullptr) fatal("the deep-link plugin is missing");
  auto listening = app.listen_event(DEEP_LINK_EVENT, velmo::EventTarget::app(),
                                    [listener_app](const velmo::ShellEvent& e) { handle_deep_link(listener_app, e); });
  if (!listening) fatal(listening.error().message);

  // The update task runs on its own; nothing waits for it.
  (void)spawn_update_task(app);

  // The offline worker.
  spawn_or_die(app, [worker_app]() mutable { offline_watchdog(std::move(worker_app)); });
  return velmo::ok();
}

}  // namespace kalvoren
