/*
 * Enforces the loop-thread rule: each check compares the calling thread with the loop's thread
 * and, on a mismatch, prints the function's name and aborts.
 */
#include "velmo/core/loop_thread.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "velmo/core/app_inner.h"
#include "velmo/core/backend.h"

namespace velmo {

void loop_thread_violation(std::string_view function) noexcept {
  // The %.*s format is used because a string_view need not end in a nul, and the flush gets the
  // line out before abort.
  std::fprintf(stderr, "%.*s was called off the event loop's thread\n", static_cast<int>(function.size()),
               function.data());
  std::fflush(stderr);
  std::abort();
}

void require_loop_thread(const Backend& backend, std::string_view function) noexcept {
  if (!backend.is_loop_thread()) loop_thread_violation(function);
}

void require_loop_thread_or_after_loop(const AppInner& app, std::string_view function) noexcept {
  if (app.backend->is_loop_thread()) return;
  if (app.loop_ended && app.loop_thread.load() == std::this_thread::get_id()) return;
  loop_thread_violation(function);
}

}  // namespace velmo
