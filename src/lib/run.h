// The program's entry and the wiring of the framework.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "context/settings.h"
#include "velmo/core/app.h"

namespace kalvoren {

inline constexpr const char* CONTEXT_THREAD_NAME = "generated velmo context creation";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr const char* WINDOW_STATE_DENY_LIST[] = {"splash"};
inline constexpr std::uint32_t WINDOW_STATE_PLUGIN_FLAGS = 63;

// What run() is made of, so that tests can run it on the in-memory backend.
struct RunEnvironment {
  std::function<std::unique_ptr<velmo::Backend>()> make_backend;
  std::shared_ptr<velmo::SystemServices> services;
  context::BuildSettings settings;
  std::ostream* diagnostics;  // the standard error stream in the product
  // The program's arguments; none: the process's own.
  std::optional<std::vector<std::string>> arguments = std::nullopt;
};

// Start-up up to the built application: plugins, handlers, the context on its
// own thread, the build. A failure writes its message and gives the exit code.
std::variant<velmo::ShellApp, int> build_shell(const RunEnvironment& env);

// The whole run; returns the process's exit code.
int run_shell(const RunEnvironment& env);

// The product's run: GTK backend, real threads, this binary's settings.
[[noreturn]] void run();

}  // namespace kalvoren
