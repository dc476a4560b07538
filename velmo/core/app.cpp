/*
 * Implements the application handle, the window handles, the builder and the event-loop runner,
 * all sharing one AppInner record. Builder gathers the backend, services, plugins and hooks.
 * build() starts the backend, puts the framework's own plugins first, initialises every plugin and
 * opens the display. run_event_loop runs the backend loop: when it is ready, the plugins, assets
 * and the one-time setup hook run; when it ends, the plugins hear Exit and everything is disposed.
 * Windows are WindowInner records in a label-keyed map guarded by windows_mutex. Backend callbacks
 * hold weak pointers to them, so once a window or the application is gone its events do nothing.
 * Window work happens on the loop thread, and calls from other threads are posted there.
 */
#include "velmo/core/app.h"

#include <cassert>
#include <utility>

#include "velmo/bridge/command_check.h"
#include "velmo/bridge/invoke_key.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins.h"
#include "velmo/core/environment.h"
#include "velmo/core/ipc.h"
#include "velmo/core/loop_thread.h"
#include "velmo/js/scripts.h"
#include "velmo/os/instance_channel.h"
#include "velmo/support/startup_trace.h"

namespace velmo {
namespace {

// Builder::plugin compares each new plugin's name exactly against these, so only these two
// spellings are refused.
constexpr std::string_view RESERVED_PLUGIN_NAMES[] = {"core", "velmo"};
// The platform name pages see.
constexpr std::string_view PLATFORM_NAME = "linux";

// Declared ahead because apply_message sends a Close through it.
void close_window(const std::shared_ptr<WindowInner>& w);

// Loop thread.
void apply_message(const std::shared_ptr<WindowInner>& w, WindowMessage message) {
  // A message posted before the window died can still reach the loop afterwards; here it does
  // nothing.
  if (!w->alive || !w->native) return;
  // Close bypasses the native object so that plugins are told first, in close_window.
  if (message == WindowMessage::Close) {
    close_window(w);
    return;
  }
  // The flag stays set until the next Focus consumes it. Example: Unminimize then Focus in one
  // turn. The Unminimize is applied and sets the flag; the Focus reads true and goes ahead even
  // though the state may still say minimised.
  if (message == WindowMessage::Unminimize) w->restore_requested = true;
  if (message == WindowMessage::Focus) {
    // Focus brings forward only a window that is shown and not minimised:
    // bringing a minimised one forward would restore it. A restore asked for
    // just before counts, as the window system reports it a round trip later.
    const bool restoring = std::exchange(w->restore_requested, false);
    const auto state = w->native->state();
    // A hidden window never takes focus, and a minimised one takes it only after an Unminimize.
    if (!state.visible || (state.minimized && !restoring)) return;
  }
  w->native->apply(message);
}

// Loop thread: a close asked for by the user or by a close request. Plugins
// hear of it while the window still exists; then it goes.
void close_window(const std::shared_ptr<WindowInner>& w) {
  auto app = w->app.lock();
  if (!app || !w->alive || !w->native) return;
  ShellWindow window(w);
  // A plugin handler may destroy the window, which clears alive. That is why the state is checked
  // again before the Close is applied.
  for (auto& p : app->plugins) p->on_close_requested(window);
  if (w->alive && w->native) w->native->apply(WindowMessage::Close);
}

// Loop thread: the native window is gone.
void window_destroyed(const std::shared_ptr<WindowInner>& w) {
  // The exchange lets only the first report act; later reports, or a window already marked dead by
  // dispose, stop here.
  if (!w->alive.exchange(false)) return;
  auto app = w->app.lock();
  if (!app) return;
  bool last = false;
  {
    std::lock_guard lock(app->windows_mutex);
    auto it = app->windows.find(w->label);
    // The entry is erased only when it is this very record, so another record under the same label
    // is left alone.
    if (it != app->windows.end() && it->second == w) app->windows.erase(it);
    // Emptiness is judged under the same lock as the erase.
    last = app->windows.empty();
  }
  // The native object may still be inside its own signal handler: let it go
  // on the next turn of the loop. The handlers go with it, and with them the
  // application handles they hold.
  app->backend->post([w] {
    w->native.reset();
    w->on_page_load = nullptr;
    w->on_navigation = nullptr;
  });
  // When the last window goes while the loop still runs, plugins hear ExitRequested and the loop
  // quits with 0 whatever they do. After the loop has ended, nothing happens here.
  if (last && !app->loop_ended) {
    ShellApp handle(app);
    for (auto& p : app->plugins) p->on_run_event(handle, RunEvent::ExitRequested);
    app->backend->quit(0);
  }
}

// The application of a window whose native object reports an event: the
// backend reports on the loop thread only, and the handlers below rely on it.
std::shared_ptr<AppInner> app_of_event(const std::shared_ptr<WindowInner>& w, std::string_view event) {
  // An expired window or application yields null, and every event handler treats null as "ignore".
  auto app = w ? w->app.lock() : nullptr;
  if (app) require_loop_thread(*app->backend, event);
  return app;
}

std::string resolve_window_url(const AppInner& app, const WindowUrl& url) {
  // External URLs go to the backend verbatim.
  if (url.kind == WindowUrl::Kind::External) return url.text;
  const auto& base = app.context->config.build.frontend_location;
  if (base) {
    // Other URLs are parsed against the configured frontend location. With no location, or on a
    // parse failure, the text is used as it is.
    if (auto resolved = web::Url::parse(url.text, &*base)) return resolved->href();
  }
  return url.text;
}

}  // namespace

// ---- ShellApp ----

std::optional<ShellWindow> ShellApp::get_window(std::string_view label) const {
  std::lock_guard lock(inner_->windows_mutex);
  // The transparent comparator lets a string_view look up the map without building a string.
  auto it = inner_->windows.find(label);
  if (it == inner_->windows.end()) return std::nullopt;
  return ShellWindow(it->second);
}

namespace {

// What the backend is given for the window: its options, the URL resolved,
// and the page scripts in injection order: the framework's marker, bridge,
// metadata and start-up scripts, the plugins' scripts, the page-API scripts,
// then the window's own. The framework's run in the top frame only: the
// bridge and its key stay out of child frames.
NativeWindowOptions native_options(const AppInner& app, WindowSpec& spec) {
  NativeWindowOptions options;
  options.label = spec.label;
  options.url = resolve_window_url(app, spec.url);
  // Copies the spec's WindowOptions part into options before the scripts are pushed, so the
  // assignment cannot replace them.
  static_cast<WindowOptions&>(options) = spec;
  options.page_scripts.push_back({std::string(js::marker_script()), ScriptFrames::MainFrameOnly});
  options.page_scripts.push_back(
      {js::bridge_script(PLATFORM_NAME, bridge::CHANNEL_FETCH_COMMAND, app.invoke_key), ScriptFrames::MainFrameOnly});
  options.page_scripts.push_back({js::metadata_script(spec.label, spec.label), ScriptFrames::MainFrameOnly});
  options.page_scripts.push_back({std::string(js::init_script()), ScriptFrames::MainFrameOnly});
  // Plugin scripts follow in plugin order, which starts with the framework's own plugins because
  // build() prepends them.
  for (const auto& p : app.plugins)
    for (auto& s : p->page_scripts()) options.page_scripts.push_back(std::move(s));
  // The page-API scripts are added only when the configuration asks for the global page API.
  if (app.context->config.app.with_global_page_api) {
    for (auto script : app.context->page_api_scripts)
      options.page_scripts.push_back({std::string(script), ScriptFrames::MainFrameOnly});
  }
  // The window's own scripts keep their own frame setting. They are moved out of spec, which is
  // why spec is not const.
  for (auto& s : spec.page_scripts) options.page_scripts.push_back(std::move(s));
  return options;
}

// The window's events as the backend reports them, each reaching the window's
// handlers and the plugins while the window and its application are there.
NativeWindowEvents window_events(const std::weak_ptr<WindowInner>& weak) {
  // Each callback captures only a weak pointer, so the backend's copies never keep a window record
  // alive.
  NativeWindowEvents events;
  events.page_load = [weak](PageLoadPhase phase, const std::string& uri) {
    auto live = weak.lock();
    // When live is null, app_of_event returns null and the short-circuit prevents live from being
    // dereferenced.
    if (!app_of_event(live, "NativeWindowEvents::page_load") || !live->on_page_load) return;
    // A URL the parser rejects gives no call.
    auto url = web::Url::parse(uri);
    if (!url) return;
    // Calling a copy keeps the callable alive even if on_page_load is cleared during the call.
    auto handler = live->on_page_load;  // the handler may close the window
    handler(ShellWindow(live), *url, phase);
  };
  events.page_committed = [weak] {
    auto live = weak.lock();
    // Commits are counted before the application check, whenever the record exists.
    // run_script_in_document compares against this count.
    if (live) ++live->document;
    auto owner = app_of_event(live, "NativeWindowEvents::page_committed");
    if (!owner) return;
    ShellWindow window(live);
    for (auto& p : owner->plugins) p->on_page_replaced(window);
  };
  events.navigation = [weak](const std::string& uri) {
    auto live = weak.lock();
    // Unlike the other events, a navigation with no live window, no parsable URL or no handler is
    // allowed, by returning true.
    if (!app_of_event(live, "NativeWindowEvents::navigation")) return true;
    auto url = web::Url::parse(uri);
    if (!url) return true;  // nothing to judge: the engine loads it unchecked
    if (!live->on_navigation) return true;
    // Copied for the same reason as in page_load.
    auto handler = live->on_navigation;
    return handler(*url);
  };
  events.close_requested = [weak] {
    auto live = weak.lock();
    if (app_of_event(live, "NativeWindowEvents::close_requested")) close_window(live);
  };
  events.moved = [weak](PhysicalPosition position) {
    auto live = weak.lock();
    auto owner = app_of_event(live, "NativeWindowEvents::moved");
    if (!owner) return;
    ShellWindow window(live);
    for (auto& p : owner->plugins) p->on_window_moved(window, position);
  };
  events.resized = [weak](PhysicalSize size) {
    auto live = weak.lock();
    auto owner = app_of_event(live, "NativeWindowEvents::resized");
    if (!owner) return;
    ShellWindow window(live);
    for (auto& p : owner->plugins) p->on_window_resized(window, size);
  };
  events.destroyed = [weak] {
    auto live = weak.lock();
    if (app_of_event(live, "NativeWindowEvents::destroyed")) window_destroyed(live);
  };
  events.ipc_request = [weak](IpcHttpRequest request, std::function<void(IpcHttpResponse)> reply) {
    auto live = weak.lock();
    auto owner = app_of_event(live, "NativeWindowEvents::ipc_request");
    if (!owner) return;
    // Only the label goes along; the IPC code finds the window by it and answers through reply.
    handle_ipc_request(ShellApp(owner), live->label, std::move(request), std::move(reply));
  };
  events.ipc_message = [weak](const std::string& message, const std::string& top_level_uri) {
    auto live = weak.lock();
    auto owner = app_of_event(live, "NativeWindowEvents::ipc_message");
    if (!owner) return;
    handle_ipc_message(ShellApp(owner), live->label, message, top_level_uri);
  };

  return events;
}

}  // namespace

Result<ShellWindow> ShellApp::build_window(WindowSpec spec) const {
  // Every build happens on the loop thread, and so does every window event.
  require_loop_thread(*inner_->backend, "ShellApp::build_window");
  support::startup_mark("build window", spec.label);
  auto& app = *inner_;
  {
    std::lock_guard lock(app.windows_mutex);
    // The lock is released before the native window is created. The later emplace does not
    // overwrite an entry that already has this label.
    if (app.windows.count(spec.label) != 0) {
      return Error{"a window with label `" + spec.label + "` already exists"};
    }
  }
  // Built before the handlers are moved out of spec; native_options itself moves out only the page
  // scripts.
  NativeWindowOptions options = native_options(app, spec);

  auto w = std::make_shared<WindowInner>();
  w->label = spec.label;
  w->app = inner_;
  w->on_page_load = std::move(spec.on_page_load);
  w->on_navigation = std::move(spec.on_navigation);
  // The events are made before the native window exists so that the backend has them from creation
  // on.
  NativeWindowEvents events = window_events(w);

  auto native = app.backend->create_window(options, std::move(events));
  // On failure the record was never registered; it is dropped with its handlers and the error is
  // returned.
  if (!native) return native.error();
  w->native = std::move(native.value());
  {
    std::lock_guard lock(app.windows_mutex);
    // The record is registered only once it has a native object.
    app.windows.emplace(w->label, w);
  }
  ShellWindow window(w);
  // Plugins hear of the window after it is registered, so they can already find it by label.
  for (auto& p : app.plugins) p->on_window_created(window);
  return window;
}

EventBus& ShellApp::events() const {
  return inner_->bus;
}

AsyncRuntime& ShellApp::async_runtime() const {
  std::lock_guard lock(inner_->runtime_mutex);
  // Created lazily under runtime_mutex, once, with its default arguments; the reference stays
  // valid while AppInner keeps it.
  if (!inner_->runtime) inner_->runtime = std::make_unique<AsyncRuntime>();
  return *inner_->runtime;
}

SystemServices& ShellApp::services() const {
  return *inner_->services;
}
const ShellConfig& ShellApp::config() const {
  return inner_->context->config;
}
const PackageDetails& ShellApp::package_info() const {
  return inner_->context->package;
}
const ShellContext& ShellApp::context() const {
  return *inner_->context;
}

Plugin* ShellApp::find_plugin(std::string_view name) const {
  // Linear search in registration order, framework plugins first, so the first plugin with a
  // matching name wins.
  for (auto& p : inner_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

bool ShellApp::run_on_loop(std::function<void()> task) const {
  // On the loop thread the task runs inline before this returns. Elsewhere the result is whether
  // the post succeeded.
  if (on_loop_thread()) {
    task();
    return true;
  }
  return inner_->backend->post(std::move(task));
}

bool ShellApp::post_to_event_loop(std::function<void()> task) const {
  return inner_->backend->post(std::move(task));
}
bool ShellApp::on_loop_thread() const {
  return inner_->backend->is_loop_thread();
}

const std::vector<std::string>& ShellApp::process_arguments() const {
  static const std::vector<std::string> NONE;
  // Before build() fills arguments, the empty static is returned.
  return inner_->arguments ? *inner_->arguments : NONE;
}

void ShellApp::end_startup(int exit_code) const {
  // build() checks this after each plugin initialises and stops there; run_event_loop then returns
  // it without running.
  inner_->startup_exit_code = exit_code;
}

std::optional<int> ShellApp::startup_exit_code() const {
  return inner_->startup_exit_code;
}

void ShellApp::exit(int code) const {
  auto inner = inner_;
  // From the loop thread the quit happens inline; from other threads it is posted.
  run_on_loop([inner, code] { inner->backend->quit(code); });
}

void ShellApp::cleanup_before_exit() const {
  auto inner = inner_;
  // Shared by the loop task and this thread's wait, so it outlives whichever finishes last.
  auto done = std::make_shared<JoinHandle::State>();
  bool queued = run_on_loop([inner, done] {
    {
      std::lock_guard lock(inner->channel_mutex);
      inner->pending_channel_messages.clear();
    }
    std::vector<std::shared_ptr<WindowInner>> windows;
    {
      std::lock_guard lock(inner->windows_mutex);
      // The records are copied out so that no native call runs with windows_mutex held.
      for (auto& [label, w] : inner->windows) windows.push_back(w);
    }
    // Each clean-up starts a fresh list for restore_after_cleanup.
    inner->hidden_before_exit.clear();
    for (auto& w : windows) {
      if (!w->alive || !w->native) continue;
      // Only windows that were visible are recorded, so a later restore shows exactly those.
      if (w->native->is_visible()) inner->hidden_before_exit.push_back(w);
      w->native->apply(WindowMessage::Hide);
    }
    // Done on the next turn of the loop, once the window system has been sent
    // the hides.
    inner->backend->post([done] {
      std::lock_guard lock(done->mutex);
      done->finished = true;
      done->cv.notify_all();
    });
  });
  // On the loop thread the task already ran inline. Waiting there would block the loop that must
  // run the posted completion. A failed post leaves nothing to wait for.
  if (!queued || on_loop_thread()) return;
  std::unique_lock lock(done->mutex);
  // The wait is capped at five seconds and returns even if the completion has not run yet.
  done->cv.wait_for(lock, std::chrono::seconds(5), [&] { return done->finished; });
}

void ShellApp::restore_after_cleanup() const {
  auto inner = inner_;
  run_on_loop([inner] {
    auto hidden = std::move(inner->hidden_before_exit);
    // After the move the vector's state is unspecified, and the clear makes it empty again.
    inner->hidden_before_exit.clear();
    for (auto& weak : hidden) {
      auto w = weak.lock();
      // Windows destroyed since the clean-up fail the lock or the alive check and stay untouched.
      if (w && w->alive && w->native) w->native->apply(WindowMessage::Show);
    }
  });
}

Result<std::vector<std::string>> ShellApp::window_labels() const {
  require_loop_thread_or_after_loop(*inner_, "ShellApp::window_labels");
  std::vector<std::string> labels;
  std::lock_guard lock(inner_->windows_mutex);
  for (const auto& [label, w] : inner_->windows)
    if (w->alive) labels.push_back(label);
  return labels;
}

Result<std::vector<MonitorInfo>> ShellApp::monitors() const {
  require_loop_thread_or_after_loop(*inner_, "ShellApp::monitors");
  return inner_->backend->monitors();
}

std::optional<MonitorInfo> ShellApp::primary_monitor() const {
  require_loop_thread_or_after_loop(*inner_, "ShellApp::primary_monitor");
  return inner_->backend->primary_monitor();
}

std::optional<PhysicalPosition> ShellApp::cursor_position() const {
  require_loop_thread_or_after_loop(*inner_, "ShellApp::cursor_position");
  return inner_->backend->cursor_position();
}

Result<RgbaImage> ShellApp::decode_image(std::string_view bytes) const {
  return inner_->backend->decode_image(bytes);
}

void ShellApp::dispose() const {
  std::map<std::string, std::shared_ptr<WindowInner>, std::less<>> windows;
  {
    std::lock_guard lock(inner_->windows_mutex);
    // The swap takes the whole map out under the lock, so the teardown below runs unlocked and the
    // map is left empty.
    windows.swap(inner_->windows);
  }
  for (auto& [label, w] : windows) {
    // Marked dead first, so posted messages or scripts that run later do nothing.
    w->alive = false;
    w->on_page_load = nullptr;
    w->on_navigation = nullptr;
    w->native.reset();
  }
  inner_->bus.clear();
  // Dropping these releases whatever the handlers captured.
  inner_->command_handler = nullptr;
  inner_->setup = nullptr;
}

// ---- ShellWindow ----

const std::string& ShellWindow::label() const {
  return inner_->label;
}

ShellApp ShellWindow::app() const {
  auto app = inner_->app.lock();
  assert(app && "a window outlived its application");
  return ShellApp(std::move(app));
}

bool ShellWindow::send_window_message(WindowMessage message) const {
  auto app = inner_->app.lock();
  if (!app) return false;
  // From other threads this behaves exactly like post_to_event_loop.
  if (app->backend->is_loop_thread()) {
    apply_message(inner_, message);
    return true;
  }
  return post_to_event_loop(message);
}

bool ShellWindow::post_to_event_loop(WindowMessage message) const {
  auto app = inner_->app.lock();
  if (!app) return false;
  // The task holds the record, though not its native object, until it runs.
  return app->backend->post([w = inner_, message] { apply_message(w, message); });
}

bool ShellWindow::run_page_script(std::string script) const {
  auto app = inner_->app.lock();
  // Checked here to report failure early, and again inside the task because the window may die
  // before it runs.
  if (!app || !inner_->alive) return false;
  return ShellApp(app).run_on_loop([w = inner_, script = std::move(script)] {
    if (w->alive && w->native) w->native->run_script(script);
  });
}

bool run_script_in_document(const std::shared_ptr<WindowInner>& window, std::uint64_t commit, std::string script) {
  auto app = window->app.lock();
  if (!app || !window->alive) return false;
  // Judged on the loop thread, where commits are counted, right before the
  // script goes to the engine.
  return ShellApp(app).run_on_loop([w = window, commit, script = std::move(script)] {
    // Compared on the loop thread, where page_committed counts. Example: called with commit 3; if
    // a page commit raises document to 4 before the task runs, the script is dropped.
    if (w->alive && w->native && w->document.load() == commit) w->native->run_script(script);
  });
}

namespace {

// The window's native object, on the loop thread while the window is there.
Result<NativeWindow*> native_of(const std::shared_ptr<WindowInner>& w, std::string_view function) {
  auto app = w->app.lock();
  if (!app) return Error{"window `" + w->label + "` is gone"};
  // The thread check comes between the two "gone" checks; alive and native are read only after it.
  require_loop_thread_or_after_loop(*app, function);
  if (!w->alive || !w->native) return Error{"window `" + w->label + "` is gone"};
  return w->native.get();
}

}  // namespace

Result<NativeWindowState> ShellWindow::state() const {
  auto native = native_of(inner_, "ShellWindow::state");
  if (!native) return native.error();
  return (*native)->state();
}

Result<void> ShellWindow::apply(WindowMessage message) const {
  auto native = native_of(inner_, "ShellWindow::apply");
  if (!native) return native.error();
  // apply_message is used rather than the native object, so the Close and Focus rules above still
  // apply.
  apply_message(inner_, message);
  return ok();
}

Result<void> ShellWindow::set_outer_position(PhysicalPosition position) const {
  auto native = native_of(inner_, "ShellWindow::set_outer_position");
  if (!native) return native.error();
  (*native)->set_outer_position(position);
  return ok();
}

Result<void> ShellWindow::set_inner_size(PhysicalSize size) const {
  auto native = native_of(inner_, "ShellWindow::set_inner_size");
  if (!native) return native.error();
  (*native)->set_inner_size(size);
  return ok();
}

WindowSpec new_window_spec(const ShellApp&, std::string label, WindowUrl url) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

// ---- Builder ----

Builder::Builder(std::unique_ptr<Backend> backend, std::shared_ptr<SystemServices> services)
    : inner_(std::make_shared<AppInner>()) {
  inner_->backend = std::move(backend);
  inner_->services = std::move(services);
  // Each Builder makes its own key, and native_options embeds it in every window's bridge script.
  inner_->invoke_key = bridge::generate_invoke_key();
  inner_->call_ledger = std::make_shared<CallLedger>();
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Result<void> Builder::plugin(std::unique_ptr<Plugin> plugin) {
  for (auto reserved : RESERVED_PLUGIN_NAMES) {
    if (plugin->name() == reserved) {
      return Error{"plugin name `" + std::string(reserved) + "` is reserved"};
    }
  }
  inner_->plugins.push_back(std::move(plugin));
  return ok();
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  inner_->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  inner_->setup = std::move(hook);
  return *this;
}

Builder& Builder::arguments(std::vector<std::string> args) {
  inner_->arguments = std::move(args);
  return *this;
}

Builder& Builder::diagnostics(std::ostream& stream) {
  inner_->diagnostics = &stream;
  return *this;
}

Builder& Builder::early_window(std::string label, WindowOptions options) {
  inner_->early_window.emplace(std::move(label), std::move(options));
  return *this;
}

// Moving inner_ out leaves the Builder empty, which is why build() takes an rvalue.
Result<ShellApp> Builder::build(ShellContext context) && {
  auto inner = std::move(inner_);
  inner->context = std::move(context);
  inner->access_checker = inner->context->access_checker;
  if (!inner->access_checker) {
    // No grants: every plugin command is refused.
    inner->access_checker = std::make_shared<const bridge::SharedAccessChecker>(
        bridge::AccessChecker(bridge::PermissionManifests{}, bridge::ResolvedPermissions{}));
  }
  const auto& config = inner->context->config;

  BackendOptions options;
  // Set only when local_data_dir gives a directory. Example: a directory D and an identifier X
  // give D/X.
  if (auto dir = local_data_dir()) options.webview_data_dir = *dir + "/" + config.identifier;
  options.automation = webview_automation_requested();
  options.languages = user_languages();
  const auto& icon = inner->context->default_window_icon;
  // A null pointer means no icon. Otherwise it points into the context's icon, which AppInner
  // keeps.
  options.default_icon_rgba = icon.rgba.empty() ? nullptr : icon.rgba.data();
  options.default_icon_width = icon.width;
  options.default_icon_height = icon.height;
  options.diagnostics = inner->diagnostics;
  // The backend starts before any plugin initialises.
  if (auto r = inner->backend->init(options); !r) return r.error();

  // The framework's own modules come first, so that no plugin of the
  // application answers in their name.
  auto core = make_core_plugins();
  // Inserted at the front so the framework's plugins initialise, and are searched, before the
  // application's.
  inner->plugins.insert(inner->plugins.begin(), std::make_move_iterator(core.begin()),
                        std::make_move_iterator(core.end()));

  if (!inner->arguments) inner->arguments = os::process_arguments();
  ShellApp app(inner);
  // Plugins with no section in the configuration get this empty JSON value.
  static const nlohmann::json NO_SETTINGS;
  for (auto& p : inner->plugins) {
    auto it = config.plugins.find(std::string(p->name()));
    const nlohmann::json& section = it == config.plugins.end() ? NO_SETTINGS : it->second;
    if (auto r = p->initialize(app, section); !r) {
      return Error{"failed to initialize plugin `" + std::string(p->name()) + "`: " + r.error().message};
    }
    // Once a plugin ends start-up, the plugins after it are not initialised.
    if (inner->startup_exit_code) break;
  }
  // A start that ended in a plugin (a second start handed over) needs no display.
  if (inner->startup_exit_code) return app;
  if (auto r = inner->backend->open_display(); !r) return r.error();
  if (inner->early_window) {
    // The exchange empties early_window, so the window is shown at most once.
    auto [label, window_options] = *std::exchange(inner->early_window, std::nullopt);
    inner->backend->show_early_window(label, window_options);
  }
  return app;
}

int run_event_loop(const ShellApp& app) {
  auto inner = app.inner();
  if (inner->startup_exit_code) return *inner->startup_exit_code;
  int code = inner->backend->run([inner] {
    // The loop thread is recorded first; the loop-thread checks and the exit path rely on it.
    inner->loop_thread = std::this_thread::get_id();
    ShellApp handle(inner);
    for (auto& p : inner->plugins) p->on_run_event(handle, RunEvent::Ready);
    support::startup_mark("plugins ready");
    if (inner->context->assets) inner->context->assets->setup(handle);
    support::startup_mark("setup");
    // The hook runs once: it is taken out before the call.
    if (auto hook = std::exchange(inner->setup, nullptr)) {
      if (auto r = hook(handle); !r) {
        *inner->diagnostics << "Failed to setup app: error encountered during setup hook: " << r.error().message
                            << std::endl;
        // After the message, the loop quits with 101; plugins registered later have already heard
        // Ready.
        inner->backend->quit(101);
      }
    }
  });
  // Set before teardown so that windows destroyed from now on trigger no ExitRequested and no
  // quit.
  inner->loop_ended = true;
  // A loop that never became ready (the backend could not start it) is a
  // failed start: the plugins, which never heard it was ready, hear no exit.
  if (inner->loop_thread.load() != std::thread::id{}) {
    for (auto& p : inner->plugins) p->on_run_event(const_cast<ShellApp&>(app), RunEvent::Exit);
  }
  // Disposed only after Exit, so the plugins' exit handlers still find the windows.
  app.dispose();
  return code;
}

}  // namespace velmo
