// Showing "main" and closing the splash once a page of "main" has loaded, and
// the offline page when none has within OFFLINE_TIMEOUT.
#pragma once

#include <atomic>
#include <chrono>

#include "velmo/core/app.h"

namespace kalvoren {

// Set when a load of "main" finishes; never cleared. Read once by the watchdog.
extern std::atomic<bool> MAIN_PAGE_LOADED;

inline constexpr std::chrono::milliseconds OFFLINE_TIMEOUT{10'000};
inline constexpr std::chrono::milliseconds REVEAL_DELAY{150};
inline constexpr std::chrono::milliseconds SPLASH_CLOSE_DELAY{200};

// Page-load handler of "main" (loop thread).
void on_main_page_load(const velmo::ShellWindow& webview, const velmo::web::Url& url, velmo::PageLoadPhase phase);

// Body of the offline worker thread.
void offline_watchdog(velmo::ShellApp app);

// Starts one hand-off on a thread of its own and returns at once.
void spawn_splash_handoff(const velmo::ShellApp& app);
// Body of a hand-off thread: show "main", then close "splash".
void splash_handoff(velmo::ShellApp app);

// Starts a detached thread; a thread that cannot start is fatal.
void spawn_or_die(const velmo::ShellApp& app, std::function<void()> body);

// A failure the shell cannot go on from: the message on the standard error
// stream, exit code 101, at once (other threads may be running).
[[noreturn]] void fatal(const std::string& message);

}  // namespace kalvoren
