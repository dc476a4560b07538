// The notifications plugin: page notifications as desktop notifications.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"
#include "velmo/os/desktop_notification.h"

namespace velmo::plugins {

// What is shown of a notification at most, in bytes of UTF-8.
inline constexpr std::size_t MAX_SUMMARY_BYTES = 1024;
inline constexpr std::size_t MAX_BODY_BYTES = 8 * 1024;
// Notifications waiting for the desktop beyond this many are dropped: a page
// that makes them in a loop must not queue without end.
inline constexpr std::size_t MAX_PENDING_NOTIFICATIONS = 64;
// The whole exchange with the desktop for one notification.
inline constexpr std::chrono::milliseconds NOTIFY_TIMEOUT{5000};

// The payload object a page sends with "notify" as the desktop is asked to
// show it: its title (the product name when it has none) and body, each as
// display_text shows it, made valid and capped. Its id and extra are not shown.
os::DesktopNotification desktop_notification(const nlohmann::json& payload, std::string_view product_name);

class NotificationsPlugin final : public Plugin {
 public:
  // Shows one notification; blocks. Runs on a worker of the task runtime.
  using Show = std::function<Result<void>(const os::DesktopNotification&)>;
  // The session bus's notification server unless a test gives another.
  explicit NotificationsPlugin(Show show = {});

  std::string_view name() const override { return "notifications"; }
  // Any thread.
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
  void on_run_event(ShellApp& app, RunEvent event) override;

  struct Listener {
    std::string window_label;
    std::uint64_t channel = 0;
  };
  // The registered page channels by event name. Nothing on this platform
  // sends to them; they are kept for the life of the process.
  std::map<std::string, std::vector<Listener>> listeners() const;

  struct State;

 private:
  friend struct NotificationCommands;
  std::shared_ptr<State> state_;
};

}  // namespace velmo::plugins
