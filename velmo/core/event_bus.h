// The application's event bus: named events with a JSON payload and a target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/support/result.h"

namespace velmo {

enum class EventScope { Any, App, Window, Webview };

struct EventTarget {
  EventScope scope = EventScope::Any;
  std::string label;  // for Window and Webview

  static EventTarget any() { return {}; }
  static EventTarget app() { return {EventScope::App, {}}; }
  static EventTarget window(std::string label) { return {EventScope::Window, std::move(label)}; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

struct ShellEvent {
  std::string name;
  std::string payload;  // JSON text
  EventTarget target;
};

using EventHandler = std::function<void(const ShellEvent&)>;

// A page's listener hears an event before native code does: the page learns
// of it before what native listeners do about it (a navigation) replaces it.
enum class ListenerKind { Native, Page };
using EventId = std::uint32_t;

// Event names are non-empty and made of ASCII letters, digits, '-', '/', ':'
// and '_'.
bool is_valid_event_name(std::string_view name);

class EventBus {
 public:
  // The listener hears events emitted to every target and those emitted to
  // its own target.
  Result<EventId> listen(std::string_view name, EventTarget target, EventHandler handler,
                         ListenerKind kind = ListenerKind::Native);
  void unlisten(EventId id);
  void clear();
  // Runs every matching handler at once, on the calling thread, outside the
  // bus's lock (a handler may listen or emit in turn): page listeners first,
  // then native ones, each in the order they listened.
  Result<void> emit(std::string_view name, std::string payload);
  Result<void> emit_to(const EventTarget& target, std::string_view name, std::string payload);

 private:
  struct Listener {
    EventId id;
    std::string name;
    EventTarget target;
    std::shared_ptr<EventHandler> handler;
    ListenerKind kind;
  };
  Result<void> dispatch(const ShellEvent& event, bool to_all);

  std::mutex mutex_;
  std::vector<Listener> listeners_;
  EventId next_id_ = 1;
};

}  // namespace velmo
