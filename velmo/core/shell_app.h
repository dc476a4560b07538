// The application handle, apart from the rest of the public API so that a
// command call (velmo/core/command.h) can carry it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/core/async_runtime.h"
#include "velmo/core/context.h"
#include "velmo/core/event_bus.h"
#include "velmo/core/services.h"
#include "velmo/support/result.h"

namespace velmo {

struct AppInner;
class ShellWindow;
class Plugin;
struct WindowSpec;
struct MonitorInfo;
struct PhysicalPosition;
struct RgbaImage;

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
  // Any thread: undoes cleanup_before_exit when the process goes on after
  // all: the windows it hid are shown again.
  void restore_after_cleanup() const;
  // Loop thread (also the loop's thread once the loop has ended; a call from
  // another thread ends the process): the labels of the open windows, and the
  // desktop's monitors.
  Result<std::vector<std::string>> window_labels() const;
  Result<std::vector<MonitorInfo>> monitors() const;
  std::optional<MonitorInfo> primary_monitor() const;
  std::optional<PhysicalPosition> cursor_position() const;
  // Any thread: decodes an image file held in memory (PNG, ICO and what else
  // the platform reads), within the backend's limits.
  Result<RgbaImage> decode_image(std::string_view bytes) const;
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

}  // namespace velmo
