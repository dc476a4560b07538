/*
 * Keeps named listeners in one mutex-guarded list and delivers events to them synchronously.
 * listen validates the name and hands out ids that count up. dispatch copies the matching handler
 * pointers under the lock and calls them only after releasing it, so a handler may listen,
 * unlisten or emit again without deadlock.
 */
#include "velmo/core/event_bus.h"

#include <algorithm>
#include <memory>

namespace velmo {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<EventId> EventBus::listen(std::string_view name, EventTarget target, EventHandler handler, ListenerKind kind) {
  if (!is_valid_event_name(name)) {
    return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
  }
  std::lock_guard lock(mutex_);
  // Ids count up from 1, one per successful listen.
  EventId id = next_id_++;
  listeners_.push_back(
      {id, std::string(name), std::move(target), std::make_shared<EventHandler>(std::move(handler)), kind});
  return id;
}

void EventBus::unlisten(EventId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void EventBus::clear() {
  std::vector<Listener> gone;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list at once; the old listeners and their handlers are destroyed when
    // `gone` leaves scope, after the lock is released.
    gone.swap(listeners_);
  }
}

Result<void> EventBus::emit(std::string_view name, std::string payload) {
  return dispatch({std::string(name), std::move(payload), EventTarget::any()}, true);
}

Result<void> EventBus::emit_to(const EventTarget& target, std::string_view name, std::string payload) {
  // A target of scope Any reaches every listener, just as emit does.
  return dispatch({std::string(name), std::move(payload), target}, target.scope == EventScope::Any);
}

Result<void> EventBus::dispatch(const ShellEvent& event, bool to_all) {
  if (!is_valid_event_name(event.name)) {
    return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
  }
  std::vector<std::shared_ptr<EventHandler>> matching;
  {
    std::lock_guard lock(mutex_);
    for (auto kind : {ListenerKind::Page, ListenerKind::Native}) {
      for (const auto& l : listeners_) {
        if (l.name != event.name || l.kind != kind) continue;
        // A listener hears the event when it is broadcast, when it listens to any target, or when
        // its target equals the event's in both scope and label.
        if (to_all || l.target.scope == EventScope::Any || l.target == event.target) matching.push_back(l.handler);
      }
    }
  }
  // The shared pointers keep each handler alive even if it is unlistened while this loop runs.
  for (const auto& h : matching) (*h)(event);
  return ok();
}

}  // namespace velmo
