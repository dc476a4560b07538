// The GTK 3 + WebKitGTK 4.1 backend: the loop, the windows and their web views.
// Every callback below runs on the loop's thread.

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velmo/backend/gtk/engine/gtk_backend_impl.h"
#include "velmo/backend/gtk/engine/image_decoder.h"
#include "velmo/backend/gtk/shared/navigation_gate_protocol.h"
#include "velmo/backend/gtk/shared/program_files.h"

namespace velmo::gtk {
namespace {

GdkRGBA to_gdk(const Rgba& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

bool has_scheme(std::string_view uri, std::string_view scheme_colon) {
  return uri.size() >= scheme_colon.size() &&
         g_ascii_strncasecmp(uri.data(), scheme_colon.data(), scheme_colon.size()) == 0;
}

bool is_network_uri(std::string_view uri) {
  return has_scheme(uri, "http:") || has_scheme(uri, "https:");
}

// The error domain of loads the engine declines to carry out itself (FTP,
// also as the target of a redirect), which its API has no name for.
constexpr const char* ENGINE_INTERNAL_ERROR_DOMAIN = "WebKitInternal";

// GDK counts in application pixels; the page gets device pixels.
std::int32_t physical(int v, int scale) {
  return static_cast<std::int32_t>(v) * scale;
}
std::uint32_t physical_extent(int v, int scale) {
  return v > 0 ? static_cast<std::uint32_t>(v) * scale : 0;
}

bool dark_theme() {
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &raw_name, nullptr);
  const glib::GCharPtr name(raw_name);
  // Dark variants of a theme are named "<theme>-dark" (Adwaita-dark).
  bool dark = prefer_dark;
  if (name != nullptr) {
    const std::size_t n = std::strlen(name.get());
    dark = dark || (n >= 5 && g_ascii_strcasecmp(name.get() + n - 5, "-dark") == 0);
  }
  return dark;
}

// GDK places and sizes windows in application pixels.
int logical(std::int64_t v, int scale) {
  return static_cast<int>(v / (scale > 0 ? scale : 1));
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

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

// ---- the backend ----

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

// ---- windows ----

namespace {

// The outer top-left corner of a realised toplevel: that of the frame the
// window manager put around it, asked of the server (the coordinates of a
// configure event are relative to that frame).
PhysicalPosition outer_place(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
  return {physical(frame.x, scale), physical(frame.y, scale)};
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, const NativeWindowOptions& o, NativeWindowEvents events)
    : backend_(backend), label_(o.label), events_(std::move(events)), window_(backend.take_early_window(o.label)) {
  backend.hooks().startup_mark("window create", o.label);
  backend.hooks().configure_toplevel(window_.window(), o.label, o);
  if (GdkPixbuf* icon = backend.icon()) gtk_window_set_icon(window_.window(), icon);

  glib::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(content.get(), "ipc");
  g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(&GtkNativeWindow::on_script_message),
                   this);
  content_ = glib::GObjectPtr<WebKitUserContentManager>::ref(content.get());
  for (const auto& script : o.page_scripts) {
    auto frames = script.frames == ScriptFrames::MainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    const UserScriptPtr s(webkit_user_script_new(script.source.c_str(), frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), s.get());
  }
  // Web views of one application share a web process where the engine allows.
  WebKitWebView* related = backend.any_webview();
  const gboolean automation = backend.options().automation ? TRUE : FALSE;
  // The web view is a floating widget: sunk into our reference, which the
  // window's container shares while the window is there.
  webview_ = glib::GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
      related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                        content.get(), "is-controlled-by-automation", automation, nullptr)
                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.context(), "user-content-manager",
                                        content.get(), "is-controlled-by-automation", automation, nullptr))));
  backend.hooks().startup_mark("webview created", o.label);
  WebKitSettings* settings = webkit_web_view_get_settings(webview_.get());
  // The offline page is sent in by a script as a data: URL.
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, TRUE);
  if (o.webview_background_color) {
    GdkRGBA rgba = to_gdk(*o.webview_background_color);
    webkit_web_view_set_background_color(webview_.get(), &rgba);
  }
  g_signal_connect(webview_.get(), "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(webview_.get(), "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
  g_signal_connect(webview_.get(), "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
  g_signal_connect(webview_.get(), "create", G_CALLBACK(&GtkNativeWindow::on_create), this);
  g_signal_connect(webview_.get(), "user-message-received", G_CALLBACK(&GtkNativeWindow::on_user_message), this);
  // The first load starts the engine's processes, which take longer to start
  // than anything below: it goes first.
  webkit_web_view_load_uri(webview_.get(), o.url.c_str());

  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(webview_.get()));

  if (o.inner_size) {
    const int w = static_cast<int>(o.inner_size->width), h = static_cast<int>(o.inner_size->height);
    if (o.resizable) {
      gtk_window_set_default_size(window_.window(), w, h);
    } else {
      // A window the user cannot resize takes its child's size.
      gtk_widget_set_size_request(GTK_WIDGET(webview_.get()), w, h);
    }
  }

  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
  g_signal_connect(window_.get(), "map-event", G_CALLBACK(&GtkNativeWindow::on_map_event), this);
  g_signal_connect(window_.get(), "unmap-event", G_CALLBACK(&GtkNativeWindow::on_unmap_event), this);
  // A window shown before it was handed over (the early window) is placed.
  if (gtk_widget_get_mapped(window_.get())) (void)placement_.mapped(outer_place(window_.get()));
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);

  if (o.maximized) gtk_window_maximize(window_.window());
  maximized_when_shown_ = o.maximized;
  gtk_widget_show(GTK_WIDGET(webview_.get()));
  if (!o.focused) gtk_window_set_focus_on_map(window_.window(), FALSE);
  if (o.visible) gtk_widget_show(window_.get());
  backend.hooks().startup_mark("window built", o.label);
}

GtkNativeWindow::~GtkNativeWindow() {
  backend_.forget(this);
  g_signal_handlers_disconnect_by_data(webview_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (inspector_) g_signal_handlers_disconnect_by_data(inspector_, this);
  // The owners destroy the window (unless it is gone) and release the view.
}

void GtkNativeWindow::require_toolkit_thread(std::string_view function) const {
  backend_.require_toolkit_thread(function);
}

bool GtkNativeWindow::is_visible() const {
  require_toolkit_thread("GtkNativeWindow::is_visible");
  return gtk_widget_get_visible(window_.get());
}

void GtkNativeWindow::apply(WindowMessage message) {
  require_toolkit_thread("GtkNativeWindow::apply");
  if (destroyed()) return;
  GtkWindow* w = window_.window();
  switch (message) {
    case WindowMessage::Show:
      gtk_widget_show(window_.get());
      break;
    case WindowMessage::Hide:
      gtk_widget_hide(window_.get());
      // Done by the window system before this returns, not only sent: a
      // hand-over starts an installer and ends the process right after
      // hiding every window, and the windows must be gone before it starts.
      gdk_display_sync(gtk_widget_get_display(window_.get()));
      break;
    case WindowMessage::Unminimize:
      gtk_window_deiconify(w);
      break;
    case WindowMessage::Focus:
      gtk_window_present(w);
      break;
    case WindowMessage::Close:
      gtk_widget_destroy(window_.get());
      break;
    case WindowMessage::Maximize:
      gtk_window_maximize(w);
      maximized_when_shown_ = true;
      break;
    case WindowMessage::Unmaximize:
      gtk_window_unmaximize(w);
      maximized_when_shown_ = false;
      break;
    case WindowMessage::Fullscreen:
      gtk_window_fullscreen(w);
      break;
    case WindowMessage::Unfullscreen:
      gtk_window_unfullscreen(w);
      break;
    case WindowMessage::Decorate:
      gtk_window_set_decorated(w, TRUE);
      break;
    case WindowMessage::Undecorate:
      gtk_window_set_decorated(w, FALSE);
      break;
  }
}

void GtkNativeWindow::run_script(const std::string& script) {
  require_toolkit_thread("GtkNativeWindow::run_script");
  if (destroyed()) return;
  // Before the web view has begun its first load there is no document to
  // run in: the script waits for it.
  if (!load_seen_) {
    queued_scripts_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(webview_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkNativeWindow::load_url(const std::string& url) {
  require_toolkit_thread("GtkNativeWindow::load_url");
  if (!destroyed()) webkit_web_view_load_uri(webview_.get(), url.c_str());
}

void GtkNativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->load_seen_) {
    w->load_seen_ = true;
    for (auto& s : std::exchange(w->queued_scripts_, {})) w->run_script(s);
  }
  static constexpr std::string_view LOAD_STAGES[] = {"load started", "load redirected", "load committed",
                                                     "load finished"};
  const auto stage = static_cast<std::size_t>(event);
  if (stage < std::size(LOAD_STAGES)) w->backend_.hooks().startup_mark(LOAD_STAGES[stage], w->label_);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string text = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) w->navigating_ = true;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A main frame is never a srcdoc document, but the engine lets a page send
    // it to one, and cannot tell that navigation from a srcdoc frame's before
    // it: where navigations are judged, the window goes back to its page.
    if (w->events_.navigation && text == "about:srcdoc") {
      if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      } else if (!w->committed_uri_.empty()) {
        webkit_web_view_load_uri(view, w->committed_uri_.c_str());
      }
    }
    w->committed_uri_ = text;
    w->navigating_ = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) w->navigating_ = false;
  if (event == WEBKIT_LOAD_STARTED && w->events_.page_load) w->events_.page_load(PageLoadPhase::Started, text);
  if (event == WEBKIT_LOAD_COMMITTED && w->events_.page_committed) w->events_.page_committed();
  if (event == WEBKIT_LOAD_FINISHED && w->events_.page_load) w->events_.page_load(PageLoadPhase::Finished, text);
}

gboolean GtkNativeWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                         gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // A navigation we cancelled leaves the page as it was: no error page.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_strcmp0(uri, navigation_gate::REFUSED_URI) == 0) {
    return TRUE;
  }
  // The main frame set out for a URI that makes no network request, and the
  // engine gave up on it before anything of it was shown: a URI it cannot
  // show (mail, telephone, another program's scheme), a scheme it does not
  // load (ftp:) or a local one with nothing there (resource:). Frames'
  // attempts end silently in the web process and never get here, so this is
  // where the main frame's are judged; where navigations are judged the page
  // stays as it is whatever the answer, as it does for a cancelled navigation.
  const bool judged_window = static_cast<bool>(w->events_.navigation);
  const bool before_commit = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
      (judged_window && before_commit && uri != nullptr && !is_network_uri(uri))) {
    if (judged_window && uri != nullptr) (void)w->events_.navigation(uri);
    return TRUE;
  }
  // A load the engine declined to carry on (its internal errors): a redirect
  // to a scheme it does not load is reported with the URI of the page that
  // redirected, which was judged when it was asked for. Nothing of it was
  // shown; the page stays.
  if (judged_window && before_commit && error->domain == g_quark_from_static_string(ENGINE_INTERNAL_ERROR_DOMAIN)) {
    return TRUE;
  }
  // The engine's own error page is unstyled text on a transparent page, which
  // vanishes on a dark web view background: the same message, legible.
  const glib::GCharPtr message(g_markup_escape_text(error->message, -1));
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;background:#000;color:#e6e6ea;"
      "font:14px system-ui,sans-serif}body{padding:16px}</style></head><body>";
  html += message.get();
  html += "</body></html>";
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  return TRUE;
}

// The engine asks here about navigations of every frame and does not say
// which frame. So nothing is judged here but what no frame may do; each other
// road of the main frame is judged where the engine does tell it apart:
// - http and https: in the web process, before the request leaves
//   (on_user_message, navigation_gate_protocol.h);
// - schemes the engine cannot show (mail, telephone, ...): when the main
//   frame's load of them fails (on_load_failed);
// - what the engine loads locally (data:, blob:, file:): at its response,
//   which names the main frame.
gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Handled: nothing opens, nothing navigates.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view text = uri ? uri : "";
      // The bridge's endpoint is never a page, in any frame.
      if (has_scheme(text, "ipc:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // about: pages load with no request and no response to judge, and the
      // main frame's cannot be told from a frame's: where navigations are
      // judged, none loads (a frame keeps the empty document it was created
      // with; srcdoc frames are not navigations of the page's choosing).
      if (w->events_.navigation && has_scheme(text, "about:") && text != "about:srcdoc") {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const std::string text = uri ? uri : "";
      // Judged before its request left, unless the web process never offered
      // to ask (then this is the last point where it can be stopped).
      if (is_network_uri(text) && w->gate_socket_) return FALSE;
      if (w->events_.navigation && !w->events_.navigation(text)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean GtkNativeWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, navigation_gate::HELLO_MESSAGE) == 0) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) w->gate_socket_ = std::make_shared<support::UniqueFd>(fd);
    return TRUE;
  }
  if (g_strcmp0(name, navigation_gate::QUESTION_MESSAGE) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)")) || !w->gate_socket_) return TRUE;
    guint32 seq = 0;
    const char* uri = nullptr;
    g_variant_get(params, "(u&s)", &seq, &uri);
    const auto socket = w->gate_socket_;
    const bool allowed = w->judge_main_frame_request(uri);  // may close the window
    unsigned char answer[navigation_gate::ANSWER_SIZE];
    navigation_gate::encode_answer(seq, allowed ? navigation_gate::ALLOW : navigation_gate::REFUSE, answer);
    // An answer that cannot be written at once is dropped (the web process
    // then refuses on its own when it stops waiting), and a web process that
    // has gone must not take us with it (SIGPIPE).
    (void)!send(socket->get(), answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
    return TRUE;
  }
  return FALSE;
}

bool GtkNativeWindow::judge_main_frame_request(const std::string& uri) {
  // The engine reports the main frame's start before the question arrives:
  // with no load of the main frame under way, the request is a frame's.
  if (!navigating_ || !events_.navigation) return true;
  return events_.navigation(uri);
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // window.open and targeted links: handled by opening nothing.
  return nullptr;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->events_.close_requested) w->events_.close_requested();
  return TRUE;  // the framework decides and destroys the window itself
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  // The window's owner has marked it destroyed already (its watch was
  // connected first); a destroy is reported once.
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->events_.destroyed) w->events_.destroyed();
}

void GtkNativeWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!w->events_.ipc_message || !jsc_value_is_string(value)) return;
  // The length is asked of the engine, so that a message that is over the
  // limit in characters already is dropped before it is copied out.
  glib::GObjectPtr<JSCValue> length_of(
      jsc_context_evaluate(jsc_value_get_context(value), "(function (s) { return s.length; })", -1));
  glib::GObjectPtr<JSCValue> length(
      length_of ? jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE) : nullptr);
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) > static_cast<double>(bridge::CHANNEL_MESSAGE_LIMIT)) {
    return;
  }
  glib::GCharPtr text(jsc_value_to_string(value));
  // The channel names no sender: the sender is taken to be the committed page.
  // While a navigation is under way the sender may be either page, so the
  // call is judged as coming from no page at all (and refused its grants).
  w->events_.ipc_message(text ? text.get() : "", w->navigating_ ? std::string() : w->committed_uri_);
}

// ---- queries and the granted actions ----

NativeWindowState GtkNativeWindow::state() const {
  require_toolkit_thread("GtkNativeWindow::state");
  NativeWindowState s;
  if (destroyed()) return s;
  GtkWindow* w = window_.window();
  const int scale = gtk_widget_get_scale_factor(window_.get());
  s.scale_factor = scale;
  const char* title = gtk_window_get_title(w);
  s.title = title ? title : "";
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  s.inner_size = {physical_extent(width, scale), physical_extent(height, scale)};
  s.webview_size = s.inner_size;

  if (GdkWindow* gdk = gtk_widget_get_window(window_.get())) {
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    s.inner_position = {physical(x, scale), physical(y, scale)};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width >= width && frame.height >= height) {
      s.outer_position = {physical(frame.x, scale), physical(frame.y, scale)};
      s.outer_size = {physical_extent(frame.width, scale), physical_extent(frame.height, scale)};
    } else {
      // Not yet placed by the window manager: no frame to speak of.
      s.outer_position = s.inner_position;
      s.outer_size = s.inner_size;
    }
    const GdkWindowState st = gdk_window_get_state(gdk);
    s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
    s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
    s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
    s.always_on_top = st & GDK_WINDOW_STATE_ABOVE;
    if (gtk_widget_get_mapped(window_.get())) {
      maximized_when_shown_ = s.maximized;
    } else {
      s.maximized = maximized_when_shown_;
    }
  } else {
    // Never shown: the place and size it will be shown at.
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    s.inner_position = s.outer_position = {physical(x, scale), physical(y, scale)};
    s.outer_size = s.inner_size;
    s.maximized = maximized_when_shown_;
  }
  if (gtk_widget_get_realized(GTK_WIDGET(webview_.get()))) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(webview_.get()), &a);
    s.webview_position = {physical(a.x, scale), physical(a.y, scale)};
    s.webview_size = {physical_extent(a.width, scale), physical_extent(a.height, scale)};
  }
  s.theme = dark_theme() ? Theme::Dark : Theme::Light;
  s.visible = gtk_widget_get_visible(window_.get());
  s.focused = gtk_window_is_active(w);
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  // GTK 3 has no separate flags: a window the user may resize may be
  // maximised, and every normal window may be minimised.
  s.maximizable = s.resizable;
  s.minimizable = gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL;
  s.closable = gtk_window_get_deletable(w);
  s.enabled = gtk_widget_get_sensitive(window_.get());
  return s;
}

void GtkNativeWindow::set_outer_position(PhysicalPosition position) {
  require_toolkit_thread("GtkNativeWindow::set_outer_position");
  if (destroyed()) return;
  const int scale = gtk_widget_get_scale_factor(window_.get());
  // With the default gravity this places the frame's top-left corner; before
  // the window is shown it overrides the centring.
  gtk_window_move(window_.window(), logical(position.x, scale), logical(position.y, scale));
}

void GtkNativeWindow::set_inner_size(PhysicalSize size) {
  require_toolkit_thread("GtkNativeWindow::set_inner_size");
  if (destroyed()) return;
  const int scale = gtk_widget_get_scale_factor(window_.get());
  const int width = std::max(1, logical(size.width, scale));
  const int height = std::max(1, logical(size.height, scale));
  // A size is a normal window's: the window leaves the maximised state (also
  // one it only takes when shown) to take it.
  GtkWindow* w = window_.window();
  if (maximized_when_shown_ || state().maximized) gtk_window_unmaximize(w);
  maximized_when_shown_ = false;
  gtk_window_resize(w, width, height);
}

void GtkNativeWindow::report(const PlacementReports::Changes& changes) {
  // Copies: a handler may close the window.
  auto on_moved = events_.moved;
  auto on_resized = events_.resized;
  if (changes.moved && on_moved) on_moved(*changes.moved);
  if (changes.resized && on_resized) on_resized(*changes.resized);
}

gboolean GtkNativeWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed()) return FALSE;
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalPosition place = outer_place(widget);
  const PhysicalSize size{physical_extent(event->width, scale), physical_extent(event->height, scale)};
  w->report(w->placement_.configured(place, size));
  return FALSE;
}

gboolean GtkNativeWindow::on_map_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed()) return FALSE;
  w->report(w->placement_.mapped(outer_place(widget)));
  return FALSE;
}

gboolean GtkNativeWindow::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->placement_.unmapped();
  return FALSE;
}

Result<void> GtkNativeWindow::start_dragging() {
  require_toolkit_thread("GtkNativeWindow::start_dragging");
  GdkWindow* gdk = destroyed() ? nullptr : gtk_widget_get_window(window_.get());
  if (gdk == nullptr || !gtk_widget_get_visible(window_.get())) return Error{"the window is not shown"};
  GdkDevice* pointer = pointer_device(gtk_widget_get_display(window_.get()));
  if (pointer == nullptr) return Error{"there is no pointer"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page asks while the main button is still down from its press.
  gdk_window_begin_move_drag_for_device(gdk, pointer, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return ok();
}

void GtkNativeWindow::toggle_devtools() {
  require_toolkit_thread("GtkNativeWindow::toggle_devtools");
  if (destroyed()) return;
  if (inspector_ == nullptr) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webview_.get()), TRUE);
    inspector_ = webkit_web_view_get_inspector(webview_.get());
    g_signal_connect(inspector_, "closed", G_CALLBACK(&GtkNativeWindow::on_inspector_closed), this);
  }
  if (inspector_open_) {
    webkit_web_inspector_close(inspector_);
    inspector_open_ = false;
  } else {
    webkit_web_inspector_show(inspector_);
    inspector_open_ = true;
  }
}

void GtkNativeWindow::on_inspector_closed(WebKitWebInspector*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->inspector_open_ = false;
}

}  // namespace velmo::gtk
