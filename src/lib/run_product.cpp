#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "src/lib/run.h"
#include "velmo/backend/gtk/launcher/launcher_backend.h"
#include "velmo/support/startup_trace.h"

namespace kalvoren {

void run() {
  velmo::support::startup_mark("main");
  RunEnvironment env{&velmo::gtk::create_backend, velmo::system_services(), context::build_settings(), &std::cerr};
  int code = run_shell(env);
  // Threads of the shell may still sleep; they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kalvoren
