// The framework's own core modules, as plugins of the framework: the page
// commands of "app", "event", "window", "webview", "path", "resources",
// "menu", "tray" and "image". Every command runs on the loop thread and is
// answered once; arguments are named as the page API (velmo/js/core_api.js)
// sends them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/core/backend.h"
#include "velmo/core/event_bus.h"
#include "velmo/core/plugin.h"

namespace velmo {

inline constexpr std::string_view VELMO_VERSION = "2.0.0";

// A native object that a page holds by number until it closes it.
class Resource {
 public:
  virtual ~Resource() = default;
};
using ResourceId = std::uint32_t;

// The application's resources by number. Any thread.
class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  // The resource of that number if it is a T.
  template <typename T>
  std::shared_ptr<T> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  // False when there is no resource of that number.
  bool close(ResourceId id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
  ResourceId next_ = 1;
};

// ---- app ----

class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
  void on_page_replaced(const ShellWindow& window) override;

  struct Listener {
    std::string event;
    std::uint64_t channel = 0;
  };
  // The channels a window's page registered, by window label.
  std::map<std::string, std::vector<Listener>> listeners() const;

 private:
  friend struct AppCommands;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Listener>> listeners_;
};

// ---- event ----

// The target of a page's listener or emission.
struct PageEventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // all kinds but Any and App
};

// An event emitted to every target reaches every listener. One emitted to a
// target reaches the listeners for any target and those for that target; as
// each window has one web view of its own label, the label kinds (AnyLabel,
// Window, Webview, WebviewWindow) all name the same pair and match by label.
bool page_listener_hears(const PageEventTarget& listener, const EventTarget& emitted);
// Where the bus sends a page's emission: AnyLabel and WebviewWindow go to the
// window of the label.
EventTarget bus_target(const PageEventTarget& target);

class EventModule final : public Plugin {
 public:
  EventModule();
  std::string_view name() const override { return "event"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
  void on_page_replaced(const ShellWindow& window) override;
  // The page listeners of a window.
  std::size_t listener_count(const std::string& window_label) const;

  struct State;

 private:
  friend struct EventCommands;
  std::shared_ptr<State> state_;
};

// ---- window, webview ----

// The monitor that contains the point (physical pixels), if any.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y);
// The monitor that shows the largest part of the window; for a window on none
// of them, the one nearest to its centre.
std::optional<MonitorInfo> monitor_of_window(const std::vector<MonitorInfo>& monitors, const PhysicalPosition& position,
                                             const PhysicalSize& size);

class WindowModule final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
};

class WebviewModule final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
};

// ---- path ----

class PathModule final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
};

// ---- resources, image ----

class ResourcesModule final : public Plugin {
 public:
  explicit ResourcesModule(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
  std::string_view name() const override { return "resources"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;
  ResourceTable& table() const { return *table_; }

 private:
  std::shared_ptr<ResourceTable> table_;
};

// An image a page made or read: its RGBA pixels.
class ImageResource final : public Resource {
 public:
  explicit ImageResource(RgbaImage decoded) : image(std::move(decoded)) {}
  const RgbaImage image;
};

class ImageModule final : public Plugin {
 public:
  explicit ImageModule(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
  std::string_view name() const override { return "image"; }
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;

 private:
  friend struct ImageCommands;
  std::shared_ptr<ResourceTable> table_;
};

// Image files read by a page are refused above this size.
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = 64ull * 1024 * 1024;

// ---- menu, tray ----

// Modules whose commands this platform does not offer: each known command is
// answered with an error saying so.
class UnsupportedModule final : public Plugin {
 public:
  // A core module: the commands that the command catalogue lists for
  // "core:<name>".
  explicit UnsupportedModule(std::string_view name);
  std::string_view name() const override { return name_; }
  CommandOutcome handle_command(CommandCall& call) override;

 private:
  std::string_view name_;
  std::vector<std::string_view> commands_;
};

// One plugin per core module; the resources table is shared by "resources"
// and "image".
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace velmo
