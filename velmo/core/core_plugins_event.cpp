// The "event" module: page listeners on the application's event bus, and
// emissions from the page.
#include <atomic>

#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins.h"
#include "velmo/core/core_plugins_support.h"
#include "velmo/core/ipc.h"

namespace velmo {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::CommandEntry;
using Kind = PageEventTarget::Kind;

namespace {

// True for the kinds that carry a label (AnyLabel, Window, Webview, WebviewWindow). parse_target
// demands a label only for these, and page_listener_hears compares labels only for these.
bool names_a_label(Kind kind) {
  return kind != Kind::Any && kind != Kind::App;
}

// Reads `key` as an object with a string "kind" from KINDS and, for labelled kinds, a string
// "label". For example {"kind":"Window","label":"main"} gives Window with label "main", while
// {"kind":"App"} gives App and ignores any label. A missing key is an error here, so callers that
// treat the target as optional must check args.has first.
Result<PageEventTarget> parse_target(const Args& args, std::string_view key) {
  const auto* v = args.find(key);
  if (v == nullptr) return args.invalid(key, "missing required key");
  if (!v->is_object()) return args.invalid(key, "expected an event target");
  static constexpr std::pair<std::string_view, Kind> KINDS[] = {
      {"Any", Kind::Any},       {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
      {"Window", Kind::Window}, {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow}};
  auto kind = v->find("kind");
  if (kind == v->end() || !kind->is_string()) return args.invalid(key, "expected an event target");
  PageEventTarget target;
  bool known = false;
  // Every entry is compared without stopping early; the names are distinct, so at most one
  // matches.
  for (auto [name, k] : KINDS) {
    if (*kind == name) {
      target.kind = k;
      known = true;
    }
  }
  if (!known) return args.invalid(key, "unknown target kind `" + kind->get<std::string>() + "`");
  if (names_a_label(target.kind)) {
    auto label = v->find("label");
    if (label == v->end() || !label->is_string()) return args.invalid(key, "the target needs a label");
    target.label = label->get<std::string>();
  }
  return target;
}

// The value of an event's payload; a payload that is not JSON text reaches
// the page as a string, never as script.
nlohmann::json payload_value(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value instead of throwing. For example
  // `{"a":1}` becomes an object, while `hello` becomes the JSON string "hello".
  auto v = nlohmann::json::parse(text, nullptr, false);
  return v.is_discarded() ? nlohmann::json(text) : v;
}

// The shared name rule for listen, emit and emit_to: a required string "event" that passes
// is_valid_event_name.
Result<std::string> valid_event(const Args& args) {
  auto event = args.string("event");
  if (!event) return event.error();
  if (!is_valid_event_name(*event)) {
    return Error{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
  }
  return event;
}

}  // namespace

// An Any emission or an Any listener always matches, and an App emission reaches only App
// listeners. Any other emission must name the listener's label; its scope is not compared. For
// example, a listener on Window "main" hears an emission to window "main" but not one to "aux",
// and an App listener hears no labelled emission.
bool page_listener_hears(const PageEventTarget& listener, const EventTarget& emitted) {
  if (emitted.scope == EventScope::Any || listener.kind == Kind::Any) return true;
  if (emitted.scope == EventScope::App) return listener.kind == Kind::App;
  return names_a_label(listener.kind) && listener.label == emitted.label;
}

// Maps a page target to the bus target for emit_to. Webview keeps its own scope, while AnyLabel,
// Window and WebviewWindow all become a window target with the label. The return after the switch
// covers a value outside the enumerators.
EventTarget bus_target(const PageEventTarget& target) {
  switch (target.kind) {
    case Kind::Any:
      return EventTarget::any();
    case Kind::App:
      return EventTarget::app();
    case Kind::Webview:
      return {EventScope::Webview, target.label};
    case Kind::AnyLabel:
    case Kind::Window:
    case Kind::WebviewWindow:
      return EventTarget::window(target.label);
  }
  return EventTarget::any();
}

// A page listener: the page's callback for an event, in one window.
struct PageListener {
  std::string event;
  std::string window_label;
  // Held weakly so a listener does not keep its window alive; once it cannot be locked, deliver
  // drops the listener.
  std::weak_ptr<WindowInner> window;
  // The bus is asked for every target, so this is the only filter, applied in deliver.
  PageEventTarget target;
  // The page's callback number, handed to callback_script on each delivery.
  std::uint64_t handler = 0;
  // The document that listened: its handler number means nothing in another.
  CallDocument document;
  EventId id = 0;  // set under the state's lock before it is published
};

// The map decides whether a page listener still counts. deliver checks registered on the loop
// thread, so erasing an entry stops even deliveries already queued.
struct EventModule::State {
  mutable std::mutex mutex;
  std::map<EventId, std::shared_ptr<PageListener>> listeners;

  // Compares the stored pointer as well as the id, so a listener whose id now maps to another
  // entry does not pass.
  bool registered(const std::shared_ptr<PageListener>& l) const {
    std::lock_guard lock(mutex);
    auto it = listeners.find(l->id);
    return it != listeners.end() && it->second == l;
  }
  // The map entry is erased under the lock and the bus is unlistened after it is released, so the
  // bus is not called while the mutex is held.
  void remove(EventBus& bus, EventId id) {
    {
      std::lock_guard lock(mutex);
      listeners.erase(id);
    }
    bus.unlisten(id);
  }
};

// The state is shared so that bus callbacks can hold it weakly; once the module is gone, their
// lock fails and delivery stops.
EventModule::EventModule() : state_(std::make_shared<State>()) {}

namespace {

// Any thread: the bus heard an event for a page listener. The page is reached
// on the loop thread, and only while the document that listened is still
// there: after its page was replaced its callback number may belong to
// another callback. The delivery names that document too, for the page to
// check, as the engine may already run the next one when it arrives.
void deliver(const std::weak_ptr<EventModule::State>& weak_state, const std::weak_ptr<AppInner>& weak_app,
             const std::shared_ptr<PageListener>& listener, const ShellEvent& event) {
  // The target filter runs on the bus's thread, so events the listener does not hear are never
  // queued for the loop.
  if (!page_listener_hears(listener->target, event.target)) return;
  auto app = weak_app.lock();
  if (!app) return;
  // The closure copies the listener pointer and the event, so both outlive this bus call.
  ShellApp(app).run_on_loop([weak_state, weak_app, listener, event] {
    auto state = weak_state.lock();
    auto owner = weak_app.lock();
    // Back on the loop thread, delivery needs the module, the app and the listener's registration
    // all still present.
    if (!state || !owner || !state->registered(listener)) return;
    auto window = listener->window.lock();
    // A closed window, or a committed document other than the one that listened, means the handler
    // number is stale. The listener is removed from both the map and the bus instead of being
    // called.
    if (!window || !window->alive || window->document.load() != listener->document.commit) {
      state->remove(owner->bus, listener->id);
      return;
    }
    // For example {"event":"x","id":7,"payload":{"a":1}}. The dump uses the replace error handler,
    // so invalid UTF-8 in a string is replaced rather than thrown on.
    nlohmann::json envelope = {{"event", event.name}, {"id", listener->id}, {"payload", payload_value(event.payload)}};
    (void)run_script_in_document(
        window, listener->document.commit,
        callback_script(listener->handler, envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        listener->document.id));
  });
}

}  // namespace

struct EventCommands {
  // Arguments are checked first and the listener is built next; it is registered with the bus
  // before it is published in the map. A failed bus listen stores nothing. The answer is the bus
  // id, which the page passes back to unlisten.
  static Answer listen(EventModule& m, const CommandCall& call, const Args& args) {
    auto event = valid_event(args);
    if (!event) return event.error();
    PageEventTarget target;
    if (args.has("target")) {
      auto t = parse_target(args, "target");
      if (!t) return t.error();
      target = *t;
    }
    auto handler = args.whole_number("handler");
    if (!handler) return handler.error();
    auto window = core_plugins::find_window(call, call.window_label);
    if (!window) return window.error();

    auto listener = std::make_shared<PageListener>();
    listener->event = *event;
    listener->window_label = call.window_label;
    listener->window = *window;
    listener->target = target;
    listener->handler = *handler;
    listener->document = call.document;
    // Weak pointers keep the bus's callback from holding the module or the app alive.
    std::weak_ptr<EventModule::State> weak_state = m.state_;
    std::weak_ptr<AppInner> weak_app = call.app.inner();
    auto id = call.app.events().listen(
        *event, EventTarget::any(),
        [weak_state, weak_app, listener](const ShellEvent& e) { deliver(weak_state, weak_app, listener, e); },
        ListenerKind::Page);
    if (!id) return id.error();
    {
      // The id is written under the same lock that registered reads it under. A delivery that runs
      // before this point finds no entry and is dropped.
      std::lock_guard lock(m.state_->mutex);
      listener->id = *id;
      m.state_->listeners.emplace(*id, listener);
    }
    return *id;
  }

  // Only the calling page's own listeners can go: a listener number of another
  // window or of native code is left alone, and an unknown one is no error.
  static Answer unlisten(EventModule& m, const CommandCall& call, const Args& args) {
    auto event = args.string("event");
    if (!event) return event.error();
    // Bounded at UINT32_MAX before the cast to EventId.
    auto id = args.whole_number("eventId", UINT32_MAX);
    if (!id) return id.error();
    bool ours = false;
    {
      std::lock_guard lock(m.state_->mutex);
      auto it = m.state_->listeners.find(static_cast<EventId>(*id));
      // Both the calling window's label and the event name must match the stored listener.
      ours = it != m.state_->listeners.end() && it->second->window_label == call.window_label &&
             it->second->event == *event;
    }
    // Called after the lock scope ends, because remove takes the same non-recursive mutex itself.
    if (ours) m.state_->remove(call.app.events(), static_cast<EventId>(*id));
    return nullptr;
  }

  // An absent or JSON-null payload is sent as the text "null", since find treats null as absent;
  // the event goes to every target.
  static Answer emit(EventModule&, const CommandCall& call, const Args& args) {
    auto event = valid_event(args);
    if (!event) return event.error();
    const auto* payload = args.find("payload");
    auto r = call.app.events().emit(*event, payload ? payload->dump() : "null");
    if (!r) return r.error();
    return nullptr;
  }

  // The target is required here. An Any target goes through plain emit, and every other kind goes
  // through emit_to with its bus target.
  static Answer emit_to(EventModule&, const CommandCall& call, const Args& args) {
    auto target = parse_target(args, "target");
    if (!target) return target.error();
    auto event = valid_event(args);
    if (!event) return event.error();
    const auto* payload = args.find("payload");
    std::string text = payload ? payload->dump() : "null";
    auto r = target->kind == Kind::Any ? call.app.events().emit(*event, std::move(text))
                                       : call.app.events().emit_to(bus_target(*target), *event, std::move(text));
    if (!r) return r.error();
    return nullptr;
  }
};

namespace {

// The page's command names mapped to handlers; run_command dispatches by name, and command_names
// lists the same entries.
constexpr CommandEntry<EventModule> EVENT_COMMANDS[] = {
    {"listen", EventCommands::listen},
    {"unlisten", EventCommands::unlisten},
    {"emit", EventCommands::emit},
    {"emit_to", EventCommands::emit_to},
};

}  // namespace

CommandOutcome EventModule::handle_command(CommandCall& call) {
  return core_plugins::run_command(*this, call, EVENT_COMMANDS);
}

std::vector<std::string_view> EventModule::command_names() const {
  return core_plugins::command_names(EVENT_COMMANDS);
}

// Every listener of the window's label goes, whatever document made it. The ids are collected and
// erased under the lock, then unlistened on the bus after it is released.
void EventModule::on_page_replaced(const ShellWindow& window) {
  std::vector<EventId> gone;
  {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->listeners.begin(); it != state_->listeners.end();) {
      if (it->second->window_label == window.label()) {
        gone.push_back(it->first);
        it = state_->listeners.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto& bus = window.app().events();
  for (auto id : gone) bus.unlisten(id);
}

std::size_t EventModule::listener_count(const std::string& window_label) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  // Each matching entry adds the bool, that is 0 or 1.
  for (const auto& [id, l] : state_->listeners) n += l->window_label == window_label;
  return n;
}

}  // namespace velmo
