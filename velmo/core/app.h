// The running application and its windows, and the builder that makes them.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/core/async_runtime.h"
#include "velmo/core/backend.h"
#include "velmo/core/command.h"
#include "velmo/core/context.h"
#include "velmo/core/event_bus.h"
#include "velmo/core/plugin.h"
#include "velmo/core/services.h"
#include "velmo/core/shell_app.h"
#include "velmo/core/window_spec.h"
#include "velmo/support/result.h"

namespace velmo {

struct AppInner;
struct WindowInner;
class ShellWindow;

// A native window with its web view, found by its label. Operations are safe
// from any thread: on the loop thread they act at once, from other threads they
// are posted to the loop and carried out in posting order.
class ShellWindow {
 public:
  explicit ShellWindow(std::shared_ptr<WindowInner> inner) : inner_(std::move(inner)) {}

  const std::string& label() const;
  ShellApp app() const;

  // True when carried out (loop thread) or posted (other threads).
  bool send_window_message(WindowMessage message) const;
  // Always posted, also from the loop thread. A message that reaches the loop
  // after the window is gone does nothing.
  bool post_to_event_loop(WindowMessage message) const;
  // Fire and forget: runs the script in the main frame once the current page
  // has committed.
  bool run_page_script(std::string script) const;

  // Loop thread, as window_labels; they fail once the window is gone.
  Result<NativeWindowState> state() const;
  // Applies the message at once.
  Result<void> apply(WindowMessage message) const;
  Result<void> set_outer_position(PhysicalPosition position) const;
  Result<void> set_inner_size(PhysicalSize size) const;

  const std::shared_ptr<WindowInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<WindowInner> inner_;
};

// A window spec with every default, for the label and URL.
WindowSpec new_window_spec(const ShellApp& app, std::string label, WindowUrl url);

using SetupHook = std::function<Result<void>(ShellApp&)>;

class Builder {
 public:
  Builder(std::unique_ptr<Backend> backend, std::shared_ptr<SystemServices> services);
  ~Builder();
  Builder(Builder&&) noexcept;

  // Fails for the framework's reserved names "core" and "velmo".
  Result<void> plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Where the framework writes fatal messages (standard error by default).
  Builder& diagnostics(std::ostream& stream);
  // The arguments the application sees as its process's (the system's by
  // default).
  Builder& arguments(std::vector<std::string> args);
  // A window the application builds first (a splash), shown as soon as the
  // application is built, before the loop runs; the setup hook still builds
  // it (with the same label and options). Nothing is shown when the build
  // fails or start-up was ended.
  Builder& early_window(std::string label, WindowOptions options);

  // Makes the application from the context and initialises the plugins in
  // registration order; the first failing plugin stops the build. A plugin
  // that ends start-up stops it too: the application comes back with its
  // startup_exit_code() and must not be run.
  Result<ShellApp> build(ShellContext context) &&;

 private:
  std::shared_ptr<AppInner> inner_;
};

// Runs the event loop on the calling thread until it ends; returns the exit
// code. A failing setup hook ends the loop with 101. An application whose
// start-up was ended gives that code at once.
int run_event_loop(const ShellApp& app);

}  // namespace velmo
