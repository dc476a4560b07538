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
#include "velmo/core/window_spec.h"
#include "velmo/support/result.h"

namespace velmo {

struct AppInner;
struct WindowInner;
class ShellWindow;

// Handle to the running application. Cheap to copy; every copy refers to the
// same application, which lives as long as its last handle.
class ShellApp {
 public:
  explicit ShellApp(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}

  // Any thread.
  std::optional<ShellWindow> get_window(std::string_view label) const;
  // Loop thread: creates the native window and its web view, registers it
  // under its label and starts loading its URL.
  Result<ShellWindow> build_window(WindowSpec spec) const;

  EventBus& events() const;
  Result<EventId> listen_event(std::string_view name, EventTarget target, EventHandler handler) const {
    return events().listen(name, std::move(target), std::move(handler));
  }
  Result<void> emit(std::string_view name, std::string payload) const {
    return events().emit(name, std::move(payload));
  }

  // Created on first use.
  AsyncRuntime& async_runtime() const;
  SystemServices& services() const;

  const ShellConfig& config() const;
  const PackageDetails& package_info() const;
  const ShellContext& context() const;

  // The registered plugin of that name, if it is of type T.
  template <typename T>
  T* plugin(std::string_view name) const {
    return dynamic_cast<T*>(find_plugin(name));
  }

  // Any thread: runs the task on the loop thread (at once when called there).
  bool run_on_loop(std::function<void()> task) const;
  // Any thread: posts the task to the loop, also from the loop thread.
  bool post_to_event_loop(std::function<void()> task) const;
  bool on_loop_thread() const;
  // Any thread: ends the loop with the code.
  void exit(int code) const;
  // Any thread: the clean-up before the process ends without leaving its
  // loop (an installer hand-over): the page bridge's held messages are
  // released and every window is hidden. Waits until the loop has done it, or
  // until the wait times out when the loop no longer runs.
  void cleanup_before_exit() const;
  // Loop thread (also the loop's thread once the loop has ended; a call from
  // another thread ends the process): the labels of the open windows, and the
  // desktop's monitors.
  Result<std::vector<std::string>> window_labels() const;
  Result<std::vector<MonitorInfo>> monitors() const;
  // Ends the application's life once its loop is over: its windows, their
  // handlers and the event listeners go, and with them the handles they hold.
  void dispose() const;

  // The process's arguments, the program first.
  const std::vector<std::string>& process_arguments() const;
  // During a plugin's initialisation: start-up ends once the plugin returns,
  // with this exit code, before any later plugin initialises or any window
  // exists (a second start that handed over to the running instance).
  void end_startup(int exit_code) const;
  std::optional<int> startup_exit_code() const;

  const std::shared_ptr<AppInner>& inner() const { return inner_; }

 private:
  Plugin* find_plugin(std::string_view name) const;
  std::shared_ptr<AppInner> inner_;
};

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
  bool navigate(const web::Url& url) const;
  bool is_alive() const;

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
