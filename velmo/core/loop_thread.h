// The loop-thread rule, checked in every build. The toolkit, the window table's
// handlers and the bridge's ledger belong to the thread that runs the event
// loop; a call from another thread would race them, and a race found late is a
// crash somewhere else. So the first loop-thread-only step of each entry
// checks its thread, and a wrong thread ends the process at once with a line
// that names the function (a programmer error, not a failure to answer).
#pragma once

#include <string_view>

namespace velmo {

class Backend;
struct AppInner;

// Writes "<function> was called off the event loop's thread" to stderr and
// aborts.
[[noreturn]] void loop_thread_violation(std::string_view function) noexcept;

// On the loop thread while the loop runs.
void require_loop_thread(const Backend& backend, std::string_view function) noexcept;
// Also the loop's own thread after the loop has ended, where the exit
// handlers run (the last save of the windows' state reads them there).
void require_loop_thread_or_after_loop(const AppInner& app, std::string_view function) noexcept;

}  // namespace velmo
