// Time and threads as the framework's users see them. Injectable so that unit
// tests never sleep and decide when spawned threads run.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "velmo/support/result.h"

namespace velmo {

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Starts a detached, unnamed thread with the default stack size; the error
  // carries the system's description when no thread could be started.
  virtual Result<void> spawn_thread(std::function<void()> body) = 0;
};

// Real clock, real threads.
std::shared_ptr<SystemServices> system_services();

struct ThreadOptions {
  std::string name;            // empty: unnamed
  std::size_t stack_size = 0;  // 0: the system's default
};

// Runs body on a new thread with the options and waits for it to end. The
// error carries the system's description when the thread could not start.
Result<void> run_on_thread_and_join(const ThreadOptions& options, std::function<void()> body);

}  // namespace velmo
