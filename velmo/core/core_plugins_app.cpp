// The "app" module: what the application is, and the page's channels for
// application events.

#include "velmo/core/app.h"
#include "velmo/core/core_plugins.h"
#include "velmo/core/core_plugins_path.h"
#include "velmo/core/core_plugins_support.h"
#include "velmo/core/environment.h"

namespace velmo {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::channel_of;
using core_plugins::CommandEntry;

namespace {}  // namespace

// A friend of AppModule, so these handlers lock mutex_ and edit listeners_ directly; the command
// table below points at them.
struct AppCommands {
  // No application event is sent on this platform yet; the registrations are
  // kept so that the page can take them back.
  static Answer register_listener(AppModule& m, const CommandCall& call, const Args& args) {
    auto event = args.string("event");
    if (!event) return event.error();
    auto channel = channel_of(args, "handler");
    if (!channel) return channel.error();
    std::lock_guard lock(m.mutex_);
    // Listeners are keyed by the calling window's label; registering the same event and channel
    // twice keeps two entries.
    m.listeners_[call.window_label].push_back({*event, *channel});
    return nullptr;
  }

  static Answer remove_listener(AppModule& m, const CommandCall& call, const Args& args) {
    auto event = args.string("event");
    if (!event) return event.error();
    // Removal reads the raw channelId number, while registration read the handler argument through
    // channel_of.
    auto channel = args.whole_number("channelId");
    if (!channel) return channel.error();
    std::lock_guard lock(m.mutex_);
    auto it = m.listeners_.find(call.window_label);
    if (it != m.listeners_.end()) {
      auto& list = it->second;
      // Only the first matching entry is removed, so a duplicate registration needs a second
      // removal.
      auto found = std::find_if(list.begin(), list.end(), [&](const AppModule::Listener& l) {
        return l.event == *event && l.channel == *channel;
      });
      if (found != list.end()) {
        list.erase(found);
        // An emptied window entry is dropped, so listeners() lists only windows that still hold
        // channels.
        if (list.empty()) m.listeners_.erase(it);
        return nullptr;
      }
    }
    // An unknown window, event or channel gives the same error, e.g. "listener for event `focus`
    // and channel 7 not found".
    return Error{"listener for event `" + *event + "` and channel " + std::to_string(*channel) + " not found"};
  }
};

namespace {

constexpr CommandEntry<AppModule> APP_COMMANDS[] = {
    {"version",
     [](AppModule&, const CommandCall& call, const Args&) -> Answer {
       return call.app.package_info().version.to_string();
     }},
    {"name", [](AppModule&, const CommandCall& call, const Args&) -> Answer { return call.app.package_info().name; }},
    {"identifier",
     [](AppModule&, const CommandCall& call, const Args&) -> Answer { return call.app.config().identifier; }},
    {"velmo_version", [](AppModule&, const CommandCall&, const Args&) -> Answer { return VELMO_VERSION; }},
    {"bundle_type",
     [](AppModule&, const CommandCall&, const Args&) -> Answer {
       auto type = path::bundle_type(current_executable());
       // Answers null when no bundle type is found for the running executable.
       return type ? nlohmann::json(*type) : nlohmann::json(nullptr);
     }},
    {"supports_multiple_windows", [](AppModule&, const CommandCall&, const Args&) -> Answer { return true; }},
    {"register_listener", AppCommands::register_listener},
    {"remove_listener", AppCommands::remove_listener},
};

}  // namespace

CommandOutcome AppModule::handle_command(CommandCall& incoming) {
  return core_plugins::run_command(*this, incoming, APP_COMMANDS);
}

std::vector<std::string_view> AppModule::command_names() const {
  return core_plugins::command_names(APP_COMMANDS);
}

void AppModule::on_page_replaced(const ShellWindow& window) {
  std::lock_guard lock(mutex_);
  // A new document brings no registrations with it, so every entry of that window is removed at
  // once.
  listeners_.erase(window.label());
}

std::map<std::string, std::vector<AppModule::Listener>> AppModule::listeners() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller reads it while commands go on changing the
  // map.
  return listeners_;
}

}  // namespace velmo
