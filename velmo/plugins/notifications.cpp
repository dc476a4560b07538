#include "velmo/plugins/notifications.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>

#include "velmo/bridge/command_catalogue.h"
#include "velmo/core/core_plugins_support.h"
#include "velmo/plugins/notification_text.h"

namespace velmo::plugins {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::channel_of;
using core_plugins::CommandEntry;

namespace {

// The text of the payload's key; none when absent or null.
std::optional<std::string> text_of(const nlohmann::json& payload, std::string_view key) {
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  return display_text(*it);
}

Result<void> show_on_desktop(const os::DesktopNotification& notification) {
  return os::show_desktop_notification(notification, NOTIFY_TIMEOUT);
}

}  // namespace

os::DesktopNotification desktop_notification(const nlohmann::json& payload, std::string_view product_name) {
  os::DesktopNotification n;
  n.app_name = valid_utf8(product_name);
  n.summary = capped_text(valid_utf8(text_of(payload, "title").value_or(std::string(product_name))), MAX_SUMMARY_BYTES);
  n.body = capped_text(valid_utf8(text_of(payload, "body").value_or("")), MAX_BODY_BYTES);
  n.body_markup = markup_escaped(n.body);
  return n;
}

struct NotificationsPlugin::State {
  Show show;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Listener>> listeners;
  // Shown one after the other by a single task, so that the desktop gets them
  // in the page's order and they never hold more than one worker.
  std::deque<os::DesktopNotification> pending;
  bool draining = false;
  bool stopped = false;

  // Worker thread.
  static void drain(const std::shared_ptr<State>& state) {
    while (true) {
      os::DesktopNotification next;
      {
        std::lock_guard lock(state->mutex);
        if (state->stopped || state->pending.empty()) {
          state->draining = false;
          return;
        }
        next = std::move(state->pending.front());
        state->pending.pop_front();
      }
      // A notification the desktop did not show is not the page's concern:
      // its call has been answered already.
      (void)state->show(next);
    }
  }
};

NotificationsPlugin::NotificationsPlugin(Show show) : state_(std::make_shared<State>()) {
  state_->show = show ? std::move(show) : Show(&show_on_desktop);
}

struct NotificationCommands {
  static Answer register_listener(NotificationsPlugin& p, const CommandCall& call, const Args& args) {
    auto event = args.string("event");
    if (!event) return event.error();
    auto channel = channel_of(args, "handler");
    if (!channel) return channel.error();
    std::lock_guard lock(p.state_->mutex);
    p.state_->listeners[*event].push_back({call.window_label, *channel});
    return nullptr;
  }

  static Answer remove_listener(NotificationsPlugin& p, const CommandCall& call, const Args& args) {
    auto event = args.string("event");
    if (!event) return event.error();
    auto channel = args.whole_number("channelId");
    if (!channel) return channel.error();
    std::lock_guard lock(p.state_->mutex);
    auto it = p.state_->listeners.find(*event);
    if (it != p.state_->listeners.end()) {
      auto& list = it->second;
      auto found = std::find_if(list.begin(), list.end(), [&](const NotificationsPlugin::Listener& l) {
        return l.window_label == call.window_label && l.channel == *channel;
      });
      if (found != list.end()) {
        list.erase(found);
        if (list.empty()) p.state_->listeners.erase(it);
        return nullptr;
      }
    }
    return Error{"listener for event `" + *event + "` and channel " + std::to_string(*channel) + " not found"};
  }

  // Answers at once; the desktop is asked on a worker.
  static Answer notify(NotificationsPlugin& p, const CommandCall& call, const Args& args) {
    const auto* payload = args.find("options");
    if (payload == nullptr) return args.invalid("options", "missing required key");
    if (!payload->is_object()) return args.invalid("options", "expected an object");
    const ShellApp& app = call.app;
    auto notification = desktop_notification(*payload, app.config().product_name);
    auto& state = p.state_;
    bool start = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped || state->pending.size() >= MAX_PENDING_NOTIFICATIONS) return nullptr;
      state->pending.push_back(std::move(notification));
      start = !state->draining;
      state->draining = true;
    }
    if (start) app.async_runtime().spawn([state] { NotificationsPlugin::State::drain(state); });
    return nullptr;
  }
};

namespace {

constexpr CommandEntry<NotificationsPlugin> NOTIFICATIONS_COMMANDS[] = {
    {"register_listener", NotificationCommands::register_listener},
    {"remove_listener", NotificationCommands::remove_listener},
    {"set_click_listener_active",
     [](NotificationsPlugin&, const CommandCall&, const Args&) -> Answer {
       // Nothing on this desktop reports a click back to the page.
       return Error{"click listeners are not supported on this platform"};
     }},
    {"is_permission_granted", [](NotificationsPlugin&, const CommandCall&, const Args&) -> Answer { return true; }},
    {"request_permission", [](NotificationsPlugin&, const CommandCall&, const Args&) -> Answer { return "granted"; }},
    {"notify", NotificationCommands::notify},
};

}  // namespace

CommandOutcome NotificationsPlugin::handle_command(CommandCall& call) {
  if (core_plugins::run_command(*this, call, NOTIFICATIONS_COMMANDS) == CommandOutcome::Handled)
    return CommandOutcome::Handled;
  // The plugin's other commands (scheduled and grouped notifications,
  // channels, action types, push, the lists of shown notifications) have
  // nothing on this desktop to match them.
  const auto all = bridge::catalogue_commands("notifications");
  if (std::find(all.begin(), all.end(), call.name) != all.end()) {
    call.reply.reject("Command " + call.command + " is not supported on this platform");
    return CommandOutcome::Handled;
  }
  return CommandOutcome::Declined;
}

std::vector<std::string_view> NotificationsPlugin::command_names() const {
  return core_plugins::command_names(NOTIFICATIONS_COMMANDS);
}

void NotificationsPlugin::on_run_event(ShellApp&, RunEvent event) {
  if (event != RunEvent::Exit) return;
  // What has not reached the desktop by now is dropped, so the end of the
  // process waits at most for the one being shown.
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->pending.clear();
}

std::map<std::string, std::vector<NotificationsPlugin::Listener>> NotificationsPlugin::listeners() const {
  std::lock_guard lock(state_->mutex);
  return state_->listeners;
}

}  // namespace velmo::plugins
