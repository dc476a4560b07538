// A module that calls the program's functions by linking their libraries, as
// the engine module once did: each comes with a copy of its state.
#include "velmo/core/loop_thread.h"
#include "velmo/support/startup_trace.h"

extern "C" __attribute__((visibility("default"))) void module_with_program_code(bool wrong_thread) {
  velmo::support::startup_mark("module");
  if (wrong_thread) velmo::loop_thread_violation("module_with_program_code");
}
