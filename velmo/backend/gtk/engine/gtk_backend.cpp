// The GTK 3 + WebKitGTK 4.1 backend: the loop, the posting of work to it, the
// session's requests to end, the engine's context, monitors and the pointer.
// The windows are in native_window.cpp. Every callback below runs on the
// loop's thread.
#include "velmo/backend/gtk/engine/gtk_backend.h"

#include <glib-unix.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <string>

#include "velmo/backend/gtk/engine/display_units.h"
#include "velmo/backend/gtk/engine/image_decoder.h"
#include "velmo/backend/gtk/engine/native_window.h"
#include "velmo/backend/gtk/shared/program_files.h"

namespace velmo::gtk {
namespace {

MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  const int scale = gdk_monitor_get_scale_factor(m);
  info.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(m)) info.name = model;
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  info.position = {physical(g.x, scale), physical(g.y, scale)};
  info.size = {physical_extent(g.width, scale), physical_extent(g.height, scale)};
  GdkRectangle work{};
  gdk_monitor_get_workarea(m, &work);
  info.work_area_position = {physical(work.x, scale), physical(work.y, scale)};
  info.work_area_size = {physical_extent(work.width, scale), physical_extent(work.height, scale)};
  return info;
}

}  // namespace

GtkBackend::GtkBackend(const EngineHooks& hooks, std::string early_label, glib::GObjectPtr<GtkWidget> early_toplevel)
    : hooks_(hooks), early_label_(std::move(early_label)) {
  // Watched from here on: a close before the window of its label is built
  // (the loop's first turns) leaves nothing behind to adopt.
  if (early_toplevel) early_toplevel_ = std::make_unique<ToplevelPtr>(std::move(early_toplevel));
}

// (A window shown early but never built goes with the backend: its owner
// destroys it.)
GtkBackend::~GtkBackend() = default;

// The toolkit is single-threaded: its objects are touched on the thread that
// owns it, also once the loop has ended (exit handlers read the windows).
void GtkBackend::require_toolkit_thread(std::string_view function) const {
  if (on_toolkit_thread()) return;
  hooks_.loop_thread_violation(function);
  std::abort();  // (the hook does not return)
}

glib::GObjectPtr<GtkWidget> GtkBackend::take_early_window(const std::string& label) {
  if (!early_toplevel_ || label != early_label_) return {};
  return std::exchange(early_toplevel_, nullptr)->release();
}

Result<void> GtkBackend::init(const BackendOptions& options) {
  // (Started already by the launcher; a second start is a no-op.)
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open the display"};
  options_ = options;
  toolkit_thread_ = std::this_thread::get_id();

  glib::GObjectPtr<WebKitWebsiteDataManager> data;
  if (!options.webview_data_dir.empty()) {
    const std::string base = options.webview_data_dir + "/webview";
    data = glib::GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr));
  } else {
    data = glib::GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(nullptr));
  }
  context_ = glib::GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));

  // Top-level navigations are judged in the web process, before their
  // request leaves, by our extension there.
  // (The launcher checked that it is there.)
  const std::string extensions = hooks_.program_folder() + "/" + WEB_EXTENSIONS_FOLDER;
  webkit_web_context_set_web_extensions_directory(context_.get(), extensions.c_str());

  // The page bridge's endpoint. Secure, so that https pages may call it;
  // CORS-enabled, so that the answers reach them.
  webkit_web_context_register_uri_scheme(context_.get(), "ipc", &GtkBackend::on_ipc_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  if (!options.languages.empty()) {
    std::vector<const gchar*> langs;
    for (const auto& l : options.languages) langs.push_back(l.c_str());
    langs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_.get(), langs.data());
  }
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
  }
  hooks_.startup_mark("engine context", {});
  icon_ = hooks_.default_icon(options);
  return ok();
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const NativeWindowOptions& options,
                                                                NativeWindowEvents events) {
  require_toolkit_thread("GtkBackend::create_window");
  auto window = std::make_unique<GtkNativeWindow>(*this, options, std::move(events));
  windows_.push_back(window.get());
  return std::unique_ptr<NativeWindow>(std::move(window));
}

void GtkBackend::forget(GtkNativeWindow* w) {
  std::erase(windows_, w);
}

WebKitWebView* GtkBackend::any_webview() const {
  return windows_.empty() ? nullptr : windows_.front()->webview();
}

GtkNativeWindow* GtkBackend::find(WebKitWebView* view) const {
  for (auto* w : windows_)
    if (w->webview() == view) return w;
  return nullptr;
}

bool GtkBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
  }
  return true;
}

bool GtkBackend::is_loop_thread() const {
  return running_ && std::this_thread::get_id() == loop_thread_;
}

int GtkBackend::run(std::function<void()> on_ready) {
  loop_thread_ = std::this_thread::get_id();
  running_ = true;
  on_ready_ = std::move(on_ready);
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::ready, this, nullptr);
  {
    // The session's requests to quit (a logout or a service manager sends
    // SIGTERM, a terminal SIGINT or SIGHUP) end the loop as the close of the
    // last window does, so the exit event runs. GLib takes the signal in a
    // handler of its own and reports it here, on the loop; once the loop is
    // over the sources are gone and the default handling is back.
    const std::array<SourceId, 3> end_requests{SourceId(g_unix_signal_add(SIGTERM, &GtkBackend::end_requested, this)),
                                               SourceId(g_unix_signal_add(SIGINT, &GtkBackend::end_requested, this)),
                                               SourceId(g_unix_signal_add(SIGHUP, &GtkBackend::end_requested, this))};
    if (!quit_requested_) gtk_main();
  }
  end_when_idle_.reset();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
  }
  running_ = false;
  return exit_code_;
}

void GtkBackend::quit(int code) {
  require_toolkit_thread("GtkBackend::quit");
  if (quit_requested_) return;
  quit_requested_ = true;
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean GtkBackend::end_requested(gpointer self) {
  // The events that came before the request are handled first (the user's
  // last resize, say): the loop ends when nothing else is ready.
  auto* b = static_cast<GtkBackend*>(self);
  if (!b->end_when_idle_) {
    b->end_when_idle_.emplace(g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkBackend::end_when_idle, b, nullptr));
  }
  return G_SOURCE_CONTINUE;
}

gboolean GtkBackend::end_when_idle(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  b->end_when_idle_.reset();
  b->quit(0);
  return G_SOURCE_REMOVE;
}

gboolean GtkBackend::ready(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  b->hooks_.startup_mark("loop running", {});
  auto on_ready = std::move(b->on_ready_);
  if (on_ready) on_ready();
  return G_SOURCE_REMOVE;
}

gboolean GtkBackend::drain(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(b->mutex_);
    batch.swap(b->tasks_);
    b->scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

// A WebDriver session drives the windows we already have: its new-window
// requests get the "main" web view, else the first one.
void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  const ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), g_get_prgname() ? g_get_prgname() : "velmo");
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_web_view), self);
}

WebKitWebView* GtkBackend::on_automation_web_view(WebKitAutomationSession*, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  for (auto* w : b->windows_)
    if (w->label() == "main") return w->webview();
  return b->windows_.empty() ? nullptr : b->windows_.front()->webview();
}

Result<RgbaImage> GtkBackend::decode_image(std::string_view bytes) const {
  return decode_image_file(bytes);
}

std::vector<MonitorInfo> GtkBackend::monitors() const {
  require_toolkit_thread("GtkBackend::monitors");
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
  }
  return out;
}

std::optional<MonitorInfo> GtkBackend::primary_monitor() const {
  require_toolkit_thread("GtkBackend::primary_monitor");
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (m == nullptr) return std::nullopt;
  return monitor_info(m);
}

std::optional<PhysicalPosition> GtkBackend::cursor_position() const {
  require_toolkit_thread("GtkBackend::cursor_position");
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = pointer_device(display);
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return PhysicalPosition{physical(x, scale), physical(y, scale)};
}

}  // namespace velmo::gtk
