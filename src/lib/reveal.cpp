/*
 * Brings "main" on screen: a finished load of "main", or the offline watchdog after its timeout,
 * each start a hand-off thread that shows "main" and then closes the splash. The shared
 * MAIN_PAGE_LOADED flag tells the watchdog whether to load the offline page first. Every finished
 * load and the watchdog spawn their own hand-off, so more than one can run.
 */
#include "src/lib/reveal.h"

#include <cstdio>
#include <cstdlib>

#include "context/settings.h"
#include "src/lib/pages.h"
#include "src/lib/windows.h"

namespace kalvoren {

std::atomic<bool> MAIN_PAGE_LOADED{false};

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and does not wait for other threads.
  std::_Exit(101);
}

void spawn_or_die(const velmo::ShellApp& app, std::function<void()> body) {
  if (auto r = app.services().spawn_thread(std::move(body)); !r) fatal("failed to spawn thread: " + r.error().message);
}

void on_main_page_load(const velmo::ShellWindow& webview, const velmo::web::Url&, velmo::PageLoadPhase phase) {
  if (phase != velmo::PageLoadPhase::Finished) return;
  MAIN_PAGE_LOADED.store(true);
  spawn_splash_handoff(webview.app());
}

void offline_watchdog(velmo::ShellApp app) {
  app.services().sleep_for(OFFLINE_TIMEOUT);
  if (!MAIN_PAGE_LOADED.load()) {
    if (auto main = app.get_window(MAIN_WINDOW_LABEL)) {
      const auto page = offline_page_for(offline_page_html(), context::build_settings().app_url);
      // A Base64 data: URL holds no quote or backslash, so it goes in as it is.
      (void)main->run_page_script("location.replace('" + html_data_url(page) + "')");
    }
  }
  // Spawned whether or not a page loaded, so the splash closes in either case.
  spawn_splash_handoff(app);
}

void spawn_splash_handoff(const velmo::ShellApp& app) {
  spawn_or_die(app, [handle = app]() mutable { splash_handoff(std::move(handle)); });
}

void splash_handoff(velmo::ShellApp app) {
  app.services().sleep_for(REVEAL_DELAY);
  if (auto main = app.get_window(MAIN_WINDOW_LABEL)) (void)main->send_window_message(velmo::WindowMessage::Show);
  app.services().sleep_for(SPLASH_CLOSE_DELAY);
  if (auto splash = app.get_window(SPLASH_WINDOW_LABEL)) {
    (void)splash->post_to_event_loop(velmo::WindowMessage::Close);
  }
}

}  // namespace kalvoren
