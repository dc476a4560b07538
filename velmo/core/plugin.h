// A plugin: named, initialised once with its section of the configuration,
// told of windows and run events.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/core/backend.h"
#include "velmo/core/command.h"
#include "velmo/core/window_spec.h"
#include "velmo/support/result.h"

namespace velmo {

class ShellApp;
class ShellWindow;

enum class RunEvent {
  Ready,          // the loop is ready (before the setup hook)
  ExitRequested,  // the last window is gone; the loop is about to end
  Exit,           // the loop has ended
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once, in registration order, during the application build.
  // `config` is the plugin's section of the configuration (null when none).
  virtual Result<void> initialize(ShellApp& /*app*/, const nlohmann::json& /*config*/) { return ok(); }
  // Page scripts the plugin adds to every web view, after the framework's own.
  virtual std::vector<PageScript> page_scripts() const { return {}; }
  // Loop thread: a window and its web view were created.
  virtual void on_window_created(const ShellWindow& /*window*/) {}
  // Loop thread: the window's web view committed a new document; whatever the
  // page before it had registered (callbacks, channels) is stale.
  virtual void on_page_replaced(const ShellWindow& /*window*/) {}
  // Loop thread: a close was requested for the window (it is still there).
  virtual void on_close_requested(const ShellWindow& /*window*/) {}
  // Loop thread: the window's outer top-left corner moved, or its inner size
  // changed (physical pixels).
  virtual void on_window_moved(const ShellWindow& /*window*/, PhysicalPosition /*position*/) {}
  virtual void on_window_resized(const ShellWindow& /*window*/, PhysicalSize /*size*/) {}
  virtual void on_run_event(ShellApp& /*app*/, RunEvent /*event*/) {}
  // Loop thread: a page command "plugin:<name>|<command>" that passed the
  // access check. Declined: the page is told the command was not found.
  virtual CommandOutcome handle_command(CommandCall& /*call*/) { return CommandOutcome::Declined; }
  // The commands handle_command has a handler of its own for: the names of
  // its command table. Each is a command of the plugin's module in the command
  // catalogue (velmo/bridge/command_catalogue.h). A command answered only with
  // "not supported on this platform", from the catalogue's list, is not one.
  virtual std::vector<std::string_view> command_names() const { return {}; }
};

}  // namespace velmo
